// The board as a list of shapes shared by two users: undo of one's own shapes on both boards,
// the picture a board gets when it accepts late, the session the status bar shows, and saving
// and copying the picture.

#include "BoardFixture.h"
#include "ui/BidiIsolation.h"

#include "blackboard/CommandBatch.h"
#include "blackboard/DrawCommand.h"
#include "blackboard/ShapeList.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

using blackboard::BoardSession;
using blackboard::BoardWindow;
using namespace boardtest;

namespace {

const QColor White(Qt::white);

// A shape a user draws, and pixels that show it on either board.
struct Drawn
{
    const char *tool;
    Gesture gesture;
    QVector<QPoint> probes;
};

const QMap<QString, Drawn> &drawable()
{
    using S = Step;
    static const QMap<QString, Drawn> shapes = {
        { "line",
            { "Line1",
                { { S::Press, { 20, 20 } }, { S::Move, { 120, 60 } }, { S::Release, { 200, 20 } } },
                { { 20, 20 }, { 60, 20 }, { 200, 20 } } } },
        { "rect",
            { "Rect",
                { { S::Press, { 20, 60 } }, { S::Move, { 60, 100 } }, { S::Release, { 60, 100 } } },
                { { 20, 80 }, { 40, 60 }, { 60, 80 }, { 40, 100 } } } },
        { "circle",
            { "Circle1", { { S::Press, { 300, 100 } }, { S::Release, { 330, 100 } } },
                { { 330, 100 }, { 270, 100 }, { 300, 70 }, { 300, 130 } } } },
        // Crosses the line at (60, 20).
        { "vline",
            { "Line1", { { S::Press, { 60, 5 } }, { S::Release, { 60, 40 } } },
                { { 60, 5 }, { 60, 20 }, { 60, 40 } } } },
        // A freehand stroke: dots at 100, 110, 120 and 130 on both boards.
        { "stroke",
            { "Fh",
                { { S::Press, { 100, 200 } }, { S::Move, { 110, 200 } }, { S::Move, { 120, 200 } },
                    { S::Release, { 130, 200 } } },
                { { 100, 200 }, { 110, 200 }, { 120, 200 }, { 130, 200 } } } },
        { "dot",
            { "Fh", { { S::Press, { 250, 250 } }, { S::Release, { 250, 250 } } },
                { { 250, 250 } } } },
    };
    return shapes;
}

bool inkNear(const QImage &image, QPoint at)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (image.rect().contains(p) && QColor(image.pixel(p)) != White)
                return true;
        }
    }
    return false;
}

// What `svg` shows, drawn on white at `size`.
QImage drawnFrom(QSvgRenderer &svg, const QSize &size)
{
    QImage rendered(size, QImage::Format_RGB32);
    rendered.fill(Qt::white);
    QPainter painter(&rendered);
    svg.render(&painter);
    painter.end();
    return rendered;
}

void draw(Board &board, const QString &name)
{
    const Drawn &shape = drawable()[name];
    board.click(shape.tool);
    board.run(shape.gesture);
}

QAction *action(const Board &board, const char *name)
{
    return control<QAction>(board.wb, name);
}

void takeBack(const Board &board)
{
    action(board, "UndoAction")->trigger();
}

QString statusOf(const Board &board)
{
    return control<QLabel>(board.wb, "SessionStatus")->text();
}

// Two boards whose texts reach each other once pump() runs, in the order they were sent, as
// through a server. Texts for a board that is not open are lost, as for a program without one.
// With `batches`, each says the other reads several shapes in one text.
struct Pair
{
    explicit Pair(bool bobOpen = true, bool batches = false)
        : alice(Bob)
        , batches(batches)
    {
        alice.scripted.client.setTakesBatches(Bob, batches);
        if (bobOpen)
            openBob();
    }
    void openBob()
    {
        bob = std::make_unique<Board>(Alice);
        bob->scripted.client.setTakesBatches(Alice, batches);
    }

