// The client against a server that breaks the rules: one that falls silent at any step of the
// sign-in, sends bytes that are not XML, a stanza that never ends or one too deep to parse.
// And, as only a server of our own can be made to, when the client answers a server's requests
// for what it has handled, and a room whose archive fails or says nothing.

#include "FakeXmppServer.h"

#include "history/HistoryStore.h"
#include "messenger/GroupChat.h"
#include "messenger/StateCode.h"
#include "xmpp/XmppClient.h"
#include "xmpp/hooks/StanzaBoundary.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmppRosterManager.h>

using xmpp::XmppClient;
using Step = FakeXmppServer::Step;

Q_DECLARE_METATYPE(FakeXmppServer::Step)

namespace {

const QByteArray Genuine = QByteArrayLiteral(
    "<message from='bob@localhost/x' to='ann@localhost/fake' type='chat'><body>genuine</body>"
    "</message>");

std::unique_ptr<XmppClient> clientFor(const FakeXmppServer &server)
{
    signin::Account account;
    account.jid = QStringLiteral("ann@localhost");
    account.host = QStringLiteral("127.0.0.1");
    account.port = server.port();
    account.tls = signin::Account::Tls::Disabled;
    auto result = std::make_unique<XmppClient>(account, QStringLiteral("secret"));
    result->setReconnectDelays(100, 400);
    result->setSignInStepTimeout(400);
    return result;
}

QStringList textsOf(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &text : spy)
        texts << text.at(2).toString();
    return texts;
}

} // namespace

