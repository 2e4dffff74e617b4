// Stream management (XEP-0198) against a scripted server that enables, asks, confirms, resumes
// and fails as a test tells it: what the client believes, what it answers, what it sends again.

#include "FakeXmppServer.h"

#include "messenger/MessageEnvelope.h"
#include "messenger/StateCode.h"
#include "xmpp/XmppClient.h"
#include "xmpp/hooks/StreamManagement.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>
#include <memory>

Q_DECLARE_METATYPE(FakeXmppServer::ResumeAnswer)

using xmpp::StreamManagement;
using xmpp::XmppClient;

namespace {

const QByteArray FromBob = QByteArrayLiteral(
    "<message from='bob@localhost/x' to='ann@localhost/fake' type='chat' id='t%1'>"
    "<body>text %1</body></message>");

QByteArray textFromBob(int n)
{
    return QByteArray(FromBob).replace("%1", QByteArray::number(n));
}

std::unique_ptr<XmppClient> clientFor(const FakeXmppServer &server)
{
    signin::Account account;
    account.jid = QStringLiteral("ann@localhost");
    account.host = QStringLiteral("127.0.0.1");
    account.port = server.port();
    account.tls = signin::Account::Tls::Disabled;
    auto result = std::make_unique<XmppClient>(account, QStringLiteral("secret"));
    result->setReconnectDelays(100, 400);
    result->setSignInStepTimeout(2000);
    return result;
}

// The client signed in on `server` with stream management enabled.
std::unique_ptr<XmppClient> signedIn(FakeXmppServer &server)
{
    server.streamManagement = true;
    auto client = clientFor(server);
    client->autoSignin();
    if (!QTest::qWaitFor([&] { return client->isSignedIn(); }, 10000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return server.heardCount(QStringLiteral("enable")) == 1; }, 5000))
        return nullptr;
    return client;
}

// The client's answers to the server's requests, in order.
QList<qint64> answersIn(const QStringList &heard)
{
    QList<qint64> answers;
    for (const QString &entry : heard) {
        if (entry.startsWith(QLatin1String("a ")))
            answers << entry.mid(2).toLongLong();
    }
    return answers;
}

} // namespace

class StreamManagementTest : public QObject
{
    Q_OBJECT

private slots:
    void countsWrapAt2To32_data()
    {
        QTest::addColumn<quint32>("a");
        QTest::addColumn<quint32>("b");
        QTest::addColumn<bool>("atOrBefore");
        constexpr quint32 top = std::numeric_limits<quint32>::max();
        QTest::newRow("equal") << 5u << 5u << true;
        QTest::newRow("before") << 4u << 5u << true;
        QTest::newRow("after") << 6u << 5u << false;
        QTest::newRow("just before the wrap, b past it") << top << 2u << true;
        QTest::newRow("past the wrap, b before it") << 2u << top << false;
        QTest::newRow("zero after the top") << top << 0u << true;
        QTest::newRow("2^31 - 1 behind") << 0u << 0x7fffffffu << true;
        QTest::newRow("2^31 + 1 behind: ahead") << 0u << 0x80000001u << false;
    }

    // A session long enough to count past 2^32 goes on counting from 0; what lies behind the
    // server's count is confirmed, what lies ahead is not.
    void countsWrapAt2To32()
    {
        QFETCH(quint32, a);
        QFETCH(quint32, b);
        QFETCH(bool, atOrBefore);
        QCOMPARE(StreamManagement::isAtOrBefore(a, b), atOrBefore);
        QCOMPARE(StreamManagement::later(a, b), atOrBefore ? b : a);
        QCOMPARE(StreamManagement::later(b, a), atOrBefore ? b : a);
    }

