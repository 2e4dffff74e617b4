// Faults under real Prosody: the server killed outright, texts while the link is down, and a
// short break of the link that stream management bridges.

#include "FailureOf.h"
#include "Program.h"
#include "TcpRelay.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "blackboard/BoardSession.h"
#include "blackboard/BoardWindow.h"
#include "history/HistoryStore.h"

#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"
#include "messenger/StateCode.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using e2e::Program;
using namespace messenger;
using xmpp::XmppClient;

namespace {

const QString NotSignedIn = QStringLiteral("You are not signed in.");

// Sits between a client and the server and can cut every connection at once, as a dropped
// network link would: the server sees the connection go without the stream being closed.

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void serverKilledDuringBoardAndChat()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString annJid = server.accounts().at(0).jid;
        const QString bobJid = server.accounts().at(1).jid;
        Program ann(server.accounts().at(0));
        Program bob(server.accounts().at(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_COMPARE(ann.shownOnline(), QStringList(QStringLiteral("bob")));
        QTRY_COMPARE(bob.shownOnline(), QStringList(QStringLiteral("ann")));

        // A board session: Ann invites, Bob accepts.
        bob.boxes.answer(true);
        ann.select(bobJid);
        ann.trigger("BlackBoard");
        QVERIFY(ann.window->boardWindow());
        QTRY_VERIFY(bob.window->boardWindow());
        QCOMPARE(bob.window->peer(), annJid);
        // The lines below go out by themselves, not drawn on Ann's board, so they must follow
        // the picture of her board that Bob's asked for: it takes the place of her shapes there.
        QTRY_VERIFY(bob.window->boardWindow()->session().catchup()
            == blackboard::BoardSession::Catchup::Arrived);
        // And a chat.
        ann.trigger("ChatRoom");
        bob.trigger("ChatRoom");
        QVERIFY(ann.window->chatWindow() && bob.window->chatWindow());
        ann.say(QStringLiteral("before"));
        QTRY_VERIFY(bob.window->chatWindow()->transcriptText().contains(QStringLiteral("before")));
        // A line from (10,10) to (40,40), in twips.
        ann.window->boardWindow()->sendCommand(QStringLiteral("BB,2,150,150,600,600,0"));
        QVERIFY(ann.reporter.reasons.isEmpty());
        QTRY_VERIFY(e2e::inkNear(bob.image(), QPoint(25, 25)));

        server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(ann.statusText(), NotSignedIn, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.statusText(), NotSignedIn, 5000);
        QVERIFY(!ann.listsShown() && !bob.listsShown());

        // Sent while the link is down: reported, never taken as sent.
        ann.say(QStringLiteral("while down"));
        QCOMPARE(ann.reporter.reasons, QStringList(NotSignedIn));
        QVERIFY(!ann.window->chatWindow()->transcriptText().contains(QStringLiteral("while down")));
        QCOMPARE(control<QLineEdit>(ann.window->chatWindow(), "Text1")->text(),
            QStringLiteral("while down"));
        ann.window->boardWindow()->sendCommand(QStringLiteral("BB,2,600,150,150,600,0"));
        QCOMPARE(ann.reporter.reasons.size(), 2);
        QCOMPARE(ann.reporter.reasons.last(), NotSignedIn);
        MessengerObject messengerObject(*bob.client);
        QCOMPARE(failureOf([&] {
            deliverText(messengerObject, messageHeader(), annJid, QStringLiteral("x"));
        }),
            NotSignedIn);

        // Back: both sign in again by themselves and list each other again.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            ann.statusText().startsWith(QStringLiteral("You are signed in as:")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            bob.statusText().startsWith(QStringLiteral("You are signed in as:")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(ann.shownOnline(), QStringList(QStringLiteral("bob")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.shownOnline(), QStringList(QStringLiteral("ann")), 10000);
        QVERIFY(ann.listsShown() && bob.listsShown());

        // The open windows work again; the line that was not sent is not drawn.
        ann.say(QStringLiteral("after"));
        QTRY_VERIFY(bob.window->chatWindow()->transcriptText().contains(QStringLiteral("after")));
        QVERIFY(!e2e::inkNear(bob.image(), QPoint(30, 20)));
        QVERIFY(ann.window->boardWindow() && bob.window->boardWindow());
        ann.window->boardWindow()->sendCommand(QStringLiteral("BB,2,150,750,750,750,0"));
        QTRY_VERIFY(e2e::inkNear(bob.image(), QPoint(30, 50)));
        QVERIFY(e2e::inkNear(bob.image(), QPoint(25, 25)));
        QVERIFY(!bob.window->chatWindow()->transcriptText().contains(QStringLiteral("while down")));
        QCOMPARE(ann.reporter.reasons.size(), 2);
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    void shortBreakThatTheStreamSurvives()
    {
        TestServer server(3);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The stream is resumed: what the server held for it comes first, in order.
        const QString annJid = server.accounts().at(0).jid;
        const QString bobJid = server.accounts().at(1).jid;
        TcpRelay link(server.port());
        QVERIFY(link.port() > 0);
        TestServer::Account annAccount = server.accounts().at(0);
        annAccount.port = link.port();
        auto ann = XmppTestClient::signedIn(annAccount);
        auto bob = XmppTestClient::signedIn(server.accounts().at(1));
        auto cat = XmppTestClient::signedIn(server.accounts().at(2));
        QVERIFY(ann && bob && cat);
        QTRY_COMPARE(bob->userState(annJid), StateCode::Online);
        QTRY_COMPARE(ann->userState(cat->account().jid), StateCode::Online);

        QStringList received;
        connect(ann.get(), &XmppClient::textReceived, this,
            [&](const QString &from, const QString &, const QString &text) {
                if (from == bobJid)
                    received << text;
            });
        auto bobSession = bob->openImSession(annJid);
        long cookie = 0;
        QStringList sent;
        const auto send = [&](int count) {
            for (int i = 0; i < count; ++i) {
                sent << QStringLiteral("text %1").arg(sent.size() + 1);
                bobSession->sendText(messageHeader(), sent.last(), 0, cookie);
            }
        };

        send(10);
        QTRY_COMPARE(received.size(), 10);
        // Ann's acknowledgements reach the server first: without a resumed stream a text the
        // server holds unacknowledged when the link goes is delivered again. Once a text from
        // Cat has reached Ann she has answered the server's requests that came before it, and
        // once one of hers has reached Cat the server has her answers.
        QVERIFY(XmppTestClient::passText(*cat, *ann, QStringLiteral("after your texts")));
        QVERIFY(XmppTestClient::passText(*ann, *cat, QStringLiteral("after my answers")));
        link.reset();
        send(5); // may reach the server before it notices the link is gone
        QTRY_COMPARE_WITH_TIMEOUT(ann->localState(), StateCode::NotSignedIn, 5000);
        send(10); // the server keeps them for the stream it holds for Ann
        QTRY_VERIFY_WITH_TIMEOUT(ann->isSignedIn(), 30000);
        send(5);
        // The last text comes after everything that could come twice.
        send(1);
        QTRY_VERIFY_WITH_TIMEOUT(received.contains(sent.last()), 10000);
        QCOMPARE(received, sent);
        // Bob never saw Ann go: the server held her stream over the break.
        QCOMPARE(bob->userState(annJid), StateCode::Online);
    }
    void textsSeenBeforeSigningOutDoNotComeAgain_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::newRow("signed out") << false;
        QTest::newRow("program ends") << true;
    }

    // A server that asks only now and then which texts a client has: whatever it sent since it
    // last asked would be stored again and come a second time at the next sign-in.
    void textsSeenBeforeSigningOutDoNotComeAgain()
    {
        QFETCH(bool, programEnds);
        TestServer server(2, false, 1000);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const TestServer::Account bobAccount = server.accounts().at(1);
        auto ann = XmppTestClient::signedIn(server.accounts().at(0));
        auto bob = XmppTestClient::signedIn(bobAccount);
        QVERIFY(ann && bob);
        MessengerObject annObject(*ann);
        QSignalSpy seen(bob.get(), &XmppClient::textReceived);
        constexpr int count = 5;
        for (int i = 0; i < count; ++i)
            deliverText(
                annObject, messageHeader(), bobAccount.jid, QStringLiteral("seen %1").arg(i));
        QTRY_COMPARE(seen.size(), count);
        if (!programEnds) {
            bob->signOut();
            QTRY_VERIFY(!bob->isSignedIn());
        }
        bob.reset();

        auto bobAgain = XmppTestClient::make(bobAccount);
        QSignalSpy again(bobAgain.get(), &XmppClient::textReceived);
        QVERIFY(XmppTestClient::signIn(*bobAgain));
        deliverText(annObject, messageHeader(), bobAccount.jid, QStringLiteral("fence"));
        QTRY_VERIFY(!again.isEmpty() && again.last().at(2).toString() == QLatin1String("fence"));
        QCOMPARE(again.size(), 1);
    }
    void aTextSentAgainAfterARestartIsShownOnce_data()
    {
        QTest::addColumn<bool>("serverSeesTheEnd");
        QTest::addColumn<bool>("archive");
        // The program is killed: the server sees its connection end, with no answer to the text.
        QTest::newRow("the program is killed") << true << false;
        // The link went first: for the server the old session is still there when the program,
        // started again, signs in on the same device and takes its place.
        QTest::newRow("the link is gone first") << false << false;
        // The server keeps every text in an archive as well.
        QTest::newRow("the program is killed, on a server with an archive") << true << true;
    }

    // The server delivered a text and the program ended before the server heard that it had
    // it: the server sends it again when the program is started again, which shows and keeps it
    // once, as its history has it already.
    void aTextSentAgainAfterARestartIsShownOnce()
    {
        QFETCH(bool, serverSeesTheEnd);
        QFETCH(bool, archive);
        const auto started = archive ? std::make_unique<TestServer>(2, TestServer::Archive {})
                                     : std::make_unique<TestServer>(2);
        TestServer &server = *started;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const TestServer::Account annAccount = server.accounts().at(0);
        const TestServer::Account bobAccount = server.accounts().at(1);
        TcpRelay link(server.port());
        QVERIFY(link.port() > 0);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString historyPath = folder.filePath(QStringLiteral("history.sqlite"));
        signin::Account bobDetails = XmppTestClient::accountFor(bobAccount);
        bobDetails.port = link.port();
        bobDetails.resource = QStringLiteral("desk");
        const auto startBob = [&] {
            auto bob = std::make_unique<XmppClient>(bobDetails, bobAccount.password);
            bob->setReconnectDelays(100, 1000);
            bob->keepHistoryIn(historyPath);
            return bob;
        };
        const auto kept = [&] {
            history::HistoryStore store(historyPath);
            store.setAccount(bobAccount.jid);
            QStringList texts;
            for (const auto &entry : store.page(annAccount.jid, 0, 100, 100))
                texts << entry.text;
            return texts;
        };
        auto ann = XmppTestClient::signedIn(annAccount);
        auto bob = startBob();
        QVERIFY(ann && XmppTestClient::signIn(*bob));
        MessengerObject annObject(*ann);
        QSignalSpy shown(bob.get(), &XmppClient::textReceived);

        // From here on nothing Bob's program says reaches the server: not its answer to the
        // server's request for what it has, nor its last words.
        const QString text = QStringLiteral("only once, 7f3a");
        link.watchFromServer(text.toUtf8());
        link.muteClient();
        deliverText(annObject, messageHeader(), bobAccount.jid, text);
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first().at(2).toString(), text);
        QTRY_COMPARE(kept(), QStringList { text });
        if (!serverSeesTheEnd)
            link.blackHole();
        bob.reset();

        bob = startBob();
        QSignalSpy shownAgain(bob.get(), &XmppClient::textReceived);
        QVERIFY(XmppTestClient::signIn(*bob));
        // Prosody sends it again (the session the new one takes the place of may end a little
        // after the new one began), and then the text after it. ejabberd does so in some runs
        // and not in others (its session left behind ends in its own time), and 24.12 has not
        // sent again a text its archive holds: there the row shows only that nothing comes
        // twice.
        if (server.serverName() == QLatin1String("prosody"))
            QTRY_VERIFY_WITH_TIMEOUT(link.seenFromServer() >= 2, e2e::Wait);
        deliverText(annObject, messageHeader(), bobAccount.jid, QStringLiteral("fence"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !shownAgain.isEmpty() && shownAgain.last().at(2).toString() == QLatin1String("fence"),
            e2e::Wait);
        QCOMPARE(shownAgain.size(), 1);
        bob.reset();
        QCOMPARE(kept(), QStringList({ text, QStringLiteral("fence") }));
    }

    void textTooLongForTheServerIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        QTest::newRow("short") << QString(4000, QLatin1Char('x')) << true;
        QTest::newRow("long") << QString(20000, QLatin1Char('x')) << false;
        QTest::newRow("short, long once escaped") << QString(4000, QLatin1Char('&')) << false;
    }

