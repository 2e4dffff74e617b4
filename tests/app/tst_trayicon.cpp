/*
 * Checks the tray icon against a real main window and a scripted client: what its menu offers and
 * sends, how the tool tip, picture and marks follow the user's state, and what closing the window
 * does while a tray is there. Control runs both ways: triggering a menu item ends up as a recorded
 * client call or a shown window, and a state change raised on the client shows in the tray at
 * once. The context is built first, then the window, then the tray, as each is handed the ones
 * before it.
 */
#include "Controls.h"
#include "ScriptedBoxes.h"

#include "app/MainWindow.h"
#include "app/TrayIcon.h"
#include "messenger/StateCode.h"
#include "ui/Pictures.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

using app::MainWindow;
using app::TrayIcon;
using namespace messenger;

namespace {

// Finds a top-level entry by its exact caption, or returns null. The tests use the result without
// a check, so a caption changed in the menu has to be changed here as well.
QAction *item(TrayIcon &tray, const QString &caption)
{
    const auto actions = tray.menu()->actions();
    for (QAction *action : actions) {
        if (action->text() == caption)
            return action;
    }
    return nullptr;
}

} // namespace

class TrayIconTest : public QObject
{
    Q_OBJECT

private slots:
    void theMenuOffersTheWindowTheStatesSignOutAndQuit()
    {
        ScriptedContext s;
        MainWindow window(s.context);
        TrayIcon tray(s.context, window);
        QStringList captions;
        const auto actions = tray.menu()->actions();
        // Separators have no caption of their own, so a dash stands for them and their position is
        // checked with the rest.
        for (QAction *action : actions)
            captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(captions,
            QStringList({ "Vantry Messenger: Me (Online)", "Show Vantry Messenger", "-", "Online",
                "Busy", "Be right back", "Away", "On The Phone", "Out to Lunch", "Appear Offline",
                "-", "Sign Out", "Quit" }));

        // Building the window and the tray may already have called the client; those calls are not
        // part of what the menu sends.
        s.client.clearCalls();
        item(tray, QStringLiteral("Be right back"))->trigger();
        item(tray, QStringLiteral("Appear Offline"))->trigger();
        item(tray, QStringLiteral("Sign Out"))->trigger();
        // In the order triggered: Be right back sends 14 and Appear Offline sends 1. Sign Out adds
        // no third entry, because it goes through signOut instead of a state.
        QCOMPARE(s.client.callsOf(QStringLiteral("setLocalState")),
            QStringList(
                { QStringLiteral("setLocalState(14)"), QStringLiteral("setLocalState(1)") }));
        QCOMPARE(s.client.callsOf(QStringLiteral("signOut")).size(), 1);

        window.showMinimized();
        // The window system may carry out minimising and restoring later, so both are polled for.
        QTRY_VERIFY(window.isMinimized());
        item(tray, QStringLiteral("Show Vantry Messenger"))->trigger();
        QTRY_VERIFY(!window.isMinimized());
    }

    void itShowsTheUsersState()
    {
        ScriptedContext s;
        s.client.setLocal(QStringLiteral("Ann"), StateCode::Online);
        MainWindow window(s.context);
        TrayIcon tray(s.context, window);
        QCOMPARE(tray.toolTip(), QStringLiteral("Vantry Messenger: Ann (Online)"));
        // The change reaches the tray within this call, which is why the tool tip can be compared
        // without waiting.
        s.client.raiseLocalStateChange(StateCode::Busy);
        QCOMPARE(tray.toolTip(), QStringLiteral("Vantry Messenger: Ann (Busy)"));
        // QIcon has no comparison of its own, so both are drawn at 16 by 16 and compared as
        // images.
        QCOMPARE(tray.icon()->icon().pixmap(16, 16).toImage(),
            ui::stateIcon(StateCode::Busy).pixmap(16, 16).toImage());
        QVERIFY(item(tray, QStringLiteral("Away"))->isEnabled());
        s.client.raiseLocalStateChange(StateCode::NotSignedIn);
        QCOMPARE(tray.toolTip(), QStringLiteral("Vantry Messenger: not signed in"));
        // Signed out, there is no state to choose and nothing to sign out of, but quitting must
        // stay possible.
        QVERIFY(!item(tray, QStringLiteral("Away"))->isEnabled());
        QVERIFY(!item(tray, QStringLiteral("Sign Out"))->isEnabled());
        QVERIFY(item(tray, QStringLiteral("Quit"))->isEnabled());
    }

