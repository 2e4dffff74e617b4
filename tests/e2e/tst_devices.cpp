// Accounts signed in on several devices, and servers that archive: a board session binds to one
// device of the contact; board texts stay out of archives, offline stores and carbon copies;
// what the user's other devices send and receive shows in the conversation here, never as a
// text for the chat group or the board.

#include "Program.h"
#include "RawXmppClient.h"
#include "TestServer.h"

#include "conversations/ConversationWindow.h"
#include "messenger/StateCode.h"

#include <QTest>
#include <QXmppMamManager.h>

using namespace e2e;

namespace {

bool hasBoardText(const QStringList &bodies)
{
    for (const QString &body : bodies) {
        if (body.startsWith(QStringLiteral("BB,"))
            || body.endsWith(QStringLiteral("BLACKBOARD!!!")))
            return true;
    }
    return false;
}

void shareBoard(Program &inviter, Program &invitee)
{
    QTRY_VERIFY_WITH_TIMEOUT(inviter.onlineEntry(invitee.jid()), Wait);
    QVERIFY(inviter.select(invitee.jid()));
    invitee.boxes.answer(true);
    inviter.trigger("BlackBoard");
    QTRY_VERIFY_WITH_TIMEOUT(invitee.board(), Wait);
    inviter.click("Line1");
    invitee.click("Line1");
}

} // namespace

class DevicesTest : public QObject
{
    Q_OBJECT

private slots:
    // Bob's program and Bob's phone, whose client announces no board: the invitation goes to
    // Bob's program alone, and the session is between Ann's program and his.
    void aBoardSessionIsBetweenOneDeviceOfEachSide()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        Program bob(server.accounts().at(1));
        RawXmppClient phone(server.accounts().at(1), QStringLiteral("phone"));
        QVERIFY(ann.signedIn() && bob.signedIn());
        // Available to the server (and so to texts to Bob's bare address) once it sees Ann.
        QTRY_VERIFY_WITH_TIMEOUT(phone.seen.contains(ann.jid()), Wait);
        Arrivals annGot(ann);
        shareBoard(ann, bob);