    void textTooLongForTheServerIsRefused()
    {
        QFETCH(QString, text);
        QFETCH(bool, fits);
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString annJid = server.accounts().at(0).jid;
        auto ann = XmppTestClient::signedIn(server.accounts().at(0));
        signin::Account account = XmppTestClient::accountFor(server.accounts().at(1));
        account.largestStanza = 20000;
        auto bob = std::make_unique<XmppClient>(account, server.accounts().at(1).password);
        QVERIFY(ann && XmppTestClient::signIn(*bob));
        QSignalSpy arrived(ann.get(), &XmppClient::textReceived);
        MessengerObject bobObject(*bob);

        const QString failure
            = failureOf([&] { deliverText(bobObject, messageHeader(), annJid, text); });
        if (fits) {
            QCOMPARE(failure, QString());
        } else {
            QCOMPARE(failure,
                QStringLiteral("The text is too long to send: the server takes at most 19 KB "
                               "at once."));
        }
        deliverText(bobObject, messageHeader(), annJid, QStringLiteral("after"));
        QTRY_VERIFY(!arrived.isEmpty() && arrived.last().at(2).toString() == "after");
        QCOMPARE(arrived.size(), fits ? 2 : 1);
        if (fits)
            QCOMPARE(arrived.first().at(2).toString(), text);
        QVERIFY(bob->isSignedIn());
    }

