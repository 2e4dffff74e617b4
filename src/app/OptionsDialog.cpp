/*
 * Builds the options window, where the user sets a display name and a picture for contacts to see.
 * The constructor places its controls and then runs load(), which makes the window's own messenger
 * object, reads the name and draws the preview. The button handlers pass changes on inside
 * ui::runReported, so a failure thrown halfway skips the remaining steps of that handler. The
 * preview is not set from the chosen file: showPicture() reads the picture back from the client
 * after a change, and again whenever the messenger object signals one.
 */
#include "OptionsDialog.h"

#include "AboutDialog.h"

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/MessengerObject.h"
#include "ui/AppContext.h"
#include "ui/AvatarImage.h"
#include "ui/FailureReporter.h"
#include "ui/WindowFont.h"

#include "ui/Pictures.h"
#include "ui/Twips.h"

#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

namespace app {

// Qt::Window makes this a top-level window even when it has a parent. Controls stand at fixed
// positions in twips, with no layout to move them, so a longer caption must fit the width given
// here.
OptionsDialog::OptionsDialog(ui::AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
{
    setObjectName(QStringLiteral("optionswnd"));
    setWindowTitle(tr("Options"));
    setWindowIcon(ui::windowIcon());
    setFont(ui::windowFont());
    resize(twips::size(5130, 3480));

    m_settingsFrame = new QGroupBox(tr("Settings"), this);
    m_settingsFrame->setObjectName(QStringLiteral("Frame1"));
    m_settingsFrame->setGeometry(twips::rect(120, 240, 4935, 975));

    m_nameLabel = new QLabel(tr("Display Name:"), m_settingsFrame);
    m_nameLabel->setObjectName(QStringLiteral("Label1"));
    // Measured from the frame, not the window: with the frame at 120, 240, this label starts at
    // 240, 600 in the window.
    m_nameLabel->setGeometry(twips::rect(120, 360, 1095, 255));

    m_nameEdit = new QLineEdit(QStringLiteral("Text1"), m_settingsFrame);
    m_nameEdit->setObjectName(QStringLiteral("Text1"));
    m_nameEdit->setGeometry(twips::rect(1200, 360, 1935, 285));
    m_nameLabel->setBuddy(m_nameEdit);
    m_nameEdit->setAccessibleName(tr("Display Name"));
    m_nameEdit->setAccessibleDescription(tr("The name your contacts see you under"));

    m_setButton = new QPushButton(tr("Set"), m_settingsFrame);
    m_setButton->setObjectName(QStringLiteral("Command1"));
    m_setButton->setGeometry(twips::rect(3360, 360, 975, 255));
    m_setButton->setAutoDefault(false);
    m_setButton->setDefault(false);
    m_setButton->setAccessibleName(tr("Set the display name"));
    connect(m_setButton, &QPushButton::clicked, this, &OptionsDialog::onSetName);

    m_futureNote = new QLabel(tr("    More features will be available in future versions of "
                                 "this Messenger. Visit %1 for details.")
                                  .arg(AboutDialog::homePage()),
        this);
    m_futureNote->setObjectName(QStringLiteral("Label2"));
    // As plain text the four leading spaces survive and the inserted page address is shown
    // literally; rich text would collapse the spaces.
    m_futureNote->setTextFormat(Qt::PlainText);
    m_futureNote->setWordWrap(true);
    m_futureNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_futureNote->setGeometry(twips::rect(480, 1560, 3975, 855));

    // The window has no title-bar-free way out otherwise: Close, and Escape as in any dialog.
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setGeometry(twips::rect(3960, 2880, 975, 375));
    m_closeButton->setAutoDefault(false);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
        &QWidget::close);

    // The picture the user's contacts see, under the note, beside Close: the window's first
    // controls stay where they were.
    m_picturePreview = new QLabel(this);
    m_picturePreview->setObjectName(QStringLiteral("picturePreview"));
    m_picturePreview->setGeometry(twips::rect(240, 2520, 720, 720));
    m_picturePreview->setAlignment(Qt::AlignCenter);
    m_picturePreview->setFrameShape(QFrame::StyledPanel);
    m_picturePreview->setAccessibleName(tr("Your picture"));

    m_pictureButton = new QPushButton(tr("&Picture..."), this);
    m_pictureButton->setObjectName(QStringLiteral("pictureButton"));
    // The row at 2880 is tight: this button ends at 2295, Remove runs from 2400 to 3375 and Close
    // starts at 3960.
    m_pictureButton->setGeometry(twips::rect(1080, 2880, 1215, 375));
    m_pictureButton->setAutoDefault(false);
    m_pictureButton->setAccessibleName(tr("Choose your picture"));
    m_pictureButton->setAccessibleDescription(tr("The picture your contacts see with your name"));
    connect(m_pictureButton, &QPushButton::clicked, this, &OptionsDialog::onChoosePicture);

    m_removePictureButton = new QPushButton(tr("&Remove"), this);
    m_removePictureButton->setObjectName(QStringLiteral("removePicture"));
    m_removePictureButton->setGeometry(twips::rect(2400, 2880, 975, 375));
    m_removePictureButton->setAutoDefault(false);
    m_removePictureButton->setAccessibleName(tr("Remove your picture"));
    connect(m_removePictureButton, &QPushButton::clicked, this, &OptionsDialog::onRemovePicture);

    // Close was created before the picture buttons, so by default Tab would reach it first; this
    // chain puts it last.
    setTabOrder(m_nameEdit, m_setButton);
    setTabOrder(m_setButton, m_pictureButton);
    setTabOrder(m_pictureButton, m_removePictureButton);
    setTabOrder(m_removePictureButton, m_closeButton);
    m_nameEdit->setFocus();

    // Must come after the controls exist, since it writes to the name box, the preview and the
    // Remove button.
    load();
}

OptionsDialog::~OptionsDialog() = default;

// The name has a guard of its own, so failing to read it does not keep the picture from being
// shown.
void OptionsDialog::load()
{
    // Owned by the window as its child, so it and its connection go when the window does.
    m_messenger = new messenger::MessengerObject(m_context.client, this);
    // When the name cannot be read the box keeps "Text1"; the user hears of it once.
    ui::runReported(
        m_context.reporter, [&] { m_nameEdit->setText(m_messenger->ownFriendlyName()); });
    connect(m_messenger, &messenger::MessengerObject::ownPictureChanged, this,
        &OptionsDialog::showPicture);
    showPicture();
}

// Sets preview, description and Remove button together on either path, so it can be run repeatedly
// and in any state. A failed read is not reported: data stays empty and the window shows "None",
// as it does with no picture.
void OptionsDialog::showPicture()
{
    QByteArray data;
    try {
        data = m_context.client.ownPicture();
    } catch (const messenger::Failure &) { }
    const QImage image
        = data.isEmpty() ? QImage() : ui::AvatarImage::decode(data, ui::AvatarImage::PublishedSide);
    if (image.isNull()) {
        m_picturePreview->clear();
        m_picturePreview->setText(tr("None"));
        m_picturePreview->setAccessibleDescription(tr("You show no picture"));
        m_removePictureButton->setEnabled(false);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Scales in device pixels, leaving 4 logical pixels free in each direction. A 48 by 48 label
    // at ratio 2 gives a box of 88 by 88, in which a 200 by 100 picture becomes 88 by 44.
    QPixmap pixmap
        = QPixmap::fromImage(image.scaled((m_picturePreview->size() - QSize(4, 4)) * ratio,
            Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Without this the label would take device pixels for logical ones and draw the picture too
    // large on a high-density screen.
    pixmap.setDevicePixelRatio(ratio);
    m_picturePreview->setPixmap(pixmap);
    m_picturePreview->setAccessibleDescription(tr("The picture your contacts see"));
    m_removePictureButton->setEnabled(true);
}

void OptionsDialog::onChoosePicture()
{
    // m_chooser, when set, takes the place of the file dialog. Cancelling the dialog gives an
    // empty path, which changes nothing.
    const QString path = m_chooser ? m_chooser(this)
                                   : QFileDialog::getOpenFileName(this, tr("Choose Your Picture"),
                                       QString(), tr("Pictures (*.png *.jpg *.jpeg *.gif *.bmp)"));
    if (!path.isEmpty())
        usePictureFile(path);
}

// Both checks throw before the client is touched, so a rejected file leaves the current picture
// and preview as they were.
void OptionsDialog::usePictureFile(const QString &path)
{
    ui::runReported(m_context.reporter, [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw messenger::Failure(tr("The file %1 cannot be read.").arg(path));
        // A file of exactly MaxFileBytes still passes.
        if (file.size() > ui::AvatarImage::MaxFileBytes)
            throw messenger::Failure(tr("The picture is too large (at most %1 MB).")
                                         .arg(ui::AvatarImage::MaxFileBytes / (1024 * 1024)));
        // The bound on the read holds even if the file grows after the size check.
        m_context.client.setOwnPicture(file.read(ui::AvatarImage::MaxFileBytes));
        showPicture();
    });
}

void OptionsDialog::onRemovePicture()
{
    ui::runReported(m_context.reporter, [&] {
        // An empty array stands for no picture, the same case showPicture() tests for with
        // isEmpty().
        m_context.client.setOwnPicture(QByteArray());
        showPicture();
    });
}

// Hands over the text as it stands in the box, neither trimmed nor checked for being empty. The
// window stays open, and after a failure the typed text is still there to try again.
void OptionsDialog::onSetName()
{
    ui::runReported(m_context.reporter, [&] {
        const auto service = m_messenger->service(1);
        service->setFriendlyName(m_nameEdit->text());
    });
}

} // namespace app
