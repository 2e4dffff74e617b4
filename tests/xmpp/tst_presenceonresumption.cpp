// Our presence across a cut, against a scripted server: a resumed stream sends no presence at
// all (the server still has ours), whatever the state, Appear Offline included; a fresh session
// after a refused resumption signs in as any other, the contacts asked for before the first
// presence, and while appearing offline no available presence before the server hides it.

#include "FakeXmppServer.h"

#include "messenger/StateCode.h"
#include "xmpp/XmppClient.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(FakeXmppServer::ResumeAnswer)

using xmpp::XmppClient;
namespace StateCode = messenger::StateCode;

namespace {

std::unique_ptr<XmppClient> signedIn(FakeXmppServer &server)
{
    server.streamManagement = true;
    server.resumable = true;
    signin::Account account;
    account.jid = QStringLiteral("ann@localhost");
    account.host = QStringLiteral("127.0.0.1");
    account.port = server.port();
    account.tls = signin::Account::Tls::Disabled;
    auto client = std::make_unique<XmppClient>(account, QStringLiteral("secret"));
    client->setReconnectDelays(100, 400);
    client->setSignInStepTimeout(2000);
    client->autoSignin();
    if (!QTest::qWaitFor([&] { return client->isSignedIn(); }, 10000))
        return nullptr;
    return client;
}

int indexOf(const QStringList &stanzas, const QString &start, int from = 0)
{
    for (int i = from; i < stanzas.size(); ++i) {
        if (stanzas.at(i).startsWith(start))
            return i;
    }
    return -1;
}

} // namespace

class PresenceOnResumptionTest : public QObject
{
    Q_OBJECT

private slots:
    void aResumedStreamSendsNoPresence_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("away") << int(StateCode::Away);
        QTest::newRow("busy") << int(StateCode::Busy);
        // The scripted server keeps privacy lists: hidden by one.
        QTest::newRow("appearing offline") << int(StateCode::AppearOffline);
    }

    void aResumedStreamSendsNoPresence()
    {
        QFETCH(int, state);
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        // Confirmed once the server has answered the ping behind the change: by then it has read
        // everything the client sent. It resumes with all it had, so none of it goes again.
        client->setLocalState(state);
        QTRY_COMPARE(client->localState(), state);
        QSignalSpy resumed(&server, &FakeXmppServer::resumed);
        QSignalSpy signedInAgain(client.get(), &XmppClient::signedIn);
        server.dropConnection();
        QTRY_COMPARE(resumed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(signedInAgain.size(), 1, 10000);
        QCOMPARE(client->localState(), state);
        // What the sign-in asks after a resumption has been asked and answered.
        const QString ping = QStringLiteral("iq get urn:xmpp:ping");
        QTRY_VERIFY(indexOf(server.stanzasOnThisConnection(), ping) >= 0);
        const QStringList stanzas = server.stanzasOnThisConnection();
        QVERIFY2(indexOf(stanzas, QStringLiteral("presence")) < 0,
            qPrintable(stanzas.join(QLatin1String(", "))));
    }

    void aRefusedResumptionSignsInAfresh_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("away") << int(StateCode::Away);
        QTest::newRow("appearing offline") << int(StateCode::AppearOffline);
    }

    void aRefusedResumptionSignsInAfresh()
    {
        QFETCH(int, state);
        FakeXmppServer server;
        auto client = signedIn(server);
        QVERIFY(client);
        client->setLocalState(state);
        QTRY_COMPARE(client->localState(), state);
        server.resumeAnswer = FakeXmppServer::ResumeAnswer::Failed;
        QSignalSpy signedInAgain(client.get(), &XmppClient::signedIn);
        server.dropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(signedInAgain.size(), 1, 10000);
        QCOMPARE(client->localState(), state);
        const QStringList stanzas = server.stanzasOnThisConnection();
        const QString all = stanzas.join(QLatin1String(", "));
        QVERIFY2(indexOf(stanzas, QStringLiteral("resume")) >= 0, qPrintable(all));
        // The contacts are asked for before any presence that contacts may see.
        const int roster = indexOf(stanzas, QStringLiteral("iq get jabber:iq:roster"));
        const int available = indexOf(stanzas, QStringLiteral("presence -"));
        QVERIFY2(roster >= 0 && available > roster, qPrintable(all));
        if (state == StateCode::AppearOffline) {
            // Not before the list that hides it is the active one.
            const int hidden = indexOf(stanzas, QStringLiteral("iq set jabber:iq:privacy"));
            const int active
                = indexOf(stanzas, QStringLiteral("iq set jabber:iq:privacy"), hidden + 1);
            QVERIFY2(hidden >= 0 && active > hidden && available > active, qPrintable(all));
        }
    }
};

QTEST_MAIN(PresenceOnResumptionTest)
#include "tst_presenceonresumption.moc"
