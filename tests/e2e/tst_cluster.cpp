// Programs signed in to different nodes of a two-node ejabberd cluster that serves one domain:
// a blackboard session and a chat group line cross from one node to the other exactly as they
// do on a single server.

#include "E2eTest.h"
#include "Program.h"
#include "TcpRelay.h"
#include "ui/BidiIsolation.h"

#include "messenger/StateCode.h"

#include <QLineEdit>

using namespace e2e;
using namespace messenger;

// Runs several Program instances against a two-node server and checks that what one does in its
// windows shows up in the others. setUpOnce first pins each account to a node by its port, because
// the tests mean something only if Ann and Bob really sit on different nodes. Each test then signs
// in its own Programs, waits until the contacts it needs are online, acts through the controls of
// one and polls the windows of the others for up to Wait. One test puts a TcpRelay between Ann and
// the first node, so that her link can be cut and led to the second.
class ClusterTest : public E2eTest
{
    Q_OBJECT

public:
    // The base class gets a function that builds the server, not a finished server. The 3 gives
    // the accounts with indexes 0 to 2, and the 2 is the node count that setUpOnce checks.
    ClusterTest()
        : E2eTest([] { return std::make_unique<TestServer>(3, TestServer::Cluster { 2 }); })
    { }

private:
    void setUpOnce() override
    {
        QCOMPARE(server().nodeCount(), 2);
        // With equal ports both programs would talk to the same node, and the tests would pass
        // without anything crossing the cluster.
        QVERIFY(server().portOfNode(0) != server().portOfNode(1));
        // Ann and Cat on the first node, Bob on the second.
        QCOMPARE(account(0).port, server().portOfNode(0));
        QCOMPARE(account(1).port, server().portOfNode(1));
        QCOMPARE(account(2).port, server().portOfNode(0));
    }

private slots:
    void aShapeDrawnOnOneNodesBoardAppearsOnTheOthers()
    {
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());

        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        // Bob's answer is scripted before Ann invites him, so that it is ready when the question
        // comes up.
        bob.boxes.answer(true);
        ann.trigger("BlackBoard");
        // Ann's own board is there as soon as the trigger returns. Bob's opens only after the
        // invitation has crossed the nodes, so it is polled.
        QVERIFY(ann.board() && ann.board()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
        QVERIFY(bob.board()->isVisible());
        VERIFY_ASKED(bob.boxes, 1);
        QCOMPARE(bob.boxes.asked().first().text,
            ui::isolated(ann.name())
                + QStringLiteral("has invited you to start Blackboard. Accept?"));
        QCOMPARE(bob.window->boardPeer, ann.jid());

        ann.click("Line1");
        press(ann.area(), { 20, 30 });
        drag(ann.area(), { 120, 100 });
        release(ann.area(), { 220, 30 });
        // The drag through 120,100 is only a stop on the way. The finished line runs straight from
        // 20,30 to 220,30, so its middle is at 120,30, and ink is looked for there and at both
        // ends.
        for (const QPoint &p : { QPoint(20, 30), QPoint(120, 30), QPoint(220, 30) })
            QTRY_VERIFY2_WITH_TIMEOUT(inkNear(bob.image(), p),
                qPrintable(QStringLiteral("bob %1,%2").arg(p.x()).arg(p.y())), Wait);

        // And back the other way.
        Arrivals toAnn(ann);
        bob.click("Line1");
        press(bob.area(), { 5, 200 });
        release(bob.area(), { 300, 200 });
        for (const QPoint &p : { QPoint(5, 200), QPoint(150, 200), QPoint(300, 200) })
            QTRY_VERIFY2_WITH_TIMEOUT(inkNear(ann.image(), p),
                qPrintable(QStringLiteral("ann %1,%2").arg(p.x()).arg(p.y())), Wait);
        // Sent after the stroke, this text marks the point at which Ann has caught up with Bob, so
        // that the two whole pictures can be compared.
        bob.send(ann.jid(), QStringLiteral("sync"));
        QTRY_VERIFY_WITH_TIMEOUT(toAnn.contains(bob.jid(), QStringLiteral("sync")), Wait);
        QCOMPARE(ann.image(), bob.image());
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // Ann's link to her node breaks, and she comes back through the other: every text both ways
    // arrives once and in order, and both boards show the same picture.
    void theLinkToOneNodeBreaksAndTheProgramComesBackThroughTheOther()
    {
        TcpRelay relay(server().portOfNode(0));
        // A copy of the account, so that only this Program goes through the relay.
        TestServer::Account annAccount = account(0);
        annAccount.port = relay.port();
        Program ann(annAccount);
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()) && bob.onlineEntry(ann.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        bob.boxes.answer(true);
        ann.trigger("BlackBoard");
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
        ann.click("Line1");
        Arrivals annGot(ann);
        Arrivals bobGot(bob);
        QStringList annSent;
        QStringList bobSent;
        const auto exchange = [&](int from, int count) {
            for (int n = from; n < from + count; ++n) {
                const QString text = QStringLiteral("text %1").arg(n);
                // A text counts as sent only if send did not throw, so texts refused while the
                // link is down are not expected at Bob's end. Bob's own link stays up, so his send
                // is not guarded, and a Failure there fails the test.
                try {
                    ann.send(bob.jid(), QStringLiteral("ann ") + text);
                    annSent << QStringLiteral("ann ") + text;
                } catch (const Failure &) { }
                bob.send(ann.jid(), QStringLiteral("bob ") + text);
                bobSent << QStringLiteral("bob ") + text;
                // Each stroke has a row of its own, 6 pixels below the last: n = 0 starts at 10,10
                // and n = 24 at 10,154. A lost stroke therefore leaves a visible gap in one of the
                // pictures.
                if (ann.signedIn()) {
                    press(ann.area(), QPoint(10, 10 + 6 * n));
                    release(ann.area(), QPoint(200, 12 + 6 * n));
                }
            }
        };
        exchange(0, 10);
        // The new port is set before the reset. The other way round, a quick reconnect could still
        // reach the first node.
        relay.setServerPort(server().portOfNode(1));
        relay.reset();
        // Texts 10 to 14 go out right after the cut, without waiting for Ann to be back.
        exchange(10, 5);
        // signedIn alone could still be true from the old link, so a second connection through the
        // relay is required as well.
        QTRY_VERIFY_WITH_TIMEOUT(relay.connections() >= 2 && ann.signedIn(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(bob.jid()), StateCode::Online, Wait);
        exchange(15, 10);

        // Keeps the numbered texts of one sender and drops other arrivals. An arrival holds the
        // sender's address, a colon and the text, so from Bob's address followed by ":bob text 3"
        // it keeps "bob text 3".
        const auto texts = [](const Arrivals &arrivals, const QString &from) {
            QStringList result;
            for (const QString &arrival : arrivals.texts()) {
                if (arrival.startsWith(from + QLatin1Char(':'))
                    && arrival.contains(QStringLiteral(" text ")))
                    result << arrival.section(QLatin1Char(':'), 1);
            }
            return result;
        };
        // Whole lists are compared, so a missing, repeated or misplaced text keeps them from being
        // equal.
        QTRY_COMPARE_WITH_TIMEOUT(texts(bobGot, ann.jid()), annSent, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(texts(annGot, bob.jid()), bobSent, Wait);
        QCOMPARE(ann.image(), bob.image());
    }

    void aChatGroupLineReachesContactsOnBothNodes()
    {
        Program ann(account(0));
        Program bob(account(1));
        Program cat(account(2));
        QVERIFY(ann.signedIn() && bob.signedIn() && cat.signedIn());
        for (Program *contact : { &bob, &cat })
            QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(contact->jid()), StateCode::Online, Wait);
        // All three open the chat group before anything is written, so each has a transcript to
        // compare.
        for (Program *program : { &ann, &bob, &cat }) {
            program->trigger("ChatRoom");
            QVERIFY(program->chat() && program->chat()->isVisible());
        }

        // Bob, alone on the second node, writes to Ann and Cat on the first one.
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(ann.jid()), StateCode::Online, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(cat.jid()), StateCode::Online, Wait);
        auto *line = control<QLineEdit>(bob.chat(), "Text1");
        QVERIFY(line);
        line->setText(QStringLiteral("across the cluster"));
        QTest::keyClick(line, Qt::Key_Return);
        // The writer's own line is marked with ==== and is in his transcript at once. The
        // receivers show ---- and a space instead, and are polled because the line has to travel.
        QCOMPARE(bob.chat()->transcriptText(), QStringLiteral("bob:====across the cluster\r\n"));
        for (Program *contact : { &ann, &cat })
            QTRY_COMPARE_WITH_TIMEOUT(contact->chat()->transcriptText(),
                QStringLiteral("bob:---- across the cluster\r\n"), Wait);
        for (Program *program : { &ann, &bob, &cat })
            QVERIFY(program->reporter.reasons.isEmpty());
    }
};

QTEST_MAIN(ClusterTest)
#include "tst_cluster.moc"
