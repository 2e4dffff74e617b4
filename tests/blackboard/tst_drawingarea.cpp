/*
 * Tests the board widget on three sides: the image it keeps, the rubber band shown over that image
 * and the mouse signals it sends. Most commands start as text, go through DrawCommand::parse into
 * draw(), and are checked by reading pixels from image(); composedImage() is the same picture with
 * the band on it. Commands and signals count in twips, 15 to a pixel here, so 150 is column or row
 * 10. Each test builds its own area, and the widget is shown just where repainting or the mouse
 * matters.
 */
#include "BoardTestTools.h"

#include "blackboard/BoardPainter.h"
#include "blackboard/DrawCommand.h"
#include "blackboard/DrawingArea.h"

#include <QPaintEvent>
#include <QRegion>
#include <QSignalSpy>
#include <QTest>

using blackboard::BoardPainter;
using blackboard::DrawCommand;
using blackboard::DrawingArea;
using namespace boardtest;

namespace {

// The board of the window: 425 x 337 pixels.
constexpr int BoardWidth = 6375;
// Both sizes divide by 15 without a rest: 6375 / 15 = 425 and 5055 / 15 = 337. The last pixel is
// therefore (424,336).
constexpr int BoardHeight = 5055;

// This is colour code 255, the pen of most commands below.
const QColor Red(255, 0, 0);
const QColor White(Qt::white);

// For texts a test relies on. QVERIFY cannot be used here, since it leaves by a plain return and
// this function has to return a command, so an assertion catches a mistyped text.
DrawCommand parsed(const QString &text)
{
    const auto result = DrawCommand::parse(text);
    Q_ASSERT(result.hasCommand());
    return result.command;
}

// What a widget was asked to paint.
class PaintWatch : public QObject
{
public:
    // The filter sees an event before the widget does. Create the watch after the first paints are
    // over, since it adds up whatever comes from then on.
    explicit PaintWatch(QWidget *widget) { widget->installEventFilter(this); }

    // The union of all paint regions so far, in widget pixels; it is not reset.
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        // False passes the event on to the widget. True would swallow it, and nothing would be
        // painted.
        return false;
    }
};

} // namespace