    void theMenuMarksTheStateAndNamesTheAccount_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("marked");
        QTest::newRow("online") << int(StateCode::Online) << "Online";
        QTest::newRow("busy") << int(StateCode::Busy) << "Busy";
        QTest::newRow("out to lunch") << int(StateCode::OutToLunch) << "Out to Lunch";
        QTest::newRow("appearing offline") << int(StateCode::AppearOffline) << "Appear Offline";
        // An empty caption means that no entry may be marked.
        QTest::newRow("not signed in") << int(StateCode::NotSignedIn) << "";
    }

    void theMenuMarksTheStateAndNamesTheAccount()
    {
        QFETCH(int, state);
        QFETCH(QString, marked);
        ScriptedContext s;
        s.client.setLocal(QStringLiteral("Ann"), StateCode::Online);
        MainWindow window(s.context);
        TrayIcon tray(s.context, window);
        // The user starts out Online, so in the other rows the mark has to leave that entry as
        // well as appear on the new one.
        s.client.raiseLocalStateChange(state);
        QStringList checked;
        const auto actions = tray.menu()->actions();
        // Gathers every marked entry, so an old mark left standing fails just as a missing one
        // does.
        for (QAction *action : actions) {
            if (action->isChecked())
                checked.append(action->text());
        }
        QCOMPARE(checked, marked.isEmpty() ? QStringList() : QStringList { marked });
        const QAction *account = control<QAction>(*tray.menu(), "trayAccount");
        // The account line is there to be read, not chosen.
        QVERIFY(!account->isEnabled());
        // Signed in, the line repeats the tool tip; signed out, it has a shorter wording without
        // the program's name.
        QCOMPARE(account->text(),
            state == StateCode::NotSignedIn ? QStringLiteral("Not signed in") : tray.toolTip());
        if (state != StateCode::NotSignedIn)
            QVERIFY(account->text().contains(QLatin1String("Ann")));
    }

    void withTheTrayGoneClosingTheWindowEndsTheProgram()
    {
        ScriptedContext s;
        MainWindow window(s.context);
        int told = 0;
        bool trayThere = true;
        // The first function is called when closing hides the window, the second is asked whether
        // there is a tray to come back from. It captures trayThere by reference, so changing the
        // variable below changes its answer.
        window.setHideOnClose([&told] { ++told; }, [&trayThere] { return trayThere; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // QWidget::close() returns false when the window refuses the close; here it hides instead,
        // and told goes to 1.
        QVERIFY(!window.close());
        QCOMPARE(told, 1);
        window.show();
        trayThere = false;
        // Closed for real: nothing would bring a hidden window back.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        // Still 1: a real close must not announce that the program keeps running.
        QCOMPARE(told, 1);
    }

    void closingTheWindowKeepsTheProgramAndSaysSoOnce()
    {
        ScriptedContext s;
        // Put in place before the window is built, so Bob is a known contact when his state
        // changes later.
        s.client.putContact(QStringLiteral("bob@x"), QStringLiteral("Bob"), StateCode::Online);
        MainWindow window(s.context);
        TrayIcon tray(s.context, window);
        window.setHideOnClose([&tray] { tray.tellStillRunning(); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(tray.timesTold(), 1);
        // Hidden, it still follows the client.
        s.client.raiseUserStateChanged(QStringLiteral("bob@x"), StateCode::Offline);
        // Bob has moved to the offline list although the window is not visible, so hiding must not
        // cut it off from the client's events.
        QCOMPARE(control<QListWidget>(window, "ListOffline")->count(), 1);

        item(tray, QStringLiteral("Show Vantry Messenger"))->trigger();
        QVERIFY(window.isVisible());
        window.close();
        QVERIFY(!window.isVisible());
        QCOMPARE(tray.timesTold(), 2); // asked twice, said once
        // The notice must not come as a box that the user has to answer.
        VERIFY_ASKED(s.boxes, 0);
    }
};

QTEST_MAIN(TrayIconTest)
#include "tst_trayicon.moc"
