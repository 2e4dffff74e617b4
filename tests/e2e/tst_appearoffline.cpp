// Appear Offline against each server: what a contact who signs in meanwhile sees of the user,
// and whether texts still reach the user.

#include "E2eTest.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "messenger/MessageEnvelope.h"
#include "messenger/StateCode.h"

#include <QSignalSpy>
#include <QTest>

using namespace messenger;
using xmpp::XmppClient;

class AppearOfflineTest : public E2eTest
{
    Q_OBJECT

public:
    AppearOfflineTest()
        : E2eTest(2)
    { }

private:
    TestServer::Account ann() const { return account(0); }
    TestServer::Account bob() const { return account(1); }

    static int availableFrom(const RawXmppClient &client, const QString &bareJid)
    {
        int count = 0;
        for (const QXmppPresence &presence : client.presences) {
            if (presence.type() == QXmppPresence::Available
                && QXmppUtils::jidToBareJid(presence.from()) == bareJid)
                ++count;
        }
        return count;
    }

    static void send(XmppClient &from, const QString &to, const QString &text)
    {
        long cookie = 0;
        from.openImSession(to)->sendText(messageHeader(), text, 0, cookie);
    }

    static int textsFrom(const QSignalSpy &texts, const QString &bareJid, const QString &text)
    {
        int count = 0;
        for (const QList<QVariant> &arrived : texts) {
            if (arrived.at(0).toString() == bareJid && arrived.at(2).toString() == text)
                ++count;
        }
        return count;
    }

private slots:
    void contactSigningInLaterNeverSeesTheUserOnline_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<bool>("reachable"); // texts and contacts' presences still come
        QTest::addColumn<QString>("note");
        // ejabberd keeps privacy lists (mod_privacy): our presence is held back by the server.
        QTest::newRow("ejabberd") << QStringLiteral("ejabberd") << true
                                  << QStringLiteral("their texts still reach you");
        // Prosody's stock modules have neither privacy lists nor invisibility.
        QTest::newRow("prosody") << QStringLiteral("prosody") << false
                                 << QStringLiteral("Your server offers no way to appear offline");
    }

    void contactSigningInLaterNeverSeesTheUserOnline()
    {
        QFETCH(QString, serverName);
        QFETCH(bool, reachable);
        QFETCH(QString, note);
        if (server().serverName() != serverName)
            QSKIP("another server's row");

        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        QSignalSpy annResults(annClient.get(), &XmppClient::localStateChangeResult);
        QSignalSpy annTexts(annClient.get(), &XmppClient::textReceived);
        annClient->setLocalState(StateCode::AppearOffline);
        QTRY_COMPARE(annResults.size(), 1);
        QCOMPARE(annClient->localState(), StateCode::AppearOffline);
        QVERIFY2(annClient->appearOfflineNote().contains(note),
            qPrintable(annClient->appearOfflineNote()));

        RawXmppClient bobPlain(this->bob(), QStringLiteral("later"));
        QTRY_VERIFY(bobPlain.isConnected());
        // Ann's text reaches Bob after whatever the server told him of her at his sign-in.
        send(*annClient, bob().jid, QStringLiteral("fence"));
        QTRY_COMPARE(bobPlain.bodiesEqualTo(QStringLiteral("fence")), 1);
        QCOMPARE(availableFrom(bobPlain, ann().jid), 0);

        bobPlain.sendText(ann().jid, QStringLiteral("are you there?"));
        if (reachable) {
            QTRY_COMPARE(textsFrom(annTexts, bob().jid, QStringLiteral("are you there?")), 1);
            QTRY_COMPARE(annClient->userState(bob().jid), StateCode::Online);
        } else {
            // Kept by the server until Ann is available: nothing is lost.
            send(*annClient, bob().jid, QStringLiteral("fence 2"));
            QTRY_COMPARE(bobPlain.bodiesEqualTo(QStringLiteral("fence 2")), 1);
            QCOMPARE(textsFrom(annTexts, bob().jid, QStringLiteral("are you there?")), 0);
            QCOMPARE(annClient->userState(bob().jid), StateCode::Offline);
        }
        QCOMPARE(availableFrom(bobPlain, ann().jid), 0);

        // Back online: seen at once, and what waited arrives.
        annClient->setLocalState(StateCode::Online);
        QTRY_COMPARE(annResults.size(), 2);
        QTRY_VERIFY(availableFrom(bobPlain, ann().jid) >= 1);
        QTRY_COMPARE(textsFrom(annTexts, bob().jid, QStringLiteral("are you there?")), 1);
        QTRY_COMPARE(annClient->userState(bob().jid), StateCode::Online);
    }
};

QTEST_MAIN(AppearOfflineTest)
#include "tst_appearoffline.moc"
