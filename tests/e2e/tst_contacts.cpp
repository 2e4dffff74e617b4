// The main window's contact commands with the real client against a private Prosody.

#include "Controls.h"
#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "app/MainWindow.h"
#include "messenger/Failure.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "xmpp/SubscriptionPrompts.h"

#include <QAction>
#include <QListWidget>
#include <QTest>

using namespace messenger;
using app::MainWindow;
using xmpp::XmppClient;

namespace {

// Runs the main window's commands for adding and removing a contact with real clients on a private
// server, and compares the window's two lists with what the clients report. The helpers turn list
// widgets and calls that may throw into plain values which the QTRY macros can poll. Each test
// starts a server, signs in its clients and builds a MainWindow on an AppContext, in which
// ScriptedBoxes answers the questions and RecordingReporter collects failures. An answer has to be
// scripted before the action that asks for it is triggered.
QStringList carried(const MainWindow &w, const char *list)
{
    QStringList names;
    const auto *found = control<QListWidget>(w, list);
    for (int i = 0; i < found->count(); ++i)
        names.append(MainWindow::signinNameOf(found->item(i)));
    return names;
}

// Gives the failure's reason in place of a subscription when the client throws, so a compare that
// polls goes on, and shows the reason if it never matches.
QString subscriptionOf(XmppClient &client, const QString &jid)
{
    try {
        return client.userSubscription(jid);
    } catch (const Failure &failure) {
        return failure.reason();
    }
}

// Whether a jid is a contact is read from whether userState throws a Failure. The state itself
// does not matter, so an offline contact counts as known.
bool knows(XmppClient &client, const QString &jid)
{
    try {
        client.userState(jid);
        return true;
    } catch (const Failure &) {
        return false;
    }
}

} // namespace

// Both tests change rosters on the server, so each starts a server of its own and depends on
// nothing the other left behind.
class ContactsTest : public QObject
{
    Q_OBJECT

private slots:
    void removedAndAddedAgainThroughTheMenu()
    {
        TestServer server(3);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const auto annAccount = server.accounts().at(0);
        const auto bobAccount = server.accounts().at(1);
        const auto catAccount = server.accounts().at(2);
        auto ann = XmppTestClient::signedIn(annAccount);
        auto cat = XmppTestClient::signedIn(catAccount);
        QVERIFY(ann && cat);
        // Cat must be seen online before the window is built, because the first compares of the
        // lists do not poll.
        QTRY_COMPARE(ann->userState(catAccount.jid), StateCode::Online);

        ScriptedBoxes boxes;
        RecordingReporter reporter;
        ui::AppContext context { *ann, boxes, reporter };
        MainWindow w(context);
        QCOMPARE(carried(w, "ListOnline"), QStringList(catAccount.jid));
        QCOMPARE(carried(w, "ListOffline"), QStringList(bobAccount.jid));

        // Removed: gone from the lists and from the roster on the server.
        auto *offline = control<QListWidget>(w, "ListOffline");
        // Bob is the only offline entry, as just checked, so row 0 is his.
        offline->setCurrentRow(0);
        boxes.answer(true);
        control<QAction>(w, "RemoveContact")->trigger();
        QVERIFY(reporter.reasons.isEmpty());
        QCOMPARE(carried(w, "ListOffline"), QStringList());
        // The window drops the entry at once, while the client's roster may follow later and is
        // polled.
        QTRY_VERIFY(!knows(*ann, bobAccount.jid));
        // A second sign-in to the same account starts with the roster the server holds, so it
        // shows that Bob is gone there too and not just in the first client.
        auto annAgain = XmppTestClient::signedIn(annAccount);
        QVERIFY(annAgain);
        QVERIFY(!knows(*annAgain, bobAccount.jid));
        annAgain.reset();

        // Bob signing in is no longer seen.
        auto bob = XmppTestClient::signedIn(bobAccount);
        QVERIFY(bob);
        // What the server tells Ann of Bob's sign-in comes before a text Bob sends after it
        // (to Cat, who is still his contact) is passed on to Ann by Cat.
        QVERIFY(XmppTestClient::passText(*bob, *cat, QStringLiteral("signed in")));
        QVERIFY(XmppTestClient::passText(*cat, *ann, QStringLiteral("Bob signed in")));
        QCOMPARE(carried(w, "ListOnline"), QStringList(catAccount.jid));
        QCOMPARE(carried(w, "ListOffline"), QStringList());

        // Added again: Bob is asked, agrees, and each sees the other online, in the lists
        // at once (Bob's program has its main window open all along).
        ScriptedBoxes bobBoxes;
        bobBoxes.answer(true);
        bob->setQuestions(bobBoxes);
        RecordingReporter bobReporter;
        ui::AppContext bobContext { *bob, bobBoxes, bobReporter };
        MainWindow bobWindow(bobContext);
        QCOMPARE(carried(bobWindow, "ListOnline"), QStringList(catAccount.jid));
        // Typed with a capital B. The lists below must still carry the contact under the spelling
        // of bobAccount.jid.
        boxes.answerText(QStringLiteral("Bob@localhost"));
        control<QAction>(w, "AddContact")->trigger();
        QVERIFY2(reporter.reasons.isEmpty(), qPrintable(reporter.reasons.join('\n')));
        QTRY_COMPARE(bobBoxes.asked().size(), 1);
        QVERIFY(bobBoxes.asked().first().text.contains(annAccount.jid));
        // Bob is expected ahead of Cat, although Cat was in the list before him.
        QTRY_COMPARE(carried(w, "ListOnline"), QStringList({ bobAccount.jid, catAccount.jid }));
        QCOMPARE(carried(w, "ListOffline"), QStringList());
        QTRY_COMPARE(bob->userState(annAccount.jid), StateCode::Online);
        QCOMPARE(ann->userState(bobAccount.jid), StateCode::Online);
        // Bob's window learns of Ann over his own connection, so it is polled separately from
        // hers.
        QTRY_COMPARE(
            carried(bobWindow, "ListOnline"), QStringList({ annAccount.jid, catAccount.jid }));
        QCOMPARE(carried(bobWindow, "ListOffline"), QStringList());
        QVERIFY(bobReporter.reasons.isEmpty());
    }

