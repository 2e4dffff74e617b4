#include "BoardTestTools.h"

#include "blackboard/BoardPainter.h"
#include "blackboard/ShapeList.h"

#include <QRandomGenerator>
#include <QTest>

using blackboard::BoardShape;
using blackboard::DrawCommand;
using blackboard::ShapeList;
using Owner = BoardShape::Owner;
using boardtest::colorAt;
using boardtest::inkedPixels;

namespace {

const QSize Board(425, 337);
const QColor White(Qt::white);

// What the list holds, painted afresh: the base, then every shape in order.
QImage repainted(const ShapeList &shapes)
{
    QImage image = shapes.base().copy();
    for (size_t i = 0; i < shapes.count(); ++i)
        ShapeList::paint(image, shapes.at(i));
    return image;
}

BoardShape shape(const DrawCommand &command, Owner owner, qint32 number = 0, quint32 stroke = 0)
{
    BoardShape made;
    made.command = command;
    made.owner = owner;
    made.number = number;
    made.stroke = stroke;
    return made;
}

// A dot at pixel (x, y).
DrawCommand dot(int x, int y, qint32 color = 0)
{
    return DrawCommand::point(x * 15.0f, y * 15.0f, color);
}

// A horizontal line along pixel row y.
DrawCommand row(int y, qint32 color = 0)
{
    return DrawCommand::line(0, y * 15.0f, 6375, y * 15.0f, color);
}

// Random shapes, mostly small, some across the board.
DrawCommand randomShape(QRandomGenerator &random)
{
    const auto coordinate = [&] { return static_cast<float>(random.bounded(-300, 6700)); };
    const auto color = static_cast<qint32>(random.bounded(0, 1 << 24));
    switch (random.bounded(6)) {
    case 0:
        return DrawCommand::line(coordinate(), coordinate(), coordinate(), coordinate(), color);
    case 1:
        return DrawCommand::circle(coordinate(), coordinate(), random.bounded(3000.0), color);
    case 2:
        return DrawCommand::rectangle(
            coordinate(), coordinate(), coordinate(), coordinate(), color);
    default: {
        const float x = coordinate();
        const float y = coordinate();
        if (random.bounded(2) == 0)
            return DrawCommand::point(x, y, color);
        return DrawCommand::line(x, y, x + 100, y + 45, color);
    }
    }
}

} // namespace

class ShapeListTest : public QObject
{
    Q_OBJECT

private slots:
    void startsBlank()
    {
        ShapeList shapes(Board);
        QCOMPARE(shapes.image().size(), Board);
        QCOMPARE(inkedPixels(shapes.image()), 0);
        QVERIFY(!shapes.hasLocalShapes());
        QVERIFY(shapes.takeBackLocal().isEmpty());
    }

    // The newest local shape goes, with every point of its stroke and nothing of the peer's,
    // and the pixels under it come back as the shapes below left them.
    void takingBackTheNewestLocalShape()
    {
        ShapeList shapes(Board);
        shapes.add(shape(row(10, 255), Owner::Peer, 1));
        const quint32 line = shapes.newStroke();
        shapes.add(shape(DrawCommand::line(0, 150, 3000, 150, 0), Owner::Local, 1, line));
        const quint32 stroke = shapes.newStroke();
        shapes.add(shape(dot(20, 20), Owner::Local, 2, stroke));
        shapes.add(shape(dot(40, 40, 255), Owner::Peer, 2));
        shapes.add(shape(dot(21, 20), Owner::Local, 3, stroke));
        shapes.add(shape(dot(300, 10), Owner::Local, 4, stroke)); // over the peer's row

        const ShapeList::Numbers numbers = shapes.takeBackLocal();
        QCOMPARE(numbers.first, 2);
        QCOMPARE(numbers.last, 4);
        QCOMPARE(colorAt(shapes.image(), 20, 20), White);
        QCOMPARE(colorAt(shapes.image(), 21, 20), White);
        QCOMPARE(colorAt(shapes.image(), 300, 10), QColor(Qt::red));
        QCOMPARE(colorAt(shapes.image(), 40, 40), QColor(Qt::red));
        QCOMPARE(colorAt(shapes.image(), 100, 10), QColor(Qt::black));
        QCOMPARE(shapes.image(), repainted(shapes));

        QCOMPARE(shapes.takeBackLocal().first, 1);
        QCOMPARE(colorAt(shapes.image(), 100, 10), QColor(Qt::red));
        QVERIFY(!shapes.hasLocalShapes());
        QVERIFY(shapes.takeBackLocal().isEmpty());
        QCOMPARE(shapes.count(), size_t(2));
        QCOMPARE(shapes.image(), repainted(shapes));
    }