class BrokenServerTest : public QObject
{
    Q_OBJECT

private slots:
    void silenceAtAnyStepIsNoticedAndTriedAgain_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no greeting") << Step::Greeting << "did not answer the sign-in";
        QTest::newRow("no answer to the credentials")
            << Step::Authentication << "did not answer the sign-in";
        QTest::newRow("nothing after success") << Step::Restart << "did not finish the sign-in";
        QTest::newRow("no binding") << Step::Binding << "did not finish the sign-in";
        QTest::newRow("no contacts") << Step::Contacts << "did not send your contacts";
        QTest::newRow("nothing after the contacts")
            << Step::SignedIn << "did not send your contacts";
    }

    void silenceAtAnyStepIsNoticedAndTriedAgain()
    {
        QFETCH(Step, step);
        QFETCH(QString, reason);
        FakeXmppServer server;
        server.setSilentFrom(step);
        auto client = clientFor(server);
        QSignalSpy failed(client.get(), &XmppClient::signInFailed);
        client->autoSignin();
        QTRY_VERIFY(!failed.isEmpty());
        const QString told = failed.first().at(0).toString();
        QVERIFY2(told.contains(reason) && told.contains(QStringLiteral("Trying again")),
            qPrintable(told));
        QTRY_VERIFY(server.connections() >= 2);
        QCOMPARE(client->localState(), messenger::StateCode::NotSignedIn);
    }

    // Stuck on a silent server, the user can start afresh or give up.
    void aStalledSignInCanBeRestartedOrCancelled()
    {
        FakeXmppServer server;
        server.setSilentFrom(Step::Binding);
        auto client = clientFor(server);
        client->setSignInStepTimeout(60000);
        QSignalSpy signingIn(client.get(), &XmppClient::signingIn);
        client->autoSignin();
        QTRY_COMPARE(server.connections(), 1);
        QCOMPARE(signingIn.size(), 1);

        client->autoSignin();
        QTRY_COMPARE(server.connections(), 2);

        QSignalSpy results(client.get(), &XmppClient::localStateChangeResult);
        client->signOut();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first().at(1).toInt(), messenger::StateCode::NotSignedIn);
        QTest::qWait(1000); // several reconnect delays
        QCOMPARE(server.connections(), 2);
    }

    // A request the server never answers fails after its timeout instead of waiting for ever:
    // a change of state is reported as done once it is sent.
    void requestsWithoutAnAnswerTimeOut()
    {
        FakeXmppServer server;
        auto client = clientFor(server);
        client->setRequestTimeout(300);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        QSignalSpy results(client.get(), &XmppClient::localStateChangeResult);
        server.fallSilent();
        client->setLocalState(messenger::StateCode::Busy);
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first().at(1).toInt(), messenger::StateCode::Busy);
    }

    void bytesThatAreNotXmlEndTheStreamAtOnce_data()
    {
        QTest::addColumn<QByteArray>("bad");
        const auto message = [](const QByteArray &body) {
            return "<message from='bob@localhost/x' type='chat'><body>" + body
                + "</body></message>";
        };
        QTest::newRow("NUL") << message(QByteArray("a\0b", 3));
        QTest::newRow("broken UTF-8") << message("\xc3(");
        QTest::newRow("tags that do not match") << QByteArray("<message><body>x</b></message>");
        QTest::newRow("document type") << QByteArray("<!DOCTYPE lol [<!ENTITY a 'aaaa'>]>");
    }

    // A server that sends what cannot be XML is left at once, not after the pings give up, and
    // the text it sent after that comes with the next connection.
    void bytesThatAreNotXmlEndTheStreamAtOnce()
    {
        QFETCH(QByteArray, bad);
        FakeXmppServer server;
        auto client = clientFor(server);
        QSignalSpy problems(client.get(), &XmppClient::problem);
        QSignalSpy texts(client.get(), &XmppClient::textReceived);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());

        server.send(bad + Genuine);
        QTRY_VERIFY(!problems.isEmpty());
        QVERIFY2(problems.first().at(0).toString().contains(QStringLiteral("not XML")),
            qPrintable(problems.first().at(0).toString()));
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(client->isSignedIn());
        // As a real server would, it sends again what it had sent after the bad bytes.
        server.send(Genuine);
        QTRY_COMPARE(textsOf(texts), QStringList { QStringLiteral("genuine") });
    }

    // A stanza that never ends is refused once it is longer than the limit: what the client
    // took of it stays bounded, and it signs in again.
    void aStanzaThatNeverEndsIsRefused()
    {
        FakeXmppServer server;
        auto client = clientFor(server);
        qint64 takenBeforeRefusal = -1;
        QStringList told;
        connect(client.get(), &XmppClient::problem, this, [&](const QString &reason) {
            told << reason;
            if (takenBeforeRefusal < 0)
                takenBeforeRefusal = server.writtenSinceSignIn();
        });
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());

        server.sendForEver(QByteArray(64 * 1024, 'x')
                               .prepend("<message from='bob@localhost/x' type='chat'><body>"));
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 30000);
        QVERIFY2(told.first().contains(QStringLiteral("larger than")), qPrintable(told.first()));
        // The socket's buffers and the pass in flight hold a few megabytes more at most.
        QVERIFY2(takenBeforeRefusal < 2 * xmpp::StreamLimits::StanzaBytes,
            qPrintable(QString::number(takenBeforeRefusal)));
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(client->isSignedIn());
    }

    // Every item of a large push is taken, and reported in slices with the event loop running
    // between them, not in one go that would freeze the windows. QXmpp gets it in parts, with
    // the event loop running between them as well; the server counts it as one stanza.
    void aHugeRosterPushIsTakenInSlices()
    {
        FakeXmppServer server;
        server.streamManagement = true;
        auto client = clientFor(server);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());

        QSignalSpy changes(client.get(), &XmppClient::userStateChanged);
        int loops = 0;
        QTimer loop;
        connect(&loop, &QTimer::timeout, this, [&] { ++loops; });
        loop.start(0);
        int loopsAtFirst = -1;
        connect(client.get(), &XmppClient::userStateChanged, this, [&] {
            if (loopsAtFirst < 0)
                loopsAtFirst = loops;
        });
        auto *roster = client->findChild<QXmppRosterManager *>();
        QVERIFY(roster);
        int loopsAtFirstItem = -1;
        int loopsAtLastItem = -1;
        connect(roster, &QXmppRosterManager::itemAdded, this, [&] {
            if (loopsAtFirstItem < 0)
                loopsAtFirstItem = loops;
            loopsAtLastItem = loops;
        });

        constexpr int count = 50000;
        QByteArray push = "<iq type='set' id='push'><query xmlns='jabber:iq:roster'>";
        for (int i = 0; i < count; ++i)
            push += "<item jid='user" + QByteArray::number(i)
                + "@example.org' subscription='both' name='User " + QByteArray::number(i) + "'/>";
        server.send(push + "</query></iq>");
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), count, 60000);
        QCOMPARE(client->contacts()->count(), count + 1);
        QCOMPARE(client->userFriendlyName(QStringLiteral("user49999@example.org")),
            QStringLiteral("User 49999"));
        QVERIFY2(loops > loopsAtFirst, "the event loop never ran while the push was reported");
        QVERIFY2(loopsAtLastItem > loopsAtFirstItem, "QXmpp took the push in one go");
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.acknowledged(), server.sentWhenAsked());
    }

    // A request right behind a text (as Prosody sends them) is answered once the text is
    // shown, with one answer that counts it, not a short one ahead of it and another after.
    void aRequestBehindATextIsAnsweredOnceItIsShown()
    {
        FakeXmppServer server;
        server.streamManagement = true;
        auto client = clientFor(server);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        QSignalSpy texts(client.get(), &XmppClient::textReceived);

        server.send(Genuine);
        server.askForAcknowledgement();
        QTRY_COMPARE(texts.size(), 1);
        QTRY_VERIFY(server.acknowledged() >= 0);
        // At least all the server had sent when it asked; replies it sent after the request
        // (to what the client asks once signed in) may count as well.
        QVERIFY2(server.firstAnswerSinceAsked() >= server.sentWhenAsked(),
            qPrintable(QStringLiteral("answered %1 of %2")
                           .arg(server.firstAnswerSinceAsked())
                           .arg(server.sentWhenAsked())));
    }

    // A text that a window holds on to (a box the user has not answered yet) does not keep the
    // server waiting for the answer; but it is not handled before the windows are done with it
    // and it is kept: the answer counts everything before it, and the next one, once the box
    // is closed, the text too.
    void aTextThatWaitsDoesNotHoldTheAnswerUp()
    {
        FakeXmppServer server;
        server.streamManagement = true;
        auto client = clientFor(server);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        qint64 answeredWhileWaiting = -1;
        qint64 sentWhileWaiting = -1;
        connect(client.get(), &XmppClient::textReceived, this, [&] {
            QElapsedTimer waiting;
            waiting.start();
            while (server.acknowledged() < 0 && waiting.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answeredWhileWaiting = server.acknowledged();
            sentWhileWaiting = server.sentWhenAsked();
        });

        server.send(Genuine);
        server.askForAcknowledgement();
        QTRY_VERIFY_WITH_TIMEOUT(answeredWhileWaiting >= 0, 15000);
        QVERIFY2(answeredWhileWaiting == sentWhileWaiting - 1,
            qPrintable(QStringLiteral("answered %1 of %2")
                           .arg(answeredWhileWaiting)
                           .arg(sentWhileWaiting)));
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.acknowledged(), server.sentWhenAsked());
    }

    void stanzasTooDeepAreSkipped_data()
    {
        QTest::addColumn<int>("levels");
        QTest::newRow("10,000") << 10000;
        QTest::newRow("30,000") << 30000;
        QTest::newRow("100,000") << 100000;
    }

    // Deep nesting would crash QXmpp's parser; the stanza is skipped and nothing else is lost.
    void stanzasTooDeepAreSkipped()
    {
        QFETCH(int, levels);
        FakeXmppServer server;
        auto client = clientFor(server);
        QSignalSpy texts(client.get(), &XmppClient::textReceived);
        QSignalSpy problems(client.get(), &XmppClient::problem);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());

        server.send("<message from='bob@localhost/x' type='chat'><body>deep</body>"
            + QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels)
            + "</message>" + Genuine);
        QTRY_COMPARE(textsOf(texts), QStringList { QStringLiteral("genuine") });
        QVERIFY(client->isSignedIn());
        QCOMPARE(server.connections(), 1);
        QCOMPARE(problems.size(), 0);
    }

    void anArchiveThatFailsLeavesTheRoomJoined_data()
    {
        QTest::addColumn<QByteArray>("archiveAnswer");
        QTest::newRow("an error") << QByteArray(
            "<iq type='error' from='team@conference.localhost' "
            "id='%1'><error type='cancel'><internal-server-error "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
            "</error></iq>");
        QTest::newRow("no answer") << QByteArray(" ");
    }

    // A room the history knows, with an archive that fails or says nothing when the gap since is
    // asked for: the room stays joined, a line says what may be missing, and what the room sent
    // meanwhile (its history at the join, a live text) is shown after it, once.
    void anArchiveThatFailsLeavesTheRoomJoined()
    {
        QFETCH(QByteArray, archiveAnswer);
        const QString room = QStringLiteral("team@conference.localhost");
        FakeXmppServer server;
        server.answer = [&](const QByteArray &id, const QString &childNamespace) -> QByteArray {
            if (childNamespace == QLatin1String("http://jabber.org/protocol/disco#info"))
                return "<iq type='result' from='team@conference.localhost' id='" + id
                    + "'><query xmlns='http://jabber.org/protocol/disco#info'><identity "
                      "category='conference' type='text'/><feature var='urn:xmpp:mam:2'/>"
                      "<feature var='http://jabber.org/protocol/muc'/></query></iq>";
            if (childNamespace == QLatin1String("urn:xmpp:mam:2"))
                return archiveAnswer.contains("%1") ? archiveAnswer.replace("%1", id)
                                                    : archiveAnswer;
            return QByteArray();
        };
        auto client = clientFor(server);
        client->setRequestTimeout(300);
        QTemporaryDir folder;
        client->keepHistoryIn(folder.filePath(QStringLiteral("history.sqlite")));
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        QVERIFY(client->history()->add(room, false, QDateTime::currentDateTimeUtc().addSecs(-3600),
            QStringLiteral("bob: earlier")));
        QSignalSpy joined(client.get(), &messenger::Client::groupChatJoined);
        QSignalSpy left(client.get(), &messenger::Client::groupChatLeft);
        QSignalSpy texts(client.get(), &messenger::Client::groupChatTexts);
        client->joinGroupChat(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY(server.heardBytes().contains("to=\"team@conference.localhost/Ann\"")
            || server.heardBytes().contains("to='team@conference.localhost/Ann'"));
        server.send("<presence from='team@conference.localhost/Ann' to='ann@localhost/fake'><x "
                    "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' "
                    "role='participant'/><status code='110'/></x></presence>"
                    "<message from='team@conference.localhost/bob' type='groupchat' id='h1'>"
                    "<body>from the history</body><delay xmlns='urn:xmpp:delay' "
                    "stamp='2027-01-01T10:00:00Z'/></message>");
        QTRY_COMPARE(joined.size(), 1);
        server.send("<message from='team@conference.localhost/bob' type='groupchat' id='l1'>"
                    "<body>live</body></message>");
        const auto shown = [&] {
            QStringList lines;
            for (const QList<QVariant> &batch : std::as_const(texts)) {
                for (const messenger::GroupChat::Text &text :
                    batch.at(1).value<QVector<messenger::GroupChat::Text>>())
                    lines << (text.nick.isEmpty() ? QStringLiteral("* ") : text.nick + ": ")
                            + text.text;
            }
            return lines;
        };
        QTRY_COMPARE(shown().size(), 3);
        QVERIFY2(shown().at(0).startsWith(
                     QLatin1String("* Texts said while you were away may be missing.")),
            qPrintable(shown().at(0)));
        QCOMPARE(shown().mid(1),
            (QStringList { QStringLiteral("bob: from the history"), QStringLiteral("bob: live") }));
        QVERIFY(left.isEmpty());
        server.send("<message from='team@conference.localhost/bob' type='groupchat' id='l2'>"
                    "<body>still here</body></message>");
        QTRY_COMPARE(shown().size(), 4);
        QCOMPARE(shown().last(), QStringLiteral("bob: still here"));
        QVERIFY(left.isEmpty());
    }

    // Left and joined again at once: what the room said before it had the leave is still on its
    // way, and arrives while the new join waits. It belongs to the earlier stay, so it is not
    // shown, and the next join's history and live texts are, once.
    void whatWasOnItsWayBeforeALeaveIsNotTakenForTheNextJoin()
    {
        const QString room = QStringLiteral("team@conference.localhost");
        FakeXmppServer server;
        server.answer = [&](const QByteArray &id, const QString &childNamespace) -> QByteArray {
            if (childNamespace == QLatin1String("http://jabber.org/protocol/disco#info"))
                return "<iq type='result' from='team@conference.localhost' id='" + id
                    + "'><query xmlns='http://jabber.org/protocol/disco#info'><identity "
                      "category='conference' type='text'/>"
                      "<feature var='http://jabber.org/protocol/muc'/></query></iq>";
            return QByteArray();
        };
        auto client = clientFor(server);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        QSignalSpy joined(client.get(), &messenger::Client::groupChatJoined);
        QSignalSpy texts(client.get(), &messenger::Client::groupChatTexts);
        const QByteArray selfPresence
            = "<presence from='team@conference.localhost/Ann' to='ann@localhost/fake'><x "
              "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' "
              "role='participant'/><status code='110'/></x></presence>";
        const auto joinSent = [&](int times) {
            return server.heardBytes().count("to=\"team@conference.localhost/Ann\"")
                + server.heardBytes().count("to='team@conference.localhost/Ann'")
                >= times;
        };
        client->joinGroupChat(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY(joinSent(1));
        server.send(selfPresence);
        QTRY_COMPARE(joined.size(), 1);

        client->leaveGroupChat(room);
        QTRY_VERIFY(joinSent(2)); // the leave
        client->joinGroupChat(room, QStringLiteral("Ann"), QString());
        // Before the room had the leave.
        server.send("<message from='team@conference.localhost/bob' type='groupchat' id='o1'>"
                    "<body>said to the earlier stay</body></message>"
                    "<message from='team@conference.localhost/bob' type='groupchat' id='o2'>"
                    "<subject>an old subject</subject></message>");
        QTRY_VERIFY(joinSent(3));
        server.send("<presence from='team@conference.localhost/Ann' to='ann@localhost/fake' "
                    "type='unavailable'><x xmlns='http://jabber.org/protocol/muc#user'><item "
                    "affiliation='none' role='none'/><status code='110'/></x></presence>"
            + selfPresence
            + "<message from='team@conference.localhost/bob' type='groupchat' id='o1'>"
              "<body>said to the earlier stay</body><delay xmlns='urn:xmpp:delay' "
              "stamp='2027-01-01T10:00:00Z'/></message>"
              "<message from='team@conference.localhost/bob' type='groupchat' id='n1'>"
              "<body>said to this one</body></message>");
        const auto shown = [&] {
            QStringList lines;
            for (const QList<QVariant> &batch : std::as_const(texts)) {
                for (const messenger::GroupChat::Text &text :
                    batch.at(1).value<QVector<messenger::GroupChat::Text>>())
                    lines << text.nick + ": " + text.text + (text.fromHistory ? " (history)" : "");
            }
            return lines;
        };
        QTRY_COMPARE(joined.size(), 2);
        QTRY_COMPARE(shown().size(), 2);
        QCOMPARE(shown(),
            (QStringList { QStringLiteral("bob: said to the earlier stay (history)"),
                QStringLiteral("bob: said to this one") }));
    }
};

QTEST_MAIN(BrokenServerTest)
#include "tst_brokenserver.moc"
