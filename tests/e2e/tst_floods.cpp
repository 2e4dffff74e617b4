// Questions anyone can ask, asked hundreds of times through a real server: the program asks
// one box of a kind at a time, says how many wait, refuses them all on one answer, and the
// texts that come meanwhile are shown before any box is answered.

#include "Program.h"
#include "RawXmppClient.h"
#include "TestServer.h"

#include "ui/QuestionQueue.h"
#include "xmpp/SubscriptionPrompts.h"

#include "messenger/StateCode.h"
#include "xmpp/FileTransfers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using e2e::Program;

namespace {

const QString Invitation = QStringLiteral("START BLACKBOARD!!!");
const QString Decline = QStringLiteral("DECLINE BLACKBOARD!!!");

std::vector<std::unique_ptr<RawXmppClient>> connectAll(const QVector<TestServer::Account> &accounts)
{
    std::vector<std::unique_ptr<RawXmppClient>> clients;
    for (const TestServer::Account &account : accounts)
        clients.push_back(std::make_unique<RawXmppClient>(account, QStringLiteral("flood")));
    return clients;
}

bool allConnected(const std::vector<std::unique_ptr<RawXmppClient>> &clients)
{
    for (const auto &client : clients) {
        if (!client->isConnected())
            return false;
    }
    return true;
}

} // namespace

class FloodsTest : public QObject
{
    Q_OBJECT

private slots:
    // 300 invitations from 30 contacts: 30 questions at most, one at a time; No to All declines
    // every inviter once; a 31st contact's text is shown while the first box is still open.
    void invitations()
    {
        constexpr int inviters = 30;
        TestServer server(inviters + 2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        QVERIFY(ann.signedIn());
        ann.trigger("ChatRoom");
        auto flood = connectAll(server.accounts().mid(1, inviters));
        RawXmppClient genuine(server.accounts().at(inviters + 1), QStringLiteral("flood"));
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(flood) && genuine.isConnected(), e2e::Wait);

        bool shownWhileAsking = false;
        ann.boxes.whenAsked = [&] {
            for (int round = 0; round < 10; ++round) {
                for (const auto &inviter : flood)
                    inviter->sendText(ann.jid(), Invitation);
            }
            genuine.sendText(ann.jid(), QStringLiteral("still reading"));
            QTRY_VERIFY_WITH_TIMEOUT(
                ann.chat()->transcriptText().contains(QStringLiteral("still reading")), e2e::Wait);
            shownWhileAsking = true;
            // Every invitation sent meanwhile has come (the chat group shows each; the first one
            // only once its box is answered) before the first answer.
            QTRY_COMPARE_WITH_TIMEOUT(
                ann.chat()->transcriptText().count(Invitation), 10 * inviters, e2e::Wait);
        };
        ann.boxes.answer(false);
        ann.boxes.answerNoToAll();
        flood.front()->sendText(ann.jid(), Invitation);
        QTRY_VERIFY_WITH_TIMEOUT(ann.boxes.asked().size() == 2, e2e::Wait);
        QVERIFY(shownWhileAsking);

        // Once every inviter has its barrier, every decline has come before it.
        for (const auto &inviter : flood)
            ann.send(QXmppUtils::jidToBareJid(inviter->client.configuration().jid()),
                QStringLiteral("barrier"));
        for (const auto &inviter : flood) {
            QTRY_VERIFY_WITH_TIMEOUT(
                inviter->bodiesEqualTo(QStringLiteral("barrier")) == 1, e2e::Wait);
            QCOMPARE(inviter->bodiesEqualTo(Decline), 1);
        }
        VERIFY_ASKED(ann.boxes, 2);
        QVERIFY2(
            ann.boxes.asked().at(1).text.endsWith(ui::QuestionQueue::moreWaiting(inviters - 2)),
            qPrintable(ann.boxes.describe()));
        QVERIFY(!ann.board());
    }