    void aShapeSentWithoutNumbersHasNone()
    {
        ShapeList shapes(Board);
        shapes.add(shape(dot(5, 5), Owner::Local, 0, shapes.newStroke()));
        QVERIFY(shapes.takeBackLocal().isEmpty());
        QCOMPARE(inkedPixels(shapes.image()), 0);
    }

    // The peer names its commands by number; only its shapes of this session answer to them.
    void takingBackThePeersShapes()
    {
        ShapeList shapes(Board);
        shapes.add(shape(dot(1, 1), Owner::Peer, 3)); // an earlier peer's
        shapes.beginSession();
        shapes.add(shape(dot(2, 2), Owner::Peer, 3));
        shapes.add(shape(dot(3, 3), Owner::Local, 3, shapes.newStroke()));
        shapes.add(shape(dot(4, 4), Owner::Peer, 4));
        shapes.add(shape(dot(5, 5), Owner::Peer, 5));
        shapes.add(shape(dot(6, 6), Owner::Other));

        shapes.takeBackPeer(3, 4);
        QCOMPARE(colorAt(shapes.image(), 1, 1), QColor(Qt::black));
        QCOMPARE(colorAt(shapes.image(), 2, 2), White);
        QCOMPARE(colorAt(shapes.image(), 3, 3), QColor(Qt::black));
        QCOMPARE(colorAt(shapes.image(), 4, 4), White);
        QCOMPARE(colorAt(shapes.image(), 5, 5), QColor(Qt::black));
        // Again, or out of range: nothing.
        shapes.takeBackPeer(3, 4);
        shapes.takeBackPeer(100, 2000000000);
        QCOMPARE(shapes.count(), size_t(4));
        QCOMPARE(shapes.image(), repainted(shapes));
    }

    void clearEmptiesTheListAndTheBase()
    {
        ShapeList shapes(Board, 3);
        for (int i = 0; i < 10; ++i)
            shapes.add(shape(dot(i, i), Owner::Local, i + 1, shapes.newStroke()));
        QVERIFY(shapes.baseHoldsShapes());
        shapes.clear();
        QCOMPARE(shapes.count(), size_t(0));
        QVERIFY(!shapes.baseHoldsShapes());
        QVERIFY(!shapes.hasLocalShapes());
        QCOMPARE(inkedPixels(shapes.image()), 0);
        QCOMPARE(inkedPixels(shapes.base()), 0);
    }

    // Past the limit the oldest shapes are painted into the base: they stay on the board, but
    // undo no longer reaches them.
    void theLimitFoldsTheOldestShapes()
    {
        ShapeList shapes(Board, 100);
        for (int i = 0; i < 250; ++i)
            shapes.add(shape(dot(i % 400, i / 400 + 5), Owner::Local, i + 1, shapes.newStroke()));
        QCOMPARE(shapes.count(), size_t(100));
        QVERIFY(shapes.baseHoldsShapes());
        QCOMPARE(shapes.image(), repainted(shapes));
        int taken = 0;
        while (!shapes.takeBackLocal().isEmpty())
            ++taken;
        QCOMPARE(taken, 100);
        QCOMPARE(inkedPixels(shapes.image()), 150);
        QCOMPARE(shapes.image(), shapes.base());
    }

    // A stroke partly folded into the base cannot be taken back: it would only half go.
    void aStrokeAtTheLimitStays()
    {
        ShapeList shapes(Board, 10);
        const quint32 stroke = shapes.newStroke();
        for (int i = 0; i < 15; ++i)
            shapes.add(shape(dot(i, 5), Owner::Local, i + 1, stroke));
        QVERIFY(shapes.takeBackLocal().isEmpty());
        QCOMPARE(inkedPixels(shapes.image()), 15);
        QCOMPARE(shapes.count(), size_t(10));
    }

