/*
 * Drives a board window with clicks, mouse gestures and incoming texts, then checks the picture,
 * the texts sent, the boxes asked and the failures reported. Gestures go in as pixels and leave as
 * comma-separated commands in units of 15 to the pixel, so a point at (10, 10) travels as 150,150;
 * received commands take the same path back. Qt Test runs a slot ending in _data first and then
 * calls its partner once per row, with the row fetched by column name. Tests build their own
 * window and client, so no picture, colour or call list carries over between rows. Scripted
 * answers and failures have to be set up before the click or text that uses them, because the
 * question or sending happens inside that call.
 */
#include "BoardFixture.h"
#include "ui/BidiIsolation.h"

#include <QAction>
#include <QColorDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <memory>

using blackboard::BoardWindow;
using namespace boardtest;

namespace {

// Opaque colours to compare pixels with. In commands the same red is the number 255, since red is
// the lowest byte there.
const QColor Red(255, 0, 0);
const QColor White(Qt::white);
const QColor Black(Qt::black);

// What a hostile command leaves: ink on the board, a blank board, or a blank board and a report.
enum class Hostile { Inked, Blank, Reported };

} // namespace

// QTest::addColumn and QFETCH carry values in a QVariant, so the enum has to be a known metatype.
// The macro must stand at global scope and before the first use, which is why it comes after the
// unnamed namespace closes.
Q_DECLARE_METATYPE(Hostile)

class BoardWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Both edges are tried because a dialog placed at a fixed side of the board would leave the
    // screen in one of the two cases.
    void theColourDialogOpensBesideTheBoard_data()
    {
        QTest::addColumn<bool>("atTheLeft");
        QTest::newRow("board at the screen's left") << true;
        QTest::newRow("board at the screen's right") << false;
    }

    // Moves the board to one edge of the screen, opens the colour dialog and records both frames
    // while it is up. The dialog must lie wholly within the available area, and must not cover the
    // board where the screen is wide enough for the two.
    void theColourDialogOpensBesideTheBoard()
    {
        QFETCH(bool, atTheLeft);
        Board b;
        // Frame sizes include the window manager's decoration, which is known only once the window
        // is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(b.wb));
        const QRect room = b.wb->screen()->availableGeometry();
        // The frame is moved as a rectangle first, so that the right edge is aligned by the full
        // outer width; QWidget::move also takes the frame's corner, so the two agree.
        QRect boardFrame = b.wb->frameGeometry();
        boardFrame.moveTopLeft(room.topLeft());
        if (!atTheLeft)
            boardFrame.moveRight(room.right());
        b.wb->move(boardFrame.topLeft());
        QRect dialogFrame;
        // The timer is set before the click because the click does not return until the dialog
        // closes. It fires in the dialog's own event loop, where it measures and then rejects;
        // without the rejection the test would hang.
        QTimer::singleShot(0, b.wb, [&] {
            auto *dialog = control<QColorDialog>(b.wb);
            QVERIFY(dialog);
            dialogFrame = dialog->frameGeometry();
            // Read again here, since a window manager may have put the board somewhere other than
            // asked.
            boardFrame = b.wb->frameGeometry();
            dialog->reject();
        });
        b.click("Colors");
        // A QVERIFY that fails inside the lambda leaves only the lambda. The rectangle then keeps
        // its default, invalid state, and this line stops the test before it compares meaningless
        // frames.
        QVERIFY(dialogFrame.isValid());
        // Built only to explain a failure: both frames in numbers, as the result depends on the
        // screen the test runs on.
        const auto where = [&] {
            return QStringLiteral("dialog %1,%2 %3x%4, board %5,%6 %7x%8")
                .arg(dialogFrame.x())
                .arg(dialogFrame.y())
                .arg(dialogFrame.width())
                .arg(dialogFrame.height())
                .arg(boardFrame.x())
                .arg(boardFrame.y())
                .arg(boardFrame.width())
                .arg(boardFrame.height());
        };
        QVERIFY2(room.contains(dialogFrame), qPrintable(where()));
        // Where the screen has room for both, the board stays in sight.
        if (room.width() >= boardFrame.width() + dialogFrame.width() + 8)
            QVERIFY2(!dialogFrame.intersects(boardFrame), qPrintable(where()));
        else
            QVERIFY(qgetenv("QT_QPA_PLATFORM") != "xcb");
    }

    // Pins the window to exact pixels and shows what a resize may change. The status bar follows
    // the bottom edge and the width, while the drawing area keeps its size, so the range of points
    // a user can draw does not depend on the window.
    void layout()
    {
        Board board;
        QCOMPARE(board.wb->windowTitle(), QStringLiteral("Black Board"));
        QCOMPARE(board.wb->geometry(), QRect(4, 23, 529, 381));
        QCOMPARE(board.area()->geometry(), QRect(8, 8, 425, 337));
        const auto toolTip
            = [&](const char *name) { return control<QPushButton>(board.wb, name)->toolTip(); };
        QCOMPARE(toolTip("Pointer"), QStringLiteral("Pointer"));
        QCOMPARE(toolTip("Line1"), QStringLiteral("Line"));
        QCOMPARE(toolTip("Circle1"), QStringLiteral("Circle"));
        QCOMPARE(toolTip("Rect"), QStringLiteral("Rectangle"));
        QCOMPARE(toolTip("Fh"), QStringLiteral("Free Hand"));
        QCOMPARE(toolTip("Erase"),
            QStringLiteral("Erase All: clears both boards, and cannot be undone"));
        QCOMPARE(control<QPushButton>(board.wb, "Circle1")->text(), QStringLiteral("O"));
        QCOMPARE(control<QPushButton>(board.wb, "Circle1")->geometry(), QRect(456, 128, 49, 33));
        QCOMPARE(control<QPushButton>(board.wb, "Exit")->geometry(), QRect(448, 336, 65, 17));
        // The bar is 18 high and sits on the bottom edge: 363 + 18 = 381 at first, and 482 + 18 =
        // 500 after the resize.
        auto *status = control<QStatusBar>(board.wb);
        QVERIFY(status);
        QCOMPARE(status->geometry(), QRect(0, 363, 529, 18));
        board.wb->resize(700, 500);
        QCOMPARE(status->geometry(), QRect(0, 482, 700, 18));
        QCOMPARE(board.area()->geometry(), QRect(8, 8, 425, 337));
    }

    void opensWithThePointerToolAndBlack()
    {
        Board board;
        QCOMPARE(board.wb->tool(), int(BoardWindow::PointerTool));
        QCOMPARE(board.wb->color(), 0);
        // Qt sets this attribute once a widget is given a cursor of its own. Unset, the area
        // simply inherits its parent's, which the circle tool's test relies on as well.
        QVERIFY(!board.area()->testAttribute(Qt::WA_SetCursor));
    }

    // Each row is a tool, a gesture in pixels and the commands expected from it, without the
    // peer's name. The last field is the colour, 0 for the black a new board starts with.
    void gesturesSend_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<QStringList>("sent");

        using S = Step;
        QTest::newRow("pointer sends nothing")
            << "Pointer"
            << Gesture { { S::Press, { 10, 10 } }, { S::Move, { 20, 20 } },
                   { S::Release, { 30, 30 } } }
            << QStringList {};
        // Only press and release count: (16, 24) gives 240,360 and (80, 65) gives 1200,975. The
        // move to (50, 50) leaves no trace in what is sent.
        QTest::newRow("line") << "Line1"
                              << Gesture { { S::Press, { 16, 24 } }, { S::Move, { 50, 50 } },
                                     { S::Release, { 80, 65 } } }
                              << QStringList { "BB,2,240,360,1200,975,0" };
        // A drag may end outside the area, and the point is sent as it is, not clamped to the
        // edge: -20 becomes -300.
        QTest::newRow("line dragged out to the left")
            << "Line1"
            << Gesture { { S::Press, { 10, 10 } }, { S::Move, { -5, 10 } },
                   { S::Release, { -20, 10 } } }
            << QStringList { "BB,2,150,150,-300,150,0" };
        // The press is the centre and the release a point on the rim. Offsets of 3 and 4 pixels
        // give a radius of 5, sent as 75.
        QTest::newRow("circle of radius 75")
            << "Circle1" << Gesture { { S::Press, { 20, 20 } }, { S::Release, { 23, 24 } } }
            << QStringList { "BB,3,300,300,75,0" };
        // A radius need not be whole: offsets of 10 and 10 give 14.142 pixels, times 15 is
        // 212.132034355964. The row fixes how many digits are sent, so a change of number
        // formatting shows up here.
        QTest::newRow("circle through (450,450)")
            << "Circle1" << Gesture { { S::Press, { 20, 20 } }, { S::Release, { 30, 30 } } }
            << QStringList { "BB,3,300,300,212.132034355964,0" };
        // The far corner comes from the release at (40, 30), hence 600,450, not from the last move
        // at (50, 25), though the preview had followed that move.
        QTest::newRow("rectangle") << "Rect"
                                   << Gesture { { S::Press, { 10, 10 } }, { S::Move, { 20, 20 } },
                                          { S::Move, { 50, 25 } }, { S::Release, { 40, 30 } } }
                                   << QStringList { "BB,4,150,150,600,450,0" };
        // Press and release share one point, so a click leaves one dot and sends one command.
        QTest::newRow("freehand without moving")
            << "Fh" << Gesture { { S::Press, { 10, 10 } }, { S::Release, { 10, 10 } } }
            << QStringList { "BB,5,150,150,0" };
        QTest::newRow("freehand sends the press, each move and the release")
            << "Fh"
            << Gesture { { S::Press, { 10, 10 } }, { S::Move, { 20, 20 } }, { S::Move, { 21, 20 } },
                   { S::Release, { 30, 30 } } }
            << QStringList { "BB,5,150,150,0", "BB,5,300,300,0", "BB,5,315,300,0",
                   "BB,5,450,450,0" };
        // Five events leave two commands. The first move repeats the press, and the second (21,
        // 20) and the release repeat the move before them; a point is dropped only when it equals
        // the one just before.
        QTest::newRow("freehand sends no point twice in a row")
            << "Fh"
            << Gesture { { S::Press, { 10, 10 } }, { S::Move, { 10, 10 } }, { S::Move, { 21, 20 } },
                   { S::Move, { 21, 20 } }, { S::Release, { 21, 20 } } }
            << QStringList { "BB,5,150,150,0", "BB,5,315,300,0" };
    }

    // Plays one row on a fresh board. The peer's name is put in front of the expected commands
    // because the fixture lists what was sent as name, colon and text.
    void gesturesSend()
    {
        QFETCH(QString, tool);
        QFETCH(Gesture, gesture);
        QFETCH(QStringList, sent);
        Board board;
        board.click(qPrintable(tool));
        board.run(gesture);
        QStringList expected;
        for (const QString &text : sent)
            expected.append(Bob + QLatin1Char(':') + text);
        QCOMPARE(board.sent(), expected);
        // The header travels beside the text and would not show in the comparison above.
        for (const auto &s : board.scripted.client.sentTexts())
            QCOMPARE(s.header, messenger::messageHeader());
    }

    // Draws one shape with each drawing tool in red and probes single pixels, both on the outlines
    // and beside them, so that filled shapes or joined-up strokes would fail too.
    void shapesAreDrawnLocallyInThePenColour()
    {
        Board board;
        board.pickColor(Red, true);
        // Red is the lowest byte of the number, so full red is 255, not 16711680.
        QCOMPARE(board.wb->color(), 255);

        board.click("Line1");
        board.run({ { Step::Press, { 10, 10 } }, { Step::Release, { 100, 10 } } });
        board.click("Rect");
        board.run({ { Step::Press, { 10, 50 } }, { Step::Move, { 20, 60 } },
            { Step::Release, { 40, 70 } } });
        board.click("Circle1");
        board.run({ { Step::Press, { 200, 200 } }, { Step::Release, { 210, 200 } } });
        board.click("Fh");
        board.run({ { Step::Press, { 300, 300 } }, { Step::Move, { 305, 300 } },
            { Step::Release, { 310, 300 } } });

        const QImage image = board.image();
        QCOMPARE(colorAt(image, 10, 10), Red);
        QCOMPARE(colorAt(image, 100, 10), Red);
        QCOMPARE(colorAt(image, 40, 70), Red);
        // The rectangle runs from (10, 50) to (40, 70). This pixel is on its left edge, and (25,
        // 60) on the next line is inside and must stay white.
        QCOMPARE(colorAt(image, 10, 60), Red);
        QCOMPARE(colorAt(image, 25, 60), White);
        // The centre is (200, 200) and the radius 10, so (210, 200) and (200, 190) are both on the
        // rim. The centre itself stays white.
        QVERIFY(colorNear(image, 210, 200, Red));
        QVERIFY(colorNear(image, 200, 190, Red));
        QCOMPARE(colorAt(image, 200, 200), White);
        // Every point of the stroke shows, as every one is sent: the press, the move and the
        // release, and nothing between them.
        QCOMPARE(colorAt(image, 300, 300), Red);
        QCOMPARE(colorAt(image, 305, 300), Red);
        QCOMPARE(colorAt(image, 310, 300), Red);
        QCOMPARE(colorAt(image, 303, 300), White);
        // The pen colour goes out with the shape: 310 and 300 pixels become 4650 and 4500, and the
        // red follows as 255.
        QCOMPARE(board.sent().last(), Bob + QStringLiteral(":BB,5,4650,4500,255"));
    }

    // Cancelling is tried before and after a colour has been confirmed, as it must fall back to
    // the colour in force and not to black. Blue is the third byte, 255 × 65536 = 16711680, and
    // the dot drawn last shows that the commands use it too.
    void colourDialogCancelKeepsTheLastConfirmedColour()
    {
        Board board;
        board.pickColor(Red, false);
        QCOMPARE(board.wb->color(), 0);
        board.pickColor(QColor(0, 0, 255), true);
        QCOMPARE(board.wb->color(), 16711680);
        board.pickColor(Red, false);
        QCOMPARE(board.wb->color(), 16711680);
        board.click("Fh");
        board.run({ { Step::Press, { 10, 10 } }, { Step::Release, { 10, 10 } } });
        QCOMPARE(board.sent(), QStringList { Bob + ":BB,5,150,150,16711680" });
    }

    // Follows a rectangle's outline through two moves and a release. The preview lives in
    // composedImage() alone, and each move has to take the old outline away before the new one
    // shows; image() stays blank until the button is let go.
    void rectanglePreviewIsXorAndLeavesNoGhost()
    {
        Board board;
        board.pickColor(Red, true);
        board.click("Rect");
        press(board.area(), { 10, 10 });
        move(board.area(), { 50, 50 });
        // The outline shows in red on screen; the picture itself holds nothing yet.
        const QImage shown = board.area()->composedImage();
        // With corners (10, 10) and (50, 50), the first probe is on the right edge and the second
        // on the top edge.
        QCOMPARE(colorAt(shown, 50, 30), Red);
        QCOMPARE(colorAt(shown, 30, 10), Red);
        QCOMPARE(inkedPixels(board.image()), 0);
        move(board.area(), { 60, 20 });
        // After the move to (60, 20) the right edge is at x = 60, and the pixel at (50, 30) has to
        // return to white.
        QCOMPARE(colorAt(board.area()->composedImage(), 50, 30), White);
        QCOMPARE(colorAt(board.area()->composedImage(), 60, 15), Red);

        // Released away from the last move: only the final outline stays.
        release(board.area(), { 30, 30 });
        QVERIFY(!board.area()->hasRubberBand());
        // With no outline up, what is shown and what is kept must be the same picture, pixel by
        // pixel.
        QCOMPARE(board.area()->composedImage(), board.image());
        QCOMPARE(colorAt(board.image(), 30, 20), Red);
        QCOMPARE(colorAt(board.image(), 60, 15), White);
        QCOMPARE(colorAt(board.image(), 50, 30), White);
        // The outline from 10 to 30 has four sides 20 steps long, and each corner belongs to one
        // side only, so 80 pixels in all. A larger count would mean leftovers of the preview.
        QCOMPARE(inkedPixels(board.image()), 4 * 20);
    }

    // A line from the peer crosses the outline while the user is still dragging. It has to go into
    // the picture in its plain colour, and the end of the drag must not take any of it away again.
    void receivedCommandWhileTheButtonIsHeldIsDrawnInCopyMode()
    {
        Board board;
        board.click("Rect");
        press(board.area(), { 10, 10 });
        move(board.area(), { 100, 100 });
        board.receive(Bob, QStringLiteral("BB,2,0,450,3000,450,255")); // row y = 30
        QCOMPARE(colorAt(board.image(), 5, 30), Red);
        QCOMPARE(colorAt(board.image(), 50, 30), Red);
        // The outline's right edge passes through this very pixel, so combining the line with the
        // preview would show here.
        QCOMPARE(colorAt(board.image(), 100, 30), Red);
        release(board.area(), { 100, 100 });
        QCOMPARE(colorAt(board.image(), 5, 30), Red);
        QCOMPARE(colorAt(board.image(), 50, 30), Red);
        // Probed at y = 50 and not at 30, because after the release the user's black edge also
        // covers the crossing at (100, 30).
        QCOMPARE(colorAt(board.image(), 100, 50), Black);
    }

    // Choosing the circle leaves the cursor of the tool before it: none set on a new board, the
    // arrow after the pointer tool, the cross after the line tool. The circle is therefore chosen
    // three times, from three different states.
    void circleToolKeepsThePointerShape()
    {
        Board board;
        board.click("Circle1");
        QVERIFY(!board.area()->testAttribute(Qt::WA_SetCursor));
        board.click("Pointer");
        QCOMPARE(board.area()->cursor().shape(), Qt::ArrowCursor);
        board.click("Circle1");
        QCOMPARE(board.area()->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(board.wb->tool(), int(BoardWindow::CircleTool));
        board.click("Line1");
        QCOMPARE(board.area()->cursor().shape(), Qt::CrossCursor);
        board.click("Circle1");
        QCOMPARE(board.area()->cursor().shape(), Qt::CrossCursor);
        board.click("Fh");
        QCOMPARE(board.wb->tool(), int(BoardWindow::FreehandTool));
        board.click("Rect");
        QCOMPARE(board.wb->tool(), int(BoardWindow::RectangleTool));
    }

    void eraseClearsAndSends()
    {
        Board board;
        board.click("Line1");
        board.run({ { Step::Press, { 10, 10 } }, { Step::Release, { 100, 10 } } });
        // Forgets the line just sent, so that the list below holds the erasing alone.
        board.scripted.client.clearCalls();
        board.click("Erase");
        QCOMPARE(inkedPixels(board.image()), 0);
        QCOMPARE(board.sent(), QStringList { Bob + ":BB,6" });
    }

    // With no peer, or with no messenger, sendCommand gives up before it touches the client and
    // reports nothing: neither case counts as a failure. The peer is put back before the messenger
    // is taken away, so that each condition is tested alone.
    void nothingIsSentWithoutAPeerOrMessenger()
    {
        Board board;
        board.scripted.client.clearCalls(); // the status bar read the peer's name
        board.link.boardPeer.clear();
        board.wb->sendCommand(QStringLiteral("BB,6"));
        board.link.boardPeer = Bob;
        board.link.hasMessenger = false;
        board.wb->sendCommand(QStringLiteral("BB,6"));
        QVERIFY(board.scripted.client.calls().isEmpty());
        QVERIFY(board.scripted.reporter.reasons.isEmpty());
    }

    // Peer and header are changed between two calls on the same window. A board that remembered
    // either from its opening would send the second text to the wrong person or with the old
    // header.
    void sendcommandReadsThePeerAtEachCall()
    {
        Board board;
        board.wb->sendCommand(QStringLiteral("BB,6"));
        board.link.boardPeer = Carol;
        board.link.textHeader.clear();
        board.wb->sendCommand(QStringLiteral("BB,6"));
        QCOMPARE(board.sent(), QStringList({ Bob + ":BB,6", Carol + ":BB,6" }));
        QCOMPARE(board.scripted.client.sentTexts().last().header, QString());
    }

    // The shapes of a turn to a peer that reads batches go once the turn is over, in one text;
    // a text that fails takes their numbers with it, so that what the peer counts and undo
    // names still agree.
    void aFailingBatchKeepsNoNumbers()
    {
        Board board;
        // Has to be set before the first stroke, since without it the points go out singly and at
        // once.
        board.scripted.client.setTakesBatches(Bob, true);
        board.click("Fh");
        board.run({ { Step::Press, { 10, 10 } }, { Step::Move, { 11, 10 } },
            { Step::Release, { 12, 10 } } });
        // Drawn at once, sent once the turn is over.
        QCOMPARE(colorAt(board.image(), 11, 10), Black);
        QCOMPARE(board.sent(), QStringList());
        // The event loop has to run before the batch leaves, hence the waiting comparison. The
        // three dots at x = 10, 11 and 12 share one BB,M text as 150, 165 and 180, and take the
        // numbers 1 to 3.
        QTRY_COMPARE(
            board.sent(), QStringList { Bob + ":BB,M,5,150,150,0,5,165,150,0,5,180,150,0" });

        // Lets one sending fail and the later ones through. Press and move below belong to the
        // same turn, so the one failure takes both points.
        board.scripted.client.failOn(QStringLiteral("openImSession"), 1);
        board.run({ { Step::Press, { 10, 30 } }, { Step::Move, { 11, 30 } } });
        QTRY_COMPARE(board.scripted.reporter.reasons, QStringList { "scripted failure" });
        QCOMPARE(board.sent().size(), 1);
        // The release comes after the failed turn has ended, so it falls into the next batch,
        // together with the line.
        board.run({ { Step::Release, { 12, 30 } } });
        board.click("Line1");
        board.run({ { Step::Press, { 10, 50 } }, { Step::Release, { 100, 50 } } });
        QTRY_COMPARE(board.sent().size(), 2);
        // The release and the line came after the failure: numbers 4 and 5, as the peer counts.
        QCOMPARE(board.sent().last(), Bob + ":BB,M,5,180,450,0,2,150,750,1500,750,0");
        // Undo names a range of numbers, first and last. The line is number 5 by itself, so the
        // text ends in 5,5; it goes out at once, without waiting for a turn to end.
        control<QAction>(board.wb, "UndoAction")->trigger();
        QCOMPARE(board.sent().last(), Bob + ":BB,7,5,5");
        // The stroke's release still had a number; the points that failed have none.
        control<QAction>(board.wb, "UndoAction")->trigger();
        QCOMPARE(board.sent().last(), Bob + ":BB,7,4,4");
        // Undoing the stroke also removes the points whose batch failed. They were drawn here but
        // never reached the peer, so they have no number to undo by and must go along with the
        // release.
        QVERIFY(!colorNear(board.image(), 11, 30, Black));
        control<QAction>(board.wb, "UndoAction")->trigger();
        // The first stroke arrived whole, so one undo covers its three points as the range 1 to 3.
        QCOMPARE(board.sent().last(), Bob + ":BB,7,1,3");
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
    }

    // The board reports every failure; the program's reporter shows the user one line for the
    // repeats, in one box.
    void aFailingStrokeIsReportedOnce()
    {
        ScriptedClient client;
        client.putContact(Bob, QStringLiteral("Bob"), messenger::StateCode::Online);
        ScriptedBoxes boxes;
        // The program's own reporter stands here in place of the recording one, because folding
        // the repeats into one box is its work and not the board's.
        ui::QtFailureReporter reporter;
        ui::AppContext context { client, boxes, reporter };
        FakeBoardLink link(client);
        BoardWindow wb(context, link);
        wb.show();
        // Collects the texts of the message boxes now visible. A list and not a single text, so
        // that a second box would fail the comparison.
        const auto shown = [] {
            QStringList texts;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    texts.append(box->text());
            }
            return texts;
        };
        const auto closeBoxes = [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget))
                    box->close();
            }
            // Deferred deletions normally wait for an event loop, and none runs in this test.
            // Delivering them by hand makes sure that boxes due for deletion are gone before the
            // next stroke.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // Here the failure lasts: it meets every sending in the rest of the test. This peer was
        // not set to take batches, so each point is its own attempt.
        client.failOn(QStringLiteral("openImSession"), 0, QStringLiteral("You are not signed in."));
        wb.findChild<QPushButton *>(QStringLiteral("Fh"))->click();
        press(wb.drawingArea(), { 10, 10 });
        for (int x = 11; x < 30; ++x)
            move(wb.drawingArea(), { x, 10 });
        release(wb.drawingArea(), { 30, 10 });
        // The press, 19 moves and the release.
        QCOMPARE(shown(), QStringList { "You are not signed in. (21 times)" });
        // The stroke still draws locally.
        QCOMPARE(colorAt(wb.drawingArea()->image(), 20, 10), Black);

        // Once the user has closed the box, the next failing stroke tells them again.
        closeBoxes();
        press(wb.drawingArea(), { 10, 20 });
        move(wb.drawingArea(), { 11, 20 });
        release(wb.drawingArea(), { 12, 20 });
        QCOMPARE(shown(), QStringList { "You are not signed in. (3 times)" });
        // The box from the stroke is still open, so its count goes on across different commands: 3
        // points and 2 erasings make 5.
        wb.findChild<QPushButton *>(QStringLiteral("Erase"))->click();
        wb.findChild<QPushButton *>(QStringLiteral("Erase"))->click();
        QCOMPARE(shown(), QStringList { "You are not signed in. (5 times)" });
        closeBoxes();
    }

    // The point used in most rows, 150,150, lands on pixel (10, 10), which is the pixel probed.
    // Sender and marker are both compared exactly, so a capital letter in the name or a small one
    // in the marker is enough to leave a text alone.
    void receivedTexts_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("drawn");

        QTest::newRow("peer's command") << Bob << "BB,5,150,150,0" << true;
        // The marker is matched as a beginning only, so letters after BB do not stop the command.
        QTest::newRow("peer's command with BBQ") << Bob << "BBQ,5,150,150,0" << true;
        // An unknown kind is still the board's text: it is taken from the conversation, but draws
        // nothing and is not reported. The two rows after it behave the same way.
        QTest::newRow("peer's command of unknown kind") << Bob << "BB,0,150,150,0" << false;
        QTest::newRow("peer's picture nobody asked for")
            << Bob << "BB,9,N,1,O,5,150,150,0,E" << false;
        QTest::newRow("peer's undo of nothing") << Bob << "BB,7,1,5" << false;
        QTest::newRow("someone else's command") << Carol << "BB,5,150,150,0" << false;
        QTest::newRow("peer's name in other case") << "Bob@example.org"
                                                   << "BB,5,150,150,0" << false;
        QTest::newRow("lower-case marker") << Bob << "bb,5,150,150,0" << false;
        QTest::newRow("peer's chat") << Bob << "hello" << false;
        QTest::newRow("someone else's end text") << Carol << End << false;
        QTest::newRow("someone else's refusal") << Carol << Decline << false;
        QTest::newRow("end text in other case") << Bob << "End BlackBoard!!!" << false;
        QTest::newRow("invitation") << Bob << "START BLACKBOARD!!!" << false;
    }

    // The board acts on its peer's texts only, and takes from the conversations only the texts
    // it acts on.
    void receivedTexts()
    {
        QFETCH(QString, from);
        QFETCH(QString, text);
        QFETCH(bool, drawn);
        Board board;
        board.receive(from, text);
        QCOMPARE(colorAt(board.image(), 10, 10) == Black, drawn);
        // Taking a text and drawing it are separate questions. An undo of nothing is taken though
        // nothing changes, while chat and other people's commands are left where they are.
        const bool actedOn = from == Bob && text.startsWith(QLatin1String("BB"));
        QCOMPARE(board.taken(), actedOn ? QStringList { Bob + ":" + text } : QStringList {});
        // Taken or left to the conversation as it arrived: the board opens and closes no window.
        QVERIFY(board.scripted.client.callsOf(QStringLiteral("openInstantMessage")).isEmpty());
        QVERIFY(board.scripted.client.callsOf(QStringLiteral("close")).isEmpty());
        VERIFY_ASKED(board.scripted.boxes, 0);
        QVERIFY(board.sent().isEmpty());
        QVERIFY(board.wb->isVisible());
        QVERIFY(board.scripted.reporter.reasons.isEmpty());
    }

    // An unreadable command costs one report and nothing else: the next good one is drawn, and the
    // count of reports stays where it was until another bad one comes.
    void aCommandThatCannotBeReadIsReportedOnceAndTheBoardGoesOn()
    {
        Board board;
        board.receive(Bob, QStringLiteral("BB,2,x,1,2,3,4"));
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
        // The peer's commands are the board's, read or not: none of them reaches a conversation.
        QCOMPARE(board.taken().size(), 1);
        QCOMPARE(inkedPixels(board.image()), 0);
        board.receive(Bob, QStringLiteral("BB,5,150,150,0"));
        QCOMPARE(colorAt(board.image(), 10, 10), Black);
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
        QCOMPARE(board.taken().size(), 2);
        // The marker alone, with no field after it, counts as unreadable. A marker followed by
        // empty fields does not, as a row of the hostile commands shows.
        board.receive(Bob, QStringLiteral("BB"));
        QCOMPARE(board.scripted.reporter.reasons.size(), 2);
    }

    // Rows differ in size, in range and in number format. A command ends at its last needed field,
    // so what follows is ignored however long it is, while a bad value within the needed fields is
    // reported.
    void hostileCommandsFromThePeer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Hostile>("outcome");

        // 1,048,576 nines: far past the range of a coordinate or a colour, and long enough to show
        // up if it were copied into a report.
        const QString megabyte(1 << 20, QLatin1Char('9'));
        QTest::newRow("100,000 fields")
            << QStringLiteral("BB,2,0,0,150,150,0") + QStringLiteral(",1").repeated(100000)
            << Hostile::Inked;
        QTest::newRow("100,000 fields, a bad one first") << QStringLiteral("BB,2,0,0,150,x")
                + QStringLiteral(",1").repeated(100000) << Hostile::Reported;
        QTest::newRow("100,000 empty fields")
            << QStringLiteral("BB") + QString(100000, QLatin1Char(',')) << Hostile::Blank;
        QTest::newRow("1 MB coordinate")
            << QStringLiteral("BB,5,") + megabyte + QStringLiteral(",0,0") << Hostile::Reported;
        QTest::newRow("1 MB colour")
            << QStringLiteral("BB,5,150,150,") + megabyte << Hostile::Reported;
        QTest::newRow("1 MB after a point")
            << QStringLiteral("BB,5,150,150,0,") + megabyte << Hostile::Inked;
        // 3e38 is still within single precision, whose limit is about 3.4e38, so the circle is
        // valid. Its rim is far off the board, which leaves the picture blank with no report.
        QTest::newRow("huge circle") << QStringLiteral("BB,3,0,0,3e38,0") << Hostile::Blank;
        // Both ends are far outside, but the diagonal between them runs through the board's corner
        // at (0, 0) and on across it, so some of it has to show.
        QTest::newRow("far line") << QStringLiteral("BB,2,-3e38,-3e38,3e38,3e38,0")
                                  << Hostile::Inked;
        // The near corner is pixel (10, 10), so parts of the right and bottom edges are on the
        // board although the other corner is not.
        QTest::newRow("negative corner")
            << QStringLiteral("BB,4,-1e30,-1e30,150,150,0") << Hostile::Inked;
        QTest::newRow("negative radius")
            << QStringLiteral("BB,3,150,150,-75,0") << Hostile::Reported;
        QTest::newRow("NaN coordinate") << QStringLiteral("BB,5,nan,150,0") << Hostile::Reported;
        QTest::newRow("NaN radius") << QStringLiteral("BB,3,150,150,NaN,0") << Hostile::Reported;
        QTest::newRow("infinite coordinate")
            << QStringLiteral("BB,2,0,0,inf,150,0") << Hostile::Reported;
        QTest::newRow("infinite radius")
            << QStringLiteral("BB,3,150,150,-infinity,0") << Hostile::Reported;
        // 1e39 would fit a double but is beyond the single-precision limit, and is refused where
        // 3e38 was accepted.
        QTest::newRow("beyond single precision")
            << QStringLiteral("BB,2,0,0,1e39,150,0") << Hostile::Reported;
        // The largest 32-bit number is 4294967295; this one has a digit more.
        QTest::newRow("colour beyond 32 bits")
            << QStringLiteral("BB,5,150,150,99999999999") << Hostile::Reported;
        // 0x96 is 150, a perfectly good coordinate, but only decimal numbers are read.
        QTest::newRow("hex") << QStringLiteral("BB,5,0x96,150,0") << Hostile::Reported;
    }

    // Whatever the peer sends, a failure draws nothing and is reported once, without the text,
    // and the board goes on drawing.
    void hostileCommandsFromThePeer()
    {
        QFETCH(QString, text);
        QFETCH(Hostile, outcome);
        Board board;
        board.receive(Bob, text);
        const QStringList &reasons = board.scripted.reporter.reasons;
        QCOMPARE(reasons.size(), outcome == Hostile::Reported ? 1 : 0);
        // Limits the length of the reason, so that a megabyte from the peer cannot end up in front
        // of the user. On failure only its first 200 characters are printed.
        if (!reasons.isEmpty())
            QVERIFY2(reasons.first().size() < 200, qPrintable(reasons.first().left(200)));
        QCOMPARE(inkedPixels(board.image()) > 0, outcome == Hostile::Inked);
        QVERIFY(board.wb->isVisible());

        // An ordinary red dot, 3000 / 15 = 200, at a place the rows above leave free, shows that
        // the board still draws.
        board.receive(Bob, QStringLiteral("BB,5,3000,3000,255"));
        QCOMPARE(colorAt(board.image(), 200, 200), Red);
    }

    // No answer is scripted here, and the board takes that as a No: it stays open and sends no end
    // text of its own. The peer's end text is taken from the conversation all the same.
    void peerEndsAndTheUserStays()
    {
        Board board;
        board.receive(Bob, End);
        VERIFY_ASKED(board.scripted.boxes, 1);
        const auto question = board.scripted.boxes.asked().first();
        QCOMPARE(question.kind, QStringLiteral("yesno"));
        QCOMPARE(question.title, QStringLiteral("ExitBox"));
        QCOMPARE(question.text,
            ui::isolated(QStringLiteral("Bob"))
                + QStringLiteral("has closed BlackBoard. Do you want to Exit?"));
        QVERIFY(board.wb->isVisible());
        QVERIFY(board.sent().isEmpty());
        QCOMPARE(board.taken().size(), 1);
    }

    // A Yes sends the user's own end text back and closes the window.
    void peerEndsAndTheUserLeavesToo()
    {
        Board board;
        board.scripted.boxes.answer(true);
        board.receive(Bob, End);
        QCOMPARE(board.sent(), QStringList { Bob + ':' + End });
        VERIFY_ASKED(board.scripted.boxes, 1); // closing does not ask again
        QCOMPARE(board.taken().size(), 1);
        // Deletion happens in the event loop some time after the close, so the pointer is polled
        // until it turns null.
        QTRY_VERIFY(board.wb.isNull());
    }

    // The end text goes out before the window closes, and a failure there stops the closing. The
    // user sees one report and keeps the board, and the peer's text still counts as taken.
    void endTextThatCannotBeSentKeepsTheBoardOpen()
    {
        Board board;
        board.scripted.client.failOn(QStringLiteral("openImSession"));
        board.scripted.boxes.answer(true);
        board.receive(Bob, End);
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
        QVERIFY(board.wb->isVisible());
        QCOMPARE(board.taken().size(), 1);
    }

    // The box offers two buttons but only one outcome, and the rows prove that Cancel does not
    // keep the board.
    void refusalClosesTheBoard_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void refusalClosesTheBoard()
    {
        QFETCH(bool, ok);
        Board board;
        board.scripted.boxes.answer(ok);
        board.receive(Bob, Decline);
        VERIFY_ASKED(board.scripted.boxes, 1);
        const auto question = board.scripted.boxes.asked().first();
        QCOMPARE(question.kind, QStringLiteral("okcancel"));
        QCOMPARE(question.title, QStringLiteral("ExitBox"));
        QCOMPARE(question.text,
            ui::isolated(QStringLiteral("Bob")) + QStringLiteral("has declined your invitation."));
        // The peer never joined, so no end text is owed.
        QVERIFY(board.sent().isEmpty());
        QCOMPARE(board.taken().size(), 1);
        QTRY_VERIFY(board.wb.isNull());
    }

    void exitAsks_data()
    {
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<bool>("yes");
        QTest::newRow("Exit, Yes") << false << true;
        QTest::newRow("Exit, No") << false << false;
        QTest::newRow("title bar, Yes") << true << true;
        QTest::newRow("title bar, No") << true << false;
    }

    // The Exit button and the window's own close go through the same question. Yes sends the end
    // text and then closes; No leaves the window visible and the peer uninformed.
    void exitAsks()
    {
        QFETCH(bool, titleBar);
        QFETCH(bool, yes);
        Board board;
        board.scripted.boxes.answer(yes);
        if (titleBar)
            board.wb->close();
        else
            board.click("Exit");
        VERIFY_ASKED(board.scripted.boxes, 1);
        const auto question = board.scripted.boxes.asked().first();
        QCOMPARE(question.kind, QStringLiteral("yesno"));
        QCOMPARE(question.title, QStringLiteral("ExitBox"));
        QCOMPARE(question.text, QStringLiteral("Do You want to Exit?"));
        if (yes) {
            QCOMPARE(board.sent(), QStringList { Bob + ':' + End });
            QTRY_VERIFY(board.wb.isNull());
        } else {
            QVERIFY(board.sent().isEmpty());
            QVERIFY(board.wb->isVisible());
        }
    }

    void exitWhoseEndTextFailsKeepsTheBoardOpen()
    {
        Board board;
        board.scripted.client.failOn(QStringLiteral("openImSession"));
        board.scripted.boxes.answer(true);
        board.click("Exit");
        QCOMPARE(board.scripted.reporter.reasons.size(), 1);
        QVERIFY(board.wb->isVisible());
    }

    // The window lives on the stack and is not deleted by closing, so it still exists when the
    // texts arrive. It must neither draw, nor ask, nor call the client once it is closed.
    void aClosedBoardHandlesNoMoreTexts()
    {
        ScriptedContext scripted;
        scripted.client.putContact(Bob, QStringLiteral("Bob"), messenger::StateCode::Online);
        FakeBoardLink link(scripted.client);
        BoardWindow wb(scripted.context, link);
        wb.show();
        scripted.boxes.answer(true);
        wb.close();
        QVERIFY(!wb.isVisible());
        // Drops the end text that closing has just sent, so any call found later comes from the
        // three texts below.
        scripted.client.clearCalls();
        scripted.client.raiseTextReceived(Bob, QStringLiteral("BB,5,150,150,0"));
        scripted.client.raiseTextReceived(Bob, End);
        scripted.client.raiseTextReceived(Bob, Decline);
        QCOMPARE(inkedPixels(wb.drawingArea()->image()), 0);
        QVERIFY(scripted.client.calls().isEmpty());
        // The one question is the Exit question from the close; the peer's end text and refusal
        // ask nothing further.
        VERIFY_ASKED(scripted.boxes, 1);
    }

    // While the Exit question waits, the peer's end text comes in and is confirmed: the board
    // sends its end text once and closes once.
    void peerEndsWhileTheExitQuestionWaits()
    {
        Board board;
        board.scripted.boxes.answer(true); // the question about the peer's end text
        board.scripted.boxes.answer(true); // the Exit question
        // Runs while the first question is still unanswered, so the peer's text is handled in the
        // middle of the Exit click.
        board.scripted.boxes.whenAsked = [&] { board.receive(Bob, End); };
        board.click("Exit");
        VERIFY_ASKED(board.scripted.boxes, 2);
        QCOMPARE(board.sent(), QStringList { Bob + ':' + End });
        QTRY_VERIFY(board.wb.isNull());
    }

    // The refusal closes the board from inside the question about closing it. The inner box takes
    // the first answer, and the No that then reaches the outer question must neither bring the
    // window back nor send an end text.
    void refusalWhileTheTitleBarQuestionWaits()
    {
        Board board;
        board.scripted.boxes.answer(true); // the refusal's box
        board.scripted.boxes.answer(false); // "Do You want to Exit?": No, but the board is gone
        board.scripted.boxes.whenAsked = [&] { board.receive(Bob, Decline); };
        board.wb->close();
        QVERIFY(board.sent().isEmpty());
        QTRY_VERIFY(board.wb.isNull());
    }

    // With real boxes the waits are nested event loops, in which the board's deletion could
    // happen under the outer box. The peer's end text comes while the Exit box is open.
    void realBoxesNestedInEachOther()
    {
        ScriptedClient client;
        client.putContact(Bob, QStringLiteral("Bob"), messenger::StateCode::Online);
        ui::QtMessageBoxes boxes;
        RecordingReporter reporter;
        ui::AppContext context { client, boxes, reporter };
        FakeBoardLink link(client);
        QPointer<BoardWindow> wb = new BoardWindow(context, link);
        // Without this attribute, closing would only hide the window, and neither the deletion
        // under the outer box nor the null pointer at the end would be tested.
        wb->setAttribute(Qt::WA_DeleteOnClose);
        wb->show();

        QStringList texts;
        // Answers whichever box is on top at that moment, and notes its text first, so the list
        // records the order in which the boxes were answered.
        const auto answerYes = [&texts] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            texts.append(box->text());
            // In plain text, markup in a peer's name is shown as typed and not interpreted.
            QCOMPARE(box->textFormat(), Qt::PlainText);
            box->button(QMessageBox::Yes)->click();
        };
        // Fires in the Exit box's loop. The inner timer has to be set before the text is raised,
        // because that call blocks in a second box until the timer answers it. Only then is the
        // outer box on top again, and the last timer answers it 10 ms later.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, answerYes);
            client.raiseTextReceived(Bob, End);
            // The user takes a moment over the outer box: its loop runs on meanwhile.
            QTimer::singleShot(10, answerYes);
        });
        control<QPushButton>(wb, "Exit")->click();

        QCOMPARE(texts,
            QStringList({ ui::isolated(QStringLiteral("Bob"))
                    + QStringLiteral("has closed BlackBoard. Do you want to Exit?"),
                QStringLiteral("Do You want to Exit?") }));
        // Both boxes were answered Yes, yet the peer is told once.
        QCOMPARE(client.sentTexts().size(), 1);
        QCOMPARE(client.sentTexts().first().text, End);
        QTRY_VERIFY(wb.isNull());
        QVERIFY(reporter.reasons.isEmpty());
    }

    // The point of a shared board: the peer's board ends up with exactly the same picture.
    void thePeersBoardShowsTheSamePicture()
    {
        Board alice;
        Board bob;
        // A board acts on its own peer's texts only, so Bob's has to be pointed at Alice before
        // anything is passed on to it.
        bob.link.boardPeer = QStringLiteral("alice@example.org");
        bob.scripted.client.putContact(
            bob.link.boardPeer, QStringLiteral("Alice"), messenger::StateCode::Online);

        alice.click("Rect");
        alice.run({ { Step::Press, { 10, 10 } }, { Step::Move, { 80, 80 } },
            { Step::Move, { 90, 40 } }, { Step::Release, { 60, 50 } } });
        alice.pickColor(QColor(10, 200, 30), true);
        alice.click("Line1");
        // The line ends above and to the right of the area, so the two boards must also cut it off
        // alike.
        alice.run({ { Step::Press, { 5, 300 } }, { Step::Move, { 100, 100 } },
            { Step::Release, { 500, -40 } } });
        alice.click("Circle1");
        // Offsets of 37 and 21 pixels give a radius of about 42.54, which has to survive the trip
        // as text and still round to the same pixels.
        alice.run({ { Step::Press, { 200, 150 } }, { Step::Release, { 237, 171 } } });
        // A freehand stroke with moves differs by design: the local dots lag one move behind
        // the points sent. A single dot is the same on both boards.
        alice.click("Fh");
        alice.run({ { Step::Press, { 300, 300 } }, { Step::Release, { 300, 300 } } });
        // Bob's own rectangle preview is up while Alice's shapes arrive.
        bob.click("Rect");
        press(bob.area(), { 0, 0 });
        move(bob.area(), { 420, 330 });
        // Alice's texts are passed on exactly as sent and in order, since later shapes may cover
        // earlier ones.
        for (const auto &sent : alice.scripted.client.sentTexts())
            bob.receive(bob.link.boardPeer, sent.text);
        QCOMPARE(bob.scripted.reporter.reasons, QStringList());
        QCOMPARE(bob.image(), alice.image());
        // Two blank boards would be equal too; this makes sure there was something to compare.
        QVERIFY(inkedPixels(alice.image()) > 100);

        alice.click("Erase");
        // Only the last text is passed on, as the earlier ones were delivered above.
        bob.receive(bob.link.boardPeer, alice.scripted.client.sentTexts().last().text);
        QCOMPARE(inkedPixels(bob.image()), 0);
    }

    // Closes a board with a colour and a tool chosen, then opens another on the same context and
    // link. Tool, colour and picture have to start from their defaults, so none of them may be
    // kept outside the window.
    void aNewBoardStartsAfresh()
    {
        Board first;
        first.pickColor(Red, true);
        first.click("Line1");
        first.scripted.boxes.answer(true);
        first.click("Exit");
        QTRY_VERIFY(first.wb.isNull());

        first.wb = new BoardWindow(first.scripted.context, first.link);
        first.wb->show();
        QCOMPARE(first.wb->tool(), int(BoardWindow::PointerTool));
        QCOMPARE(first.wb->color(), 0);
        QCOMPARE(inkedPixels(first.image()), 0);
    }
};

// Supplies main() with a QApplication, which widgets need. The class with Q_OBJECT is defined in
// this source file and not in a header, so its moc output has to be included after it.
QTEST_MAIN(BoardWindowTest)
#include "tst_boardwindow.moc"
