// The blackboard session between programs against a real Prosody: invitation, acceptance,
// refusal, drawing, the end of a session from either side and a second inviter.

#include "E2eTest.h"
#include "Program.h"
#include "RawXmppClient.h"
#include "ui/BidiIsolation.h"

#include "blackboard/BoardLink.h"
#include "messenger/StateCode.h"
#include "xmpp/OwnFeatures.h"

#include <QXmppClientExtension.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppDiscoveryManager.h>

#include <QDomElement>

using namespace e2e;

namespace {

const QString Invitation = QStringLiteral("START BLACKBOARD!!!");
// Goes both ways: the side that leaves sends it, and the side that stays sends the same text back
// if its user agrees to exit too. A test that waits for it must therefore name the sender.
const QString End = QStringLiteral("END BLACKBOARD!!!");
const QString Decline = QStringLiteral("DECLINE BLACKBOARD!!!");

using boardtest::Gesture;
using boardtest::Step;
using Points = QVector<QPoint>;

// Callers write the gesture in braces as a list of steps, each a press, move or release with its
// point, in the order the mouse would make them.
void run(QWidget *area, const Gesture &gesture)
{
    boardtest::draw(area, gesture);
}

// Waits until `program` has received `text` from `from`: texts between two programs arrive in
// the order they were sent, so everything sent before it has been handled by then.
#define WAIT_FOR_TEXT(arrivals, from, text)                                                        \
    QTRY_VERIFY_WITH_TIMEOUT((arrivals).contains((from), (text)), Wait)

// Whether `arrivals` holds a text from `from` that begins with `start` and ends with `end`.
bool arrived(const Arrivals &arrivals, const QString &from, const QString &start,
    const QString &end = QString())
{
    // Arrivals keeps a text as sender, colon, body, so the sender becomes part of the prefix: for
    // ann@host and "BB,9," it is "ann@host:BB,9,".
    const QString prefix = from + QLatin1Char(':') + start;
    for (const QString &text : arrivals.texts()) {
        // With `end` left empty the second test is true for every text, and the start alone
        // decides.
        if (text.startsWith(prefix) && text.endsWith(end))
            return true;
    }
    return false;
}

// Looked up on each call, so the action belongs to the board open at that moment; the program must
// have one.
QAction *boardAction(const Program &program, const char *name)
{
    return control<QAction>(program.board(), name);
}

// Reads the label afresh each time, so it can stand inside a QTRY macro and follow the status as
// it changes.
QString boardStatus(const Program &program)
{
    return control<QLabel>(program.board(), "SessionStatus")->text();
}

// A long freehand stroke: hundreds of points, each a pixel apart or more, back and forth.
Gesture longStroke(QPoint from)
{
    Gesture stroke { { Step::Press, from } };
    for (int i = 1; i < 700; ++i)
        stroke.append({ Step::Move, from + QPoint(i % 350, (i / 350) * 4 + (i % 7)) });
    stroke.append({ Step::Release, from + QPoint(351, 12) });
    return stroke;
}

// The texts from `from` in `arrivals` that are drawing commands.
QStringList commandsFrom(const Arrivals &arrivals, const QString &from)
{
    QStringList commands;
    const QString prefix = from + QStringLiteral(":BB,");
    for (const QString &text : arrivals.texts()) {
        if (text.startsWith(prefix))
            commands.append(text.mid(from.size() + 1));
    }
    return commands;
}

// A copy of the program from before several shapes went in one text: it shares boards (the
// board's first feature) and reads one drawing command per text, onto a board of its own.
class OlderCopy
{
public:
    OlderCopy(const TestServer::Account &account, const QString &resource)
    {
        client.setLogger(nullptr);
        // Its own answer to disco#info, and capabilities of a version other than ours.
        if (auto *discovery = client.findExtension<QXmppDiscoveryManager>())
            client.removeExtension(discovery);
        client.insertExtension(0, m_answers = new Answers);
        QObject::connect(
            &client, &QXmppClient::messageReceived, &client, [this](const QXmppMessage &message) {
                if (message.body().isEmpty())
                    return;
                texts.append(message.body());
                if (message.body().startsWith(QLatin1String("BB,"))) {
                    if (message.originId().isEmpty() || message.originId() != message.id())
                        withoutOriginId.append(message.body());
                    try {
                        board.applyCommand(message.body());
                    } catch (const messenger::Failure &failure) {
                        failures.append(failure.reason());
                    }
                }
            });
        QXmppPresence presence;
        presence.setCapabilityHash(QStringLiteral("sha-1"));
        presence.setCapabilityNode(xmpp::OwnFeatures::CapabilitiesNode);
        presence.setCapabilityVer(QByteArray("an older version"));
        client.connectToServer(rawConfiguration(account, resource), presence);
        board.show();
    }

