/*
 * Shows the image of a list of shapes and turns left-button mouse events into signals in twips. A
 * change in the list comes back through its `changed` callback, gathers in `m_changed` and is
 * repainted once by a zero-length timer. The rubber band bypasses both: its setters ask for a
 * repaint of its own pixels, and paintEvent() lays it over a copy of the image.
 */
#include "DrawingArea.h"

#include "BoardPainter.h"
#include "DrawCommand.h"
#include "ui/Twips.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace blackboard {

namespace {

// Normalizing first matters, since growing a rectangle of negative width would shrink it. A 10 by
// 10 area becomes 14 by 14.
QRect dirtyRect(const QRect &area)
{
    return area.normalized().adjusted(-2, -2, 2, 2);
}

} // namespace

DrawingArea::DrawingArea(int widthTwips, int heightTwips, QWidget *parent)
    : QWidget(parent)
    , m_shapes(twips::size(widthTwips, heightTwips))
{
    setFixedSize(m_shapes.size());
    // Qt no longer erases the background, so paintEvent() has to fill every pixel it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_drawn.setSingleShot(true);
    m_drawn.setInterval(0);
    connect(&m_drawn, &QTimer::timeout, this, [this] {
        update(dirtyRect(m_changed));
        m_changed = QRect();
        m_shapes.prepare();
    });
    // Three changes before the event loop runs again start the timer once and give one update of
    // their united area.
    m_shapes.changed = [this](const QRect &changed) {
        m_changed |= changed;
        if (!m_drawn.isActive())
            m_drawn.start();
    };
}

void DrawingArea::clear()
{
    m_shapes.clear();
}

void DrawingArea::draw(const DrawCommand &command)
{
    if (command.kind() == DrawCommand::Kind::Clear) {
        m_shapes.clear();
    } else if (command.isShape()) {
        BoardShape shape;
        shape.command = command;
        m_shapes.add(std::move(shape));
    }
}

void DrawingArea::setRubberBand(QPointF from, QPointF to, qint32 color)
{
    const QRect rect = BoardPainter::rubberBandRect(m_shapes.size(), from, to);
    // The old outline's area must be marked before `m_band` is replaced, or its pixels would stay
    // on screen.
    if (m_band)
        update(dirtyRect(m_band->rect));
    if (rect.isNull()) {
        m_band.reset();
        return;
    }
    m_band = Band { rect, color };
    update(dirtyRect(rect));
}

void DrawingArea::clearRubberBand()
{
    if (!m_band)
        return;
    update(dirtyRect(m_band->rect));
    m_band.reset();
}

QImage DrawingArea::composedImage() const
{
    // The copy shares its pixels with the list's image until it is painted on, so the XOR never
    // reaches the picture itself.
    QImage composed = m_shapes.image();
    if (m_band)
        BoardPainter::paintRubberBand(composed, m_band->rect, m_band->color);
    return composed;
}

void DrawingArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!m_band) {
        painter.drawImage(event->rect(), m_shapes.image(), event->rect());
        return;
    }
    // XOR straight onto the screen depends on the backing store; composing in an image does not.
    const QImage composed = composedImage();
    painter.drawImage(event->rect(), composed, event->rect());
}

QPointF DrawingArea::twipsFromEvent(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return twips::fromPixels(event->position());
#else
    return twips::fromPixels(event->localPos());
#endif
}

void DrawingArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_leftHeld = true;
    emit leftPressed(twipsFromEvent(event));
}

void DrawingArea::mouseMoveEvent(QMouseEvent *event)
{
    // A move with any other buttons held, with the left one or without it, does not count.
    if (!m_leftHeld || event->buttons() != Qt::LeftButton)
        return;
    emit leftMoved(twipsFromEvent(event));
}

void DrawingArea::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts only after a press seen here, even if moves in between were ignored because
    // a second button was down.
    if (event->button() != Qt::LeftButton || !m_leftHeld)
        return;
    m_leftHeld = false;
    emit leftReleased(twipsFromEvent(event));
}

} // namespace blackboard
