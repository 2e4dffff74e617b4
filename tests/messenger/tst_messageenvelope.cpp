#include "ScriptedClient.h"

#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"

#include <QSignalSpy>
#include <QTest>

using namespace messenger;

class MessageEnvelopeTest : public QObject
{
    Q_OBJECT

private slots:
    void headerIsThreeLinesAndAnEmptyOne()
    {
        // The comparison is exact, so field order and spacing count. The last CR LF pair is the
        // empty line that ends the header.
        QCOMPARE(messageHeader(),
            QStringLiteral("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                           "X-MMS-IM-Format: FN=Verdana; EF=; CO=000000; CS=0; PF=22\r\n\r\n"));
    }

    void deliverOpensOneSessionPerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("hello");
        QTest::newRow("empty") << QString();
        QTest::newRow("cr lf") << QStringLiteral("\r\n");
        // Holds both tags and something shaped like a drawing command; neither may be altered or
        // treated specially on the way.
        QTest::newRow("markup kept") << QStringLiteral("<b>x</b>, BB,2,1,2,3,4,5");
    }

    void deliverOpensOneSessionPerText()
    {
        QFETCH(QString, text);
        ScriptedClient client;
        MessengerObject messengerObject(client);

        deliverText(messengerObject, messageHeader(), QStringLiteral("ann@example.org"), text);
        deliverText(messengerObject, messageHeader(), QStringLiteral("ann@example.org"), text);

        QCOMPARE(client.calls(),
            QStringList({ QStringLiteral("openImSession(ann@example.org)"),
                QStringLiteral("sendText(1,ann@example.org,%1,2)").arg(text),
                QStringLiteral("openImSession(ann@example.org)"),
                QStringLiteral("sendText(2,ann@example.org,%1,2)").arg(text) }));
        QCOMPARE(client.sentTexts().size(), 2);
        for (const auto &sent : client.sentTexts()) {
            QCOMPARE(sent.header, messageHeader());
            QCOMPARE(sent.text, text);
            QCOMPARE(sent.type, 2);
        }
    }

    void deliverPassesAnEmptyHeaderAsItIs()
    {
        ScriptedClient client;
        MessengerObject messengerObject(client);
        deliverText(
            messengerObject, QString(), QStringLiteral("bob@example.org"), QStringLiteral("BB,6"));
        QCOMPARE(client.sentTexts().size(), 1);
        QCOMPARE(client.sentTexts().first().header, QString());
    }

    void failedSessionSendsNothing()
    {
        ScriptedClient client;
        MessengerObject messengerObject(client);
        client.failOn(QStringLiteral("openImSession"), 0, QStringLiteral("You are not signed in."));
        try {
            deliverText(messengerObject, messageHeader(), QStringLiteral("ann@example.org"),
                QStringLiteral("hi"));
            QFAIL("the failure was swallowed");
        } catch (const Failure &failure) {
            QCOMPARE(failure.reason(), QStringLiteral("You are not signed in."));
        }
        QVERIFY(client.sentTexts().isEmpty());
    }

    void dismissClosesTheWindowThreeTimes()
    {
        ScriptedClient client;
        MessengerApi msgr(client);
        std::unique_ptr<ConversationWindow> window;
        dismissConversationWindow(msgr, QStringLiteral("ann@example.org"), window);
        QVERIFY(window);
        QCOMPARE(client.calls(),
            QStringList({ QStringLiteral("openInstantMessage(ann@example.org)"),
                QStringLiteral("close(ann@example.org)"), QStringLiteral("close(ann@example.org)"),
                QStringLiteral("close(ann@example.org)") }));
    }

    void dismissSkipsClosingWhenTheWindowCannotBeOpened()
    {
        ScriptedClient client;
        MessengerApi msgr(client);
        std::unique_ptr<ConversationWindow> window;
        client.failOn(QStringLiteral("openInstantMessage"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
        QVERIFY_THROWS_EXCEPTION(
            Failure, dismissConversationWindow(msgr, QStringLiteral("ann@example.org"), window));
#else
        QVERIFY_EXCEPTION_THROWN(
            dismissConversationWindow(msgr, QStringLiteral("ann@example.org"), window), Failure);
#endif
        QVERIFY(client.callsOf(QStringLiteral("close")).isEmpty());
    }

    void everyMessengerObjectReceivesEveryEvent()
    {
        ScriptedClient client;
        client.putContact(
            QStringLiteral("ann@example.org"), QStringLiteral("Ann"), StateCode::Online);
        MessengerObject first(client);
        MessengerObject second(client);
        QSignalSpy firstTexts(&first, &MessengerObject::textReceived);
        QSignalSpy secondTexts(&second, &MessengerObject::textReceived);
        QSignalSpy firstStates(&first, &MessengerObject::userStateChanged);
        QSignalSpy secondLocal(&second, &MessengerObject::localStateChangeResult);

        QString seenFrom;
        QString seenName;
        connect(&second, &MessengerObject::textReceived, this,
            [&](const User &user, const QString &, const QString &) {
                seenFrom = user.signinName();
                seenName = user.friendlyName();
            });
        client.raiseTextReceived(QStringLiteral("ann@example.org"), QStringLiteral("hi"));
        client.raiseUserStateChanged(QStringLiteral("ann@example.org"), StateCode::Busy);
        client.raiseLocalStateChange(StateCode::Away);

        QCOMPARE(firstTexts.count(), 1);
        QCOMPARE(secondTexts.count(), 1);
        QCOMPARE(secondTexts.first().at(2).toString(), QStringLiteral("hi"));
        QCOMPARE(seenFrom, QStringLiteral("ann@example.org"));
        QCOMPARE(seenName, QStringLiteral("Ann"));
        QCOMPARE(firstStates.count(), 1);
        QCOMPARE(firstStates.first().at(1).toInt(), StateCode::Online);
        QCOMPARE(secondLocal.count(), 1);
    }

    void aDeletedMessengerObjectHearsNothing()
    {
        ScriptedClient client;
        int heard = 0;
        {
            MessengerObject messengerObject(client);
            connect(&messengerObject, &MessengerObject::textReceived, this, [&] { ++heard; });
            client.raiseTextReceived(QStringLiteral("x@y"), QStringLiteral("1"));
        }
        client.raiseTextReceived(QStringLiteral("x@y"), QStringLiteral("2"));
        QCOMPARE(heard, 1);
    }
};

QTEST_GUILESS_MAIN(MessageEnvelopeTest)
#include "tst_messageenvelope.moc"