    void aContactWhoHasNotAnsweredIsWaitingForApproval()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const auto annAccount = server.accounts().at(0);
        const auto bobAccount = server.accounts().at(1);
        auto ann = XmppTestClient::signedIn(annAccount);
        QVERIFY(ann);
        // Bob is no contact of Ann's to begin with.
        ann->removeContact(bobAccount.jid);
        // The contact must be gone before the window is built, or adding him would not start from
        // a clean roster.
        QTRY_VERIFY(!knows(*ann, bobAccount.jid));

        ScriptedBoxes boxes;
        RecordingReporter reporter;
        ui::AppContext context { *ann, boxes, reporter };
        MainWindow w(context);
        boxes.answerText(bobAccount.jid);
        control<QAction>(w, "AddContact")->trigger();
        QVERIFY2(reporter.reasons.isEmpty(), qPrintable(reporter.reasons.join('\n')));
        // Looks Bob's entry up afresh at each call, as an item pointer kept across list updates
        // might no longer be valid. It gives null while he is not in the offline list, so the
        // polling check tests it before reading the tooltip.
        const auto entry = [&w, &bobAccount]() -> QListWidgetItem * {
            auto *list = control<QListWidget>(w, "ListOffline");
            for (int i = 0; i < list->count(); ++i) {
                if (MainWindow::signinNameOf(list->item(i)) == bobAccount.jid)
                    return list->item(i);
            }
            return nullptr;
        };
        // Bob is not signed in: the request waits on the server for him.
        QTRY_COMPARE(subscriptionOf(*ann, bobAccount.jid), QStringLiteral("asked"));
        QTRY_VERIFY(entry() && entry()->toolTip().contains(MainWindow::waitingText()));
        // The accessible description carries the waiting state too, since a screen reader does not
        // depend on the tooltip.
        QCOMPARE(entry()->data(Qt::AccessibleDescriptionRole).toString(),
            bobAccount.jid + QStringLiteral(", waiting for approval"));

        // He signs in and agrees: no longer waiting, and online.
        auto bob = XmppTestClient::make(bobAccount);
        ScriptedBoxes bobBoxes;
        bobBoxes.answer(true);
        bob->setQuestions(bobBoxes);
        QVERIFY(XmppTestClient::signIn(*bob));
        QTRY_COMPARE(bobBoxes.asked().size(), 1);
        // The subscription goes from "asked" to "both": each of the two now sees the other.
        QTRY_COMPARE(subscriptionOf(*ann, bobAccount.jid), QStringLiteral("both"));
        QTRY_COMPARE(carried(w, "ListOnline"), QStringList(bobAccount.jid));
        auto *online = control<QListWidget>(w, "ListOnline");
        // Bob is Ann's only online contact, as the line before the lookup made sure, so item 0
        // exists and is his.
        QVERIFY(!online->item(0)->toolTip().contains(MainWindow::waitingText()));
        QCOMPARE(online->item(0)->data(Qt::AccessibleDescriptionRole).toString(), bobAccount.jid);
        QVERIFY(reporter.reasons.isEmpty());
    }
};

QTEST_MAIN(ContactsTest)
#include "tst_contacts.moc"
