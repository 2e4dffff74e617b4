// The count of stanzas the client confirms is the server's count: every stanza the server sent
// after enabling stream management, the answers to the requests QXmpp itself makes (the roster)
// included. A count short by one leaves the last stanza unconfirmed when the client signs out,
// and a server that keeps what it sees unconfirmed (ejabberd, Prosody) hands it to the next
// session again: a text already shown comes a second time.

#include "FakeXmppServer.h"

#include "xmpp/XmppClient.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using xmpp::XmppClient;

namespace {

QByteArray textFromBob(int n)
{
    return "<message from='bob@localhost/x' to='ann@localhost/fake' type='chat' id='t"
        + QByteArray::number(n) + "'><body>text " + QByteArray::number(n) + "</body></message>";
}

// The last of the client's answers (<a h='...'/>) the server heard, -1 when none.
qint64 lastAnswer(const FakeXmppServer &server)
{
    const QStringList heard = server.heard();
    for (auto entry = heard.crbegin(); entry != heard.crend(); ++entry) {
        if (entry->startsWith(QLatin1String("a ")))
            return entry->mid(2).toLongLong();
    }
    return -1;
}

} // namespace

class StreamCountTest : public QObject
{
    Q_OBJECT

private slots:
    void everyStanzaTheServerCountsIsConfirmed_data()
    {
        QTest::addColumn<bool>("contactsAfterEnabling");
        // Prosody answers the roster request before it reads the <enable/> behind it.
        QTest::newRow("the roster before enabling") << false;
        // ejabberd answers it afterwards, and counts the answer.
        QTest::newRow("the roster after enabling") << true;
    }

    void everyStanzaTheServerCountsIsConfirmed()
    {
        QFETCH(bool, contactsAfterEnabling);
        FakeXmppServer server;
        server.streamManagement = true;
        server.contactsAfterEnabling = contactsAfterEnabling;
        signin::Account account;
        account.jid = QStringLiteral("ann@localhost");
        account.host = QStringLiteral("127.0.0.1");
        account.port = server.port();
        account.tls = signin::Account::Tls::Disabled;
        auto client = std::make_unique<XmppClient>(account, QStringLiteral("secret"));
        client->autoSignin();
        QTRY_VERIFY(client->isSignedIn());
        QTRY_COMPARE(server.heardCount(QStringLiteral("enable")), 1);
        if (contactsAfterEnabling)
            QVERIFY(server.sentSoFar() >= 1); // the roster's answer, counted by the server
        QSignalSpy texts(client.get(), &XmppClient::textReceived);
        for (int i = 1; i <= 5; ++i)
            server.send(textFromBob(i));
        QTRY_COMPARE(texts.size(), 5);

        server.askForAcknowledgement();
        QTRY_VERIFY(server.acknowledged() >= 0);
        QCOMPARE(server.acknowledged(), server.sentWhenAsked());

        // The last words on signing out confirm everything, the last text included.
        server.send(textFromBob(6));
        QTRY_COMPARE(texts.size(), 6);
        const qint64 sent = server.sentSoFar();
        client->signOut();
        QTRY_VERIFY(!client->isSignedIn());
        QTRY_COMPARE(lastAnswer(server), sent);
    }
};

QTEST_MAIN(StreamCountTest)
#include "tst_streamcount.moc"
