#include "DrawingArea.h"

#include "BoardPainter.h"
#include "DrawCommand.h"
#include "ui/Twips.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace blackboard {

namespace {

QRect dirtyRect(const QRect &area)
{
    return area.normalized().adjusted(-2, -2, 2, 2);
}

} // namespace

DrawingArea::DrawingArea(int widthTwips, int heightTwips, QWidget *parent)
    : QWidget(parent)
    , m_image(twips::size(widthTwips, heightTwips), QImage::Format_RGB32)
{
    setFixedSize(m_image.size());
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_image.fill(BoardPainter::background());
}

void DrawingArea::clear()
{
    m_image.fill(BoardPainter::background());
    update();
}

void DrawingArea::draw(const DrawCommand &command)
{
    const QRect changed = BoardPainter::paint(m_image, command);
    if (!changed.isEmpty())
        update(dirtyRect(changed));
}

void DrawingArea::setRubberBand(QPointF from, QPointF to, qint32 color)
{
    const QRect rect = BoardPainter::rubberBandRect(m_image.size(), from, to);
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
    QImage composed = m_image;
    if (m_band)
        BoardPainter::paintRubberBand(composed, m_band->rect, m_band->color);
    return composed;
}

void DrawingArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!m_band) {
        painter.drawImage(event->rect(), m_image, event->rect());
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
    if (event->button() != Qt::LeftButton || !m_leftHeld)
        return;
    m_leftHeld = false;
    emit leftReleased(twipsFromEvent(event));
}

} // namespace blackboard
