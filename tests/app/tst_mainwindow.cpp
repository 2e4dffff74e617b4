/*
 * Drives a real main window on a scripted client, question boxes that answer from a queue, and a
 * reporter that keeps what it is told. The window reads its contacts while it is constructed, so
 * the client is scripted before that. A test then usually clears the recorded calls, triggers a
 * menu action or raises a client event, and compares what the window shows with what the client
 * was asked. Answers must be queued before the action that asks, because the box is answered
 * within the same call. Contacts are told apart by the sign-in name their entry carries, not by
 * the text shown.
 */
#include "Controls.h"
#include "ScriptedBoxes.h"
#include "ScriptedClient.h"

#include "app/AboutDialog.h"
#include "app/GroupChatInvitations.h"
#include "app/HistorySearchWindow.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "blackboard/BoardWindow.h"
#include "chat/ChatGroupWindow.h"
#include "groupchats/JoinGroupChatDialog.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/StateCode.h"
#include "ui/BidiIsolation.h"
#include "ui/Pictures.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <functional>

using namespace messenger;
using app::MainWindow;

namespace {

const QString Ann = QStringLiteral("ann@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Cat = QStringLiteral("cat@example.org");
const QString NotSignedIn = QStringLiteral("You are not signed in.");
// The text that invites to a board. It has to match as a whole: otherTextsAskNothing tries close
// variants that must be taken as ordinary texts.
const QString Invitation = QStringLiteral("START BLACKBOARD!!!");

// Ann online, Bob offline, Cat busy; display names differ from sign-in names throughout, so a
// sign-in name in a call proves the entry was addressed by what it carries.
void putUsualContacts(ScriptedClient &client)
{
    client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
    client.putContact(Bob, QStringLiteral("Bob"), StateCode::Offline);
    client.putContact(Cat, QStringLiteral("Cat"), StateCode::Busy);
}

QListWidget *list(const MainWindow &w, const char *name)
{
    return control<QListWidget>(w, name);
}

QListWidget *online(const MainWindow &w)
{
    return list(w, "ListOnline");
}

QListWidget *offline(const MainWindow &w)
{
    return list(w, "ListOffline");
}

QAction *action(const MainWindow &w, const QString &name)
{
    return control<QAction>(w, name);
}

// A submenu is greyed through its menu action, the entry that stands for it in the parent menu, so
// that is where the state is read.
bool myStatusEnabled(const MainWindow &w)
{
    return control<QMenu>(w, "MyStatus")->menuAction()->isEnabled();
}

QString statusText(const MainWindow &w)
{
    return control<QLabel>(w, "Label_status")->text();
}

// The two lists and their two labels have to be shown or hidden together; the asserts check this
// and the online list answers for all four. QVERIFY cannot be used here, since it returns without
// a value and this returns a bool.
bool listsVisible(const MainWindow &w)
{
    // Relative to the window, so the answer holds for tests that do not show it.
    const bool shown = online(w)->isVisibleTo(&w);
    Q_ASSERT(shown == offline(w)->isVisibleTo(&w));
    Q_ASSERT(shown == control<QLabel>(w, "LabelOnlineContacts")->isVisibleTo(&w));
    Q_ASSERT(shown == control<QLabel>(w, "LabelOfflineContacts")->isVisibleTo(&w));
    return shown;
}

// The sign-in names in row order: which contacts are listed. shown() gives the texts of the same
// rows: how they are listed.
QStringList carried(const QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names.append(MainWindow::signinNameOf(list->item(i)));
    return names;
}

QStringList shown(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// The first entry that carries the name, or null. With a contact listed twice, the later entry is
// not found this way.
QListWidgetItem *entryFor(QListWidget *list, const QString &signinName)
{
    for (int i = 0; i < list->count(); ++i) {
        if (MainWindow::signinNameOf(list->item(i)) == signinName)
            return list->item(i);
    }
    return nullptr;
}

// The contact has to be in the list already. Making the entry current also selects it, as a click
// would, but does not move the keyboard focus.
void select(QListWidget *list, const QString &signinName)
{
    QListWidgetItem *entry = entryFor(list, signinName);
    Q_ASSERT(entry);
    list->setCurrentItem(entry);
    Q_ASSERT(entry->isSelected());
}

// A double-click as the window system delivers it: a press and release, then the double-click.
void doubleClick(QListWidget *list, const QPoint &at)
{
    // The events go to the viewport, because the list receives its mouse input there and its item
    // rectangles use the same coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// A contact list that may name one contact more than once, which the usual scripted client
// cannot hold.
class FixedRosterClient : public ScriptedClient
{
public:
    // The names to list, in order and with repeats. Names and states still come from the contacts
    // put into the scripted client, so each name here needs one there.
    QStringList roster;

    std::unique_ptr<ContactList> contacts() override
    {
        // Called with the operation's name before the list is handed out, the same name that tests
        // pass to failOn() and callsOf().
        enter(QStringLiteral("contacts"));
        return std::make_unique<Roster>(*this);
    }

private:
    // Reads the client's roster at each call instead of copying it, so the list must not outlive
    // the client it came from.
    class Roster : public ContactList
    {
    public:
        explicit Roster(FixedRosterClient &client)
            : m_client(client)
        { }
        // These two do not go through enter(), so a failure scripted for "count" or "signinNameAt"
        // has no effect on this list.
        int count() override { return m_client.roster.size(); }
        QString signinNameAt(int index) override { return m_client.roster.at(index); }

    private:
        FixedRosterClient &m_client;
    };
};

enum class Contacts { Usual, None };

// The scripted doubles and a main window on them. The client holds the usual contacts unless
// told otherwise, and `script` scripts it further before the window first reads it.
template <class Client> struct BasicMainWindowFixture
{
    // The window is initialised through scripted(), which is the last chance to prepare the
    // client: when the constructor's body runs, the contacts have been read already.
    explicit BasicMainWindowFixture(
        Contacts contacts = Contacts::Usual, const std::function<void(Client &)> &script = {})
        : window(scripted(contacts, script))
    { }

    // The order of these members matters. The context refers to the three above it, and the
    // window, built last and destroyed first, uses the context for as long as it lives.
    Client client;
    ScriptedBoxes boxes;
    RecordingReporter reporter;
    ui::AppContext context { client, boxes, reporter };
    MainWindow window;

private:
    // The usual contacts go in before the script runs, so a script can add to them, replace one
    // under the same sign-in name, or make reading them fail.
    ui::AppContext &scripted(Contacts contacts, const std::function<void(Client &)> &script)
    {
        if (contacts == Contacts::Usual)
            putUsualContacts(client);
        if (script)
            script(client);
        return context;
    }
};

using MainWindowFixture = BasicMainWindowFixture<ScriptedClient>;
using FixedRosterFixture = BasicMainWindowFixture<FixedRosterClient>;

// Ann and Cat online, listed as often and in the order `roster` names them.
std::function<void(FixedRosterClient &)> annAndCatListedAs(const QStringList &roster)
{
    // The roster is captured by copy, because the function returned here runs later, when the
    // caller's list may be gone.
    return [roster](FixedRosterClient &client) {
        client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        client.putContact(Cat, QStringLiteral("Cat"), StateCode::Online);
        client.roster = roster;
    };
}

} // namespace

// The tests run roughly in the order a user meets the window: signing in, loading and following
// the contacts, menu commands and their failures, secondary windows, and then the invitations to a
// board or a group chat. Each builds its own fixture or context, so no test depends on another
// having run.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void notSignedInOffersSignIn()
    {
        ScriptedContext s;
        // A load that fails at the contact list is how the window comes to start as not signed in.
        s.client.failOn(QStringLiteral("contacts"));
        MainWindow w(s.context);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(statusText(w), NotSignedIn);
        auto *signIn = control<QPushButton>(w, "signInButton");
        QVERIFY(signIn->isVisible());
        // Below the words that say so, within the frame.
        QVERIFY(signIn->geometry().top() > 0);
        QVERIFY(signIn->parentWidget()->rect().contains(signIn->geometry()));
        // Drops the calls made while loading, so that what is counted next comes from the button
        // alone.
        s.client.clearCalls();
        QTest::mouseClick(signIn, Qt::LeftButton);
        QCOMPARE(s.client.callsOf(QStringLiteral("autoSignin")).size(), 1);
        // Under way, then signed in: nothing to offer.
        emit s.client.signingIn();
        QVERIFY(!signIn->isVisible());
        // Signing in reads the contacts again. With the failure still scripted that would fail
        // too, and the window would go back to saying that the user is not signed in.
        s.client.clearFailures();
        s.client.raiseLocalStateChange(StateCode::Online);
        QVERIFY(!signIn->isVisible());
        s.client.raiseLocalStateChange(StateCode::NotSignedIn);
        QVERIFY(signIn->isVisible());
        // The menus stay as they were.
        QCOMPARE(action(w, QStringLiteral("autosignin"))->text(), QStringLiteral("Auto SignIn..."));
    }

    void theFrameFollowsTheDesktopsPalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Sets a palette on the finished window, as when the desktop's theme changes while the program
    // runs, and checks that the labels take its background and stay readable on it.
    void theFrameFollowsTheDesktopsPalette()
    {
        QFETCH(bool, dark);
        ScriptedContext s;
        putUsualContacts(s.client);
        MainWindow w(s.context);
        QPalette palette = w.palette();
        if (dark) {
            // Base and Window are given different greys, so that a label taking its background
            // from the wrong one is found out below.
            palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
            palette.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
            palette.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
            palette.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
        } else {
            palette.setColor(QPalette::Base, Qt::white);
            palette.setColor(QPalette::Text, Qt::black);
        }
        w.setPalette(palette);
        // The relative luminance from which contrast is computed: 0 for black and 1 for white,
        // because the three weights add up to 1.
        const auto luminance = [](const QColor &c) {
            // Turns one stored channel, 0 to 255, into linear light. The dark background's 0x20 is
            // 32/255 or 0.125, which gives about 0.014; readable text on it then needs a luminance
            // of at least about 0.24.
            const auto channel = [](double v) {
                v /= 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green())
                + 0.0722 * channel(c.blue());
        };
        for (const char *name : { "Label_status", "LabelOnlineContacts", "LabelOfflineContacts" }) {
            const QPalette shown = control<QLabel>(w, name)->palette();
            const QColor back = shown.color(QPalette::Window);
            const QColor text = shown.color(QPalette::WindowText);
            QCOMPARE(back, palette.color(QPalette::Base));
            const double a = luminance(back) + 0.05;
            const double b = luminance(text) + 0.05;
            // At least the 4.5 to 1 that readable text needs.
            QVERIFY2(qMax(a, b) / qMin(a, b) >= 4.5, name);
        }
        // On a light desktop the exact colours are fixed as well. Blue on white is about 8.6 to 1,
        // so it passes the contrast check too; on a dark one any readable colour will do.
        if (!dark) {
            QCOMPARE(control<QLabel>(w, "Label_status")->palette().color(QPalette::WindowText),
                QColor(Qt::blue));
            QCOMPARE(
                control<QLabel>(w, "LabelOfflineContacts")->palette().color(QPalette::WindowText),
                QColor(Qt::darkRed));
        }
    }

    // The words that follow the user's name for each state code. A code that is not in the table,
    // such as 0, 3, 1024 or a negative one, has to give an empty string and not the words of a
    // neighbouring code.
    void statusSuffix_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("offline") << 1 << QStringLiteral(" (Offline)");
        QTest::newRow("online") << 2 << QStringLiteral(" (Online)");
        QTest::newRow("appear offline") << 6 << QStringLiteral(" (Appear Offline)");
        QTest::newRow("busy") << 10 << QStringLiteral(" (Busy)");
        QTest::newRow("be right back") << 14 << QStringLiteral(" (Be Right Back)");
        QTest::newRow("away") << 34 << QStringLiteral(" (Away)");
        QTest::newRow("on the phone") << 50 << QStringLiteral(" (On The Phone)");
        QTest::newRow("out to lunch") << 66 << QStringLiteral(" (Out To Lunch)");
        QTest::newRow("zero") << 0 << QString();
        QTest::newRow("between codes") << 3 << QString();
        QTest::newRow("not signed in") << 1024 << QString();
        QTest::newRow("negative") << -2 << QString();
    }

    void statusSuffix()
    {
        QFETCH(int, state);
        QFETCH(QString, suffix);
        QCOMPARE(MainWindow::statusSuffix(state), suffix);
    }

    // The text is compared whole, with its line break. Name and suffix are separate matters: an
    // unknown state leaves the name standing alone.
    void signedInText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("online") << QStringLiteral("Ann") << 2
                                << QStringLiteral("You are signed in as: \r\nAnn (Online)");
        QTest::newRow("offline is still signed in") << QStringLiteral(
            "Ann") << 1 << QStringLiteral("You are signed in as: \r\nAnn (Offline)");
        QTest::newRow("unknown state")
            << QStringLiteral("Ann") << 7 << QStringLiteral("You are signed in as: \r\nAnn");
        QTest::newRow("markup stays text") << QStringLiteral(
            "<b>x</b>") << 10 << QStringLiteral("You are signed in as: \r\n<b>x</b> (Busy)");
    }