    // A text that comes right behind an invitation, in the same read from the server, is shown
    // while the invitation's box waits for its answer.
    void aTextBehindAnInvitationDoesNotWaitForItsBox()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        QVERIFY(ann.signedIn());
        ann.trigger("ChatRoom");
        RawXmppClient bob(server.accounts().at(1), QStringLiteral("flood"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.isConnected(), e2e::Wait);

        bool shownWhileAsking = false;
        ann.boxes.whenAsked = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                ann.chat()->transcriptText().contains(QStringLiteral("right behind")), e2e::Wait);
            shownWhileAsking = true;
        };
        const QByteArray to = ann.jid().toUtf8();
        bob.sendXml("<message to='" + to + "' type='chat'><body>" + Invitation.toUtf8()
            + "</body></message><message to='" + to
            + "' type='chat'><body>right behind</body></message>");
        QTRY_VERIFY_WITH_TIMEOUT(ann.boxes.asked().size() == 1, e2e::Wait);
        QVERIFY(shownWhileAsking);
    }

    // Ten contacts offering a file each, twice: one box at a time, No to All declines them all.
    void fileOffers()
    {
        constexpr int senders = 10;
        TestServer server(senders + 1);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        QVERIFY(ann.signedIn());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        ann.client->fileTransfers().setDownloadFolder(folder.filePath(QStringLiteral("in")));
        const QString path = folder.filePath(QStringLiteral("note.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
        file.close();
        std::vector<std::unique_ptr<xmpp::XmppClient>> flood;
        std::vector<std::unique_ptr<QSignalSpy>> ended;
        for (int i = 1; i <= senders; ++i) {
            flood.push_back(XmppTestClient::signedIn(server.accounts().at(i)));
            QVERIFY(flood.back());
            ended.push_back(std::make_unique<QSignalSpy>(
                &flood.back()->fileTransfers(), &xmpp::FileTransfers::transferFinished));
            QTRY_COMPARE_WITH_TIMEOUT(
                flood.back()->userState(ann.jid()), messenger::StateCode::Online, e2e::Wait);
        }

        ann.boxes.whenAsked = [&] {
            for (int round = 0; round < 2; ++round) {
                for (int i = round == 0 ? 1 : 0; i < senders; ++i)
                    flood.at(i)->sendFile(ann.jid(), path);
            }
            QTRY_COMPARE_WITH_TIMEOUT(
                ann.client->fileTransfers().offersWaiting(), senders - 1, e2e::Wait);
        };
        ann.boxes.answer(false);
        ann.boxes.answerNoToAll();
        flood.front()->sendFile(ann.jid(), path);

        // Every offer is declined: one by its box, the rest all at once (repeats as well).
        for (int i = 0; i < senders; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(ended.at(i)->size(), 2, e2e::Wait);
            for (const QList<QVariant> &transfer : *ended.at(i))
                QVERIFY(!transfer.at(2).toBool());
        }
        VERIFY_ASKED(ann.boxes, 2);
        QCOMPARE(ann.boxes.asked().at(1).title, QStringLiteral("File Transfer"));
        QVERIFY2(ann.boxes.asked().at(1).text.endsWith(ui::QuestionQueue::moreWaiting(senders - 2)),
            qPrintable(ann.boxes.describe()));
        QVERIFY(!QDir(folder.filePath(QStringLiteral("in"))).exists()
            || QDir(folder.filePath(QStringLiteral("in"))).isEmpty());
    }

    // Strangers asking to add us, each twice: one box at a time, and No to All refuses them all.
    void subscriptionsFromStrangers()
    {
        constexpr int strangers = 40;
        TestServer server(2, TestServer::Strangers { strangers });
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QCOMPARE(server.strangers().size(), strangers);
        Program ann(server.accounts().at(0));
        QVERIFY(ann.signedIn());
        ann.trigger("ChatRoom");
        auto flood = connectAll(server.strangers());
        RawXmppClient bob(server.accounts().at(1), QStringLiteral("flood"));
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(flood) && bob.isConnected(), e2e::Wait);
        const auto ask = [&](RawXmppClient &stranger) {
            QXmppPresence request(QXmppPresence::Subscribe);
            request.setTo(ann.jid());
            stranger.client.sendPacket(request);
        };

        bool shownWhileAsking = false;
        ann.boxes.whenAsked = [&] {
            for (int round = 0; round < 2; ++round) {
                for (const auto &stranger : flood)
                    ask(*stranger);
            }
            bob.sendText(ann.jid(), QStringLiteral("still reading"));
            QTRY_VERIFY_WITH_TIMEOUT(
                ann.chat()->transcriptText().contains(QStringLiteral("still reading")), e2e::Wait);
            shownWhileAsking = true;
            // Every stranger's request has come before the first answer.
            QTRY_COMPARE_WITH_TIMEOUT(
                ann.client->subscriptionPrompts().waiting(), strangers - 1, e2e::Wait);
        };
        ann.boxes.answer(false);
        ann.boxes.answerNoToAll();
        ask(*flood.front());

        const auto refused = [](const RawXmppClient &stranger) {
            for (const QXmppPresence &presence : stranger.presences) {
                if (presence.type() == QXmppPresence::Unsubscribed)
                    return true;
            }
            return false;
        };
        for (const auto &stranger : flood)
            QTRY_VERIFY_WITH_TIMEOUT(refused(*stranger), e2e::Wait);
        QVERIFY(shownWhileAsking);
        VERIFY_ASKED(ann.boxes, 2);
        QCOMPARE(ann.boxes.asked().at(1).kind, QStringLiteral("yesnotoall"));
        QVERIFY2(
            ann.boxes.asked().at(1).text.endsWith(ui::QuestionQueue::moreWaiting(strangers - 2)),
            qPrintable(ann.boxes.describe()));
        QCOMPARE(ann.client->contacts()->count(), 1);
    }
};

QTEST_MAIN(FloodsTest)
#include "tst_floods.moc"