    void send(const QString &to, const QString &text)
    {
        QXmppMessage message(QString(), to, text);
        message.setType(QXmppMessage::Chat);
        client.sendPacket(message);
    }

    // How often it was asked what it does.
    int asked() const { return m_answers->asked; }

    QXmppClient client;
    QStringList texts;
    QStringList failures;
    // Drawing commands that came without their id as the origin id, by which it drops copies.
    QStringList withoutOriginId;

private:
    class Answers : public QXmppClientExtension
    {
    public:
        bool handleStanza(const QDomElement &stanza) override
        {
            const QDomElement query = stanza.firstChildElement(QStringLiteral("query"));
            if (stanza.tagName() != QLatin1String("iq")
                || stanza.attribute(QStringLiteral("type")) != QLatin1String("get")
                || query.namespaceURI() != QLatin1String("http://jabber.org/protocol/disco#info"))
                return false;
            QXmppDiscoveryIq reply;
            reply.setType(QXmppIq::Result);
            reply.setQueryType(QXmppDiscoveryIq::InfoQuery);
            reply.setQueryNode(query.attribute(QStringLiteral("node")));
            QXmppDiscoveryIq::Identity identity;
            identity.setCategory(QStringLiteral("client"));
            identity.setType(QStringLiteral("pc"));
            identity.setName(QStringLiteral("Vantry Messenger"));
            reply.setIdentities({ identity });
            reply.setFeatures({ QStringLiteral("http://jabber.org/protocol/disco#info"),
                xmpp::OwnFeatures::Board });
            reply.setId(stanza.attribute(QStringLiteral("id")));
            reply.setTo(stanza.attribute(QStringLiteral("from")));
            client()->sendPacket(reply);
            ++asked;
            return true;
        }
        int asked = 0;
    };
    Answers *m_answers = nullptr;

    class NoLink : public blackboard::BoardLink
    {
    public:
        messenger::MessengerObject *messengerObject() override { return nullptr; }
        QString header() const override { return QString(); }
        QString peer() const override { return QString(); }
    };

    ScriptedContext m_scripted;
    NoLink m_link;

public:
    blackboard::BoardWindow board { m_scripted.context, m_link };
};

} // namespace

