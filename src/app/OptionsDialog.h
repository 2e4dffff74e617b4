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
class OptionsDialog : public QWidget
{
    Q_OBJECT

public:
    explicit OptionsDialog(ui::AppContext &context, QWidget *parent = nullptr);
    ~OptionsDialog() override;

    // "Set": the text of Text1 becomes the display name, exactly as typed.
    void onSetName();

private:
    void load();

    ui::AppContext &m_context;
    messenger::MessengerObject *m_messenger = nullptr;

    QGroupBox *m_settingsFrame;
    QLabel *m_nameLabel;
    QLineEdit *m_nameEdit;
    QPushButton *m_setButton;
    QLabel *m_futureNote;
    QPushButton *m_closeButton;
};

} // namespace app