    // A server that takes less than the client was told throws it out on the text; the
    // client signs in again and goes on without that text.
    void serverTakingLessThanWeThinkDoesNotLockUsOut()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString annJid = server.accounts().at(0).jid;
        auto ann = XmppTestClient::signedIn(server.accounts().at(0));
        signin::Account account = XmppTestClient::accountFor(server.accounts().at(1));
        account.largestStanza = 64 * 1024 * 1024;
        XmppClient bob(account, server.accounts().at(1).password);
        bob.setReconnectDelays(100, 1000);
        QVERIFY(ann && XmppTestClient::signIn(bob));
        QSignalSpy arrived(ann.get(), &XmppClient::textReceived);
        MessengerObject bobObject(bob);

        deliverText(bobObject, messageHeader(), annJid, QString(5 * 1024 * 1024, QLatin1Char('x')));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.isSignedIn(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(bob.isSignedIn(), 20000);
        QSignalSpy signedInAgain(&bob, &XmppClient::signedIn);
        deliverText(bobObject, messageHeader(), annJid, QStringLiteral("after"));
        QTRY_COMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().at(2).toString(), QStringLiteral("after"));
        // And it stays signed in: the big text is not sent again.
        QVERIFY(XmppTestClient::passText(bob, *ann, QStringLiteral("still here")));
        QVERIFY(bob.isSignedIn());
        QCOMPARE(signedInAgain.size(), 0);
        QCOMPARE(arrived.size(), 2);
    }
};

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