    void pump()
    {
        for (bool moved = true; moved;) {
            moved = false;
            // The shapes of a turn go once it is over.
            QCoreApplication::processEvents();
            while (fromAlice < alice.scripted.client.sentTexts().size()) {
                const QString text = alice.scripted.client.sentTexts().at(fromAlice++).text;
                if (bob)
                    bob->receive(Alice, text);
                moved = true;
            }
            while (bob && fromBob < bob->scripted.client.sentTexts().size()) {
                const QString text = bob->scripted.client.sentTexts().at(fromBob++).text;
                alice.receive(Bob, text);
                moved = true;
            }
        }
    }
    Board &board(QChar who) { return who == QLatin1Char('A') ? alice : *bob; }
    QStringList reports() const
    {
        return alice.scripted.reporter.reasons
            + (bob ? bob->scripted.reporter.reasons : QStringList());
    }

    Board alice;
    bool batches = false;
    std::unique_ptr<Board> bob;
    int fromAlice = 0;
    int fromBob = 0;
};

double distance(QRgb a, QRgb b)
{
    return std::hypot(qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b));
}

// An SVG rendered back is drawn with antialiasing, so it matches the board when every inked
// pixel of the board has ink of about its colour within a pixel, and every clearly inked pixel
// of the rendering has ink on the board within a pixel.
QString mismatch(const QImage &board, const QImage &rendered)
{
    const QRgb white = qRgb(255, 255, 255);
    const auto near = [](const QImage &image, int x, int y, auto &&accepts) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (image.rect().contains(x + dx, y + dy) && accepts(image.pixel(x + dx, y + dy)))
                    return true;
            }
        }
        return false;
    };
    for (int y = 0; y < board.height(); ++y) {
        for (int x = 0; x < board.width(); ++x) {
            const QRgb ink = board.pixel(x, y) | 0xff000000;
            if (ink != white && !near(rendered, x, y, [&](QRgb r) {
                    return distance(r, ink) < 0.75 * distance(white, ink);
                }))
                return QStringLiteral("board ink at %1,%2 missing").arg(x).arg(y);
            if (distance(rendered.pixel(x, y), white) > 150
                && !near(board, x, y, [&](QRgb b) { return (b | 0xff000000) != white; }))
                return QStringLiteral("rendered ink at %1,%2 not on the board").arg(x).arg(y);
        }
    }
    return QString();
}

// The rows of the undo test, each with `batches` as its last column.
void undoRows(bool batches)
{
    const auto row = [&](const char *name, const QStringList &steps, const QStringList &left) {
        const QByteArray tag = batches ? QByteArray(name) + ", batched" : QByteArray(name);
        QTest::newRow(tag.constData()) << steps << left << batches;
    };
    row("one's own last shape", QStringList { "A line", "A rect", "A undo" },
        QStringList { "line" });
    row("again, the one before", QStringList { "A line", "A rect", "A undo", "A undo" },
        QStringList {});
    row("not the peer's", QStringList { "A line", "B rect", "A undo" }, QStringList { "rect" });
    row("not the peer's newer one", QStringList { "B rect", "A line", "B circle", "A undo" },
        QStringList { "rect", "circle" });
    row("a shape under the peer's", QStringList { "A line", "B vline", "A undo" },
        QStringList { "vline" });
    row("each their own", QStringList { "A line", "B rect", "A circle", "B undo", "A undo" },
        QStringList { "line" });
    row("the invitee's", QStringList { "B circle", "A line", "B undo" }, QStringList { "line" });
    row("a stroke is one shape", QStringList { "A line", "A stroke", "A undo" },
        QStringList { "line" });
    row("a dot is one shape", QStringList { "A dot", "B stroke", "B undo", "A undo" },
        QStringList {});
    row("nothing of one's own", QStringList { "B rect", "A undo", "A undo" },
        QStringList { "rect" });
    row("erase all cannot be undone",
        QStringList { "A line", "B circle", "A erase", "A rect", "A undo", "A undo", "B undo" },
        QStringList {});
    row("drawn at the same time", QStringList { "A line", "B rect/", "A circle/", "A undo" },
        QStringList { "line", "rect" });
    row("shapes of one turn, the newest taken back",
        QStringList { "A line/", "A rect/", "A stroke/", "A undo" },
        QStringList { "line", "rect" });
}

} // namespace

class BoardSessionTest : public QObject
{
    Q_OBJECT

private slots:
    // Who draws what and who undoes: each undo takes back, on both boards, the newest shape of
    // the one who undoes, and nothing of the other's.
    void undo_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("batches");