class E2eBlackboardTest : public E2eTest
{
    Q_OBJECT

public:
    // Tests use account 0 as Ann, 1 as Bob and, where a third person is needed, 2 as Cat.
    E2eBlackboardTest()
        : E2eTest(3)
    { }

private:
    // `inviter` invites `invitee`, who answers Yes; both boards are open afterwards, and the
    // invitee's board has asked for and got what the inviter's holds.
    static void startSession(Program &inviter, Program &invitee)
    {
        QTRY_VERIFY_WITH_TIMEOUT(inviter.onlineEntry(invitee.jid()), Wait);
        QVERIFY(inviter.select(invitee.jid()));
        invitee.boxes.answer(true);
        const int asked = invitee.boxes.asked().size();
        Arrivals toInviter(inviter);
        Arrivals toInvitee(invitee);
        inviter.trigger("BlackBoard");
        QVERIFY(inviter.board());
        QVERIFY(inviter.board()->isVisible());
        QCOMPARE(inviter.window->boardPeer, invitee.jid());
        // The invitee may have a board open already.
        QTRY_COMPARE_WITH_TIMEOUT(invitee.boxes.asked().size(), asked + 1, Wait);
        QVERIFY(invitee.board());
        QVERIFY(invitee.board()->isVisible());
        QCOMPARE(invitee.window->boardPeer, inviter.jid());
        const auto question = invitee.boxes.asked().last();
        QCOMPARE(question.kind, QStringLiteral("yesno"));
        QCOMPARE(question.title, QStringLiteral("ExitBox"));
        QCOMPARE(question.text,
            ui::isolated(inviter.name())
                + QStringLiteral("has invited you to start Blackboard. Accept?"));
        QTRY_VERIFY_WITH_TIMEOUT(arrived(toInviter, invitee.jid(), QStringLiteral("BB,8,")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(
            arrived(toInvitee, inviter.jid(), QStringLiteral("BB,9,"), QStringLiteral(",E")), Wait);
    }

private slots:
    // Points in `inked` must show ink on the viewer's board and points in `blank` must be pure
    // white there. `samePicture` says whether the two boards must match pixel for pixel. Rows give
    // their values in the order of the columns.
    void shapesDrawnOnOneBoardAppearOnTheOther_data()
    {
        QTest::addColumn<bool>("byInvitee");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<Points>("inked");
        QTest::addColumn<Points>("blank");
        QTest::addColumn<bool>("samePicture");

        using S = Step;
        // The line runs from press to release, so the detour to 200,200 must leave nothing behind.
        // 120,30 is the middle of the line, and 120,31 just below it shows that the line is one
        // pixel thick there.
        QTest::newRow("line") << false << "Line1"
                              << Gesture { { S::Press, { 20, 30 } }, { S::Move, { 200, 200 } },
                                     { S::Release, { 220, 30 } } }
                              << Points { { 20, 30 }, { 120, 30 }, { 220, 30 } }
                              << Points { { 200, 200 }, { 120, 31 } } << true;
        // The press sets the centre and the release a point on the circle: 190 - 150 gives radius
        // 40, hence 110 and 190 across, 80 and 160 down. The blank centre and 170,120 show that it
        // is not filled.
        QTest::newRow("circle") << false << "Circle1"
                                << Gesture { { S::Press, { 150, 120 } },
                                       { S::Release, { 190, 120 } } }
                                << Points { { 190, 120 }, { 110, 120 }, { 150, 80 }, { 150, 160 } }
                                << Points { { 150, 120 }, { 170, 120 } } << true;
        // Press and release are opposite corners, so the other two are 140,40 and 40,100. The
        // inside stays blank, and so does 300,250, which the mouse only passed on the way.
        QTest::newRow("rectangle")
            << false << "Rect"
            << Gesture { { S::Press, { 40, 40 } }, { S::Move, { 300, 250 } },
                   { S::Move, { 100, 90 } }, { S::Release, { 140, 100 } } }
            << Points { { 40, 40 }, { 140, 40 }, { 40, 100 }, { 140, 100 }, { 90, 40 } }
            << Points { { 90, 70 }, { 300, 250 } } << true;
        // Press and release on the same point must still leave one dot, and it must not spread to
        // the next pixel.
        QTest::newRow("freehand dot")
            << false << "Fh" << Gesture { { S::Press, { 60, 70 } }, { S::Release, { 60, 70 } } }
            << Points { { 60, 70 } } << Points { { 61, 70 } } << true;
        // The drawer's own dots lag one move behind the points sent, so only the points sent
        // are compared.
        QTest::newRow("freehand stroke")
            << false << "Fh"
            << Gesture { { S::Press, { 10, 10 } }, { S::Move, { 30, 10 } }, { S::Move, { 50, 10 } },
                   { S::Release, { 70, 10 } } }
            << Points { { 30, 10 }, { 50, 10 }, { 70, 10 } } << Points { { 40, 10 } } << false;
        // The same check in the other direction: the invitee draws and the inviter's board has to
        // follow.
        QTest::newRow("line by the invitee")
            << true << "Line1" << Gesture { { S::Press, { 5, 200 } }, { S::Release, { 300, 200 } } }
            << Points { { 5, 200 }, { 150, 200 }, { 300, 200 } } << Points { { 150, 201 } } << true;
    }

    void shapesDrawnOnOneBoardAppearOnTheOther()
    {
        QFETCH(bool, byInvitee);
        QFETCH(QString, tool);
        QFETCH(Gesture, gesture);
        QFETCH(Points, inked);
        QFETCH(Points, blank);
        QFETCH(bool, samePicture);
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        startSession(ann, bob);

        Program &drawer = byInvitee ? bob : ann;
        Program &viewer = byInvitee ? ann : bob;
        Arrivals arrived(viewer);
        drawer.click(qPrintable(tool));
        run(drawer.area(), gesture);
        if (samePicture) {
            for (const QPoint &p : inked)
                QVERIFY(inkNear(drawer.image(), p));
        }

        for (const QPoint &p : inked)
            QTRY_VERIFY2_WITH_TIMEOUT(inkNear(viewer.image(), p),
                qPrintable(QStringLiteral("viewer %1,%2").arg(p.x()).arg(p.y())), Wait);
        drawer.send(viewer.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(arrived, drawer.jid(), QStringLiteral("sync"));
        for (const QPoint &p : blank)
            QCOMPARE(QColor(viewer.image().pixel(p)), QColor(Qt::white));
        if (samePicture)
            QCOMPARE(viewer.image(), drawer.image());

        // The board took the commands out of the conversation window; the chat text stays.
        // The window is built once the text has been handled, on a later turn of the loop.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.conversation(drawer.jid()), Wait);
        conversations::ConversationWindow *conversation = viewer.conversation(drawer.jid());
        QTRY_VERIFY_WITH_TIMEOUT(conversation->history().contains(QStringLiteral("sync")), Wait);
        QVERIFY(!conversation->history().contains(QStringLiteral("BB,")));
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // A freehand stroke is a text per point; none of them needs a conversation window, on the
    // side that draws it or on the side that sees it.
    void aLongStrokeMakesNoConversationWindow()
    {
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        startSession(ann, bob);
        QVERIFY(!ann.conversation(bob.jid()));

        bob.click("Fh");
        Gesture stroke { { Step::Press, { 10, 10 } } };
        for (int x = 12; x < 300; x += 2)
            stroke.append({ Step::Move, { x, 10 + (x / 2) % 40 } });
        stroke.append({ Step::Release, { 300, 10 } });
        run(bob.area(), stroke);
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(ann.image(), { 300, 10 }), Wait);
        QVERIFY(inkNear(ann.image(), { 150, 10 + 75 % 40 }));

        QVERIFY(!ann.conversation(bob.jid()));
        // Nor did the invitation need one.
        QVERIFY(!bob.conversation(ann.jid()));
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // Between two copies of the program a stroke drawn in one turn goes in a few texts, and one
    // drawn a move a turn as the events come; either way both boards end pixel for pixel alike,
    // the press point included, and undo takes the whole stroke back on both.
    void aLongStrokeGivesTheSameBoards_data()
    {
        QTest::addColumn<bool>("aMoveATurn");
        QTest::newRow("in one turn") << false;
        QTest::newRow("a move a turn") << true;
    }

    void aLongStrokeGivesTheSameBoards()
    {
        QFETCH(bool, aMoveATurn);
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        startSession(ann, bob);
        QVERIFY(ann.client->takesCommandBatches(bob.jid()));
        QVERIFY(bob.client->takesCommandBatches(ann.jid()));

        Arrivals toBob(bob);
        ann.click("Line1");
        run(ann.area(), { { Step::Press, { 5, 300 } }, { Step::Release, { 400, 300 } } });
        ann.click("Fh");
        const Gesture stroke = longStroke({ 20, 20 });
        for (const Step &step : stroke) {
            run(ann.area(), { step });
            if (aMoveATurn)
                QCoreApplication::processEvents();
        }
        QVERIFY(inkNear(ann.image(), { 20, 20 }));
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(bob.image(), { 371, 32 }), Wait);
        ann.send(bob.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("sync"));
        QCOMPARE(bob.image(), ann.image());
        QVERIFY(inkNear(bob.image(), { 20, 20 })); // the press point
        const QStringList commands = commandsFrom(toBob, ann.jid());
        if (!aMoveATurn) {
            // The line alone, then the stroke's 701 points in a few texts.
            QVERIFY2(commands.size() <= 5, qPrintable(QString::number(commands.size())));
            QVERIFY(commands.last().startsWith(QStringLiteral("BB,M,5,")));
        }

        boardAction(ann, "UndoAction")->trigger();
        ann.send(bob.jid(), QStringLiteral("undone"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("undone"));
        QCOMPARE(bob.image(), ann.image());
        QVERIFY(!inkNear(bob.image(), { 20, 20 }));
        QVERIFY(inkNear(bob.image(), { 200, 300 }));
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // A long stroke drawn before the invitee said Yes goes in a few texts that find no board
    // there; the picture the invitee asks for brings it, and undo takes it back on both boards.
    void aLateAcceptanceAfterABatchedStroke()
    {
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        Arrivals toBob(bob);
        Arrivals toAnn(ann);
        bob.boxes.answer(true);
        bob.boxes.whenAsked = [&] {
            QVERIFY(ann.client->takesCommandBatches(bob.jid()));
            ann.click("Line1");
            run(ann.area(), { { Step::Press, { 5, 300 } }, { Step::Release, { 400, 300 } } });
            ann.click("Fh");
            run(ann.area(), longStroke({ 20, 20 }));
            QCoreApplication::processEvents();
            ann.send(bob.jid(), QStringLiteral("drawn"));
            WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("drawn"));
            const QStringList commands = commandsFrom(toBob, ann.jid());
            QVERIFY2(commands.size() <= 5, qPrintable(QString::number(commands.size())));
            QVERIFY(commands.last().startsWith(QStringLiteral("BB,M,5,")));
            QVERIFY(!bob.board());
        };
        ann.trigger("BlackBoard");
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(arrived(toAnn, bob.jid(), QStringLiteral("BB,8,")), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.image(), ann.image(), Wait);
        QVERIFY(inkNear(bob.image(), { 20, 20 }));

        boardAction(ann, "UndoAction")->trigger();
        ann.send(bob.jid(), QStringLiteral("undone"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("undone"));
        QCOMPARE(bob.image(), ann.image());
        QVERIFY(!inkNear(bob.image(), { 20, 20 }));
        QVERIFY(inkNear(bob.image(), { 200, 300 }));
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // With a copy that does not say it reads several shapes in one text, every point of the
    // stroke goes alone, as before, and its board ends alike all the same.
    void aLongStrokeToAnOlderCopyGoesAPointAText()
    {
        Program ann(account(0));
        OlderCopy carol(account(2), QStringLiteral("older"));
        QVERIFY(ann.signedIn());
        const QString carolJid = account(2).jid;
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(carolJid), Wait);
        QVERIFY(ann.select(carolJid));
        // Its features are asked once it is online; a text it sends after its answer comes
        // after the answer.
        QTRY_VERIFY_WITH_TIMEOUT(carol.asked() > 0, Wait);
        Arrivals toAnn(ann);
        carol.send(ann.jid(), QStringLiteral("answered"));
        WAIT_FOR_TEXT(toAnn, carolJid, QStringLiteral("answered"));
        ann.trigger("BlackBoard");
        QVERIFY(ann.board() && ann.board()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(carol.texts.contains(Invitation), Wait);
        // It accepts as the program did: a request for what is drawn, from the device invited.
        carol.send(ann.jid(), QStringLiteral("BB,8,1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(carol.texts.cbegin(), carol.texts.cend(),
                [](const QString &text) { return text.startsWith(QLatin1String("BB,9,")); }),
            Wait);
        QVERIFY(!ann.client->takesCommandBatches(carolJid));

        ann.click("Fh");
        const Gesture stroke = longStroke({ 20, 20 });
        run(ann.area(), stroke);
        QCoreApplication::processEvents();
        ann.send(carolJid, QStringLiteral("sync"));
        QTRY_VERIFY_WITH_TIMEOUT(carol.texts.contains(QStringLiteral("sync")), Wait);
        QStringList points;
        for (const QString &text : std::as_const(carol.texts)) {
            if (text.startsWith(QLatin1String("BB,")) && !text.startsWith(QLatin1String("BB,9,")))
                points.append(text);
        }
        QCOMPARE(points.size(), stroke.size());
        for (const QString &point : std::as_const(points))
            QVERIFY2(point.startsWith(QLatin1String("BB,5,")), qPrintable(point));
        QCOMPARE(carol.failures, QStringList());
        QCOMPARE(carol.withoutOriginId, QStringList());
        QCOMPARE(carol.board.drawingArea()->image(), ann.image());
        QVERIFY(ann.reporter.reasons.isEmpty());
    }

    // Whichever button the inviter presses on the notice of refusal, the board has to close.
    void refusalClosesTheInvitersBoard_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void refusalClosesTheInvitersBoard()
    {
        QFETCH(bool, ok);
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        bob.boxes.answer(false);
        ann.boxes.answer(ok);
        Arrivals arrived(ann);
        ann.trigger("BlackBoard");
        QPointer<blackboard::BoardWindow> board = ann.board();
        QVERIFY(board && board->isVisible());

        WAIT_FOR_TEXT(arrived, bob.jid(), Decline);
        QTRY_VERIFY_WITH_TIMEOUT(board.isNull(), Wait);
        VERIFY_ASKED(bob.boxes, 1);
        QVERIFY(!bob.board());
        VERIFY_ASKED(ann.boxes, 1);
        QCOMPARE(ann.boxes.asked().first().kind, QStringLiteral("okcancel"));
        QCOMPARE(ann.boxes.asked().first().title, QStringLiteral("ExitBox"));
        QCOMPARE(ann.boxes.asked().first().text,
            ui::isolated(bob.name()) + "has declined your invitation.");

        // A new invitation opens a fresh board.
        bob.boxes.answer(true);
        QVERIFY(ann.select(bob.jid()));
        ann.trigger("BlackBoard");
        QVERIFY(ann.board());
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
    }

    // `titleBar` chooses how the leaver closes the board, and `confirmed` is the other side's
    // answer. The leaver's own answer is Yes in all rows.
    void exitFromEitherSide_data()
    {
        QTest::addColumn<bool>("byInvitee");
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("inviter exits, invitee confirms") << false << false << true;
        QTest::newRow("invitee exits, inviter confirms") << true << false << true;
        QTest::newRow("inviter closes the window, invitee confirms") << false << true << true;
        QTest::newRow("invitee exits, inviter stays") << true << false << false;
    }

    void exitFromEitherSide()
    {
        QFETCH(bool, byInvitee);
        QFETCH(bool, titleBar);
        QFETCH(bool, confirmed);
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        startSession(ann, bob);
        Program &leaver = byInvitee ? bob : ann;
        Program &other = byInvitee ? ann : bob;
        leaver.boxes.clear();
        other.boxes.clear();
        Arrivals toLeaver(leaver);
        Arrivals toOther(other);

        QPointer<blackboard::BoardWindow> leaverBoard = leaver.board();
        QPointer<blackboard::BoardWindow> otherBoard = other.board();
        leaver.boxes.answer(true);
        other.boxes.answer(confirmed);
        if (titleBar)
            leaverBoard->close();
        else
            leaver.click("Exit");
        VERIFY_ASKED(leaver.boxes, 1);
        QCOMPARE(leaver.boxes.asked().first().text, QStringLiteral("Do You want to Exit?"));
        QTRY_VERIFY_WITH_TIMEOUT(leaverBoard.isNull(), Wait);

        WAIT_FOR_TEXT(toOther, leaver.jid(), End);
        QTRY_COMPARE_WITH_TIMEOUT(other.boxes.asked().size(), 1, Wait);
        QCOMPARE(other.boxes.asked().first().kind, QStringLiteral("yesno"));
        QCOMPARE(other.boxes.asked().first().title, QStringLiteral("ExitBox"));
        QCOMPARE(other.boxes.asked().first().text,
            ui::isolated(leaver.name())
                + QStringLiteral("has closed BlackBoard. Do you want to Exit?"));
        if (confirmed) {
            // The confirmation sends the end text back; the leaver's board is gone already and
            // asks nothing more.
            WAIT_FOR_TEXT(toLeaver, other.jid(), End);
            QTRY_VERIFY_WITH_TIMEOUT(otherBoard.isNull(), Wait);
        } else {
            other.send(leaver.jid(), QStringLiteral("staying"));
            WAIT_FOR_TEXT(toLeaver, other.jid(), QStringLiteral("staying"));
            QVERIFY(!toLeaver.contains(other.jid(), End));
            QVERIFY(otherBoard && otherBoard->isVisible());
        }
        VERIFY_ASKED(leaver.boxes, 1);
        QVERIFY(!leaver.board());
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    void secondInviterTakesOverAsThePeer()
    {
        Program ann(account(0));
        Program bob(account(1));
        Program cat(account(2));
        QVERIFY(ann.signedIn() && bob.signedIn() && cat.signedIn());
        startSession(ann, bob);
        QPointer<blackboard::BoardWindow> bobsBoard = bob.board();
        Arrivals toBob(bob);

        ann.click("Line1");
        run(ann.area(), { { Step::Press, { 10, 20 } }, { Step::Release, { 100, 20 } } });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(bob.image(), { 50, 20 }), Wait);

        startSession(cat, bob);
        QCOMPARE(bob.board(), bobsBoard.data());
        QCOMPARE(bob.window->boardPeer, cat.jid());
        QVERIFY(inkNear(bob.image(), { 50, 20 }));

        // Ann still draws on her board, but Bob's board no longer takes her commands.
        ann.click("Rect");
        run(ann.area(),
            { { Step::Press, { 30, 100 } }, { Step::Move, { 60, 130 } },
                { Step::Release, { 90, 160 } } });
        ann.send(bob.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("sync"));
        QCOMPARE(QColor(bob.image().pixel(30, 100)), QColor(Qt::white));
        QCOMPARE(QColor(bob.image().pixel(90, 130)), QColor(Qt::white));

        cat.click("Circle1");
        run(cat.area(), { { Step::Press, { 200, 100 } }, { Step::Release, { 230, 100 } } });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(bob.image(), { 230, 100 }), Wait);
        QVERIFY(inkNear(bob.image(), { 170, 100 }));

        // Ann's end text no longer ends Bob's session.
        ann.boxes.answer(true);
        ann.click("Exit");
        WAIT_FOR_TEXT(toBob, ann.jid(), End);
        ann.send(bob.jid(), QStringLiteral("sync 2"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("sync 2"));
        VERIFY_ASKED(bob.boxes, 2); // the two invitations only
        QVERIFY(bobsBoard && bobsBoard->isVisible());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    void textsFromAContactWhoIsNotThePeerChangeNothing()
    {
        Program ann(account(0));
        Program bob(account(1));
        Program cat(account(2));
        QVERIFY(ann.signedIn() && bob.signedIn() && cat.signedIn());
        startSession(ann, bob);
        QPointer<blackboard::BoardWindow> bobsBoard = bob.board();
        bob.boxes.clear();
        Arrivals toBob(bob);
        Arrivals toAnn(ann);

        QTRY_VERIFY_WITH_TIMEOUT(cat.onlineEntry(bob.jid()), Wait);
        for (const QString &text : { QStringLiteral("BB,2,0,0,3000,3000,0"),
                 QStringLiteral("BB,5,1500,1500,0"), End, Decline, QStringLiteral("sync") })
            cat.send(bob.jid(), text);
        WAIT_FOR_TEXT(toBob, cat.jid(), QStringLiteral("sync"));
        QCOMPARE(inkedPixels(bob.image()), 0);
        QVERIFY(bob.boxes.asked().isEmpty());
        QVERIFY(bobsBoard && bobsBoard->isVisible());
        QCOMPARE(bob.window->boardPeer, ann.jid());
        // Board texts from someone who is not the peer reach no conversation either; the chat
        // text does.
        QTRY_VERIFY_WITH_TIMEOUT(bob.conversation(cat.jid()), Wait);
        conversations::ConversationWindow *conversation = bob.conversation(cat.jid());
        QTRY_VERIFY_WITH_TIMEOUT(conversation->history().contains(QStringLiteral("sync")), Wait);
        QVERIFY(!conversation->history().contains(End));
        QVERIFY(!conversation->history().contains(QStringLiteral("BB,")));

        // Nothing went to Ann, and her commands still arrive.
        ann.click("Fh");
        run(ann.area(), { { Step::Press, { 100, 100 } }, { Step::Release, { 100, 100 } } });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(bob.image(), { 100, 100 }), Wait);
        QCOMPARE(inkedPixels(bob.image()), inkedPixels(ann.image()));
        bob.send(ann.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toAnn, bob.jid(), QStringLiteral("sync"));
        QCOMPARE(toAnn.texts(), QStringList { bob.jid() + QStringLiteral(":sync") });
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // What the inviter drew before the invitee said Yes reaches the invitee's board, and from
    // then on undo takes a shape back on both boards.
    void shapesDrawnBeforeYesAppearOnTheInviteesBoard()
    {
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        Arrivals toBob(bob);
        Arrivals toAnn(ann);
        // Bob thinks it over until Ann has drawn and everything she drew has reached him.
        bob.boxes.answer(true);
        // Runs while Bob's question is open, before the Yes is given. It uses the test's local
        // variables by reference, so they have to live until the question has been answered.
        bob.boxes.whenAsked = [&] {
            ann.click("Line1");
            run(ann.area(), { { Step::Press, { 20, 30 } }, { Step::Release, { 220, 30 } } });
            ann.click("Rect");
            run(ann.area(),
                { { Step::Press, { 40, 60 } }, { Step::Move, { 90, 90 } },
                    { Step::Release, { 140, 100 } } });
            ann.click("Fh");
            run(ann.area(),
                { { Step::Press, { 10, 200 } }, { Step::Move, { 30, 200 } },
                    { Step::Move, { 50, 200 } }, { Step::Release, { 70, 200 } } });
            ann.send(bob.jid(), QStringLiteral("drawn"));
            WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("drawn"));
            // What Ann drew has reached Bob by now, yet he has no board to put it on. The picture
            // compared below must therefore come from the request his board makes after the Yes.
            QVERIFY(!bob.board());
        };
        ann.trigger("BlackBoard");
        QVERIFY(ann.board());
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(arrived(toAnn, bob.jid(), QStringLiteral("BB,8,")), Wait);
        // The request is seen at Ann's side first and the answer still has to travel back, so the
        // comparison is repeated until the boards match.
        QTRY_COMPARE_WITH_TIMEOUT(bob.image(), ann.image(), Wait);
        QVERIFY(inkNear(bob.image(), { 120, 30 }));
        QVERIFY(inkNear(bob.image(), { 10, 200 })); // the stroke as Ann drew it
        QCOMPARE(boardStatus(bob),
            QStringLiteral("Shared with %1 (%2)")
                .arg(ui::isolated(ann.name()), ui::isolated(ann.jid())));

        // Ann takes back her stroke and her rectangle, Bob draws and takes back his own.
        boardAction(ann, "UndoAction")->trigger();
        boardAction(ann, "UndoAction")->trigger();
        bob.click("Circle1");
        run(bob.area(), { { Step::Press, { 300, 150 } }, { Step::Release, { 340, 150 } } });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(ann.image(), { 340, 150 }), Wait);
        bob.click("Line1");
        run(bob.area(), { { Step::Press, { 5, 250 } }, { Step::Release, { 400, 250 } } });
        // Takes back Bob's last shape, the line at y = 250, and leaves his circle.
        boardAction(bob, "UndoAction")->trigger();
        // Both have drawn or undone something, so each direction needs its own marker before the
        // boards are compared.
        ann.send(bob.jid(), QStringLiteral("sync"));
        bob.send(ann.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toAnn, bob.jid(), QStringLiteral("sync"));
        QCOMPARE(bob.image(), ann.image());
        // What must be left is Ann's line and Bob's circle, whose left edge is at 300 - 40 = 260.
        // Gone are the rectangle, with its left edge through 40,80, the stroke through 50,200 and
        // Bob's line through 200,250.
        QVERIFY(inkNear(ann.image(), { 120, 30 }));
        QVERIFY(!inkNear(ann.image(), { 40, 80 }));
        QVERIFY(!inkNear(ann.image(), { 50, 200 }));
        QVERIFY(!inkNear(ann.image(), { 200, 250 }));
        QVERIFY(inkNear(bob.image(), { 260, 150 }));
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // Once the peer has left and the user kept the board, what is drawn on it goes nowhere.
    void afterThePeerHasLeftNothingIsSent()
    {
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        startSession(ann, bob);
        QPointer<blackboard::BoardWindow> bobsBoard = bob.board();
        Arrivals toAnn(ann);
        Arrivals toBob(bob);
        ann.boxes.clear();
        ann.boxes.answer(false);
        bob.boxes.answer(true);
        bob.click("Exit");
        QTRY_VERIFY_WITH_TIMEOUT(bobsBoard.isNull(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(ann.boxes.asked().size(), 1, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(boardStatus(ann).contains(QLatin1String("has left")), Wait);

        ann.click("Line1");
        run(ann.area(), { { Step::Press, { 20, 30 } }, { Step::Release, { 220, 30 } } });
        ann.click("Fh");
        run(ann.area(),
            { { Step::Press, { 10, 200 } }, { Step::Move, { 30, 200 } },
                { Step::Release, { 70, 200 } } });
        boardAction(ann, "UndoAction")->trigger();
        ann.click("Erase");
        ann.boxes.answer(true);
        QPointer<blackboard::BoardWindow> annsBoard = ann.board();
        ann.click("Exit");
        QTRY_VERIFY_WITH_TIMEOUT(annsBoard.isNull(), Wait);
        ann.send(bob.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("sync"));
        QCOMPARE(toBob.texts(), QStringList { ann.jid() + QStringLiteral(":sync") });
        QTRY_VERIFY_WITH_TIMEOUT(bob.conversation(ann.jid()), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(
            bob.conversation(ann.jid())->history().contains(QStringLiteral("sync")), Wait);
        QVERIFY(!bob.conversation(ann.jid())->history().contains(QStringLiteral("BB,")));
        QVERIFY(ann.reporter.reasons.isEmpty());
    }

    // The inviter's display name is the contact's own text: the real box shows it as it is.
    void refusalInARealBoxNamingTheInviterAsPlainText()
    {
        Program ann(account(0));
        Program bob(account(1), Program::Real);
        QVERIFY(ann.signedIn() && bob.signedIn());
        const QString nick = QStringLiteral("<b>Ann</b> <img src=x>");
        ann.client->setOwnNickname(nick);
        QTRY_COMPARE_WITH_TIMEOUT(bob.nameOf(ann.jid()), nick, Wait);

        BoxAnswerer no(QMessageBox::No);
        Arrivals toAnn(ann);
        ann.boxes.answer(true);
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        ann.trigger("BlackBoard");
        QPointer<blackboard::BoardWindow> board = ann.board();
        QVERIFY(board);
        WAIT_FOR_TEXT(toAnn, bob.jid(), Decline);
        QTRY_VERIFY_WITH_TIMEOUT(board.isNull(), Wait);
        QVERIFY(!bob.board());
        QCOMPARE(no.seen().size(), 1);
        QCOMPARE(no.seen().first().title, QStringLiteral("ExitBox"));
        QCOMPARE(no.seen().first().format, Qt::PlainText);
        QCOMPARE(no.seen().first().text,
            ui::isolated(nick) + "has invited you to start Blackboard. Accept?");

        // The server keeps the name for later tests otherwise; the text after the change
        // arrives once the server has taken it.
        Arrivals toBob(bob);
        ann.client->setOwnNickname(QString());
        ann.send(bob.jid(), QStringLiteral("sync"));
        WAIT_FOR_TEXT(toBob, ann.jid(), QStringLiteral("sync"));
    }

    // The whole session with real message boxes on both sides, answered with Yes.
    void sessionWithRealMessageBoxes()
    {
        Program ann(account(0), Program::Real);
        Program bob(account(1), Program::Real);
        QVERIFY(ann.signedIn() && bob.signedIn());
        BoxAnswerer yes;
        Arrivals toAnn(ann);

        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QVERIFY(ann.select(bob.jid()));
        ann.trigger("BlackBoard");
        QVERIFY(ann.board());
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.board()->isVisible(), Wait);
        QCOMPARE(bob.window->boardPeer, ann.jid());

        ann.click("Line1");
        run(ann.area(), { { Step::Press, { 10, 10 } }, { Step::Release, { 200, 150 } } });
        QTRY_VERIFY_WITH_TIMEOUT(inkNear(bob.image(), { 200, 150 }), Wait);
        QPointer<blackboard::BoardWindow> annsBoard = ann.board();
        QPointer<blackboard::BoardWindow> bobsBoard = bob.board();

        ann.click("Exit");
        QTRY_VERIFY_WITH_TIMEOUT(annsBoard.isNull(), Wait);
        WAIT_FOR_TEXT(toAnn, bob.jid(), End);
        QTRY_VERIFY_WITH_TIMEOUT(bobsBoard.isNull(), Wait);

        QCOMPARE(yes.texts(),
            QStringList({ ui::isolated(ann.name()) + "has invited you to start Blackboard. Accept?",
                "Do You want to Exit?",
                ui::isolated(ann.name()) + "has closed BlackBoard. Do you want to Exit?" }));
        for (const auto &seen : yes.seen()) {
            QCOMPARE(seen.title, QStringLiteral("ExitBox"));
            QCOMPARE(seen.format, Qt::PlainText);
        }
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }
};

// Supplies main() with the application object that the widgets need. The .moc file is included
// after it because a class with Q_OBJECT is defined in this .cpp file and not in a header.
QTEST_MAIN(E2eBlackboardTest)
#include "tst_e2e_blackboard.moc"
