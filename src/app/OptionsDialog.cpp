#include "OptionsDialog.h"

#include "AboutDialog.h"

#include "messenger/Client.h"
#include "messenger/MessengerObject.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/WindowFont.h"

#include "ui/Pictures.h"
#include "ui/Twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

namespace app {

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

    setTabOrder(m_nameEdit, m_setButton);
    setTabOrder(m_setButton, m_closeButton);
    m_nameEdit->setFocus();

    load();
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::load()
{
    m_messenger = new messenger::MessengerObject(m_context.client, this);
    // When the name cannot be read the box keeps "Text1"; the user hears of it once.
    ui::runReported(
        m_context.reporter, [&] { m_nameEdit->setText(m_messenger->ownFriendlyName()); });
}

void OptionsDialog::onSetName()
{
    ui::runReported(m_context.reporter, [&] {
        const auto service = m_messenger->service(1);
        service->setFriendlyName(m_nameEdit->text());
    });
}

} // namespace app
