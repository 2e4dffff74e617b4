#pragma once

#include "ShapeList.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace blackboard {

class DrawCommand;

// The board's drawing surface (`DA`). It shows the image of its list of shapes, so nothing is
// lost when the window is covered, and speaks board twips at its interface. The picture holds
// exactly the shapes of the list, always drawn in copy mode; the rectangle preview while the
// user drags is an XOR overlay on top of it and never becomes part of the picture.
class DrawingArea : public QWidget
{
    Q_OBJECT

public:
    // A board of a fixed size, given in twips.
    DrawingArea(int widthTwips, int heightTwips, QWidget *parent = nullptr);

    // The shapes on the board; whatever changes them shows at once.
    ShapeList &shapes() { return m_shapes; }
    const ShapeList &shapes() const { return m_shapes; }

    // Adds one shape (or clears) that nobody can take back, in the command's colour, pen width
    // 1, not filled. Whatever lies outside the board is cut off before it reaches the painter,
    // so any coordinates are safe. Other kinds draw nothing.
    void draw(const DrawCommand &command);
    void clear();

    // The XOR rubber band: a rectangle outline with corners `from` and `to` (twips).
    void setRubberBand(QPointF from, QPointF to, qint32 color);
    void clearRubberBand();
    bool hasRubberBand() const { return m_band.has_value(); }

    // The picture itself, without the rubber band.
    const QImage &image() const { return m_shapes.image(); }
    // What the widget shows: the picture with the rubber band XORed over it.
    QImage composedImage() const;

signals:
    // Only the left button counts. Positions are twips and may lie outside the board while the
    // button is held.
    void leftPressed(QPointF position);
    void leftMoved(QPointF position);
    void leftReleased(QPointF position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Band
    {
        QRect rect; // pixels, already cut to the board
        qint32 color = 0;
    };

    static QPointF twipsFromEvent(const QMouseEvent *event);

    ShapeList m_shapes;
    // Once the shapes of this turn of the event loop are drawn: one repaint for what they all
    // changed, and the list readies the memory for the next ones. A repaint asked for at once
    // wakes the event loop through the system each time, before the next text is read.
    QTimer m_drawn;
    QRect m_changed;
    std::optional<Band> m_band;
    bool m_leftHeld = false;
};

} // namespace blackboard