    void theDefaultLimitHoldsAHundredThousandShapes()
    {
        // The oldest go a batch at a time.
        const int added = ShapeList::DefaultLimit + ShapeList::MaxFoldBatch;
        ShapeList shapes(Board);
        for (int i = 0; i < added - 1; ++i)
            shapes.add(shape(dot(i % 425, (i / 425) % 337), Owner::Peer, i + 1));
        QCOMPARE(shapes.count(), size_t(added - 1));
        QVERIFY(!shapes.baseHoldsShapes());
        shapes.add(shape(dot(1, 1), Owner::Peer, added));
        QCOMPARE(shapes.count(), size_t(ShapeList::DefaultLimit));
        QVERIFY(shapes.baseHoldsShapes());
        shapes.takeBackPeer(1, ShapeList::MaxFoldBatch);
        QCOMPARE(shapes.count(), size_t(ShapeList::DefaultLimit));
        shapes.takeBackPeer(added, added);
        QCOMPARE(shapes.count(), size_t(ShapeList::DefaultLimit - 1));
        QCOMPARE(shapes.image(), repainted(shapes));
    }

    // The peer's picture goes where this session began: below what was drawn here since, and in
    // place of the peer's shapes of this session, which it holds as well.
    void insertedShapesGoWhereTheSessionBegan()
    {
        ShapeList shapes(Board);
        shapes.add(shape(row(5), Owner::Local, 1, shapes.newStroke())); // before the session
        shapes.beginSession();
        shapes.add(shape(row(7, 255), Owner::Peer, 1)); // came live, and comes again
        shapes.add(shape(dot(30, 9, 65280), Owner::Local, 2, shapes.newStroke()));

        shapes.startInserting();
        shapes.insert(shape(row(7, 255), Owner::Peer, 1));
        shapes.insert(shape(row(9, 255), Owner::Peer, 2));
        shapes.flushInserts();
        QCOMPARE(shapes.image(), repainted(shapes));
        shapes.insert(shape(row(11, 255), Owner::Other));
        shapes.stopInserting();

        QCOMPARE(shapes.count(), size_t(5));
        QCOMPARE(shapes.at(0).command, row(5));
        QCOMPARE(shapes.at(1).command, row(7, 255));
        QCOMPARE(shapes.at(2).command, row(9, 255));
        QCOMPARE(shapes.at(3).command, row(11, 255));
        QCOMPARE(shapes.at(4).command, dot(30, 9, 65280));
        QCOMPARE(colorAt(shapes.image(), 30, 9), QColor(Qt::green));
        QCOMPARE(shapes.image(), repainted(shapes));
        // After it, shapes go on top; the peer's numbered ones answer to its undo.
        shapes.insert(shape(dot(30, 11, 65280), Owner::Local, 3, shapes.newStroke()));
        QCOMPARE(shapes.at(5).command, dot(30, 11, 65280));
        shapes.takeBackPeer(2, 2);
        QCOMPARE(colorAt(shapes.image(), 100, 9), White);
        QCOMPARE(shapes.image(), repainted(shapes));
    }