    void unsolicitedAnswersAreNotBelieved_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::newRow("resumed") << QByteArray("<resumed xmlns='urn:xmpp:sm:3' previd='x' h='0'/>");
        QTest::newRow("failed") << QByteArray("<failed xmlns='urn:xmpp:sm:3'/>");
        QTest::newRow("enabled") << QByteArray(
            "<enabled xmlns='urn:xmpp:sm:3' id='other' resume='true'/>");
    }

    // On a live stream nobody asked for these: obeyed, a <resumed/> started the session again
    // (its requests and presence again), an <enabled/> started the count afresh, a <failed/>
    // stopped it. The session goes on as it was.
    void unsolicitedAnswersAreNotBelieved()
    {
        QFETCH(QByteArray, element);
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        // Once the sign-in's requests are out.
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        const QString roster = QStringLiteral("iq jabber:iq:roster");
        QCOMPARE(server.heardCount(roster), 1);
        const int presences = server.heardCount(QStringLiteral("presence"));
        QSignalSpy texts(client.get(), &XmppClient::textReceived);

        for (int i = 0; i < 100; ++i)
            server.sendNonza(element);
        server.send(textFromBob(1));
        QTRY_COMPARE(texts.size(), 1);
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        // Every stanza the server sent counted, none of the elements, from the first stanza on.
        QCOMPARE(server.acknowledged(), server.sentWhenAsked());
        QCOMPARE(server.heardCount(QStringLiteral("presence")), presences);
        QVERIFY2(server.heardCount(roster) == 1, qPrintable(server.heard().join(QLatin1Char(','))));
        QCOMPARE(server.connections(), 1);
        QVERIFY(client->isSignedIn());

        // And what the client sends is still counted and asked about.
        const qint64 before = server.receivedFromClient();
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("after"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message after")), 1);
        QTRY_VERIFY(server.heardCount(QStringLiteral("r")) >= 1);
        QVERIFY(server.receivedFromClient() > before);
    }

    // On a stream the server manages not, nothing of stream management goes: no answer to a
    // request, no request after a text, whatever the server sends.
    void nothingOfStreamManagementOnAStreamWithout()
    {
        FakeXmppServer server;
        auto client = clientFor(server);
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        QSignalSpy texts(client.get(), &XmppClient::textReceived);
        server.sendNonza("<enabled xmlns='urn:xmpp:sm:3' id='x' resume='true'/>");
        server.sendNonza("<r xmlns='urn:xmpp:sm:3'/>");
        server.send(textFromBob(1));
        server.sendNonza("<r xmlns='urn:xmpp:sm:3'/>");
        QTRY_COMPARE(texts.size(), 1);
        // An answer to the requests would go before this text, a request of ours with it.
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("mine"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message mine")), 1);
        for (const QString &entry : server.heard())
            QVERIFY2(entry != QLatin1String("r") && entry != QLatin1String("enable")
                    && !entry.startsWith(QLatin1String("a ")),
                qPrintable(server.heard().join(QLatin1Char(','))));
    }

    // A server that offers stream management and then refuses to enable it: what the last
    // session had not confirmed goes once on the new one, and no request of stream management
    // with it or after it.
    void nothingOfStreamManagementWhenEnablingIsRefused()
    {
        FakeXmppServer server;
        server.answerRequests = false;
        auto client = signedIn(server);
        QVERIFY(client);
        client->sendText(QStringLiteral("bob@localhost"), messenger::messageHeader(),
            QStringLiteral("unconfirmed"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message unconfirmed")), 1);
        server.refuseEnabling = true;
        server.dropConnection();
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(client->isSignedIn());
        QTRY_COMPARE(server.heardCount(QStringLiteral("message unconfirmed")), 2);
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("after"));
        server.send(textFromBob(1));
        server.sendNonza("<r xmlns='urn:xmpp:sm:3'/>");
        QTRY_COMPARE(server.heardCount(QStringLiteral("message after")), 1);
        // A request of ours would have gone right behind the text.
        server.askForAcknowledgement();
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("last"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message last")), 1);
        const QStringList after = server.stanzasOnThisConnection();
        QVERIFY2(!after.contains(QStringLiteral("r")) && !after.contains(QStringLiteral("a")),
            qPrintable(after.join(QLatin1String(", "))));
        QCOMPARE(after.count(QStringLiteral("message chat unconfirmed")), 1);
    }

    // A server that confirms more than we sent keeps a count of its own: XEP-0198 makes that a
    // stream error. The stream ends with it, the user is told, and the client connects again.
    void aConfirmationBeyondWhatWasSentEndsTheStream()
    {
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        QSignalSpy problems(client.get(), &XmppClient::problem);
        server.confirm(server.receivedFromClient() + 1000);
        QTRY_VERIFY(server.heardBytes().contains("handled-count-too-high"));
        QVERIFY(server.heardBytes().contains("undefined-condition"));
        QTRY_VERIFY(!problems.isEmpty());
        QVERIFY2(problems.first().at(0).toString().contains(QStringLiteral("confirmed")),
            qPrintable(problems.first().at(0).toString()));
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(client->isSignedIn());
    }

    // Confirming exactly what was sent is no error, nor is a confirmation older than one before.
    void confirmationsWithinWhatWasSentAreTaken()
    {
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        QSignalSpy problems(client.get(), &XmppClient::problem);
        server.confirm(server.receivedFromClient());
        server.confirm(0);
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("one"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message one")), 1);
        server.send(textFromBob(1));
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.connections(), 1);
        QVERIFY(problems.isEmpty());
    }

    // The count we give the server never goes back, while texts come and the server asks.
    void ourCountNeverGoesBack()
    {
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        QSignalSpy texts(client.get(), &XmppClient::textReceived);
        for (int i = 1; i <= 30; ++i) {
            server.send(textFromBob(i));
            server.askForAcknowledgement();
        }
        QTRY_COMPARE(texts.size(), 30);
        server.askForAcknowledgement();
        // Answers to the earlier requests may still be on their way: the last one counts all.
        QTRY_COMPARE(server.acknowledged(), server.sentWhenAsked());
        const QList<qint64> answers = answersIn(server.heard());
        QVERIFY(!answers.isEmpty());
        for (int i = 1; i < answers.size(); ++i)
            QVERIFY2(answers.at(i) >= answers.at(i - 1),
                qPrintable(QStringLiteral("answer %1 after %2")
                               .arg(answers.at(i))
                               .arg(answers.at(i - 1))));
    }

    // A server that cannot resume (it restarted): the fresh session has stream management
    // again, and the texts the old one had not confirmed go on it, once.
    void aFreshSessionAfterAFailedResumptionIsManaged()
    {
        FakeXmppServer server;
        server.resumable = true;
        server.answerRequests = false;
        auto client = signedIn(server);
        QVERIFY(client);
        client->sendText(QStringLiteral("bob@localhost"), messenger::messageHeader(),
            QStringLiteral("unconfirmed"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message unconfirmed")), 1);
        server.resumeAnswer = FakeXmppServer::ResumeAnswer::Failed;
        server.dropConnection();
        QTRY_COMPARE(server.connections(), 2);
        QTRY_COMPARE(server.heardCount(QStringLiteral("enable")), 2);
        QTRY_VERIFY(client->isSignedIn());
        QTRY_COMPARE(server.heardCount(QStringLiteral("message unconfirmed")), 2);
        // And it is managed: a request is answered, and what is sent is asked about. The answers
        // to the client's own requests of signing in may still be on their way when the server
        // asks: the answer counts what came before it, no less and no more than was sent.
        server.send(textFromBob(1));
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QVERIFY2(server.acknowledged() >= server.sentWhenAsked()
                && server.acknowledged() <= server.sentSoFar(),
            qPrintable(QStringLiteral("%1 confirmed; %2 sent when asked, %3 by now")
                           .arg(server.acknowledged())
                           .arg(server.sentWhenAsked())
                           .arg(server.sentSoFar())));
    }

    // Texts the server had not confirmed go again after a resumption, in order; those it had,
    // not.
    void resumptionSendsAgainWhatWasNotConfirmed()
    {
        FakeXmppServer server;
        server.resumable = true;
        server.answerRequests = false;
        auto client = signedIn(server);
        QVERIFY(client);
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("one"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message one")), 1);
        const auto hadOne = server.receivedFromClient();
        server.confirm(hadOne);
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("two"));
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("three"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message three")), 1);
        // The server lost all that came after the first text (the client may have sent more
        // than the two texts meanwhile: what it asks of the server as it signs in).
        server.resumeWith = hadOne;
        QSignalSpy resumed(&server, &FakeXmppServer::resumed);
        server.dropConnection();
        QTRY_COMPARE(resumed.size(), 1);
        QTRY_COMPARE(server.heardCount(QStringLiteral("message three")), 2);
        QCOMPARE(server.heardCount(QStringLiteral("message one")), 1);
        QCOMPARE(server.heardCount(QStringLiteral("message two")), 2);
        const QStringList heard = server.heard();
        QVERIFY(heard.lastIndexOf(QStringLiteral("message two"))
            < heard.lastIndexOf(QStringLiteral("message three")));
    }

    void whatGoesAgainAfterACut_data()
    {
        QTest::addColumn<FakeXmppServer::ResumeAnswer>("answer");
        QTest::addColumn<bool>("failedSays");
        QTest::addColumn<int>("had");
        using A = FakeXmppServer::ResumeAnswer;
        for (int had : { 0, 2, 4, 5 }) {
            QTest::addRow("resumed, the server had %d", had) << A::Resumed << false << had;
            QTest::addRow("failed with h, the server had %d", had) << A::Failed << true << had;
        }
        QTest::newRow("failed without h") << A::Failed << false << 0;
    }

    // Every kind of stanza goes in the window the server has not confirmed: our presence, an
    // answer to a request of the server's, a subscription request, a roster change, a text.
    // After <resumed h/>, whatever the server had not goes again, first and in order. After
    // <failed/> the session is fresh: what it says it had does not go again, nor do the old
    // presence, the old answer and the old questions; the rest goes once, in order.
    void whatGoesAgainAfterACut()
    {
        QFETCH(FakeXmppServer::ResumeAnswer, answer);
        QFETCH(bool, failedSays);
        QFETCH(int, had);
        FakeXmppServer server;
        server.resumable = true;
        auto client = signedIn(server);
        QVERIFY(client);
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("first"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message first")), 1);
        server.answerRequests = false;
        server.confirm(server.receivedFromClient());

        // The window (each step may send more than one stanza), and what the server had
        // received after each step.
        const QStringList steps = {
            QStringLiteral("presence -"),
            QStringLiteral("iq error"),
            QStringLiteral("presence subscribe"),
            QStringLiteral("iq set jabber:iq:roster"),
            QStringLiteral("message chat hello"),
        };
        QList<qint64> received { server.receivedFromClient() };
        const auto heard = [&](const QString &stanza) {
            return QTest::qWaitFor(
                [&] {
                    for (const QString &entry : server.stanzasOnThisConnection()) {
                        if (entry.startsWith(stanza))
                            return true;
                    }
                    return false;
                },
                5000);
        };
        client->setLocalState(messenger::StateCode::Away);
        QVERIFY(heard(steps.at(0)));
        received << server.receivedFromClient();
        server.send("<iq type='get' id='q1' from='localhost'><query xmlns='urn:x:none'/></iq>");
        QVERIFY(heard(steps.at(1)));
        received << server.receivedFromClient();
        client->addContact(QStringLiteral("carol@localhost"));
        QVERIFY(heard(steps.at(2)));
        received << server.receivedFromClient();
        client->removeContact(QStringLiteral("bob@localhost"));
        QVERIFY(heard(steps.at(3)));
        received << server.receivedFromClient();
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("hello"));
        QVERIFY(heard(steps.at(4)));
        received << server.receivedFromClient();
        const QStringList before = server.stanzasOnThisConnection();
        // What the server has not confirmed, and of that what it did not have.
        const auto counted = [&] {
            QStringList stanzas;
            for (const QString &entry : before) {
                if (entry.contains(QLatin1Char(' ')))
                    stanzas << entry;
            }
            // Those counted, from the first on.
            return stanzas.mid(stanzas.size() - int(server.receivedFromClient()));
        }();
        QStringList expected = counted.mid(int(received.at(had)));
        QVERIFY(!expected.isEmpty() || had == 5);

        server.resumeAnswer = answer;
        if (answer == FakeXmppServer::ResumeAnswer::Resumed)
            server.resumeWith = received.at(had);
        else
            server.failedWith = failedSays ? received.at(had) : -1;
        server.dropConnection();
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(client->isSignedIn());
        const QString marker = answer == FakeXmppServer::ResumeAnswer::Resumed
            ? QStringLiteral("resume")
            : QStringLiteral("enable");
        QTRY_VERIFY(server.stanzasOnThisConnection().contains(marker));
        // Nothing more on its way.
        server.answerRequests = true;
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("last"));
        QTRY_VERIFY(server.stanzasOnThisConnection().contains(QStringLiteral("message chat last")));

        const QStringList after = server.stanzasOnThisConnection();
        const QString all = QStringLiteral("before: ") + before.join(QLatin1String(", "))
            + QStringLiteral("\nafter: ") + after.join(QLatin1String(", "));
        if (answer == FakeXmppServer::ResumeAnswer::Failed) {
            // Not on a fresh session: our old presence, the old answer, the old questions.
            expected.erase(
                std::remove_if(expected.begin(), expected.end(),
                    [](const QString &entry) {
                        return (entry.startsWith(QLatin1String("presence "))
                                   && !entry.startsWith(QLatin1String("presence subscribe")))
                            || entry.startsWith(QLatin1String("iq error"))
                            || entry.startsWith(QLatin1String("iq result"))
                            || entry.startsWith(QLatin1String("iq get"));
                    }),
                expected.end());
        }
        // First on the stream, right behind the request, before anything else, and in order.
        QStringList stanzasAfter = after.mid(int(after.indexOf(marker)) + 1);
        stanzasAfter.removeAll(QStringLiteral("r"));
        stanzasAfter.removeAll(QStringLiteral("a"));
        QVERIFY2(stanzasAfter.mid(0, expected.size()) == expected, qPrintable(all));
        QCOMPARE(after.count(QStringLiteral("message chat hello")), had < 5 ? 1 : 0);
        QCOMPARE(after.count(QStringLiteral("message chat first")), 0);
    }

    // A text is handled once the windows are done with it and it is kept: while its box is
    // up, the count we give stops before it. What comes behind it is handled meanwhile (a
    // roster push, a text shown from inside the box's wait). The link breaks and the stream is
    // resumed from the text on: the server sends all three again, and none is handled twice:
    // the push is answered once, each text shown once. Then the count covers all of it.
    void nothingHandledIsHandledAgainAfterAResumption()
    {
        FakeXmppServer server;
        server.resumable = true;
        auto client = signedIn(server);
        QVERIFY(client);
        client->sendText(
            QStringLiteral("bob@localhost"), messenger::messageHeader(), QStringLiteral("first"));
        QTRY_COMPARE(server.heardCount(QStringLiteral("message first")), 1);
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.acknowledged(), server.sentWhenAsked());
        qint64 before = -1; // what the server had sent before text 1

        const QByteArray push = "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
                                "<item jid='carol@localhost' subscription='both'/></query></iq>";
        QStringList shown;
        qint64 resumedFrom = -1;
        qint64 answeredBefore = -1; // the most we told the server before the resumption
        int pushAnswers = -1;
        qint64 sentAgainAt = -1;
        bool boxDone = false;
        connect(client.get(), &XmppClient::textReceived, this,
            [&](const QString &, const QString &, const QString &text) {
                shown << text;
                if (text != QLatin1String("text 1"))
                    return;
                // The box of text 1 is up; the event loop runs inside its wait.
                const auto answers = [&] {
                    return int(server.stanzasOnThisConnection().count(QStringLiteral("iq result")));
                };
                if (!QTest::qWaitFor([&] { return answers() == 1 && shown.size() == 2; }, 5000))
                    return;
                server.askForAcknowledgement();
                if (!QTest::qWaitFor([&] { return server.acknowledged() >= 0; }, 5000))
                    return;
                // Not text 1, nor what came behind it.
                if (server.acknowledged() != before)
                    return;
                QSignalSpy resumed(&server, &FakeXmppServer::resumed);
                server.dropConnection();
                if (!QTest::qWaitFor([&] { return resumed.size() == 1; }, 10000))
                    return;
                for (const QString &entry : server.heard()) {
                    if (entry.startsWith(QLatin1String("resume ")))
                        resumedFrom = entry.mid(7).toLongLong();
                    else if (entry.startsWith(QLatin1String("a ")) && resumedFrom < 0)
                        answeredBefore = std::max(answeredBefore, entry.mid(2).toLongLong());
                }
                // As a server does: what the client had not confirmed, again, in order.
                server.send(textFromBob(1));
                server.send(push);
                server.send(textFromBob(2));
                sentAgainAt = server.sentSoFar();
                server.send(textFromBob(3));
                if (!QTest::qWaitFor(
                        [&] { return shown.contains(QStringLiteral("text 3")); }, 10000))
                    return;
                pushAnswers = answers();
                boxDone = true;
            });
        before = server.sentSoFar();
        server.send(textFromBob(1));
        server.send(push);
        server.send(textFromBob(2));
        QTRY_VERIFY_WITH_TIMEOUT(boxDone, 30000);
        QCOMPARE(resumedFrom, before);
        // The count never goes back, not even across the cut.
        QVERIFY(answeredBefore >= 0 && answeredBefore <= before);
        QCOMPARE(pushAnswers, 0);
        QCOMPARE(shown,
            (QStringList {
                QStringLiteral("text 1"), QStringLiteral("text 2"), QStringLiteral("text 3") }));
        // The box is closed, text 1 kept: everything is handled, the copies counted.
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.acknowledged(), before + 3 + (server.sentWhenAsked() - sentAgainAt));
        QCOMPARE(shown.size(), 3);
    }

    // A contact's text larger than the client takes, through a server that lets it pass: it
    // is skipped and counted (the server would send it again after every stream that ended on
    // it), the stream goes on, and the user hears of it once for that contact, with its size.
    void aTextTooLargeIsSkippedAndCounted()
    {
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        QSignalSpy problems(client.get(), &XmppClient::problem);
        QSignalSpy texts(client.get(), &XmppClient::textReceived);
        const QByteArray huge = "<message from='bob@localhost/x' to='ann@localhost/fake' "
                                "type='chat' id='huge'><body>"
            + QByteArray(10 * 1024 * 1024, 'x') + "</body></message>";
        server.send(huge);
        server.send(textFromBob(1));
        server.send(huge);
        server.send(textFromBob(2));
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 2, 30000);
        QCOMPARE(texts.at(0).at(2).toString(), QStringLiteral("text 1"));
        QCOMPARE(texts.at(1).at(2).toString(), QStringLiteral("text 2"));
        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.acknowledged(), server.sentWhenAsked());
        QCOMPARE(server.connections(), 1);
        QVERIFY(client->isSignedIn());
        QCOMPARE(problems.size(), 1);
        const QString told = problems.first().at(0).toString();
        QVERIFY2(told.contains(QStringLiteral("bob@localhost"))
                && told.contains(QStringLiteral("too large"))
                && told.contains(QStringLiteral("10.0 MB")),
            qPrintable(told));
    }
};

QTEST_MAIN(StreamManagementTest)
#include "tst_streammanagement.moc"