        // Each case both ways: a shape to a text, and the shapes of a turn in one text.
        for (const bool batches : { false, true })
            undoRows(batches);
    }

    void undo()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, left);
        QFETCH(bool, batches);
        Pair pair(true, batches);
        for (QString step : steps) {
            // A step ending in "/" is not delivered before the next one.
            const bool delivered = !step.endsWith(QLatin1Char('/'));
            step.remove(QLatin1Char('/'));
            Board &board = pair.board(step.at(0));
            const QString what = step.mid(2);
            if (what == QLatin1String("undo"))
                takeBack(board);
            else if (what == QLatin1String("erase"))
                board.click("Erase");
            else
                draw(board, what);
            if (delivered)
                pair.pump();
        }
        pair.pump();

        // Where shapes cross, the one kept shows.
        QVector<QPoint> keptInk;
        for (const QString &name : left)
            keptInk += drawable()[name].probes;
        for (const Board *board : { &pair.alice, pair.bob.get() }) {
            const QImage image = board->image();
            for (auto it = drawable().begin(); it != drawable().end(); ++it) {
                for (const QPoint &p : it.value().probes) {
                    const bool kept = left.contains(it.key());
                    if (!kept && keptInk.contains(p))
                        continue;
                    QVERIFY2(inkNear(image, p) == kept,
                        qPrintable(QStringLiteral("%1's board: %2 at %3,%4 should be %5")
                                       .arg(board == &pair.alice ? "Alice" : "Bob", it.key())
                                       .arg(p.x())
                                       .arg(p.y())
                                       .arg(kept ? "inked" : "blank")));
                }
            }
        }
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QCOMPARE(pair.reports(), QStringList());
    }

    void undoNamesTheCommandsTaken()
    {
        Pair pair;
        draw(pair.alice, "line");
        draw(pair.alice, "stroke");
        takeBack(pair.alice);
        QCOMPARE(pair.alice.sent(),
            QStringList({ Bob + ":BB,2,300,300,3000,300,0", Bob + ":BB,5,1500,3000,0",
                Bob + ":BB,5,1650,3000,0", Bob + ":BB,5,1800,3000,0", Bob + ":BB,5,1950,3000,0",
                Bob + ":BB,7,2,5" }));
    }

    // Ctrl+Z, the tool box's Undo button and the drawing area's menu all take back the shape.
    void undoIsAtHand()
    {
        Board board;
        auto *button = control<QToolButton>(board.wb, "Undo");
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
        QVERIFY(button->isVisible());
        QVERIFY(button->toolTip().contains(QLatin1String("Undo")));
        // Within the tool box, clear of the tool column.
        const QRect box = control<QWidget>(board.wb, "ToolBox")->geometry();
        QVERIFY(box.contains(button->geometry()));
        for (const char *tool :
            { "Pointer", "Line1", "Circle1", "Rect", "Fh", "Erase", "Colors", "Exit" })
            QVERIFY(!control<QWidget>(board.wb, tool)->geometry().intersects(button->geometry()));

        draw(board, "line");
        draw(board, "rect");
        draw(board, "circle");
        QVERIFY(button->isEnabled());
        button->click();
        QVERIFY(!inkNear(board.image(), { 330, 100 }));

        board.wb->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(board.wb));
        QTest::keyClick(board.wb, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!inkNear(board.image(), { 20, 80 }));
        QVERIFY(inkNear(board.image(), { 60, 20 }));

        QVERIFY(board.area()->contextMenuPolicy() == Qt::CustomContextMenu);
        QStringList offered;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *item : menu->actions()) {
                if (!item->isSeparator())
                    offered << item->text();
            }
            menu->actions().first()->trigger();
            menu->close();
        });
        emit board.area()->customContextMenuRequested(QPoint(10, 10));
        QCOMPARE(offered, QStringList({ "&Undo", "Save &Picture...", "&Copy" }));
        QCOMPARE(boardtest::inkedPixels(board.image()), 0);
        QVERIFY(!button->isEnabled());
    }

    // Undo waits while a shape is being drawn: the drag goes on and ends as it began.
    void undoWaitsForTheShapeBeingDrawn()
    {
        Board board;
        draw(board, "line");
        board.click("Rect");
        press(board.area(), { 20, 60 });
        move(board.area(), { 60, 100 });
        takeBack(board);
        release(board.area(), { 60, 100 });
        QVERIFY(inkNear(board.image(), { 60, 20 }));
        QVERIFY(inkNear(board.image(), { 20, 80 }));
    }

    // Shapes the inviter drew before the invitee said Yes reach the invitee's board; from then
    // on both boards hold the same shapes, and undo works on all of them.
    void lateAcceptance_data()
    {
        QTest::addColumn<int>("dots");
        QTest::addColumn<bool>("batches");
        QTest::newRow("a few shapes") << 0 << false;
        QTest::newRow("3,000 more") << 3000 << false;
        QTest::newRow("a few shapes, batched") << 0 << true;
        QTest::newRow("3,000 more, batched") << 3000 << true;
        QTest::newRow("after a long batched stroke") << -1 << true;
    }

    void lateAcceptance()
    {
        QFETCH(int, dots);
        QFETCH(bool, batches);
        Pair pair(false, batches);
        pair.alice.wb->beginSession(BoardSession::Role::Inviter);
        for (const char *name : { "line", "rect", "circle", "stroke" })
            draw(pair.alice, name);
        if (dots < 0) {
            // Hundreds of points in one turn: several batches, cut to size.
            pair.alice.click("Fh");
            Gesture stroke { { Step::Press, { 10, 300 } } };
            for (int i = 1; i < 600; ++i)
                stroke.append({ Step::Move, { 10 + i % 400, 300 + i / 400 * 3 } });
            stroke.append({ Step::Release, { 200, 320 } });
            pair.alice.run(stroke);
            dots = 0;
        }
        pair.alice.click("Fh");
        for (int i = 0; i < dots; ++i) {
            const QPoint at(i % 400 + 10, 280 + (i / 400) * 5);
            press(pair.alice.area(), at);
            release(pair.alice.area(), at);
        }
        pair.pump(); // Bob has no board yet: lost
        const auto batched = [](const QStringList &texts) {
            return std::count_if(texts.cbegin(), texts.cend(), [](const QString &text) {
                return text.startsWith(Bob + QStringLiteral(":BB,M,"));
            });
        };
        QCOMPARE(batched(pair.alice.sent()) > 0, batches);

        pair.openBob();
        pair.bob->wb->beginSession(BoardSession::Role::Invitee);
        QCOMPARE(pair.bob->sent(), QStringList { Alice + ":BB,8,1" });
        pair.pump();
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QVERIFY(inkNear(pair.bob->image(), { 100, 200 })); // the stroke as Alice drew it
        QCOMPARE(pair.bob->area()->shapes().count(), pair.alice.area()->shapes().count());
        // Far fewer texts than shapes.
        QVERIFY(pair.alice.sent().size() < 2 * (dots + 7));

        takeBack(pair.alice); // the newest dot, or the stroke
        pair.pump();
        QCOMPARE(pair.bob->image(), pair.alice.image());
        draw(*pair.bob, "vline");
        pair.pump();
        QCOMPARE(pair.bob->image(), pair.alice.image());
        takeBack(pair.alice);
        takeBack(*pair.bob);
        pair.pump();
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QVERIFY(!inkNear(pair.alice.image(), { 60, 5 }));
        QCOMPARE(pair.reports(), QStringList());
    }

    // A stroke drawn in one turn: to a peer that reads batches in a few texts, each within the
    // bound, its points in the order drawn; to any other one text a point. Either way both
    // boards end alike, and undo takes the whole stroke back on both.
    void aStrokeOfOneTurn_data()
    {
        QTest::addColumn<bool>("batches");
        QTest::newRow("a text a point") << false;
        QTest::newRow("batched") << true;
    }

    void aStrokeOfOneTurn()
    {
        QFETCH(bool, batches);
        Pair pair(true, batches);
        draw(pair.alice, "line");
        pair.pump();
        pair.alice.click("Fh");
        Gesture stroke { { Step::Press, { 5, 5 } } };
        QVector<blackboard::DrawCommand> drawn { blackboard::DrawCommand::point(75, 75, 0) };
        for (int i = 1; i <= 500; ++i) {
            const QPoint at(5 + i % 410, 5 + i / 410 * 7 + i % 3);
            stroke.append({ Step::Move, at });
            drawn.append(blackboard::DrawCommand::point(at.x() * 15, at.y() * 15, 0));
        }
        stroke.append({ Step::Release, { 300, 320 } });
        drawn.append(blackboard::DrawCommand::point(4500, 4800, 0));
        const int before = pair.alice.sent().size();
        pair.alice.run(stroke);
        pair.pump();

        const QStringList texts = pair.alice.sent().mid(before);
        QVector<blackboard::DrawCommand> sent;
        for (QString text : texts) {
            QVERIFY(text.startsWith(Bob + QLatin1Char(':')));
            text.remove(0, Bob.size() + 1);
            if (batches) {
                QVERIFY2(text.startsWith(QStringLiteral("BB,M,")), qPrintable(text));
                QVERIFY(text.size() <= blackboard::CommandBatch::MaxText);
                const blackboard::CommandBatch::Parsed batch
                    = blackboard::CommandBatch::parse(text);
                QVERIFY2(!batch.failed(), qPrintable(batch.reason));
                sent += batch.commands;
            } else {
                const blackboard::DrawCommand::Parsed one = blackboard::DrawCommand::parse(text);
                QVERIFY(one.hasCommand());
                sent.append(one.command);
            }
        }
        QCOMPARE(sent, drawn);
        if (batches)
            QVERIFY2(texts.size() <= 5, qPrintable(QString::number(texts.size())));
        else
            QCOMPARE(texts.size(), drawn.size());
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QVERIFY(inkNear(pair.bob->image(), { 5, 5 }));

        takeBack(pair.alice);
        pair.pump();
        QCOMPARE(pair.alice.sent().last(), Bob + QStringLiteral(":BB,7,2,503"));
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QVERIFY(!inkNear(pair.bob->image(), { 5, 5 }));
        QVERIFY(inkNear(pair.bob->image(), { 60, 20 }));
        QCOMPARE(pair.reports(), QStringList());
    }

    // What the inviter draws while the request is on its way reaches the invitee once.
    void shapesDrawnWhileTheRequestTravels()
    {
        Pair pair(false);
        pair.alice.wb->beginSession(BoardSession::Role::Inviter);
        draw(pair.alice, "line");
        pair.pump();
        pair.openBob();
        pair.bob->wb->beginSession(BoardSession::Role::Invitee);
        draw(pair.alice, "rect"); // reaches Bob before his request reaches Alice
        pair.pump();
        draw(pair.alice, "circle");
        pair.pump();
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QCOMPARE(pair.bob->area()->shapes().count(), size_t(3));
        takeBack(pair.alice);
        takeBack(pair.alice);
        pair.pump();
        QCOMPARE(pair.bob->image(), pair.alice.image());
        QVERIFY(!inkNear(pair.bob->image(), { 20, 80 }));
        QVERIFY(inkNear(pair.bob->image(), { 60, 20 }));
    }

    // An inviter that follows the old format draws nothing for the request and sends nothing
    // back: the invitee's board goes on as before.
    void aPeerThatIgnoresTheRequestChangesNothing()
    {
        Board bob(Alice);
        bob.wb->beginSession(BoardSession::Role::Invitee);
        QCOMPARE(bob.sent(), QStringList { Alice + ":BB,8,1" });
        QCOMPARE(boardtest::inkedPixels(bob.image()), 0);
        bob.receive(Alice, QStringLiteral("BB,2,0,300,3000,300,255"));
        QCOMPARE(boardtest::colorAt(bob.image(), 100, 20), QColor(Qt::red));
        draw(bob, "rect");
        takeBack(bob);
        QVERIFY(!inkNear(bob.image(), { 20, 80 }));
        QCOMPARE(bob.sent().last(), Alice + ":BB,7,1,1");
        QVERIFY(bob.scripted.reporter.reasons.isEmpty());
        VERIFY_ASKED(bob.scripted.boxes, 0);
    }

    // Only the peer, only once per session and only on the inviter's board does a request get
    // an answer; the rest costs nothing and sends nothing.
    void requestsThatGetNoAnswer()
    {
        Board alice(Bob);
        alice.wb->beginSession(BoardSession::Role::Inviter);
        draw(alice, "line");
        const int drawn = alice.sent().size();
        alice.receive(Carol, QStringLiteral("BB,8,1"));
        QCOMPARE(alice.sent().size(), drawn);
        QVERIFY(!alice.taken().contains(Carol + ":BB,8,1"));

        alice.receive(Bob, QStringLiteral("BB,8,1"));
        const QStringList answered = alice.sent().mid(drawn);
        QCOMPARE(answered, QStringList { Bob + ":BB,9,N,2,S,1,2,300,300,3000,300,0,E" });
        for (int i = 0; i < 1000; ++i)
            alice.receive(Bob, QStringLiteral("BB,8,1"));
        QCOMPARE(alice.sent().size(), drawn + 1);
        QVERIFY(alice.scripted.reporter.reasons.isEmpty());

        // A new session may ask again.
        alice.wb->beginSession(BoardSession::Role::Inviter);
        alice.receive(Bob, QStringLiteral("BB,8,1"));
        QCOMPARE(alice.sent().size(), drawn + 2);
    }

    void requestsToABoardThatOwesNothing_data()
    {
        QTest::addColumn<bool>("invitee");
        QTest::newRow("the invitee's board") << true;
        QTest::newRow("a board without a session") << false;
    }

    void requestsToABoardThatOwesNothing()
    {
        QFETCH(bool, invitee);
        Board board;
        if (invitee)
            board.wb->beginSession(BoardSession::Role::Invitee);
        draw(board, "line");
        const int sent = board.sent().size();
        for (int i = 0; i < 100; ++i)
            board.receive(Bob, QStringLiteral("BB,8,1"));
        QCOMPARE(board.sent().size(), sent);
        QVERIFY(board.scripted.reporter.reasons.isEmpty());
    }

    // A picture comes only in answer to this board's own request, and only once.
    void picturesNobodyAskedFor()
    {
        const QString picture = QStringLiteral("BB,9,N,1,O,5,150,150,255,E");
        Board board(Alice);
        board.receive(Alice, picture);
        QCOMPARE(boardtest::inkedPixels(board.image()), 0);

        board.wb->beginSession(BoardSession::Role::Inviter);
        board.receive(Alice, picture);
        QCOMPARE(boardtest::inkedPixels(board.image()), 0);

        board.wb->beginSession(BoardSession::Role::Invitee);
        board.receive(Carol, picture);
        QCOMPARE(boardtest::inkedPixels(board.image()), 0);
        // One that does not begin as a picture does is reported, and the real one still counts.
        board.receive(Alice, QStringLiteral("BB,9,O,5,150,150,255,E"));
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
        QCOMPARE(boardtest::inkedPixels(board.image()), 0);
        board.receive(Alice, picture);
        QCOMPARE(boardtest::colorAt(board.image(), 10, 10), QColor(Qt::red));
        board.receive(Alice, QStringLiteral("BB,9,N,1,O,5,300,300,255,E"));
        QCOMPARE(boardtest::inkedPixels(board.image()), 1);
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
    }

    // After the peer's end text and No, the board is the user's alone: it draws, erases and
    // undoes here, and sends nothing, not even the end text when it closes.
    void afterTheEndTextAndNoNothingIsSent()
    {
        Board board;
        QCOMPARE(statusOf(board),
            QStringLiteral("Shared with %1 (%2)")
                .arg(ui::isolated("Bob"), ui::isolated("bob@example.org")));
        board.scripted.boxes.answer(false);
        board.receive(Bob, End);
        QCOMPARE(statusOf(board),
            QStringLiteral("%1 (%2) has left the board; what you draw stays here")
                .arg(ui::isolated("Bob"), ui::isolated("bob@example.org")));
        QCOMPARE(board.wb->session().state(), BoardSession::State::PeerLeft);

        for (const char *name : { "line", "stroke", "rect" })
            draw(board, name);
        QVERIFY(inkNear(board.image(), { 60, 20 }));
        takeBack(board);
        QVERIFY(!inkNear(board.image(), { 20, 80 }));
        board.click("Erase");
        draw(board, "dot");
        // The peer is gone: what still comes from it is not drawn and asks nothing.
        board.receive(Bob, QStringLiteral("BB,2,0,0,6000,5000,0"));
        board.receive(Bob, End);
        QCOMPARE(boardtest::inkedPixels(board.image()), 1);
        VERIFY_ASKED(board.scripted.boxes, 1);

        board.scripted.boxes.answer(true);
        board.click("Exit");
        QTRY_VERIFY(board.wb.isNull());
        QVERIFY(board.sent().isEmpty());
        QVERIFY(board.scripted.reporter.reasons.isEmpty());
    }

    // A new invitation makes the kept board shared again, drawing and all.
    void aBoardTheUserKeptCanBeSharedAgain()
    {
        Board board;
        board.scripted.boxes.answer(false);
        board.receive(Bob, End);
        draw(board, "line");
        board.link.boardPeer = Carol;
        board.wb->beginSession(BoardSession::Role::Inviter);
        QCOMPARE(statusOf(board),
            QStringLiteral("Shared with %1 (%2)")
                .arg(ui::isolated("Carol"), ui::isolated("carol@example.org")));
        board.receive(Carol, QStringLiteral("BB,8,1"));
        QCOMPARE(board.sent(), QStringList { Carol + ":BB,9,N,2,S,1,2,300,300,3000,300,0,E" });
    }

    void theStatusBarShowsTheNameAsItIs_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no peer") << QString() << QString() << "Not shared";
        const QString bob = ui::isolated(Bob);
        QTest::newRow("markup") << Bob << "<b>Bob</b>"
                                << "Shared with " + ui::isolated("<b>Bob</b>") + " (" + bob + ")";
        QTest::newRow("the name is the address") << Bob << Bob << "Shared with " + bob;
        QTest::newRow("a name of 10,000 characters") << Bob << QString(10000, QLatin1Char('x'))
                                                     << "Shared with "
                + ui::isolated(QString(64, QLatin1Char('x')) + QChar(0x2026)) + " (" + bob + ")";
        QTest::newRow("a name that ends in an override")
            << Bob << QStringLiteral("Bob\u202E")
            << "Shared with " + ui::isolated("Bob\u202E") + " (" + bob + ")";
    }

    void theStatusBarShowsTheNameAsItIs()
    {
        QFETCH(QString, peer);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        ScriptedContext scripted;
        scripted.client.putContact(Bob, name, messenger::StateCode::Online);
        FakeBoardLink link(scripted.client);
        link.boardPeer = peer;
        BoardWindow wb(scripted.context, link);
        wb.show();
        auto *status = control<QLabel>(wb, "SessionStatus");
        QCOMPARE(status->text(), shown);
        QCOMPARE(status->textFormat(), Qt::PlainText);
    }

    void theSelectedToolShowsPressed()
    {
        Board board;
        const auto pressed = [&] {
            QStringList names;
            for (const char *tool : { "Pointer", "Line1", "Circle1", "Rect", "Fh", "Erase" }) {
                if (control<QPushButton>(board.wb, tool)->isChecked())
                    names << tool;
            }
            return names;
        };
        QCOMPARE(pressed(), QStringList { "Pointer" });
        board.click("Line1");
        QCOMPARE(pressed(), QStringList { "Line1" });
        board.click("Circle1");
        board.click("Circle1");
        QCOMPARE(pressed(), QStringList { "Circle1" });
        board.click("Erase");
        QCOMPARE(pressed(), QStringList { "Circle1" });
        board.click("Fh");
        QCOMPARE(pressed(), QStringList { "Fh" });
        QCOMPARE(board.wb->tool(), int(BoardWindow::FreehandTool));
    }

    void savePicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("saved");
        QTest::newRow("PNG by its name") << "board.png" << 1 << "board.png";
        QTest::newRow("SVG by its name") << "board.svg" << 0 << "board.svg";
        QTest::newRow("a name in capitals") << "BOARD.SVG" << 0 << "BOARD.SVG";
        QTest::newRow("PNG by the filter") << "board" << 0 << "board.png";
        QTest::newRow("SVG by the filter") << "board" << 1 << "board.svg";
    }

    // The PNG holds the board's image; the SVG, drawn from the shapes, looks the same.
    void savePicture()
    {
        QFETCH(QString, name);
        QFETCH(int, filter);
        QFETCH(QString, saved);
        QTemporaryDir folder;
        Board board;
        board.receive(Bob, QStringLiteral("BB,3,3000,2400,1212.5,16711680"));
        board.receive(Bob, QStringLiteral("BB,2,-300,5500,7000,-200,32768"));
        draw(board, "line");
        draw(board, "rect");
        draw(board, "stroke");
        board.receive(Bob, QStringLiteral("BB,4,6000,4800,6360,5040,255"));
        board.receive(Bob, QStringLiteral("BB,5,4500,4500,255"));
        board.receive(Bob, QStringLiteral("BB,3,0,0,3e38,0")); // a huge circle shows nothing
        board.receive(Bob, QStringLiteral("BB,3,-150000,2500,151500,255")); // a huge arc does

        board.files.answer(folder.filePath(name), filter);
        action(board, "SavePicture")->trigger();
        VERIFY_ASKED(board.files, 1);
        QCOMPARE(board.files.asked().first().title, QStringLiteral("Save Picture"));
        QCOMPARE(board.files.asked().first().filters,
            QStringList({ "PNG image (*.png)", "SVG drawing (*.svg)" }));
        VERIFY_ASKED(board.scripted.boxes, 0);
        const QString path = folder.filePath(saved);
        QVERIFY2(QFile::exists(path), qPrintable(path));

        if (saved.endsWith(QLatin1String("png"))) {
            QImage png(path, "PNG");
            QCOMPARE(png.convertToFormat(QImage::Format_RGB32), board.image());
            return;
        }
        QSvgRenderer svg(path);
        QVERIFY(svg.isValid());
        QCOMPARE(svg.defaultSize(), board.image().size());
        QCOMPARE(mismatch(board.image(), drawnFrom(svg, board.image().size())), QString());
    }

    // Once shapes were folded into the base image, the SVG holds it as a picture under them.
    void anSvgOfAFullBoard()
    {
        QTemporaryDir folder;
        Board board;
        for (int i = 0;
             i < blackboard::ShapeList::DefaultLimit + blackboard::ShapeList::MaxFoldBatch; ++i) {
            board.receive(Bob,
                QStringLiteral("BB,5,%1,%2,%3")
                    .arg(15 * (i % 425))
                    .arg(15 * ((i / 425) % 337))
                    .arg(i % 3 ? 255 : 16711680));
        }
        QVERIFY(board.area()->shapes().baseHoldsShapes());
        board.files.answer(folder.filePath("full.svg"));
        action(board, "SavePicture")->trigger();
        QSvgRenderer svg(folder.filePath("full.svg"));
        QVERIFY(svg.isValid());
        QCOMPARE(mismatch(board.image(), drawnFrom(svg, board.image().size())), QString());
    }

    void savingCanBeCancelled()
    {
        QTemporaryDir folder;
        Board board;
        draw(board, "line");
        action(board, "SavePicture")->trigger();
        VERIFY_ASKED(board.files, 1);
        QVERIFY(QDir(folder.path()).isEmpty());
        VERIFY_ASKED(board.scripted.boxes, 0);
    }

    void aPictureThatCannotBeSavedSaysWhy()
    {
        QTemporaryDir folder;
        Board board;
        const QString path = folder.filePath("missing/board.png");
        board.files.answer(path);
        action(board, "SavePicture")->trigger();
        VERIFY_ASKED(board.scripted.boxes, 1);
        QCOMPARE(board.scripted.boxes.asked().first().kind, QStringLiteral("inform"));
        QVERIFY(board.scripted.boxes.asked().first().text.contains(path));
        QVERIFY(!QFile::exists(path));
        QVERIFY(board.wb->isVisible());
    }

    void copyPutsThePictureOnTheClipboard()
    {
        Board board;
        draw(board, "circle");
        board.receive(Bob, QStringLiteral("BB,2,0,0,6000,5000,255"));
        QApplication::clipboard()->clear();
        action(board, "CopyPicture")->trigger();
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
            board.image());
        QCOMPARE(action(board, "CopyPicture")->shortcut(), QKeySequence(QKeySequence::Copy));
        QCOMPARE(action(board, "SavePicture")->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(action(board, "UndoAction")->shortcut(), QKeySequence(QKeySequence::Undo));
    }
};

QTEST_MAIN(BoardSessionTest)
#include "tst_boardsession.moc"
