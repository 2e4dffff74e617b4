/*
 * Mirrors the user's own state in a system tray icon and lets its menu change that state. The
 * constructor builds and connects the menu, then a first read of the state fills in the picture,
 * the tool tip and the account line. After that, a state change signal leads to a fresh read, and
 * showState brings icon and menu into line together. State and sign-out picks go out through a
 * MessengerObject of its own, while showing the window and quitting are left to the main window.
 */
#include "TrayIcon.h"

#include "MainWindow.h"

#include "messenger/Failure.h"
#include "messenger/SharedTexts.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/Pictures.h"
#include "ui/ShownText.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSystemTrayIcon>

#include <utility>

namespace app {

TrayIcon::TrayIcon(ui::AppContext &context, MainWindow &window, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_window(window)
    , m_messenger(std::make_unique<messenger::MessengerObject>(context.client))
    , m_menu(new QMenu)
    , m_icon(new QSystemTrayIcon(this))
{
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    // With two accounts running, each tray menu says whose it is.
    m_account = m_menu->addAction(QString());
    m_account->setObjectName(QStringLiteral("trayAccount"));
    // Disabled because it is only a heading; showState gives it its text.
    m_account->setEnabled(false);
    connect(m_menu->addAction(tr("Show %1").arg(messenger::SharedTexts::programName())),
        &QAction::triggered, &m_window, &MainWindow::bringToFront);
    m_menu->addSeparator();
    auto *states = new QActionGroup(m_menu);
    states->setExclusive(true);
    for (const MainWindow::StateChoice &choice : MainWindow::stateChoices()) {
        const int state = choice.state;
        // Appearing offline writes the Offline code; its item shows the picture of appearing
        // offline.
        QAction *item = m_menu->addAction(ui::stateIcon(state == messenger::StateCode::Offline
                                                  ? messenger::StateCode::AppearOffline
                                                  : state),
            choice.caption);
        item->setObjectName(choice.name);
        item->setCheckable(true);
        item->setData(state);
        states->addAction(item);
        // `state` is captured by value, since the loop is over when the item is picked.
        // `triggered` fires on a pick but not on setChecked, so showState can move the check mark
        // without sending a state back.
        connect(item, &QAction::triggered, this, [this, state] {
            ui::runReported(m_context.reporter, [&] { m_messenger->setOwnState(state); });
        });
        m_stateItems.append(item);
    }
    m_menu->addSeparator();
    m_signOut = m_menu->addAction(MainWindow::signOutCaption());
    // A Failure is dropped without a message. The menu is not updated here; it follows once
    // localStateChangeResult arrives.
    connect(m_signOut, &QAction::triggered, this, [this] {
        try {
            m_messenger->signOut();
        } catch (const messenger::Failure &) { }
    });
    connect(m_menu->addAction(tr("Quit")), &QAction::triggered, this, [this] {
        // As the main window's Close does: at once, without questions.
        if (QAction *quit = m_window.findChild<QAction *>(QStringLiteral("Quit")))
            quit->trigger();
    });
    m_icon->setContextMenu(m_menu);
    connect(
        m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                m_window.bringToFront();
        });
    // Connected before the first read, so that a change announced after that read is not missed.
    connect(m_messenger.get(), &messenger::MessengerObject::localStateChangeResult, this,
        &TrayIcon::onLocalStateChangeResult);
    int state = messenger::StateCode::NotSignedIn;
    try {
        state = m_messenger->ownState();
    } catch (const messenger::Failure &) { }
    showState(state);
}

TrayIcon::~TrayIcon()
{
    // The menu has no parent and setContextMenu takes no ownership, so it has to be deleted here;
    // its actions and their group go with it.
    delete m_menu.data();
}

QMenu *TrayIcon::menu() const
{
    return m_menu;
}

// isVisible stays true after show() even when the tray is gone, hence the second test.
bool TrayIcon::isShown() const
{
    // The desktop's tray may go away while the program runs (its panel ended or crashed).
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show()
{
    m_icon->show();
}

QString TrayIcon::toolTip() const
{
    return m_icon->toolTip();
}

// The signal's arguments are ignored: the state is read again, and a Failure counts as not signed
// in.
void TrayIcon::onLocalStateChangeResult(long, int, messenger::Service *)
{
    int state = messenger::StateCode::NotSignedIn;
    try {
        state = m_messenger->ownState();
    } catch (const messenger::Failure &) { }
    showState(state);
}

void TrayIcon::showState(int state)
{
    const bool signedIn = state != messenger::StateCode::NotSignedIn;
    const QString program = messenger::SharedTexts::programName();
    QString text = tr("%1: not signed in").arg(program);
    if (signedIn) {
        QString name;
        try {
            name = ui::ShownText::elided(m_messenger->ownFriendlyName());
        } catch (const messenger::Failure &) { }
        // Both values go into one arg call, so a "%1" inside the user's name stays as typed. If
        // the name could not be read, it is left empty.
        text = tr("%1: %2").arg(program, name) + MainWindow::statusSuffix(state);
    }
    m_icon->setIcon(ui::stateIcon(signedIn ? state : messenger::StateCode::Offline));
    m_icon->setToolTip(text);
    m_account->setText(signedIn ? text : tr("Not signed in"));
    // Appearing offline is read back as its own code and written as Offline.
    const int chosen
        = state == messenger::StateCode::AppearOffline ? messenger::StateCode::Offline : state;
    for (QAction *item : std::as_const(m_stateItems)) {
        item->setEnabled(signedIn);
        // With AppearOffline, `chosen` is Offline, so the item carrying Offline gets the mark.
        // When signed out, no item keeps one.
        item->setChecked(signedIn && item->data().toInt() == chosen);
    }
    m_signOut->setEnabled(signedIn);
}

void TrayIcon::tellStillRunning()
{
    // Counts calls, not messages: the first finds 0 and shows the message, the second finds 1 and
    // returns, leaving 2.
    if (m_told++ > 0)
        return;
    m_icon->showMessage(tr("%1 is still running").arg(messenger::SharedTexts::programName()),
        tr("You are still signed in. Click this icon to open the window again, or choose Quit "
           "in its menu to end the program."),
        QSystemTrayIcon::Information);
}

} // namespace app
