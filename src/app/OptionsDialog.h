#pragma once

#include <QWidget>

#include <functional>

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

// The Options window: the display name under which contacts see the user, and the picture
// they see with it.
class OptionsDialog : public QWidget
{
    Q_OBJECT

public:
    // Asks the user for a picture file; empty when they chose none.
    using PictureChooser = std::function<QString(QWidget *parent)>;

    explicit OptionsDialog(ui::AppContext &context, QWidget *parent = nullptr);
    ~OptionsDialog() override;

    // "Set": the text of Text1 becomes the display name, exactly as typed.
    void onSetName();
    // "Picture...": the file the user chooses becomes their picture. Tests answer in place of
    // the file dialog.
    void onChoosePicture();
    void setPictureChooser(PictureChooser chooser) { m_chooser = std::move(chooser); }
    // The file at `path` becomes the user's picture; a file that is none says why.
    void usePictureFile(const QString &path);
    // "Remove": the user shows no picture.
    void onRemovePicture();
    // Shows the user's picture as the client has it now.
    void showPicture();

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
    QLabel *m_picturePreview;
    QPushButton *m_pictureButton;
    QPushButton *m_removePictureButton;
    PictureChooser m_chooser;
};

} // namespace app