    // Whatever happens to the list, its image is what it draws.
    void theImageIsAlwaysWhatTheListDraws_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("idle");
        QTest::newRow("with folding") << 300 << 3000 << false;
        QTest::newRow("without") << ShapeList::DefaultLimit << 3000 << false;
        // The memory made ready between shapes, as the board does while it is idle.
        QTest::newRow("readied while idle") << 300 << 3000 << true;
    }

    void theImageIsAlwaysWhatTheListDraws()
    {
        QFETCH(int, limit);
        QFETCH(int, steps);
        QFETCH(bool, idle);
        QRandomGenerator random(20240519);
        ShapeList shapes(Board, limit);
        qint32 peerNumber = 0;
        qint32 localNumber = 0;
        quint32 stroke = shapes.newStroke();
        bool inserting = false;
        for (int step = 0; step < steps; ++step) {
            const int what = random.bounded(100);
            if (what < 40) {
                shapes.add(shape(randomShape(random), Owner::Peer, ++peerNumber));
            } else if (what < 70) {
                if (random.bounded(3) == 0)
                    stroke = shapes.newStroke();
                shapes.add(shape(randomShape(random), Owner::Local, ++localNumber, stroke));
            } else if (what < 80) {
                shapes.takeBackLocal();
            } else if (what < 88) {
                const auto first = static_cast<qint32>(random.bounded(1, peerNumber + 2));
                shapes.takeBackPeer(first, first + static_cast<qint32>(random.bounded(4)));
            } else if (what < 90) {
                shapes.add(shape(randomShape(random), Owner::Other));
            } else if (what < 94) {
                if (!inserting)
                    shapes.startInserting();
                inserting = true;
                for (int i = random.bounded(1, 30); i > 0; --i)
                    shapes.insert(shape(randomShape(random), Owner::Peer, ++peerNumber));
                shapes.flushInserts();
            } else if (what < 96) {
                shapes.stopInserting();
                inserting = false;
            } else if (what < 97) {
                shapes.beginSession();
                inserting = false;
                peerNumber = 0;
            } else if (what < 98 && step % 7 == 0) {
                shapes.clear();
            }
            if (idle && random.bounded(3) == 0)
                shapes.prepare();
            if (step % 50 == 0 || what >= 70) {
                QVERIFY2(shapes.image() == repainted(shapes), qPrintable(QString::number(step)));
            }
            QVERIFY(shapes.count() <= static_cast<size_t>(limit + limit / 64));
        }
        shapes.stopInserting();
        QCOMPARE(shapes.image(), repainted(shapes));
    }

    // A long run of the user's own shapes, some off the board: what the newest covered is kept
    // while older ones give up theirs (by their area, or by their number), and taking them
    // back, between shapes and at the end, always leaves what the list draws.
    void takingBackThroughALongRun_data()
    {
        QTest::addColumn<int>("shapes");
        QTest::addColumn<int>("largeEvery");
        QTest::addColumn<int>("idleEvery");
        QTest::newRow("large shapes") << 240 << 1 << 0;
        QTest::newRow("many small ones") << 6000 << 40 << 0;
        // The ring of patches readied ahead, and grown, between shapes.
        QTest::newRow("readied while idle") << 6000 << 40 << 3;
    }

    void takingBackThroughALongRun()
    {
        QFETCH(int, shapes);
        QFETCH(int, largeEvery);
        QFETCH(int, idleEvery);
        QRandomGenerator random(4711);
        ShapeList list(Board);
        qint32 number = 0;
        for (int i = 0; i < shapes; ++i) {
            const auto color = static_cast<qint32>(random.bounded(0, 1 << 24));
            const auto coordinate = [&] { return static_cast<float>(random.bounded(0, 6375)); };
            const bool large = i % largeEvery == 0;
            DrawCommand command;
            switch (random.bounded(5)) {
            case 0:
                command = large ? DrawCommand::rectangle(0, 0, 6375, 5055, color)
                                : dot(random.bounded(425), random.bounded(337), color);
                break;
            case 1: {
                const float x = coordinate();
                const float y = coordinate();
                const float size = large ? 6375 : static_cast<float>(random.bounded(15, 600));
                command = DrawCommand::rectangle(x, y, x + size, y + size, color);
                break;
            }
            case 2:
                command = dot(-50, -50, color); // covers nothing on the board
                break;
            case 3:
                command = DrawCommand::circle(
                    coordinate(), coordinate(), large ? 2500 : random.bounded(200.0), color);
                break;
            default:
                command = large ? row(random.bounded(Board.height()), color)
                                : dot(random.bounded(425), random.bounded(337), color);
                break;
            }
            list.add(shape(command, Owner::Local, ++number, list.newStroke()));
            if (idleEvery > 0 && i % idleEvery == 0)
                list.prepare();
            if (random.bounded(4) == 0) {
                list.takeBackLocal();
                // Repainting a long list to compare takes long: now and then.
                if (i < 400 || i % 97 == 0)
                    QVERIFY2(list.image() == repainted(list), qPrintable(QString::number(i)));
            }
        }
        // The newest first, which come back from what they covered.
        for (int taken = 0; list.hasLocalShapes(); ++taken) {
            QVERIFY(!list.takeBackLocal().isEmpty());
            if (taken < 200 || taken % 250 == 0)
                QVERIFY2(list.image() == repainted(list), qPrintable(QString::number(taken)));
        }
        QCOMPARE(inkedPixels(list.image()), 0);
    }

    // Who is told what changed repaints that and nothing else.
    void changesAreReported()
    {
        ShapeList shapes(Board);
        QRect reported;
        shapes.changed = [&](const QRect &rect) { reported |= rect; };
        shapes.add(shape(dot(10, 10), Owner::Local, 1, shapes.newStroke()));
        QVERIFY(reported.contains(10, 10));
        QVERIFY(!reported.contains(100, 100));
        reported = QRect();
        shapes.takeBackLocal();
        QVERIFY(reported.contains(10, 10));
    }
};

QTEST_GUILESS_MAIN(ShapeListTest)
#include "tst_shapelist.moc"