    void signedInText()
    {
        QFETCH(QString, name);
        QFETCH(int, state);
        QFETCH(QString, text);
        // The name and state are set in the script, so they are in place when the constructor
        // reads them for the label.
        MainWindowFixture s(
            Contacts::None, [&](ScriptedClient &client) { client.setLocal(name, state); });
        QCOMPARE(statusText(s.window), text);
        // With Qt's automatic format a name such as <b>x</b> would be drawn as bold text. Plain
        // text shows it as it was typed.
        QCOMPARE(control<QLabel>(s.window, "Label_status")->textFormat(), Qt::PlainText);
    }

    void loadListsContactsByStatus()
    {
        MainWindowFixture s(Contacts::Usual, [&](ScriptedClient &client) {
            client.putContact(
                QStringLiteral("dan@example.org"), QStringLiteral("Dan"), StateCode::Away);
            // 99 is no known state. The offline list takes the contacts whose state is Offline,
            // and an unknown state counts as online.
            client.putContact(QStringLiteral("eve@example.org"), QStringLiteral("Eve"), 99);
        });

        QVERIFY(listsVisible(s.window));
        QCOMPARE(carried(online(s.window)),
            QStringList({ Ann, Cat, QStringLiteral("dan@example.org"),
                QStringLiteral("eve@example.org") }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        QCOMPARE(shown(offline(s.window)), QStringList({ QStringLiteral("Bob") }));
        // Filled during the load. Texts sent later, such as the board's invitation, carry this
        // header.
        QCOMPARE(s.window.textHeader, messageHeader());
        QVERIFY(action(s.window, QStringLiteral("SignOut"))->isEnabled());
        QVERIFY(action(s.window, QStringLiteral("SendFile"))->isEnabled());
        QVERIFY(myStatusEnabled(s.window));
    }

    // The sign-in names are chosen to run against the display names: sorted by address the order
    // would be a, m, z, and by what is shown it is m, z, a.
    void entriesAreSortedByWhatTheyShow()
    {
        MainWindowFixture s(Contacts::None, [&](ScriptedClient &client) {
            client.putContact(
                QStringLiteral("a@example.org"), QStringLiteral("Zed"), StateCode::Online);
            client.putContact(
                QStringLiteral("m@example.org"), QStringLiteral("<b>x</b>"), StateCode::Online);
            client.putContact(
                QStringLiteral("z@example.org"), QStringLiteral("Amy"), StateCode::Online);
        });
        QCOMPARE(shown(online(s.window)),
            QStringList(
                { QStringLiteral("<b>x</b>"), QStringLiteral("Amy"), QStringLiteral("Zed") }));
        QCOMPARE(carried(online(s.window)),
            QStringList({ QStringLiteral("m@example.org"), QStringLiteral("z@example.org"),
                QStringLiteral("a@example.org") }));
    }

    // Having no contacts is a successful load: the empty lists are shown, unlike after a failure.
    void emptyContactListAddsNothing()
    {
        MainWindowFixture s(Contacts::None);
        QVERIFY(listsVisible(s.window));
        QCOMPARE(online(s.window)->count(), 0);
        QCOMPARE(offline(s.window)->count(), 0);
    }

    // Each row stops the load at another point. The number says which call of the operation fails,
    // and the last two columns name the entries that were already added by then.
    void loadFailure_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("nth");
        QTest::addColumn<bool>("headerFilled");
        QTest::addColumn<QStringList>("keptOnline");
        QTest::addColumn<QStringList>("keptOffline");
        // This comes before the header is filled. The other rows fail later, with the header
        // already set.
        QTest::newRow("contacts") << QStringLiteral("contacts") << 0 << false << QStringList()
                                  << QStringList();
        QTest::newRow("display name")
            << QStringLiteral("localFriendlyName") << 0 << true << QStringList() << QStringList();
        QTest::newRow("local state")
            << QStringLiteral("localState") << 0 << true << QStringList() << QStringList();
        QTest::newRow("count") << QStringLiteral("count") << 0 << true << QStringList()
                               << QStringList();
        // Ann is the first contact read and complete by the time the second name fails.
        QTest::newRow("second item")
            << QStringLiteral("signinNameAt") << 2 << true << QStringList({ Ann }) << QStringList();
        // Ann and Bob have been placed, one in each list, when reading Cat's state fails.
        QTest::newRow("third status") << QStringLiteral("userState") << 3 << true
                                      << QStringList({ Ann }) << QStringList({ Bob });
        // The display name is read before the entry is added, so not even Ann is listed.
        QTest::newRow("first name")
            << QStringLiteral("userFriendlyName") << 1 << true << QStringList() << QStringList();
    }

    // Wherever the load stops, the window must look signed out: lists hidden, and the commands
    // that need a session disabled.
    void loadFailure()
    {
        QFETCH(QString, operation);
        QFETCH(int, nth);
        QFETCH(bool, headerFilled);
        QFETCH(QStringList, keptOnline);
        QFETCH(QStringList, keptOffline);
        MainWindowFixture s(
            Contacts::Usual, [&](ScriptedClient &client) { client.failOn(operation, nth); });

        QCOMPARE(statusText(s.window), NotSignedIn);
        QVERIFY(!listsVisible(s.window));
        QVERIFY(!action(s.window, QStringLiteral("SignOut"))->isEnabled());
        QVERIFY(!action(s.window, QStringLiteral("SendFile"))->isEnabled());
        QVERIFY(!myStatusEnabled(s.window));
        // The Actions menu's item is not tied to the sign-in state, unlike its twin in the File
        // menu.
        QVERIFY(action(s.window, QStringLiteral("SendFile2"))->isEnabled());
        QCOMPARE(s.window.textHeader, headerFilled ? messageHeader() : QString());
        // What was read before the failure stays in the hidden lists; a later successful sign-in
        // replaces it.
        QCOMPARE(carried(online(s.window)), keptOnline);
        QCOMPARE(carried(offline(s.window)), keptOffline);
        // A failed load is told through the status text alone, not as an error to the reporter.
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    // Each row names one contact, the new state, and what both lists hold afterwards. Only Offline
    // decides between the lists, so going from online to away or from busy to online moves nobody.
    void userStateWalk_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("onlineAfter");
        QTest::addColumn<QStringList>("offlineAfter");
        QTest::newRow("online to offline")
            << Ann << 1 << QStringList({ Cat }) << QStringList({ Ann, Bob });
        QTest::newRow("busy to offline")
            << Cat << 1 << QStringList({ Ann }) << QStringList({ Bob, Cat });
        QTest::newRow("offline to online")
            << Bob << 2 << QStringList({ Ann, Bob, Cat }) << QStringList();
        QTest::newRow("offline to busy")
            << Bob << 10 << QStringList({ Ann, Bob, Cat }) << QStringList();
        QTest::newRow("offline to away")
            << Bob << 34 << QStringList({ Ann, Bob, Cat }) << QStringList();
        QTest::newRow("online to away")
            << Ann << 34 << QStringList({ Ann, Cat }) << QStringList({ Bob });
        QTest::newRow("busy to online")
            << Cat << 2 << QStringList({ Ann, Cat }) << QStringList({ Bob });
        // The entry must neither vanish nor appear twice when the state puts it where it already
        // is.
        QTest::newRow("offline stays offline")
            << Bob << 1 << QStringList({ Ann, Cat }) << QStringList({ Bob });
        // Just added, or just approved: listed at once where the state puts it.
        QTest::newRow("a contact neither list holds")
            << QStringLiteral("dan@example.org") << 2
            << QStringList({ Ann, Cat, QStringLiteral("dan@example.org") }) << QStringList({ Bob });
        QTest::newRow("an offline contact neither list holds")
            << QStringLiteral("dan@example.org") << 1 << QStringList({ Ann, Cat })
            << QStringList({ Bob, QStringLiteral("dan@example.org") });
    }

    // The client is told the new state and raises its event in one call. Comparing both lists
    // whole shows that nobody else moved and that the order was kept.
    void userStateWalk()
    {
        QFETCH(QString, who);
        QFETCH(int, state);
        QFETCH(QStringList, onlineAfter);
        QFETCH(QStringList, offlineAfter);
        MainWindowFixture s;

        s.client.raiseUserStateChanged(who, state);

        QCOMPARE(carried(online(s.window)), onlineAfter);
        QCOMPARE(carried(offline(s.window)), offlineAfter);
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void movedEntryShowsTheCurrentDisplayName()
    {
        MainWindowFixture s;
        // Putting the same sign-in name again replaces the contact's display name. Nothing tells
        // the window until the event on the next line.
        s.client.putContact(Bob, QStringLiteral("<i>Robert</i>"), StateCode::Offline);
        s.client.raiseUserStateChanged(Bob, StateCode::Online);
        QCOMPARE(entryFor(online(s.window), Bob)->text(), QStringLiteral("<i>Robert</i>"));
        QCOMPARE(shown(online(s.window)),
            QStringList(
                { QStringLiteral("<i>Robert</i>"), QStringLiteral("Ann"), QStringLiteral("Cat") }));
    }

    // A contact who changes their display name changes state without moving between the lists.
    void renamedContactIsShownUnderTheNewNameInPlace()
    {
        // Ann becomes Zoe and so has to be sorted again, behind Cat, while the entry still carries
        // Ann's sign-in name.
        MainWindowFixture s;
        s.client.putContact(Ann, QStringLiteral("Zoe"), StateCode::Online);
        s.client.raiseUserStateChanged(Ann, StateCode::Online);
        QCOMPARE(
            shown(online(s.window)), QStringList({ QStringLiteral("Cat"), QStringLiteral("Zoe") }));
        QCOMPARE(carried(online(s.window)), QStringList({ Cat, Ann }));

        s.client.putContact(Bob, QStringLiteral("Robert"), StateCode::Offline);
        s.client.raiseUserStateChanged(Bob, StateCode::Offline);
        QCOMPARE(shown(offline(s.window)), QStringList({ QStringLiteral("Robert") }));

        // A name that cannot be read keeps the entry as it was.
        s.client.failOn(QStringLiteral("userFriendlyName"));
        s.client.raiseUserStateChanged(Ann, StateCode::Busy);
        QCOMPARE(
            shown(online(s.window)), QStringList({ QStringLiteral("Cat"), QStringLiteral("Zoe") }));
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    // An entry that changes lists while its name cannot be read shows the sign-in name. An entry
    // that stays where it is keeps its old text instead, as the test above shows.
    void movedEntryFallsBackToTheSigninName()
    {
        MainWindowFixture s;
        s.client.failOn(QStringLiteral("userFriendlyName"));
        s.client.raiseUserStateChanged(Ann, StateCode::Offline);
        QCOMPARE(entryFor(offline(s.window), Ann)->text(), Ann);
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void walkMatchesTheSigninNameNotTheShownText()
    {
        MainWindowFixture s(Contacts::None, [&](ScriptedClient &client) {
            // Two contacts shown alike, and one shown as the other's sign-in name.
            client.putContact(
                QStringLiteral("sam1@example.org"), QStringLiteral("Sam"), StateCode::Online);
            client.putContact(
                QStringLiteral("sam2@example.org"), QStringLiteral("Sam"), StateCode::Online);
            client.putContact(QStringLiteral("tricky@example.org"),
                QStringLiteral("sam2@example.org"), StateCode::Online);
        });
        // Only the second Sam may move. Matching the shown text would take the first Sam as well,
        // or the contact whose display name is this very address.
        s.client.raiseUserStateChanged(QStringLiteral("sam2@example.org"), StateCode::Offline);
        QCOMPARE(carried(offline(s.window)), QStringList({ QStringLiteral("sam2@example.org") }));
        QCOMPARE(shown(offline(s.window)), QStringList({ QStringLiteral("Sam") }));
        QCOMPARE(online(s.window)->count(), 2);
        QVERIFY(!entryFor(online(s.window), QStringLiteral("sam2@example.org")));
    }

    // The window goes through a list by row number while it takes entries out, so of two equal
    // neighbours only one moves for each event. This fixes that behaviour.
    void duplicateEntriesMoveOneAtATime()
    {
        FixedRosterFixture s(Contacts::None, annAndCatListedAs({ Ann, Cat, Ann }));
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Ann, Cat }));

        // The second entry slides into the first one's place and is not looked at again.
        s.client.raiseUserStateChanged(Ann, StateCode::Offline);
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Ann }));

        // On the way back the one offline entry joins the one that never left, which restores the
        // three.
        s.client.raiseUserStateChanged(Ann, StateCode::Online);
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Ann, Cat }));
        QCOMPARE(offline(s.window)->count(), 0);
    }

    // Starting from Ann, Ann, Ann, Cat: row 0 is taken, leaving Ann, Ann, Cat. Row 1 is then the
    // third Ann, and taking it leaves Ann, Cat. Row 2 is past the end, so the walk stops.
    void everyOtherOfThreeEqualEntriesMoves()
    {
        FixedRosterFixture s(Contacts::None, annAndCatListedAs({ Ann, Cat, Ann, Ann }));
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Ann, Ann, Cat }));

        // The walk takes the first, passes over the one sliding into its place, takes the third.
        s.client.raiseUserStateChanged(Ann, StateCode::Offline);
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Ann, Ann }));
    }

    void userStateFailureKeepsWhatMoved()
    {
        MainWindowFixture s;
        // The state is read once for each walk; the second read fails.
        s.client.failOn(QStringLiteral("userState"), 2);
        s.client.raiseUserStateChanged(Ann, StateCode::Offline);
        QCOMPARE(carried(offline(s.window)), QStringList({ Ann, Bob }));
        QCOMPARE(s.reporter.reasons, QStringList({ QStringLiteral("scripted failure") }));
    }

    // What the window makes of a sign-in result, with or without a failing read. After a failure
    // the text and the two send and status commands say "signed out", while Sign Out and the lists
    // stay as they were.
    void localStateResult_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("sendFile");
        QTest::addColumn<bool>("myStatus");
        QTest::addColumn<bool>("lists");
        QTest::newRow("signed out")
            << 1024 << QString() << NotSignedIn << false << false << false << false;
        QTest::newRow("away") << 34 << QString()
                              << QStringLiteral("You are signed in as: \r\nMe (Away)") << true
                              << true << true << true;
        QTest::newRow("offline") << 1 << QString()
                                 << QStringLiteral("You are signed in as: \r\nMe (Offline)") << true
                                 << true << true << true;
        // The service's name is part of what a result makes the window read, so this failure
        // counts even though state and display name could be read.
        QTest::newRow("service name fails")
            << 2 << QStringLiteral("serviceName") << NotSignedIn << true << false << false << true;
        // The result is "signed out", as in the first row, but since the state cannot be read it
        // is treated as a failure: Sign Out stays enabled and the lists stay visible.
        QTest::newRow("state read fails") << 1024 << QStringLiteral("localState") << NotSignedIn
                                          << true << false << false << true;
        QTest::newRow("name read fails") << 2 << QStringLiteral("localFriendlyName") << NotSignedIn
                                         << true << false << false << true;
    }

    void localStateResult()
    {
        QFETCH(int, state);
        QFETCH(QString, failing);
        QFETCH(QString, text);
        QFETCH(bool, signOut);
        QFETCH(bool, sendFile);
        QFETCH(bool, myStatus);
        QFETCH(bool, lists);
        MainWindowFixture s;
        if (!failing.isEmpty())
            s.client.failOn(failing);
        // Forgets the initial load, so that a second reading of the contacts would be noticed
        // below.
        s.client.clearCalls();

        s.client.raiseLocalStateChange(state);

        QCOMPARE(statusText(s.window), text);
        QCOMPARE(action(s.window, QStringLiteral("SignOut"))->isEnabled(), signOut);
        QCOMPARE(action(s.window, QStringLiteral("SendFile"))->isEnabled(), sendFile);
        QCOMPARE(myStatusEnabled(s.window), myStatus);
        QCOMPARE(listsVisible(s.window), lists);
        // In each row the entries themselves are left alone; signing out merely hides them.
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        // The lists were filled by the first load, so a result alone does not make the window read
        // them again.
        QVERIFY(s.client.callsOf(QStringLiteral("contacts")).isEmpty());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void signInAfterFailedLoadFillsTheLists()
    {
        MainWindowFixture s(Contacts::Usual,
            [&](ScriptedClient &client) { client.failOn(QStringLiteral("contacts")); });
        // The header is still empty because the load failed at its first step. The sign-in below
        // has to fill it together with the lists.
        QVERIFY(s.window.textHeader.isEmpty());
        s.client.clearFailures();

        s.client.raiseLocalStateChange(StateCode::Online);

        QCOMPARE(statusText(s.window), QStringLiteral("You are signed in as: \r\nMe (Online)"));
        QVERIFY(listsVisible(s.window));
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        QVERIFY(action(s.window, QStringLiteral("SendFile"))->isEnabled());
        QVERIFY(action(s.window, QStringLiteral("SignOut"))->isEnabled());
        QVERIFY(myStatusEnabled(s.window));
        QCOMPARE(s.window.textHeader, messageHeader());

        // Once filled, further results leave the lists to the contacts' own events.
        s.client.clearCalls();
        // From now on a new state of the user's own says nothing about the contacts, and reading
        // them all again would be wasted.
        s.client.raiseLocalStateChange(StateCode::Busy);
        QVERIFY(s.client.callsOf(QStringLiteral("contacts")).isEmpty());
    }

    // Ann is left over from the load that broke off. The next load has to clear the lists before
    // it fills them, or Ann would be listed twice.
    void signInAfterAFailedItemDropsTheHalfList()
    {
        MainWindowFixture s(Contacts::Usual,
            [&](ScriptedClient &client) { client.failOn(QStringLiteral("signinNameAt"), 2); });
        QCOMPARE(carried(online(s.window)), QStringList({ Ann }));
        s.client.clearFailures();

        s.client.raiseLocalStateChange(StateCode::Online);

        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        QVERIFY(listsVisible(s.window));
    }

    void failedRefillShowsNoHalfListAndTriesAgain()
    {
        MainWindowFixture s(Contacts::Usual,
            [&](ScriptedClient &client) { client.failOn(QStringLiteral("contacts")); });
        s.client.clearFailures();
        // The first load ended at the contact list, before any state was read, so the second read
        // is Bob's, in the middle of the refill.
        s.client.failOn(QStringLiteral("userState"), 2);

        s.client.raiseLocalStateChange(StateCode::Online);
        QCOMPARE(statusText(s.window), NotSignedIn);
        // Ann was added before the failure, but a list known to be incomplete is not shown.
        QVERIFY(!listsVisible(s.window));
        QVERIFY(!action(s.window, QStringLiteral("SendFile"))->isEnabled());
        QVERIFY(!myStatusEnabled(s.window));

        s.client.clearFailures();
        // A refill that failed does not count as done, so the next result starts over and ends
        // with complete lists.
        s.client.raiseLocalStateChange(StateCode::Online);
        QVERIFY(listsVisible(s.window));
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        QVERIFY(action(s.window, QStringLiteral("SendFile"))->isEnabled());
    }

    // While the user is signed out the contacts may change without an event reaching the window,
    // so a new sign-in cannot rely on the old entries.
    void signInAfterSignOutReadsTheContactsAfresh()
    {
        MainWindowFixture s;
        s.client.raiseLocalStateChange(StateCode::NotSignedIn);
        QVERIFY(!listsVisible(s.window));
        s.client.putContact(
            QStringLiteral("dan@example.org"), QStringLiteral("Dan"), StateCode::Online);
        // Changes the state silently; raiseUserStateChanged would have told the window at once,
        // and the reload would prove nothing.
        s.client.setContactState(Ann, StateCode::Offline);

        s.client.raiseLocalStateChange(StateCode::Online);

        QVERIFY(listsVisible(s.window));
        QCOMPARE(
            carried(online(s.window)), QStringList({ Cat, QStringLiteral("dan@example.org") }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Ann, Bob }));
        QVERIFY(action(s.window, QStringLiteral("SendFile"))->isEnabled());
    }

    // A sign-in under way (perhaps stuck on a silent server) can be cancelled: Sign Out is
    // there while it lasts, until the attempt ends with a result.
    void signingInCanBeCancelled()
    {
        // Failing the first read of the user's name makes the window start as signed out, with
        // Sign Out disabled.
        MainWindowFixture s(Contacts::Usual,
            [&](ScriptedClient &client) { client.failOn(QStringLiteral("localFriendlyName"), 1); });
        QVERIFY(!action(s.window, QStringLiteral("SignOut"))->isEnabled());

        emit s.client.signingIn();
        // The signal alone enables the command, before any result has come in.
        QVERIFY(action(s.window, QStringLiteral("SignOut"))->isEnabled());
        s.client.clearCalls();
        action(s.window, QStringLiteral("SignOut"))->trigger();
        QCOMPARE(s.client.calls(), QStringList { "signOut()" });
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    // Each row triggers one menu item and lists the complete client calls it causes, in order. The
    // numbers are the state codes from the table of suffixes above.
    void commandCalls_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("auto sign-in")
            << QStringLiteral("autosignin") << QStringList({ "autoSignin()" });
        QTest::newRow("sign out") << QStringLiteral("SignOut") << QStringList({ "signOut()" });
        QTest::newRow("online") << QStringLiteral("status2online")
                                << QStringList({ "setLocalState(2)" });
        QTest::newRow("busy") << QStringLiteral("status2busy")
                              << QStringList({ "setLocalState(10)" });
        QTest::newRow("be right back")
            << QStringLiteral("brb") << QStringList({ "setLocalState(14)" });
        QTest::newRow("away") << QStringLiteral("status2away")
                              << QStringList({ "setLocalState(34)" });
        QTest::newRow("on the phone")
            << QStringLiteral("status2onphone") << QStringList({ "setLocalState(50)" });
        QTest::newRow("lunch") << QStringLiteral("status2lunch")
                               << QStringList({ "setLocalState(66)" });
        // Appearing offline sends the code for Offline, 1, and not the 6 that is shown as "Appear
        // Offline".
        QTest::newRow("appear offline")
            << QStringLiteral("status2appearoff") << QStringList({ "setLocalState(1)" });
        QTest::newRow("private message") << QStringLiteral("SendMessage")
                                         << QStringList({ "openInstantMessage(cat@example.org)" });
        // The second argument, after the comma, is empty: the window names no file and leaves that
        // to the client.
        QTest::newRow("file menu's file")
            << QStringLiteral("SendFile") << QStringList({ "sendFile(cat@example.org,)" });
        QTest::newRow("actions menu's file")
            << QStringLiteral("SendFile2") << QStringList({ "sendFile(cat@example.org,)" });
        // The board reads the peer's name for its status bar.
        QTest::newRow("black board") << QStringLiteral("BlackBoard")
                                     << QStringList({ "openImSession(cat@example.org)",
                                            "sendText(1,cat@example.org,START BLACKBOARD!!!,2)",
                                            "userFriendlyName(cat@example.org)" });
        // These two rows expect no call at all.
        QTest::newRow("vantry home") << QStringLiteral("VantryHome") << QStringList();
        QTest::newRow("help topics") << QStringLiteral("HelpTopics") << QStringList();
    }

    void commandCalls()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, calls);
        MainWindowFixture s;
        // Selected for every row, so that a command meant for the user alone would show if it
        // addressed Cat by mistake.
        select(online(s.window), Cat);
        s.client.clearCalls();

        action(s.window, item)->trigger();

        // The whole record is compared, so an extra call fails the row just as a missing one does.
        QCOMPARE(s.client.calls(), calls);
        QVERIFY(s.reporter.reasons.isEmpty());
        VERIFY_ASKED(s.boxes, 0);
    }

    // Four commands, each tried with nothing selected and with an offline contact selected, make
    // eight rows. An offline selection has to count as none.
    void contactActionsNeedAnOnlineSelection_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("selectOffline");
        for (const char *item : { "SendMessage", "SendFile", "SendFile2", "BlackBoard" }) {
            QTest::addRow("%s, nothing selected", item) << QString::fromLatin1(item) << false;
            QTest::addRow("%s, offline selected", item) << QString::fromLatin1(item) << true;
        }
    }

    // Without an online contact the command ends quietly: no call, no board and no error message.
    void contactActionsNeedAnOnlineSelection()
    {
        QFETCH(QString, item);
        QFETCH(bool, selectOffline);
        MainWindowFixture s;
        if (selectOffline)
            select(offline(s.window), Bob);
        s.client.clearCalls();

        action(s.window, item)->trigger();

        QVERIFY(s.client.calls().isEmpty());
        // The peer must not be set either, or a board opened later would address somebody who was
        // never invited.
        QVERIFY(s.window.boardPeer.isEmpty());
        QVERIFY(!s.window.boardWindow());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void doubleClickOpensAPrivateMessage()
    {
        MainWindowFixture s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QListWidget *list = online(s.window);
        s.client.clearCalls();

        // A double-click below the entries selects nothing and does nothing.
        doubleClick(list, QPoint(5, list->viewport()->height() - 3));
        QVERIFY(s.client.calls().isEmpty());

        const QPoint onCat = list->visualItemRect(entryFor(list, Cat)).center();
        doubleClick(list, onCat);
        // One call for a press, a release and a double-click: the single click that comes first
        // selects and opens nothing.
        QCOMPARE(s.client.calls(),
            QStringList({ QStringLiteral("openInstantMessage(cat@example.org)") }));
    }

    void actionsMenuSendsAFileWhileTheFileMenusIsDisabled()
    {
        MainWindowFixture s;
        // Fails the first time only, during the sign-in result raised next. That is enough to
        // leave the File menu's item disabled.
        s.client.failOn(QStringLiteral("serviceName"), 1);
        s.client.raiseLocalStateChange(StateCode::Online);
        QVERIFY(!action(s.window, QStringLiteral("SendFile"))->isEnabled());
        QVERIFY(action(s.window, QStringLiteral("SendFile2"))->isEnabled());
        select(online(s.window), Ann);
        s.client.clearCalls();

        action(s.window, QStringLiteral("SendFile2"))->trigger();

        QCOMPARE(s.client.calls(), QStringList({ QStringLiteral("sendFile(ann@example.org,)") }));
    }

    // Some failures are reported to the user and some are dropped. An empty item stands for the
    // double-click, which is silent, whereas the menu item for the same client call reports.
    void failureStyle_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("reported");
        QTest::newRow("auto sign-in")
            << QStringLiteral("autosignin") << QStringLiteral("autoSignin") << false;
        QTest::newRow("sign out") << QStringLiteral("SignOut") << QStringLiteral("signOut")
                                  << false;
        QTest::newRow("double-click") << QString() << QStringLiteral("openInstantMessage") << false;
        QTest::newRow("presence") << QStringLiteral("status2busy")
                                  << QStringLiteral("setLocalState") << true;
        QTest::newRow("private message")
            << QStringLiteral("SendMessage") << QStringLiteral("openInstantMessage") << true;
        QTest::newRow("file") << QStringLiteral("SendFile") << QStringLiteral("sendFile") << true;
        QTest::newRow("file, actions menu")
            << QStringLiteral("SendFile2") << QStringLiteral("sendFile") << true;
        QTest::newRow("invitation session")
            << QStringLiteral("BlackBoard") << QStringLiteral("openImSession") << true;
        QTest::newRow("invitation send")
            << QStringLiteral("BlackBoard") << QStringLiteral("sendText") << true;
    }

    // The same reason text is scripted for every operation, so the reporter must end up either
    // with exactly that or with nothing.
    void failureStyle()
    {
        QFETCH(QString, item);
        QFETCH(QString, operation);
        QFETCH(bool, reported);
        MainWindowFixture s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        select(online(s.window), Ann);
        s.client.failOn(operation, 0, QStringLiteral("It did not work."));

        if (item.isEmpty()) {
            QListWidget *list = online(s.window);
            doubleClick(list, list->visualItemRect(entryFor(list, Ann)).center());
            // Without this the silent row would also pass if the double-click had missed the entry
            // and never reached the client.
            QCOMPARE(s.client.callsOf(operation).size(), 1);
        } else {
            action(s.window, item)->trigger();
        }

        QCOMPARE(s.reporter.reasons,
            reported ? QStringList({ QStringLiteral("It did not work.") }) : QStringList());
        // A failed invitation leaves the peer alone and opens no board.
        QVERIFY(s.window.boardPeer.isEmpty());
        QVERIFY(!s.window.boardWindow());
    }

    // The question shows the contact's display name, since that is what the user knows, while the
    // removal is sent with the sign-in name.
    void removeContactAsksAndRemoves()
    {
        MainWindowFixture s(Contacts::Usual, [&](ScriptedClient &client) {
            client.putContact(
                QStringLiteral("x@example.org"), QStringLiteral("<b>x</b>"), StateCode::Offline);
        });
        select(offline(s.window), QStringLiteral("x@example.org"));
        s.client.clearCalls();
        // Has to be queued before the action: the question is answered inside trigger().
        s.boxes.answer(true);

        action(s.window, QStringLiteral("RemoveContact"))->trigger();

        VERIFY_ASKED(s.boxes, 1);
        QCOMPARE(s.boxes.asked().first().kind, QStringLiteral("yesno"));
        QVERIFY(s.boxes.asked().first().text.contains(QStringLiteral("<b>x</b>")));
        QCOMPARE(s.client.calls(), QStringList({ QStringLiteral("removeContact(x@example.org)") }));
        // The entry goes as soon as the client has accepted the call, without waiting for an
        // event.
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
    }

    // Three ways in which the contact stays: nobody to remove, the user says no, or the client
    // fails. With nothing selected there must not even be a question.
    void removeContactKeepsTheContact_data()
    {
        QTest::addColumn<bool>("selectOffline");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("questions");
        QTest::newRow("nothing selected") << false << true << false << 0;
        QTest::newRow("answered no") << true << false << false << 1;
        QTest::newRow("removal fails") << true << true << true << 1;
    }

    void removeContactKeepsTheContact()
    {
        QFETCH(bool, selectOffline);
        QFETCH(bool, answer);
        QFETCH(bool, failing);
        QFETCH(int, questions);
        MainWindowFixture s;
        // The offline entry chosen last is what the command acts on, not the online one.
        if (selectOffline) {
            select(online(s.window), Ann);
            select(offline(s.window), Bob);
        }
        if (failing)
            s.client.failOn(QStringLiteral("removeContact"));
        s.client.clearCalls();
        s.boxes.answer(answer);

        action(s.window, QStringLiteral("RemoveContact"))->trigger();

        VERIFY_ASKED(s.boxes, questions);
        // Only the failing row gets as far as the client. The "no" has to stop the command before
        // the call.
        QCOMPARE(s.client.callsOf(QStringLiteral("removeContact")).size(), failing ? 1 : 0);
        QCOMPARE(s.reporter.reasons.size(), failing ? 1 : 0);
        // The entry may be taken out only after the call has succeeded, so a failure leaves both
        // lists whole.
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
    }

    void addContactAsksForTheAddressAndSendsTheRequest()
    {
        MainWindowFixture s;
        s.client.clearCalls();
        // Typed with spaces around it and mixed case. The address is trimmed and lower-cased
        // before it is sent, so the same contact cannot be listed under two spellings.
        s.boxes.answerText(QStringLiteral("  Dan@Example.ORG "));

        action(s.window, QStringLiteral("AddContact"))->trigger();

        VERIFY_ASKED(s.boxes, 1);
        QCOMPARE(s.boxes.asked().first().kind, QStringLiteral("text"));
        QCOMPARE(s.boxes.asked().first().title, QStringLiteral("Add a Contact"));
        QCOMPARE(s.client.calls(), QStringList({ QStringLiteral("addContact(dan@example.org)") }));
        QVERIFY(s.reporter.reasons.isEmpty());
        // Offline until Dan agrees; Dan's presence then moves the entry like any other.
        QCOMPARE(
            carried(offline(s.window)), QStringList({ Bob, QStringLiteral("dan@example.org") }));
        // Gives the client the name "Dan" before the event that makes the window read it.
        s.client.putContact(
            QStringLiteral("dan@example.org"), QStringLiteral("Dan"), StateCode::Offline);
        s.client.raiseUserStateChanged(QStringLiteral("dan@example.org"), StateCode::Online);
        QCOMPARE(carried(online(s.window)),
            QStringList({ Ann, Cat, QStringLiteral("dan@example.org") }));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
    }

    // Each row breaks one rule for an address. The invisible ones matter most, because the user
    // could not see why two addresses that look alike differ.
    void addContactTellsWhatIsNoAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("no at") << QStringLiteral("dan");
        QTest::newRow("two ats") << QStringLiteral("dan@x@example.org");
        QTest::newRow("nothing before the at") << QStringLiteral("@example.org");
        QTest::newRow("nothing after the at") << QStringLiteral("dan@");
        QTest::newRow("space") << QStringLiteral("dan smith@example.org");
        QTest::newRow("resource") << QStringLiteral("dan@example.org/home");
        QTest::newRow("dot at the end") << QStringLiteral("dan@example.org.");
        // The hex escape ends at the @, which is no hex digit, so the character is 0x01.
        QTest::newRow("control character") << QStringLiteral("dan\x01@example.org");
        QTest::newRow("format character")
            << QString(QStringLiteral("dan") + QChar(0x200B) + QStringLiteral("@example.org"));
        QTest::newRow("sign a localpart may not hold") << QStringLiteral("dan<x@example.org");
        QTest::newRow("no host name") << QStringLiteral("dan@example_org");
        // Accepting the box with nothing in it is a typing mistake and is answered like one.
        // Cancelling is a different matter, tested below.
        QTest::newRow("empty") << QString();
    }

    void addContactTellsWhatIsNoAddress()
    {
        QFETCH(QString, typed);
        MainWindowFixture s;
        s.client.clearCalls();
        // Told, asked again with what was typed, then cancelled.
        s.boxes.answerText(typed);

        action(s.window, QStringLiteral("AddContact"))->trigger();

        // The question, the message about what was wrong, and the question again.
        VERIFY_ASKED(s.boxes, 3);
        QCOMPARE(s.boxes.asked().at(1).kind, QStringLiteral("inform"));
        // The message quotes what was typed; with nothing typed there is nothing to quote.
        if (!typed.isEmpty())
            QVERIFY(s.boxes.asked().at(1).text.contains(QLatin1Char('"') + typed + '"'));
        QCOMPARE(s.boxes.asked().at(2).kind, QStringLiteral("text"));
        // The text each box starts with: empty at first, then what was typed, so that a slip can
        // be corrected without typing it all again.
        QCOMPARE(s.boxes.textsGiven(), QStringList({ QString(), typed }));
        QCOMPARE(s.client.callsOf(QStringLiteral("addContact")), QStringList());
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
    }

    // The first answer is refused for its slash and the second is accepted, which must lead to one
    // request, for the corrected address.
    void addContactAfterATypingSlip()
    {
        MainWindowFixture s;
        s.client.clearCalls();
        s.boxes.answerText(QStringLiteral("dan@example.org/"));
        s.boxes.answerText(QStringLiteral("dan@example.org"));

        action(s.window, QStringLiteral("AddContact"))->trigger();

        QCOMPARE(s.client.calls(), QStringList({ QStringLiteral("addContact(dan@example.org)") }));
    }

    // An empty text here means that no answer is queued at all, which the boxes treat as
    // cancelling.
    void addContactCancelledOrFailing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("calls");
        QTest::newRow("cancelled") << QString() << false << 0;
        // The client is asked even for a contact already listed, but the offline list must not get
        // a second Bob.
        QTest::newRow("already a contact") << Bob << false << 1;
        QTest::newRow("request fails") << QStringLiteral("dan@example.org") << true << 1;
    }

    void addContactCancelledOrFailing()
    {
        QFETCH(QString, typed);
        QFETCH(bool, failing);
        QFETCH(int, calls);
        MainWindowFixture s;
        s.client.clearCalls();
        if (!typed.isEmpty())
            s.boxes.answerText(typed);
        if (failing)
            s.client.failOn(QStringLiteral("addContact"));

        action(s.window, QStringLiteral("AddContact"))->trigger();

        QCOMPARE(s.client.callsOf(QStringLiteral("addContact")).size(), calls);
        // One report when the request fails, and none when the user cancelled or the contact was
        // there already.
        QCOMPARE(s.reporter.reasons.size(), failing ? 1 : 0);
        // A failed request must not leave an entry for a contact who was never asked.
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
        QCOMPARE(carried(online(s.window)), QStringList({ Ann, Cat }));
    }

    // Walks the whole menu bar and compares every item's object name and caption. The object names
    // matter as much as the captions: the other tests here find their actions by them.
    void menuItemsAndCaptions()
    {
        MainWindowFixture s(Contacts::None);
        // A server with group chats: Create a Group Chat... can be chosen too.
        s.client.setGroupChatService(QStringLiteral("conference.example.org"));
        emit s.client.groupChatServiceChanged();
        QStringList titles;
        for (QAction *title : s.window.menuBar()->actions())
            titles.append(title->menu()->objectName() + QLatin1Char('=') + title->text());
        QCOMPARE(titles,
            QStringList(
                { "FileMenu=&File", "ActionMenu=&Actions", "ToolsMenu=&Tools", "HelpMenu=&Help" }));

        QStringList items;
        // Held in a std::function because it calls itself for submenus, which an auto lambda
        // cannot do by name.
        const std::function<void(QMenu *)> walk = [&](QMenu *menu) {
            for (QAction *item : menu->actions()) {
                // Checked for each item, separators included, so an item added with a shortcut or
                // disabled from the start is noticed.
                QVERIFY(item->shortcut().isEmpty());
                QVERIFY(!item->isCheckable());
                QVERIFY(item->isEnabled());
                QVERIFY(item->isVisible());
                if (item->menu()) {
                    // A submenu is listed before its own items, which is why My Status stands in
                    // front of the states.
                    items.append(item->menu()->objectName() + QLatin1Char('=') + item->text());
                    walk(item->menu());
                } else {
                    items.append(item->objectName() + QLatin1Char('=')
                        + (item->isSeparator() ? QStringLiteral("-") : item->text()));
                }
            }
        };
        for (QAction *title : s.window.menuBar()->actions())
            walk(title->menu());
        // One flat list in menu order. An item that is added, moved or renamed has to be changed
        // here too.
        QCOMPARE(items,
            QStringList({ "autosignin=Auto SignIn...", "SignOut=Sign Out", "MyStatus=My Status",
                "status2online=Online", "status2busy=Busy", "brb=Be right back", "status2away=Away",
                "status2onphone=On The Phone", "status2lunch=Out to Lunch",
                "status2appearoff=Appear Offline", "VantryHome=Vantry Home",
                "SendFile=Send a File or Photo", "hline=-", "Quit=Close",
                "SendMessage=Send Private Message", "SendFile2=Send a File or Photo",
                "ChatRoom=Goto Chat Room", "BlackBoard=Start Black Board",
                "JoinGroupChat=Join a Group Chat...", "CreateGroupChat=Create a Group Chat...",
                "AddContact=Add a Contact...", "RemoveContact=Remove a Contact",
                "Options=Options...", "SearchHistory=Search the Conversations...",
                "HelpTopics=Help Topics", "AbtMessenger=About Vantry Instant Messenger" }));
    }

    void windowsShowOnceAndComeBackFresh_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("chat group") << QStringLiteral("ChatRoom");
        QTest::newRow("options") << QStringLiteral("Options");
        QTest::newRow("about") << QStringLiteral("AbtMessenger");
    }

    // Each of these windows exists once: choosing the item again brings the same one forward, and
    // after it was closed a new one is made.
    void windowsShowOnceAndComeBackFresh()
    {
        QFETCH(QString, item);
        MainWindowFixture s(Contacts::None);
        s.window.show();
        // Asks the main window anew each time, so it also tells when the window has been let go.
        const auto window = [&]() -> QWidget * {
            if (item == QLatin1String("ChatRoom"))
                return s.window.chatWindow();
            if (item == QLatin1String("Options"))
                return s.window.optionsWindow();
            return s.window.aboutWindow();
        };
        QVERIFY(!window());

        action(s.window, item)->trigger();
        // A QPointer turns null when the window is destroyed, which a plain pointer could not
        // show.
        QPointer<QWidget> first = window();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(first->isWindow());
        // Not modal, so the main window stays usable while it is open.
        QVERIFY(!first->isModal());

        action(s.window, item)->trigger();
        QCOMPARE(window(), first.data());

        first->close();
        // Closing deletes the window, but possibly not until events are processed, so this waits
        // for it.
        QTRY_VERIFY(!first);
        QVERIFY(!window());
        action(s.window, item)->trigger();
        QVERIFY(window());
        QVERIFY(window()->isVisible());
    }

    // Both lists had a selection in turn, and the later one decides. Here that is the online list,
    // the other way round from the test of contacts that are kept.
    void removeContactActsOnTheListChosenLast()
    {
        MainWindowFixture s;
        select(offline(s.window), Bob);
        select(online(s.window), Cat);
        s.client.clearCalls();
        s.boxes.answer(true);

        action(s.window, QStringLiteral("RemoveContact"))->trigger();

        VERIFY_ASKED(s.boxes, 1);
        QCOMPARE(s.client.calls(), QStringList({ QStringLiteral("removeContact(%1)").arg(Cat) }));
        QVERIFY(!entryFor(online(s.window), Cat));
        QCOMPARE(carried(offline(s.window)), QStringList({ Bob }));
    }

    void entriesShowTheStateAndTheStatusText()
    {
        MainWindowFixture s;
        // Icons cannot be compared themselves, so each is drawn at 14 by 14 and the images are
        // compared.
        const auto iconOf = [&](QListWidget *list, const QString &who) {
            return entryFor(list, who)->icon().pixmap(14, 14).toImage();
        };
        const QImage busy = ui::stateIcon(StateCode::Busy).pixmap(14, 14).toImage();
        const QImage away = ui::stateIcon(StateCode::Away).pixmap(14, 14).toImage();
        const QImage offlineIcon = ui::stateIcon(StateCode::Offline).pixmap(14, 14).toImage();
        QCOMPARE(iconOf(online(s.window), Cat), busy);
        QCOMPARE(iconOf(offline(s.window), Bob), offlineIcon);
        // Were two states drawn alike, the comparisons around this line would pass without proving
        // anything.
        QVERIFY(busy != away && away != offlineIcon);
        QVERIFY(entryFor(online(s.window), Cat)->toolTip().contains(Cat));

        // A change of state within the online list changes the icon.
        s.client.raiseUserStateChanged(Cat, StateCode::Away);
        // Away and Busy both belong in the online list, so the entry does not move, and the icon
        // has to be renewed where it is.
        QCOMPARE(iconOf(online(s.window), Cat), away);
    }

    // Follows a search through the window: typing, paging back to the oldest match, opening one, a
    // search without matches, and closing with Escape.
    void searchTheConversationsListsMatchesAndOpensOne()
    {
        MainWindowFixture s;
        QVector<FoundText> kept;
        // Odd numbers are Ann's and even ones Bob's, one a minute from 9:00. Every third has the
        // flag set that makes the window write "to" before the name: 249 is odd and divisible by
        // 3, so it is listed as "to Ann".
        for (int i = 1; i <= 250; ++i)
            kept.append({ i % 2 ? Ann : Bob, i, i % 3 == 0,
                QDateTime(QDate(2024, 3, 1), QTime(9, 0)).toUTC().addSecs(i * 60),
                QStringLiteral("text %1 about the Picnic").arg(i) });
        // Newer than all the others, with markup and a line break, to see how it is shown in a
        // single row.
        kept.append({ Cat, 251, false, QDateTime(QDate(2024, 3, 2), QTime(9, 0)).toUTC(),
            QStringLiteral("<b>no picnic</b>\r\nfor me") });
        // The newest of all, but without the word, so it must not be found. That leaves 250 + 1 =
        // 251 matches.
        kept.append({ Cat, 252, false, QDateTime(QDate(2024, 3, 2), QTime(9, 1)).toUTC(),
            QStringLiteral("something else") });
        s.client.setKeptTexts(kept);
        action(s.window, QStringLiteral("SearchHistory"))->trigger();
        app::HistorySearchWindow *search = s.window.searchWindow();
        QVERIFY(search);
        QCOMPARE(search->objectName(), QStringLiteral("HistorySearch"));
        QVERIFY(QTest::qWaitForWindowExposed(search));
        QLineEdit *words = control<QLineEdit>(*search, "searchText");
        // The words can be typed at once, without clicking into the field first. Focus may arrive
        // a little after the window, hence the wait.
        QTRY_VERIFY(words->hasFocus());
        // In lower case although the texts say "Picnic": the search ignores case.
        QTest::keyClicks(words, QStringLiteral("picnic"));
        QTest::keyClick(words, Qt::Key_Return);
        QTreeWidget *results = control<QTreeWidget>(*search, "searchResults");
        // The first search brings one page and no more, however many texts match.
        QCOMPARE(results->topLevelItemCount(), int(app::HistorySearchWindow::PageSize));
        // Newest first: the contact's name, the time, the start of the text as plain text on
        // one line.
        const QTreeWidgetItem *first = results->topLevelItem(0);
        QCOMPARE(first->text(0), QStringLiteral("Cat"));
        // The last digit of the day is left open, because the time is stored in UTC: in the user's
        // time zone it may still be 1 March.
        QVERIFY(first->text(1).startsWith(QStringLiteral("2024-03-0")));
        // The line break has become a single space, and the markup is shown as it was written.
        QCOMPARE(first->text(2), QStringLiteral("<b>no picnic</b> for me"));
        QCOMPARE(results->topLevelItem(1)->text(0), QStringLiteral("Bob"));
        // Rows 0, 1 and 2 are the texts 251, 250 and 249.
        QCOMPARE(results->topLevelItem(2)->text(0), QStringLiteral("to Ann"));
        QCOMPARE(results->topLevelItem(2)->text(2), QStringLiteral("text 249 about the Picnic"));
        QPushButton *older = control<QPushButton>(*search, "searchOlder");
        QVERIFY(older->isEnabled());
        // Two more pages reach the oldest match, after which there is nothing older to ask for and
        // the button is disabled.
        QTest::mouseClick(older, Qt::LeftButton);
        QTest::mouseClick(older, Qt::LeftButton);
        QCOMPARE(results->topLevelItemCount(), 251);
        QVERIFY(!older->isEnabled());
        QCOMPARE(results->topLevelItem(250)->text(2), QStringLiteral("text 1 about the Picnic"));
        QCOMPARE(
            control<QLabel>(*search, "searchStatus")->text(), QStringLiteral("251 texts found."));
        // Enter on a match opens its conversation there.
        s.client.clearCalls();
        // Row 2 is text 249 with Ann. The call has to carry that number and the searched word, so
        // that the conversation opens at the match and not at its end.
        results->setCurrentItem(results->topLevelItem(2));
        results->setFocus();
        QTest::keyClick(results, Qt::Key_Return);
        QCOMPARE(s.client.callsOf(QStringLiteral("openInstantMessageAt")),
            QStringList { QStringLiteral("openInstantMessageAt(%1,249,picnic)").arg(Ann) });

        // Starts a search without the field and the key. The old matches have to go, and the
        // status names the word that was looked for.
        search->search(QStringLiteral("nowhere"));
        QCOMPARE(results->topLevelItemCount(), 0);
        QCOMPARE(control<QLabel>(*search, "searchStatus")->text(),
            QStringLiteral("No text holds \"%1\".").arg(ui::isolated(QStringLiteral("nowhere"))));
        QTest::keyClick(words, Qt::Key_Escape);
        QTRY_VERIFY(!s.window.searchWindow());
    }

    void aContactAskedForShowsWaitingForApprovalUntilTheyAnswer()
    {
        MainWindowFixture s;
        s.boxes.answerText(QStringLiteral("dan@example.org"));
        // Set before the command, because the entry is made while the command runs and reads the
        // subscription then.
        s.client.setSubscription(QStringLiteral("dan@example.org"), QStringLiteral("asked"));
        action(s.window, QStringLiteral("AddContact"))->trigger();
        QListWidgetItem *dan = entryFor(offline(s.window), QStringLiteral("dan@example.org"));
        QVERIFY(dan);
        const QImage offlineIcon = ui::stateIcon(StateCode::Offline).pixmap(14, 14).toImage();
        QCOMPARE(dan->icon().pixmap(14, 14).toImage(), offlineIcon);
        QVERIFY(dan->toolTip().contains(QStringLiteral("Waiting for approval")));
        // Screen readers are given this description, so the wait must be told in it as well as in
        // the tool tip.
        QCOMPARE(dan->data(Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("dan@example.org, waiting for approval"));
        // The others, who answered long ago, say nothing of it.
        QVERIFY(!entryFor(offline(s.window), Bob)->toolTip().contains(QStringLiteral("approval")));
        QVERIFY(!entryFor(online(s.window), Ann)
                     ->data(Qt::AccessibleDescriptionRole)
                     .toString()
                     .contains(QStringLiteral("approval")));

        // They accept: the roster item changes, and the entry says so at once.
        s.client.setSubscription(QStringLiteral("dan@example.org"), QStringLiteral("to"));
        s.client.putContact(
            QStringLiteral("dan@example.org"), QStringLiteral("Dan"), StateCode::Offline);
        s.client.raiseUserStateChanged(QStringLiteral("dan@example.org"), StateCode::Offline);
        // Looked up again, since the event may have replaced the entry and the old pointer would
        // then be dangling.
        dan = entryFor(offline(s.window), QStringLiteral("dan@example.org"));
        QVERIFY(dan);
        QVERIFY(!dan->toolTip().contains(QStringLiteral("approval")));
        QCOMPARE(
            dan->data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("dan@example.org"));
    }

    void aContactWithUnreadTextsStandsOutUntilTheyAreSeen()
    {
        MainWindowFixture s;
        // True only when all three signs are there: the bold font, the tool tip, and the
        // description for screen readers. An entry that is not in the list counts as not unread.
        const auto unreadOf = [&](QListWidget *list, const QString &who) {
            QListWidgetItem *entry = entryFor(list, who);
            return entry && entry->font().bold()
                && entry->toolTip().contains(QStringLiteral("unread"))
                && entry->data(Qt::AccessibleDescriptionRole)
                       .toString()
                       .contains(QStringLiteral("unread"));
        };
        QVERIFY(!unreadOf(online(s.window), Cat));

        s.client.raiseUnreadTextsChanged(Cat, 2);
        QVERIFY(unreadOf(online(s.window), Cat));
        QVERIFY(
            entryFor(online(s.window), Cat)->toolTip().contains(QStringLiteral("2 unread texts")));
        // The count belongs to one contact; the other entries stay as they were.
        QVERIFY(!unreadOf(online(s.window), Ann));
        // Going offline moves the entry; what waits for the user goes with it.
        s.client.raiseUserStateChanged(Cat, StateCode::Offline);
        // An entry that changes lists has to bring the unread count with it, or a contact who
        // signs off would seem to have written nothing.
        QVERIFY(unreadOf(offline(s.window), Cat));

        // A count of 0 means that everything was seen, and each of the three signs has to go.
        s.client.raiseUnreadTextsChanged(Cat, 0);
        QListWidgetItem *cat = entryFor(offline(s.window), Cat);
        QVERIFY(!cat->font().bold());
        QVERIFY(!cat->toolTip().contains(QStringLiteral("unread")));
        QCOMPARE(cat->data(Qt::AccessibleDescriptionRole).toString(), Cat);
    }

    void enterOnAnEntryOpensTheConversation()
    {
        MainWindowFixture s;
        s.window.show();
        // Key presses depend on the focus, and that needs the window to be active, not merely
        // exposed.
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        online(s.window)->setFocus();
        select(online(s.window), Cat);
        s.client.clearCalls();
        QTest::keyClick(online(s.window), Qt::Key_Return);
        // The key leads to the same call as a double-click and must cause it once.
        QCOMPARE(
            s.client.calls(), QStringList({ QStringLiteral("openInstantMessage(%1)").arg(Cat) }));
        // Not in the offline list, where a double-click does nothing either.
        offline(s.window)->setFocus();
        select(offline(s.window), Bob);
        s.client.clearCalls();
        QTest::keyClick(offline(s.window), Qt::Key_Return);
        QVERIFY(s.client.calls().isEmpty());
    }

    // A user of the keyboard has to see where the focus is, even before anything was chosen.
    void theFocusedEntryIsMarked()
    {
        MainWindowFixture s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        QListWidget *list = online(s.window);
        // The focus is put elsewhere first, so that the picture taken next shows the online list
        // without it.
        offline(s.window)->setFocus();
        QTRY_VERIFY(offline(s.window)->hasFocus());
        const QRect first = list->visualRect(list->model()->index(0, 0));
        const QImage before = list->viewport()->grab(first).toImage();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        // Receiving the focus gives the list a current entry, on which the arrow keys and Enter
        // can act.
        QVERIFY(list->currentIndex().isValid());
        // Focused, not chosen: the user sees where the focus is and nothing is selected.
        QVERIFY(list->selectedItems().isEmpty());
        // Compares the first row's pixels with those from before. The new drawing may come a
        // moment later, so the check is repeated until it does.
        QTRY_VERIFY(list->viewport()->grab(first).toImage() != before);
    }

    void windowsOpenFullyOnTheScreen()
    {
        MainWindowFixture s(Contacts::None);
        // The part of the screen that windows may use, without task bars and the like.
        const QRect screen = s.window.screen()->availableGeometry();
        // Centred on a main window at the screen's edge, the chat group would hang off it.
        s.window.move(screen.right() - s.window.frameGeometry().width() / 2, screen.top());
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        action(s.window, QStringLiteral("ChatRoom"))->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(s.window.chatWindow()));
        // On failure the position and size are printed, since they depend on the screen the test
        // ran on.
        QVERIFY2(screen.contains(s.window.chatWindow()->geometry()),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(s.window.chatWindow()->x())
                           .arg(s.window.chatWindow()->y())
                           .arg(s.window.chatWindow()->width())
                           .arg(s.window.chatWindow()->height())));
    }

    // With room on all sides the window must really be centred. The test above covers the case in
    // which it has to be pushed back onto the screen.
    void chatGroupOpensCentredOnTheMainWindow()
    {
        MainWindowFixture s(Contacts::None);
        // The main window is moved to the middle of the screen, so that the chat group fits around
        // it without being shifted.
        QRect centred(QPoint(), s.window.frameGeometry().size());
        centred.moveCenter(s.window.screen()->availableGeometry().center());
        s.window.move(centred.topLeft());
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        action(s.window, QStringLiteral("ChatRoom"))->trigger();
        const QPoint offset
            = s.window.chatWindow()->frameGeometry().center() - s.window.frameGeometry().center();
        // Centres are whole pixels, so halving odd sizes can be off by one; two pixels are allowed
        // in each direction.
        QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
            qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    void closingTheMainWindowLeavesTheOthersOpen()
    {
        MainWindowFixture s;
        s.window.show();
        action(s.window, QStringLiteral("ChatRoom"))->trigger();
        // Without a parent, closing the main window neither hides nor destroys it.
        QVERIFY(!s.window.chatWindow()->parentWidget());
        s.window.close();
        QVERIFY(s.window.chatWindow());
        QVERIFY(s.window.chatWindow()->isVisible());

        // The closed window follows the client no more: nothing is asked or moved.
        s.boxes.answer(true);
        // While the window was open this text would have asked a question. The queued "yes" would
        // even have opened a board.
        s.client.raiseTextReceived(Cat, Invitation);
        VERIFY_ASKED(s.boxes, 0);
        QVERIFY(!s.window.boardWindow());
        // The local name hides the helper online(), which is why list() is called directly here.
        const int online = list(s.window, "ListOnline")->count();
        s.client.raiseUserStateChanged(Ann, StateCode::Offline);
        QCOMPARE(list(s.window, "ListOnline")->count(), online);
    }

    // With a chat group and a board open, Quit has to end the event loop at once, with exit code
    // 0, no question and nothing sent to the peer.
    void quitEndsTheProgramWithoutQuestions()
    {
        MainWindowFixture s;
        s.window.show();
        action(s.window, QStringLiteral("ChatRoom"))->trigger();
        select(online(s.window), Ann);
        action(s.window, QStringLiteral("BlackBoard"))->trigger();
        s.client.clearCalls();

        // Runs once the loop below has started. Quitting before exec() would have no effect, and
        // the loop would then run on.
        QTimer::singleShot(
            0, &s.window, [&] { action(s.window, QStringLiteral("Quit"))->trigger(); });
        // A way out should Quit fail: after 30 seconds the loop ends with 1, and the comparison
        // with 0 fails instead of the test hanging.
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(30000);
        // The program's own loop; it also leaves the application ready for the next test.
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(s.client.calls().isEmpty());
        VERIFY_ASKED(s.boxes, 0);
    }

    // Quit comes while the question is open. The "no" that follows would normally send a refusal,
    // but with the program ending none may go out.
    void quitWhileAnInvitationWaitsSendsNoAnswer()
    {
        MainWindowFixture s;
        // Called while the box is open, before its answer is given back to the window.
        s.boxes.whenAsked = [&] { action(s.window, QStringLiteral("Quit"))->trigger(); };
        s.boxes.answer(false);
        // The invitation arrives inside the running loop, so that Quit has a loop to end.
        QTimer::singleShot(0, &s.window, [&] { s.client.raiseTextReceived(Ann, Invitation); });
        QCOMPARE(QCoreApplication::exec(), 0);
        VERIFY_ASKED(s.boxes, 1);
        QVERIFY(s.client.sentTexts().isEmpty());
        QVERIFY(!s.window.boardWindow());
    }

    void inviteSendsThenOpensTheBoard()
    {
        MainWindowFixture s;
        select(online(s.window), Cat);
        s.client.clearCalls();

        action(s.window, QStringLiteral("BlackBoard"))->trigger();

        QCOMPARE(s.client.sentTexts().size(), 1);
        QCOMPARE(s.client.sentTexts().first().to, Cat);
        QCOMPARE(s.client.sentTexts().first().text, Invitation);
        // The invitation goes out with the header that was read at load time, the same one the
        // board uses through header().
        QCOMPARE(s.client.sentTexts().first().header, s.window.textHeader);
        QCOMPARE(s.window.boardPeer, Cat);
        // The member and what the board gets through peer() must name the same contact.
        QCOMPARE(s.window.peer(), Cat);
        QVERIFY(s.window.boardWindow());
        QVERIFY(s.window.boardWindow()->isVisible());

        // Inviting again, or someone else, brings the same board forward.
        QPointer<blackboard::BoardWindow> board = s.window.boardWindow();
        select(online(s.window), Ann);
        action(s.window, QStringLiteral("BlackBoard"))->trigger();
        QCOMPARE(s.window.boardWindow(), board.data());
        // The one board now belongs to the contact invited last.
        QCOMPARE(s.window.boardPeer, Ann);
    }

    void invitationAnswered_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void invitationAnswered()
    {
        QFETCH(bool, accept);
        MainWindowFixture s;
        // A peer from before, so that both answers can be told apart: yes changes it to Cat, no
        // leaves Ann.
        s.window.boardPeer = Ann;
        s.client.clearCalls();
        s.boxes.answer(accept);

        s.client.raiseTextReceived(Cat, Invitation);

        VERIFY_ASKED(s.boxes, 1);
        QCOMPARE(s.boxes.asked().first().kind, QStringLiteral("yesno"));
        QCOMPARE(s.boxes.asked().first().title, QStringLiteral("ExitBox"));
        // Compared whole. The name is wrapped by ui::isolated(), so that a name written right to
        // left cannot reorder the words after it.
        QCOMPARE(s.boxes.asked().first().text,
            ui::isolated(QStringLiteral("Cat"))
                + QStringLiteral("has invited you to start Blackboard. Accept?"));
        if (accept) {
            QCOMPARE(s.window.boardPeer, Cat);
            QVERIFY(s.window.boardWindow());
            QVERIFY(s.window.boardWindow()->isVisible());
            // The board asks the inviter for what is drawn already, and sends nothing else.
            QCOMPARE(s.client.sentTexts().size(), 1);
            // The first text goes to the contact who has just become the peer, so boardPeer has to
            // be set before the board opens.
            QCOMPARE(s.client.sentTexts().first().to, Cat);
            QCOMPARE(s.client.sentTexts().first().text, QStringLiteral("BB,8,1"));
        } else {
            QCOMPARE(s.window.boardPeer, Ann);
            QVERIFY(!s.window.boardWindow());
            QCOMPARE(s.client.sentTexts().size(), 1);
            // The refusal goes to the inviter, Cat, although the peer is still Ann.
            QCOMPARE(s.client.sentTexts().first().to, Cat);
            QCOMPARE(s.client.sentTexts().first().text, QStringLiteral("DECLINE BLACKBOARD!!!"));
            QCOMPARE(s.client.sentTexts().first().header, messageHeader());
        }
        // The main window leaves the client's conversation window alone.
        QVERIFY(s.client.callsOf(QStringLiteral("openInstantMessage")).isEmpty());
    }

    // The second acceptance changes whom the board talks to, without closing it or opening
    // another.
    void acceptingWithABoardOpenKeepsThatBoard()
    {
        MainWindowFixture s;
        s.boxes.answer(true);
        s.boxes.answer(true);
        s.client.raiseTextReceived(Ann, Invitation);
        QPointer<blackboard::BoardWindow> board = s.window.boardWindow();
        QVERIFY(board);
        s.client.raiseTextReceived(Cat, Invitation);
        QCOMPARE(s.window.boardWindow(), board.data());
        QCOMPARE(s.window.boardPeer, Cat);
    }

    // Near misses of the invitation, and texts that belong to a board in use. Case, a trailing
    // space or a line end is enough to make it an ordinary text.
    void otherTextsAskNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("chat") << QStringLiteral("hello");
        QTest::newRow("lower case") << QStringLiteral("start blackboard!!!");
        QTest::newRow("trailing space") << QStringLiteral("START BLACKBOARD!!! ");
        QTest::newRow("line end") << QStringLiteral("START BLACKBOARD!!!\r\n");
        QTest::newRow("decline") << QStringLiteral("DECLINE BLACKBOARD!!!");
        QTest::newRow("end") << QStringLiteral("END BLACKBOARD!!!");
        QTest::newRow("command") << QStringLiteral("BB,2,1,2,3,4,0");
    }

    void otherTextsAskNothing()
    {
        QFETCH(QString, text);
        MainWindowFixture s;
        s.client.clearCalls();
        s.client.raiseTextReceived(Ann, text);
        VERIFY_ASKED(s.boxes, 0);
        // With no board open, the board's own commands are not acted on either, and nothing is
        // sent in return.
        QVERIFY(s.client.calls().isEmpty());
        QVERIFY(!s.window.boardWindow());
    }

    // One invitation box at a time: a repeat from the inviter being asked is dropped, and
    // another inviter waits for the open box to be answered.
    void invitationsWaitTheirTurn()
    {
        MainWindowFixture s;
        // Inside Ann's question: Ann asks again, and so does Cat.
        s.boxes.whenAsked = [&] {
            s.client.raiseTextReceived(Ann, Invitation);
            s.client.raiseTextReceived(Ann, Invitation);
            s.client.raiseTextReceived(Cat, Invitation);
            // Three invitations have come in while the first box is open, and it must still be the
            // only one.
            VERIFY_ASKED(s.boxes, 1);
        };
        s.boxes.answer(true); // Ann's
        s.boxes.answer(false); // Cat's, asked once Ann's is answered

        s.client.raiseTextReceived(Ann, Invitation);

        VERIFY_ASKED(s.boxes, 2);
        QCOMPARE(s.boxes.asked().at(0).text,
            ui::isolated(QStringLiteral("Ann"))
                + QStringLiteral("has invited you to start Blackboard. Accept?"));
        QCOMPARE(s.boxes.asked().at(1).text,
            ui::isolated(QStringLiteral("Cat"))
                + QStringLiteral("has invited you to start Blackboard. Accept?"));
        QCOMPARE(s.window.boardPeer, Ann);
        QVERIFY(s.window.boardWindow());
        // The board's request to Ann for what is drawn, then Cat's refusal.
        QCOMPARE(s.client.sentTexts().size(), 2);
        QCOMPARE(s.client.sentTexts().first().to, Ann);
        QCOMPARE(s.client.sentTexts().first().text, QStringLiteral("BB,8,1"));
        QCOMPARE(s.client.sentTexts().last().to, Cat);
        QCOMPARE(s.client.sentTexts().last().text, QStringLiteral("DECLINE BLACKBOARD!!!"));

        // Once answered, Ann may ask again.
        s.boxes.clear();
        // The name under which repeats are dropped has to be released after the answer, or Ann
        // could never invite again.
        s.client.raiseTextReceived(Ann, Invitation);
        VERIFY_ASKED(s.boxes, 1);
    }

    // A group chat invitation says who invites (by name, as plain text), to which room and
    // why; Yes joins the room with the user's name as the nickname, No declines it. It sends,
    // opens and keeps nothing else.
    void groupChatInvitationShowsAndAnswers_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("shownReason");
        QTest::newRow("joined") << QStringLiteral("Our weekly meeting") << true
                                << QStringLiteral("Our weekly meeting");
        QTest::newRow("declined") << QStringLiteral("Our weekly meeting") << false
                                  << QStringLiteral("Our weekly meeting");
        // Without a reason the whole line is left out, including its label.
        QTest::newRow("no reason") << QString() << true << QString();
        // 0x202E turns the writing direction around. Left open, it could make the rest of the
        // question read backwards.
        const QString markup = QStringLiteral("<b>come</b>") + QChar(0x202e);
        QTest::newRow("markup and an override") << markup << true << markup;
    }
    void groupChatInvitationShowsAndAnswers()
    {
        QFETCH(QString, reason);
        QFETCH(bool, join);
        QFETCH(QString, shownReason);
        MainWindowFixture s;
        // Replaces Ann's plain name with one containing markup, which the question has to show as
        // it was typed.
        s.client.putContact(Ann, QStringLiteral("<i>Ann</i>"), StateCode::Online);
        s.client.clearCalls();
        s.boxes.answer(join);

        emit s.client.groupChatInvitation(
            Ann, QStringLiteral("room@conference.example.org"), reason);

        VERIFY_ASKED(s.boxes, 1);
        QCOMPARE(s.boxes.asked().first().kind, QStringLiteral("yesno"));
        QCOMPARE(s.boxes.asked().first().title, QStringLiteral("Group Chat Invitation"));
        const QString text = s.boxes.asked().first().text;
        // Both the name and the room come from outside, and each is isolated by itself, so neither
        // can disturb the words between them.
        QVERIFY2(text.startsWith(ui::isolated(QStringLiteral("<i>Ann</i>"))
                     + QStringLiteral(" invites you to the group chat ")
                     + ui::isolated(QStringLiteral("room@conference.example.org"))
                     + QStringLiteral(".")),
            qPrintable(text));
        if (shownReason.isEmpty()) {
            QVERIFY2(!text.contains(QStringLiteral("Reason:")), qPrintable(text));
        } else {
            QVERIFY2(text.contains(QStringLiteral("Reason: ") + ui::isolated(shownReason)),
                qPrintable(text));
        }
        // The question stands at the end, after everything the inviter could write.
        QVERIFY2(text.endsWith(QStringLiteral("Join the group chat?")), qPrintable(text));
        const QString nick = s.client.localFriendlyName();
        // A yes joins with the user's own name and an empty password, which is why the expected
        // call ends in a comma. A no makes no such call.
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")),
            join ? QStringList { QStringLiteral("joinGroupChat(room@conference.example.org,") + nick
                + QStringLiteral(",)") }
                 : QStringList());
        // The refusal names both the room and who invited, because the inviter has to be told.
        QCOMPARE(s.client.callsOf(QStringLiteral("declineGroupChatInvitation")),
            join ? QStringList()
                 : QStringList {
                     QStringLiteral("declineGroupChatInvitation(room@conference.example.org,") + Ann
                     + QLatin1Char(')') });
        QVERIFY(s.client.sentTexts().isEmpty());
        QVERIFY2(!s.client.calls().contains(QStringLiteral("openInstantMessage")),
            qPrintable(s.client.calls().join(QLatin1Char(','))));
        QVERIFY(!s.window.boardWindow());
    }

    // Actions > Join a Group Chat... opens the one Join dialog, the user's name as the nickname;
    // Join there joins the room typed in.
    void joinAGroupChatFromTheMenu()
    {
        // Signed in with the usual contacts; neither the menu item nor the dialog needs one of
        // them selected.
        MainWindowFixture s;
        s.client.clearCalls();
        action(s.window, QStringLiteral("JoinGroupChat"))->trigger();
        groupchats::JoinGroupChatDialog *dialog = s.window.groupChats().dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->nick(), s.client.localFriendlyName());
        action(s.window, QStringLiteral("JoinGroupChat"))->trigger();
        // The item chosen a second time gives the same dialog, so what was typed into it is not
        // lost.
        QCOMPARE(s.window.groupChats().dialog(), dialog);
        dialog->setRoom(QStringLiteral("team@conference.example.org"));
        // Joins as the dialog's button would. The nickname was not touched, so the user's own name
        // has to arrive at the client.
        dialog->join();
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")),
            QStringList { QStringLiteral("joinGroupChat(team@conference.example.org,%1,)")
                              .arg(s.client.localFriendlyName()) });
    }

    // A long name is elided and a long reason cut, so a box never becomes a wall of text.
    void groupChatInvitationCutsWhatComesFromOutside()
    {
        // Builds the question's text directly, without a window, from a name of 5000 characters
        // and a reason of 100,000.
        const QString text = app::GroupChatInvitations::text(QString(5000, QLatin1Char('n')),
            QStringLiteral("r@muc.example.org"), QString(100000, QLatin1Char('w')));
        QVERIFY2(text.size() < 1000, qPrintable(QString::number(text.size())));
        // Exactly 100 characters of the name are kept: a run of 100 is there and a run of 101 is
        // not. The reason is checked the same way at 500.
        QVERIFY(text.contains(QString(100, QLatin1Char('n'))));
        QVERIFY(!text.contains(QString(101, QLatin1Char('n'))));
        QVERIFY(text.contains(QString(500, QLatin1Char('w'))));
        QVERIFY(!text.contains(QString(501, QLatin1Char('w'))));
    }

    // One invitation box at a time: a repeat from the inviter being asked is dropped, another
    // inviter waits behind the open box, and each answer joins its own room.
    void groupChatInvitationsWaitTheirTurn()
    {
        MainWindowFixture s;
        const QString first = QStringLiteral("first@muc.example.org");
        const QString second = QStringLiteral("second@muc.example.org");
        s.boxes.whenAsked = [&] {
            // Ann's second invitation is for another room and is dropped all the same: who invites
            // decides, not the room.
            emit s.client.groupChatInvitation(Ann, QStringLiteral("again@muc.example.org"), {});
            emit s.client.groupChatInvitation(Cat, second, {});
            VERIFY_ASKED(s.boxes, 1);
        };
        // One yes for each box that is expected. Ann's repeat gets none, because it must not be
        // asked.
        s.boxes.answer(true);
        s.boxes.answer(true);
        s.client.clearCalls();

        emit s.client.groupChatInvitation(Ann, first, {});

        VERIFY_ASKED(s.boxes, 2);
        QVERIFY(s.boxes.asked().at(0).text.contains(ui::isolated(first)));
        // Cat's came while Ann's box was open, and is asked once it has been answered.
        QVERIFY(s.boxes.asked().at(1).text.contains(ui::isolated(second)));
        QVERIFY(s.boxes.asked().at(1).text.startsWith(ui::isolated(QStringLiteral("Cat"))));
        const QStringList joins = s.client.callsOf(QStringLiteral("joinGroupChat"));
        // Two joins, so the dropped room was not joined silently either.
        QCOMPARE(joins.size(), 2);
        QVERIFY2(
            joins.at(0).startsWith(QStringLiteral("joinGroupChat(") + first + QLatin1Char(',')),
            qPrintable(joins.at(0)));
        // The second answer has to go with the room in its own box, and not with the one asked
        // about first.
        QVERIFY2(
            joins.at(1).startsWith(QStringLiteral("joinGroupChat(") + second + QLatin1Char(',')),
            qPrintable(joins.at(1)));
        // The board's invitations have their own box, and the two do not wait for each other.
        s.boxes.clear();
        s.client.raiseTextReceived(Ann, Invitation);
        VERIFY_ASKED(s.boxes, 1);
    }

    // Uses real message boxes, since the scripted ones cannot tell how a text would be drawn. The
    // text, title and format are taken from the box while it is open.
    void invitationShowsTheNameAsPlainTextInARealBox()
    {
        ScriptedClient client;
        client.putContact(Ann, QStringLiteral("<b>x</b>"), StateCode::Online);
        ui::QtMessageBoxes boxes;
        RecordingReporter reporter;
        ui::AppContext context { client, boxes, reporter };
        MainWindow w(context);
        w.show();

        QString seenText;
        QString seenTitle;
        // Starts as Qt's default, so the plain format found below must have been set on the box.
        Qt::TextFormat seenFormat = Qt::AutoText;
        // The box holds up raiseTextReceived() until it is answered, so the answer has to come
        // from a timer that runs in the box's own event loop.
        QTimer answering;
        connect(&answering, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(top);
                // Other windows may be open, or the box not up yet; the timer then simply looks
                // again 10 ms later.
                if (!box || !box->isVisible())
                    continue;
                // Stopped before the click, so that the timer does not fire again once the box is
                // on its way out.
                answering.stop();
                seenText = box->text();
                seenTitle = box->windowTitle();
                seenFormat = box->textFormat();
                box->button(QMessageBox::No)->click();
                return;
            }
        });
        answering.start(10);

        // Returns only when the timer has answered, so the values compared below are set by then.
        client.raiseTextReceived(Ann, Invitation);

        QCOMPARE(seenTitle, QStringLiteral("ExitBox"));
        QCOMPARE(seenText,
            ui::isolated(QStringLiteral("<b>x</b>"))
                + QStringLiteral("has invited you to start Blackboard. Accept?"));
        QCOMPARE(seenFormat, Qt::PlainText);
        QCOMPARE(client.sentTexts().size(), 1);
        // The No clicked in a real box leads to the same refusal as a scripted one.
        QCOMPARE(client.sentTexts().first().text, QStringLiteral("DECLINE BLACKBOARD!!!"));
    }

    // The board sees the main window as a BoardLink and reads the client object, the header and
    // the peer through it, at the time it needs them.
    void boardLinkLendsTheMainWindowsMembers()
    {
        // Fails the load before the header is filled, which leaves it empty.
        MainWindowFixture s(Contacts::None,
            [&](ScriptedClient &client) { client.failOn(QStringLiteral("contacts")); });
        blackboard::BoardLink &link = s.window;
        QCOMPARE(link.messengerObject(), s.window.messengerObject());
        QVERIFY(link.messengerObject());
        // A load that failed early leaves the header empty, and the board sends it so.
        QCOMPARE(link.header(), QString());
        // Changed after the link was taken, so peer() has to give the present value and not a copy
        // from earlier.
        s.window.boardPeer = Bob;
        QCOMPARE(link.peer(), Bob);
    }
};

// Supplies the QApplication that the windows need, and which the tests of Quit run and end by
// themselves.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
