#pragma once

#include "BoardTestTools.h"

#include "blackboard/BoardWindow.h"
#include "blackboard/DrawingArea.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <random>

// Drawing on a board as its user does, with the mouse on the drawing area and the tool buttons.
// The sketch is made of units of 50 shapes as the board's list counts them (a freehand point is
// a shape of its own there): a line, a rectangle and a circle, then a freehand stroke of 47
// points. Positions come from a fixed seed, so every run draws the same.
namespace bench {

class BoardSketch
{
public:
    static constexpr int UnitShapes = 50;
    static constexpr int StrokePoints = 47;

    explicit BoardSketch(blackboard::BoardWindow &board, unsigned seed = 1)
        : m_board(board)
        , m_area(board.drawingArea())
        , m_random(seed)
    { }

    // Draws `units` units, letting the event loop paint after each.
    void drawUnits(int units)
    {
        for (int unit = 0; unit < units; ++unit) {
            drawUnit();
            QCoreApplication::processEvents();
        }
    }

    void drawUnit()
    {
        select("Line1");
        boardtest::press(m_area, randomPoint());
        boardtest::release(m_area, randomPoint());
        select("Rect");
        boardtest::press(m_area, randomPoint());
        const QPoint corner = randomPoint();
        boardtest::move(m_area, corner);
        boardtest::release(m_area, corner);
        select("Circle1");
        const QPoint centre = randomPoint();
        boardtest::press(m_area, centre);
        boardtest::release(m_area, centre + QPoint(int(m_random() % 56) + 5, 0));
        drawStroke();
    }

    // One freehand stroke: the press, 46 moves and the release make 47 points.
    void drawStroke()
    {
        select("Fh");
        QPoint at = randomPoint();
        boardtest::press(m_area, at);
        for (int i = 1; i < StrokePoints; ++i) {
            at = step(at);
            boardtest::move(m_area, at);
        }
        boardtest::release(m_area, at);
    }

    // `count` lines from the left edge of the board to its right edge: the shapes that cost the
    // board the most memory (large areas to keep under them, frequent copies of the image).
    void drawLinesAcross(int count)
    {
        select("Line1");
        const int right = m_area->width() - 1;
        for (int i = 0; i < count; ++i) {
            boardtest::press(m_area, QPoint(0, randomPoint().y()));
            boardtest::release(m_area, QPoint(right, randomPoint().y()));
            if ((i + 1) % UnitShapes == 0)
                QCoreApplication::processEvents();
        }
    }

    // Chooses the pen colour in the board's colour dialog.
    void pickColor(const QColor &color)
    {
        QTimer::singleShot(0, &m_board, [this, color] {
            if (auto *dialog = m_board.findChild<QColorDialog *>()) {
                dialog->setCurrentColor(color);
                dialog->accept();
            }
        });
        button("Colors")->click();
    }

private:
    QPushButton *button(const char *name) const
    {
        auto *found = m_board.findChild<QPushButton *>(QLatin1String(name));
        if (!found)
            qFatal("the board has no button %s", name);
        return found;
    }

    void select(const char *name) { button(name)->click(); }

    QPoint randomPoint()
    {
        const int x = int(m_random() % unsigned(m_area->width()));
        const int y = int(m_random() % unsigned(m_area->height()));
        return QPoint(x, y);
    }

    QPoint step(QPoint from)
    {
        const int dx = int(m_random() % 9) - 4;
        const int dy = int(m_random() % 9) - 4;
        return QPoint(std::clamp(from.x() + dx, 0, m_area->width() - 1),
            std::clamp(from.y() + dy, 0, m_area->height() - 1));
    }

    blackboard::BoardWindow &m_board;
    QWidget *m_area;
    std::minstd_rand m_random;
};

} // namespace bench