        // Bob draws first: the session binds to the device that takes part in it.
        press(bob.area(), { 20, 60 });
        release(bob.area(), { 220, 60 });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(ann.image(), { 120, 60 }), Wait);
        press(ann.area(), { 20, 30 });
        release(ann.area(), { 220, 30 });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(bob.image(), { 120, 30 }), Wait);
        // The phone draws too, as a device that is not in the session.
        phone.sendText(ann.jid(), QStringLiteral("BB,2,150,1500,3000,1500,255"));
        phone.sendText(ann.jid(), QStringLiteral("phone done"));
        QTRY_VERIFY_WITH_TIMEOUT(annGot.contains(bob.jid(), QStringLiteral("phone done")), Wait);
        ann.send(bob.jid(), QStringLiteral("after the session's texts"));
        QTRY_VERIFY_WITH_TIMEOUT(
            phone.bodiesEqualTo(QStringLiteral("after the session's texts")) == 1, Wait);

        QVERIFY2(!hasBoardText(phone.bodies), qPrintable(phone.bodies.join('\n')));
        QVERIFY(!inkNear(ann.image(), { 100, 100 }, Qt::red));
        QCOMPARE(ann.image(), bob.image());
    }

    // A contact whose only client announces no board is told so at once, and gets nothing.
    void aClientThatCannotShowABoardIsNotInvited()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        RawXmppClient bob(server.accounts().at(1), QStringLiteral("terminal"));
        QVERIFY(ann.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(bob.seen.contains(ann.jid()), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(server.accounts().at(1).jid), Wait);
        QVERIFY(ann.select(server.accounts().at(1).jid));

        ann.trigger("BlackBoard");

        QCOMPARE(ann.reporter.reasons.size(), 1);
        QVERIFY2(ann.reporter.reasons.first().endsWith(
                     QStringLiteral("'s client cannot share a board.")),
            qPrintable(ann.reporter.reasons.first()));
        QVERIFY(!ann.board() || !ann.board()->isVisible());
        ann.send(server.accounts().at(1).jid, QStringLiteral("sync"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodiesEqualTo(QStringLiteral("sync")) == 1, Wait);
        QCOMPARE(bob.bodies, QStringList { QStringLiteral("sync") });
    }

    // With an archive on the server: after a board session the archive holds the private
    // texts and no board text.
    void theArchiveKeepsTextsButNoBoardTraffic()
    {
        TestServer server(2, TestServer::Archive {});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        {
            Program ann(server.accounts().at(0));
            Program bob(server.accounts().at(1));
            QVERIFY(ann.signedIn() && bob.signedIn());
            Arrivals bobGot(bob);
            ann.send(bob.jid(), QStringLiteral("before the board"));
            shareBoard(ann, bob);
            for (int i = 0; i < 5; ++i) {
                press(ann.area(), QPoint(20, 20 + 10 * i));
                release(ann.area(), QPoint(200, 20 + 10 * i));
            }
            ann.send(bob.jid(), QStringLiteral("after the board"));
            QTRY_VERIFY_WITH_TIMEOUT(
                bobGot.contains(ann.jid(), QStringLiteral("after the board")), Wait);
        }
        RawXmppClient reader(server.accounts().at(0), QStringLiteral("reader"));
        auto *archive = new QXmppMamManager;
        reader.client.addExtension(archive);
        QStringList archived;
        bool complete = false;
        connect(archive, &QXmppMamManager::archivedMessageReceived, this,
            [&](const QString &, const QXmppMessage &message) { archived << message.body(); });
        connect(archive, &QXmppMamManager::resultsRecieved, this,
            [&](const QString &, const QXmppResultSetReply &, bool) { complete = true; });
        QTRY_VERIFY_WITH_TIMEOUT(reader.isConnected(), Wait);
        archive->retrieveArchivedMessages();
        QTRY_VERIFY_WITH_TIMEOUT(complete, Wait);
        QVERIFY2(archived.contains(QStringLiteral("before the board"))
                && archived.contains(QStringLiteral("after the board")),
            qPrintable(archived.join('\n')));
        QVERIFY2(!hasBoardText(archived), qPrintable(archived.join('\n')));
    }

    // Ann's phone writes to Bob, and Bob writes to Ann's phone: both show in Ann's
    // conversation with Bob, and neither reaches the chat group or the board.
    void textsOfTheUsersOtherDevicesShowInTheConversation()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        RawXmppClient annPhone(server.accounts().at(0), QStringLiteral("phone"));
        RawXmppClient bob(server.accounts().at(1), QStringLiteral("desk"));
        QVERIFY(ann.signedIn());
        const QString bobJid = bob.client.configuration().jidBare();
        QTRY_VERIFY_WITH_TIMEOUT(
            annPhone.seen.contains(bobJid) && bob.seen.contains(ann.jid()), Wait);
        ann.trigger("ChatRoom");
        Arrivals annGot(ann);

        // Bob's text opens the conversation here; what the phone sends is added to it (a copy
        // of a sent text opens no window of its own).
        bob.sendText(annPhone.client.configuration().jid(), QStringLiteral("to your phone"));
        QTRY_VERIFY_WITH_TIMEOUT(
            annPhone.bodiesEqualTo(QStringLiteral("to your phone")) == 1, Wait);
        annPhone.sendText(bob.client.configuration().jidBare(), QStringLiteral("from my phone"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodiesEqualTo(QStringLiteral("from my phone")) == 1, Wait);

        QTRY_VERIFY_WITH_TIMEOUT(ann.conversation(bobJid), Wait);
        const auto shows = [&](const QString &text) {
            return ann.conversation(bobJid)->history().contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("to your phone")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("from my phone")), Wait);
        // As Ann's own: her name heads it.
        const QString own
            = ann.jid().section(QLatin1Char('@'), 0, 0) + QStringLiteral(" says:\nfrom my phone");
        QVERIFY2(shows(own), qPrintable(ann.conversation(bobJid)->history()));
        QVERIFY(annGot.texts().isEmpty());
        QVERIFY(!ann.chat()->transcriptText().contains(QStringLiteral("phone")));
    }
};

QTEST_MAIN(DevicesTest)
#include "tst_devices.moc"