class DrawingAreaTest : public QObject
{
    Q_OBJECT

private slots:
    void startsWhiteAndHasTheBoardSize()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        QCOMPARE(area.image().size(), QSize(425, 337));
        QCOMPARE(area.size(), QSize(425, 337));
        QCOMPARE(inkedPixels(area.image()), 0);
    }

    // Red is the lowest byte of a code, then green, then blue: 65280 is 0x00ff00, and 16711680 is
    // 0xff0000, which here means blue.
    void colours_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QColor>("color");
        QTest::newRow("pure red is 255") << 255 << QColor(255, 0, 0);
        QTest::newRow("green") << 65280 << QColor(0, 255, 0);
        QTest::newRow("blue") << 16711680 << QColor(0, 0, 255);
        QTest::newRow("white") << 16777215 << QColor(255, 255, 255);
        // From the low end, 0x78 is red, 0x56 green and 0x34 blue; the top byte 0x12 is dropped.
        QTest::newRow("low 24 bits only") << 0x12345678 << QColor(0x78, 0x56, 0x34);
        QTest::newRow("negative") << -1 << QColor(255, 255, 255);
    }

    void colours()
    {
        QFETCH(int, code);
        QFETCH(QColor, color);
        QCOMPARE(BoardPainter::toQColor(code), color);
        // The way back gives 24 bits, so -1 returns as 16777215 and not as -1.
        QCOMPARE(BoardPainter::fromQColor(color), code & 0xffffff);

        DrawingArea area(BoardWidth, BoardHeight);
        area.draw(DrawCommand::point(150, 150, code));
        QCOMPARE(colorAt(area.image(), 10, 10), color);
    }

    void shapesLandWhereTheyShould_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVector<QPoint>>("inked");
        QTest::addColumn<QVector<QPoint>>("blank");

        // The line runs from column 10 to column 100 with both ends drawn. The blank pixels beside
        // it show that it is one pixel wide.
        QTest::newRow("line") << "BB,2,150,150,1500,150,255"
                              << QVector<QPoint> { { 10, 10 }, { 55, 10 }, { 100, 10 } }
                              << QVector<QPoint> { { 9, 10 }, { 101, 10 }, { 55, 9 }, { 55, 11 } };
        QTest::newRow("diagonal line")
            << "BB,2,150,150,750,750,255" << QVector<QPoint> { { 10, 10 }, { 30, 30 }, { 50, 50 } }
            << QVector<QPoint> { { 30, 31 }, { 51, 51 } };
        // The first corner is the lower right one, (40,30), and the second is (10,10), so the
        // order of the corners must not matter. The blank (25,20) shows that the inside is not
        // filled.
        QTest::newRow("rectangle outline")
            << "BB,4,600,450,150,150,255"
            << QVector<QPoint> { { 10, 10 }, { 40, 10 }, { 10, 30 }, { 40, 30 }, { 25, 10 },
                   { 10, 20 } }
            << QVector<QPoint> { { 25, 20 }, { 41, 30 }, { 40, 31 }, { 11, 11 } };
        QTest::newRow("point") << "BB,5,150,300,255" << QVector<QPoint> { { 10, 20 } }
                               << QVector<QPoint> { { 9, 20 }, { 11, 20 }, { 10, 19 }, { 10, 21 } };
        QTest::newRow("line cut at the left edge")
            << "BB,2,-1500,150,150,150,255" << QVector<QPoint> { { 0, 10 }, { 10, 10 } }
            << QVector<QPoint> { { 11, 10 }, { 0, 11 } };
        // The corners are (-10,-10) and (10,10), so just the right and lower sides are on the
        // board. Pixel (5,5) lies inside them and stays white.
        QTest::newRow("rectangle partly outside")
            << "BB,4,-150,-150,150,150,255" << QVector<QPoint> { { 10, 0 }, { 0, 10 }, { 10, 10 } }
            << QVector<QPoint> { { 5, 5 }, { 11, 10 } };
        QTest::newRow("point at the far corner")
            << "BB,5,6360,5040,255" << QVector<QPoint> { { 424, 336 } } << QVector<QPoint> {};
        // 3e38 twips are 2e37 pixels, far more than an int holds. The line has to be cut to the
        // board before its ends become pixel numbers.
        QTest::newRow("line across the whole float range")
            << "BB,2,-3e38,1500,3e38,1500,255"
            << QVector<QPoint> { { 0, 100 }, { 212, 100 }, { 424, 100 } }
            << QVector<QPoint> { { 212, 99 }, { 212, 101 } };
    }

    void shapesLandWhereTheyShould()
    {
        QFETCH(QString, command);
        QFETCH(QVector<QPoint>, inked);
        QFETCH(QVector<QPoint>, blank);

        DrawingArea area(BoardWidth, BoardHeight);
        area.draw(parsed(command));
        // QVERIFY2 names the pixel in its message. Without it a failure would not tell which point
        // of the list was wrong.
        for (const QPoint &p : inked)
            QVERIFY2(colorAt(area.image(), p.x(), p.y()) == Red,
                qPrintable(QString::number(p.x()) + ',' + QString::number(p.y())));
        for (const QPoint &p : blank)
            QVERIFY2(colorAt(area.image(), p.x(), p.y()) == White,
                qPrintable(QString::number(p.x()) + ',' + QString::number(p.y())));
    }

    void circleIsAnOutlineAroundItsCentre()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        // Centre (100,100), radius 5 pixels.
        area.draw(parsed(QStringLiteral("BB,3,1500,1500,75,255")));
        const QImage &image = area.image();
        QVERIFY(colorNear(image, 105, 100, Red));
        QVERIFY(colorNear(image, 95, 100, Red));
        QVERIFY(colorNear(image, 100, 95, Red));
        QVERIFY(colorNear(image, 100, 105, Red));
        // Pixel (102,102) is about 2.8 pixels from the centre and (108,100) is 8 away, so with a
        // radius of 5 one lies inside the outline and one outside.
        QCOMPARE(colorAt(image, 100, 100), White);
        QCOMPARE(colorAt(image, 102, 102), White);
        QCOMPARE(colorAt(image, 108, 100), White);
    }

    void hugeAndFarShapesAreCheapAndCut_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("showsOnTheBoard");

        QTest::newRow("circle of radius 3e38 around the board")
            << "BB,3,3000,2500,3e38,255" << false;
        QTest::newRow("circle far away") << "BB,3,-3e38,-3e38,1e30,255" << false;
        // Centre plus radius is 6e38, beyond a single. The edge stays far off: the board is about
        // 4.2e38 from the centre, and the radius is 3e38.
        QTest::newRow("circle far away with its edge far away")
            << "BB,3,3e38,3e38,3e38,255" << false;
        QTest::newRow("line far outside") << "BB,2,-3e38,-3e38,-1e30,-3e38,255" << false;
        QTest::newRow("rectangle around the board") << "BB,4,-3e38,-3e38,3e38,3e38,255" << false;
        QTest::newRow("point far outside") << "BB,5,1e30,-1e30,255" << false;
        // The edge is at -9997000 + 10000000 = 3000 twips, which is column 200.
        QTest::newRow("huge circle whose edge crosses the board")
            << "BB,3,-9997000,1500,10000000,255" << true;
        QTest::newRow("rectangle with one edge on the board")
            << "BB,4,-3e38,-3e38,3000,3e38,255" << true;
    }

    void hugeAndFarShapesAreCheapAndCut()
    {
        QFETCH(QString, command);
        QFETCH(bool, showsOnTheBoard);
        DrawingArea area(BoardWidth, BoardHeight);
        area.draw(parsed(command));
        const int inked = inkedPixels(area.image());
        if (showsOnTheBoard) {
            // The bound is 2 * (425 + 337) = 1524 pixels out of 143,225, so a filled area would
            // exceed it by far.
            QVERIFY(inked > 0);
            // A nearly straight edge: about one pixel per row or column, never a filled area.
            QVERIFY(inked < 2 * (area.width() + area.height()));
        } else {
            QCOMPARE(inked, 0);
        }
    }

    void hugeCircleEdgeIsWhereItShouldBe()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        // Centre 10,000,000 twips left of x = 3000 twips (200 pixels), on the row y = 100.
        area.draw(parsed(QStringLiteral("BB,3,-9997000,1500,10000000,255")));
        // The radius is about 666,667 pixels, so over the height of the board the edge bends by
        // less than a tenth of a pixel. Column 190 is inside the circle and must stay white.
        QVERIFY(colorNear(area.image(), 200, 100, Red));
        QCOMPARE(colorAt(area.image(), 190, 100), White);
    }

    void clearWipesEverything()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        area.draw(parsed(QStringLiteral("BB,4,15,15,3000,3000,0")));
        // Without this check the test would also pass if nothing had been drawn before the clear.
        QVERIFY(inkedPixels(area.image()) > 0);
        area.draw(DrawCommand::clear());
        QCOMPARE(inkedPixels(area.image()), 0);
    }

    void rubberBandIsAnXorOverlay()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        area.draw(parsed(QStringLiteral("BB,2,375,0,375,5000,0"))); // black column x = 25
        // QImage copies share their pixels until one is changed, so this one keeps the state
        // before the band.
        const QImage before = area.image();

        // In pixels the band runs from (10,10) to (40,30), and its top side crosses the black
        // column at (25,10).
        area.setRubberBand(QPointF(150, 150), QPointF(600, 450), 255);
        QVERIFY(area.hasRubberBand());
        const QImage shown = area.composedImage();
        // Red not-XOR white is red, red not-XOR black is cyan; inside the outline nothing changes.
        QCOMPARE(colorAt(shown, 10, 20), Red);
        QCOMPARE(colorAt(shown, 40, 10), Red);
        // Red XOR black is ff0000, and its complement is 00ffff. On white, ff0000 XOR ffffff is
        // 00ffff, and the complement is red again.
        QCOMPARE(colorAt(shown, 25, 10), QColor(0, 255, 255));
        QCOMPARE(colorAt(shown, 20, 20), White);
        QCOMPARE(colorAt(shown, 25, 20), QColor(Qt::black));
        // The corners are XORed once, not once per side.
        QCOMPARE(colorAt(shown, 10, 10), Red);
        // The band belongs to the composed image and leaves the kept one alone.
        QCOMPARE(area.image(), before);

        // A second call replaces the band. Pixel (40,10) was on the first outline and is outside
        // the new one, which ends at (20,20).
        area.setRubberBand(QPointF(150, 150), QPointF(300, 300), 255);
        QCOMPARE(colorAt(area.composedImage(), 40, 10), White);
        area.clearRubberBand();
        QVERIFY(!area.hasRubberBand());
        QCOMPARE(area.composedImage(), before);
    }

    // A plain XOR with black would change nothing and leave the band invisible. The complement
    // makes it black on white.
    void rubberBandOfTheBlackPenIsVisible()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        area.setRubberBand(QPointF(150, 150), QPointF(600, 450), 0);
        QCOMPARE(colorAt(area.composedImage(), 10, 20), QColor(Qt::black));
        QCOMPARE(colorAt(area.composedImage(), 20, 20), White);
    }

    // The second corner is far to the lower left, so the visible parts are the top side in row 10
    // up to column 10 and the right side down column 10.
    void rubberBandWithTheCornerFarOutside()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        area.setRubberBand(QPointF(150, 150), QPointF(-1e30, 1e30), 255);
        QCOMPARE(colorAt(area.composedImage(), 10, 100), Red);
        QCOMPARE(colorAt(area.composedImage(), 5, 10), Red);
        QCOMPARE(colorAt(area.composedImage(), 5, 100), White);
    }

    // Shapes drawn in one go show on the screen once the event loop runs again: the repaint
    // waits for the last of them.
    void whatIsDrawnIsRepainted()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The first paints cover the widget anyway. They have to be over before the watch starts,
        // or they would count as the repaint under test.
        QTest::qWait(50);
        PaintWatch watch(&area);
        area.draw(parsed(QStringLiteral("BB,5,150,150,255")));
        area.draw(parsed(QStringLiteral("BB,2,3000,3000,3300,3150,255")));
        area.draw(parsed(QStringLiteral("BB,5,6000,4500,255")));
        // This runs the event loop until the first point is painted. The next two checks do not
        // wait, so all three shapes must arrive in the same repaint.
        QTRY_VERIFY(watch.painted.contains(QPoint(10, 10)));
        // The line goes from (200,200) to (220,210), and this is its middle.
        QVERIFY(watch.painted.contains(QPoint(210, 205)));
        QVERIFY(watch.painted.contains(QPoint(400, 300)));
        QCOMPARE(colorAt(area.grab().toImage(), 400, 300), Red);
    }

    void onlyTheLeftButtonCounts()
    {
        DrawingArea area(BoardWidth, BoardHeight);
        area.show();
        QSignalSpy pressed(&area, &DrawingArea::leftPressed);
        QSignalSpy moved(&area, &DrawingArea::leftMoved);
        QSignalSpy released(&area, &DrawingArea::leftReleased);

        // A move and a release without a press before them send nothing.
        move(&area, { 5, 5 });
        release(&area, { 5, 5 });
        QCOMPARE(moved.count() + released.count(), 0);

        press(&area, { 10, 10 }, Qt::RightButton);
        move(&area, { 20, 20 }, Qt::RightButton);
        release(&area, { 20, 20 }, Qt::RightButton);
        QCOMPARE(pressed.count() + moved.count() + released.count(), 0);

        press(&area, { 10, 20 });
        // During a drag a move counts when the left button alone is held. Left with right, or
        // middle alone, is passed over without ending the drag.
        move(&area, { 11, 21 }, Qt::LeftButton | Qt::RightButton);
        move(&area, { 12, 22 }, Qt::MiddleButton);
        QCOMPARE(moved.count(), 0);
        // Positions outside the widget are reported as they are, not cut to the board: (-4,500)
        // becomes (-60,7500) twips.
        move(&area, { -4, 500 });
        release(&area, { -20, -3 });
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.first().first().toPointF(), QPointF(150, 300));
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.first().first().toPointF(), QPointF(-60, 7500));
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.first().first().toPointF(), QPointF(-300, -45));
    }
};

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(DrawingAreaTest)
#include "tst_drawingarea.moc"
