/*
 * Lets the user see and change their display name. The constructor lays out the controls and then
 * calls Form_Load(), which creates the messenger object and puts the current name in the box; the
 * Set button sends the box's text back through that object's service. Both exchanges run inside
 * ui::runReported with the context's reporter.
 */
#include "optionswnd.h"

#include "Abt.h"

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

namespace app {

// The Qt::Window flag makes this a separate top-level window even when a parent is given.
optionswnd::optionswnd(ui::AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
{
    setObjectName(QStringLiteral("optionswnd"));
    setWindowTitle(tr("Options"));
    setWindowIcon(ui::windowIcon());
    setFont(ui::windowFont());
    // Measures are in twips, 1440 to the inch, so this is about 3.56 by 2.42 inches.
    resize(twips::size(5130, 3480));

    Frame1 = new QGroupBox(tr("Settings"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips::rect(120, 240, 4935, 975));

    Label1 = new QLabel(tr("Display Name:"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips::rect(120, 360, 1095, 255));

    Text1 = new QLineEdit(QStringLiteral("Text1"), Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    // Relative to the group box, not the window: the box starts at 120, so this field starts 120 +
    // 1200 = 1320 twips from the window's left edge.
    Text1->setGeometry(twips::rect(1200, 360, 1935, 285));

    Command1 = new QPushButton(tr("Set"), Frame1);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips::rect(3360, 360, 975, 255));
    Command1->setAutoDefault(false);
    Command1->setDefault(false);
    connect(Command1, &QPushButton::clicked, this, &optionswnd::Command1_Click);

    Label2 = new QLabel(tr("    More features will be available in future versions of "
                           "this Messenger. Visit %1 for details.")
                            .arg(Abt::homePage()),
        this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Keeps the label from reading the inserted page address, or a translation, as rich text.
    Label2->setTextFormat(Qt::PlainText);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(twips::rect(480, 1560, 3975, 855));

    setTabOrder(Text1, Command1);
    Text1->setFocus();

    // Comes last because it writes into Text1, which must exist by then.
    Form_Load();
}

optionswnd::~optionswnd() = default;

void optionswnd::Form_Load()
{
    // Owned by this window through Qt's parenting, so it needs no delete of its own.
    msgobj3 = new messenger::MessengerObject(m_context.client, this);
    // When the name cannot be read the box keeps "Text1"; the user hears of it once.
    ui::runReported(m_context.reporter, [&] { Text1->setText(msgobj3->MyFriendlyName()); });
}

void optionswnd::Command1_Click()
{
    ui::runReported(m_context.reporter, [&] {
        // Fetching the service is inside the reported call too, so a failure there is handled like
        // a failure to set the name, and the name is then not sent.
        const auto service = msgobj3->service(1);
        service->setFriendlyName(Text1->text());
    });
}

} // namespace app
