#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace messenger {
class MessengerObject;
}

namespace ui {
struct AppContext;
}

namespace app {

// The Options window: the display name under which contacts see the user.
class optionswnd : public QWidget
{
    Q_OBJECT

public:
    explicit optionswnd(ui::AppContext &context, QWidget *parent = nullptr);
    ~optionswnd() override;

    // "Set": the text of Text1 becomes the display name, exactly as typed.
    void Command1_Click();

private:
    void Form_Load();

    ui::AppContext &m_context;
    messenger::MessengerObject *msgobj3 = nullptr;

    QGroupBox *Frame1;
    QLabel *Label1;
    QLineEdit *Text1;
    QPushButton *Command1;
    QLabel *Label2;
};

} // namespace app
