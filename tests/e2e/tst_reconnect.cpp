// Tests that change the server for good: each gets a server of its own.

#include "FailureOf.h"
#include "RawXmppClient.h"
#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/StateCode.h"
#include "xmpp/SubscriptionPrompts.h"

#include <QSignalSpy>
#include <QTest>

using namespace messenger;
using xmpp::XmppClient;

class ReconnectTest : public QObject
{
    Q_OBJECT

private slots:
    void serverStoppedAndBack()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        auto ann = XmppTestClient::signedIn(server.accounts().at(0));
        auto bob = XmppTestClient::signedIn(server.accounts().at(1));
        QVERIFY(ann && bob);
        QSignalSpy results(ann.get(), &XmppClient::localStateChangeResult);
        ann->setLocalState(StateCode::OnThePhone);
        QTRY_COMPARE(bob->userState(server.accounts().at(0).jid), StateCode::OnThePhone);
        // The change's own result first: it may come after Bob has seen it.
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(1).toInt(), StateCode::OnThePhone);
        results.clear();

        server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
        QCOMPARE(results.at(0).at(1).toInt(), StateCode::NotSignedIn);
        QCOMPARE(ann->localState(), StateCode::NotSignedIn);

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(ann->isSignedIn(), 30000);
        QCOMPARE(results.last().at(1).toInt(), StateCode::OnThePhone);
        QCOMPARE(ann->localState(), StateCode::OnThePhone);
        QTRY_VERIFY_WITH_TIMEOUT(bob->isSignedIn(), 30000);
        QTRY_COMPARE(bob->userState(server.accounts().at(0).jid), StateCode::OnThePhone);
    }

    void rosterPushesComeOnlyFromTheServer_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("taken");
        QTest::newRow("our server") << QStringLiteral("server") << true;
        QTest::newRow("another device of our own") << QStringLiteral("own") << false;
        QTest::newRow("a contact") << QStringLiteral("contact") << false;
    }

    // Only the server may change our roster: a push from anyone else, even another device of
    // the same account, is answered with an error and adds nobody.
    void rosterPushesComeOnlyFromTheServer()
    {
        QFETCH(QString, sender);
        QFETCH(bool, taken);
        TestServer server(3);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const TestServer::Account annAccount = server.accounts().at(0);
        auto ann = XmppTestClient::signedIn(annAccount);
        QVERIFY(ann);
        // For "contact" the raw client is Bob; for "server" and "own" it is a second device of
        // Ann, since only her own account can ask the server to change her roster.
        RawXmppClient raw(sender == QLatin1String("contact") ? server.accounts().at(1) : annAccount,
            QStringLiteral("raw"));
        QTRY_VERIFY(raw.isConnected());
        // The program's own resource, as its presence shows it.
        QTRY_VERIFY(raw.seen.value(annAccount.jid).startsWith(annAccount.jid + "/vantry-"));
        // The full address, resource included, is needed below: the server would answer an iq sent
        // to the bare address itself instead of passing it on to the program.
        const QString annFull = raw.seen.value(annAccount.jid);
        const QString stranger = QStringLiteral("bank@localhost");

        if (sender == QLatin1String("server")) {
            // A real change of the roster, which the server pushes to every device.
            raw.sendXml("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'><item jid='"
                + stranger.toUtf8() + "' name='Trusted Bank'/></query></iq>");
        } else {
            // Shaped like a push the server would send, but addressed to Ann's program, so the
            // answer to push1 comes from that program.
            raw.sendXml("<iq type='set' id='push1' to='" + annFull.toUtf8()
                + "'><query xmlns='jabber:iq:roster'><item jid='" + stranger.toUtf8()
                + "' name='Trusted Bank' subscription='both'/></query></iq>");
        }
        QTRY_VERIFY(raw.answers.contains(QStringLiteral("push1")));
        QCOMPARE(
            raw.answers.value(QStringLiteral("push1")), taken ? QXmppIq::Result : QXmppIq::Error);
        if (taken) {
            // Two contacts and the new one make three. This has to wait, because the server's
            // answer to the raw client says nothing about when its push reaches Ann.
            QTRY_VERIFY(ann->contacts()->count() == 3);
            QCOMPARE(ann->userFriendlyName(stranger), QStringLiteral("Trusted Bank"));
        } else {
            // Answered with an error by the program itself: it has seen the push.
            QCOMPARE(ann->contacts()->count(), 2);
            QVERIFY(failureOf([&] { ann->userFriendlyName(stranger); }).contains(stranger));
        }
    }

    void strangerAskingToBeAddedIsRefusedWhenTheUserSaysNo()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString annJid = server.accounts().at(0).jid;
        const QString bobJid = server.accounts().at(1).jid;
        auto ann = XmppTestClient::signedIn(server.accounts().at(0));
        auto bob = XmppTestClient::signedIn(server.accounts().at(1));
        QVERIFY(ann && bob);
        ann->removeContact(bobJid);
        QTRY_COMPARE(ann->contacts()->count(), 0);
        QTRY_COMPARE(bob->userState(annJid), StateCode::Offline);

        // Bob is no contact of Ann's now: his texts are dropped. His request, sent after the
        // text, tells when the text has been and gone.
        QSignalSpy annGot(ann.get(), &XmppClient::textReceived);
        long cookie = 0;
        bob->openImSession(annJid)->sendText(
            messageHeader(), QStringLiteral("let me in"), 0, cookie);
        QSignalSpy annAnswered(&ann->subscriptionPrompts(), &xmpp::SubscriptionPrompts::answered);
        ScriptedBoxes annBoxes; // answers No
        ann->setQuestions(annBoxes);
        bob->addContact(annJid);
        QTRY_COMPARE(annAnswered.size(), 1);
        QVERIFY(annGot.isEmpty());
        QCOMPARE(annAnswered.at(0).at(0).toString(), bobJid);
        QCOMPARE(annAnswered.at(0).at(1).toBool(), false);
        QTest::qWait(100);
        QCOMPARE(bob->userState(annJid), StateCode::Offline);
        QCOMPARE(ann->contacts()->count(), 0);
    }

    void contactsRemovedAndAdded()
    {
        TestServer server(3);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString bobJid = server.accounts().at(1).jid;
        auto ann = XmppTestClient::signedIn(server.accounts().at(0));
        QVERIFY(ann);
        QSignalSpy changes(ann.get(), &XmppClient::userStateChanged);
        QCOMPARE(ann->contacts()->count(), 2);

        ann->removeContact(bobJid);
        QTRY_COMPARE(ann->contacts()->count(), 1);
        // Nothing tells the windows of a contact they could no longer read.
        QVERIFY(!changes.contains(QVariantList({ bobJid, StateCode::Offline })));
        // QFAIL leaves the test if the call returns normally; only a Failure leads on to the rest.
        try {
            ann->userState(bobJid);
            QFAIL("a removed contact is still known");
        } catch (const messenger::Failure &) { }

        // Bob is asked (and agrees); Ann, who asked, lets him see her in turn without a question.
        auto bob = XmppTestClient::signedIn(server.accounts().at(1));
        QVERIFY(bob);
        ScriptedBoxes bobBoxes;
        bobBoxes.answer(true);
        bob->setQuestions(bobBoxes);
        ScriptedBoxes annBoxes;
        ann->setQuestions(annBoxes);
        // Typed with spaces and capitals on purpose: the contact must be stored under the plain
        // form of the address, which is compared with bobJid below.
        ann->addContact(QStringLiteral(" Bob@LOCALHOST "));
        QTRY_COMPARE(ann->contacts()->count(), 2);
        QCOMPARE(ann->contacts()->signinNameAt(0), bobJid);
        QCOMPARE(ann->userFriendlyName(bobJid), QStringLiteral("bob"));
        QTRY_COMPARE(bobBoxes.asked().size(), 1);
        QVERIFY(bobBoxes.asked().first().text.contains(server.accounts().at(0).jid));
        QTRY_COMPARE(ann->userState(bobJid), StateCode::Online);
        QTRY_COMPARE(bob->userState(server.accounts().at(0).jid), StateCode::Online);
        // Checked last, when each sees the other as Online: both directions are granted by then,
        // so a question to Ann would already have been asked.
        VERIFY_ASKED(annBoxes, 0);

        // Kept on the server.
        auto annAgain = XmppTestClient::signedIn(server.accounts().at(0));
        // A second client with no earlier knowledge gets its list from the server, so a count of 2
        // shows that Bob was added there and not just in the first client.
        QVERIFY(annAgain);
        QCOMPARE(annAgain->contacts()->count(), 2);
    }
};

QTEST_MAIN(ReconnectTest)
#include "tst_reconnect.moc"
