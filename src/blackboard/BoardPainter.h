#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

namespace blackboard {

class DrawCommand;

// Paints board commands on an image, with no widget involved: copy mode, pen width 1, shapes
// not filled. Whatever lies outside the image is cut off before the painter sees it, so any
// coordinates a peer may send are safe and cheap, a radius of 3e38 included.
class BoardPainter
{
public:
    // Paints one command (a clear fills the image) and returns the pixels that may have changed.
    static QRect paint(QImage &image, const DrawCommand &command);

    // The rubber band with corners `from` and `to` (twips) on a board of `board` pixels; a null
    // rectangle when it lies wholly outside.
    static QRect rubberBandRect(const QSize &board, QPointF from, QPointF to);
    // Not-XORs the outline of `rect` onto `image` (the pen colour over white); twice restores
    // the image.
    static void paintRubberBand(QImage &image, const QRect &rect, qint32 color);

    // Board colours are 32-bit integers with red in the low byte; only the low 24 bits count.
    static QColor toQColor(qint32 color);
    static qint32 fromQColor(const QColor &color);
    static QColor background();
};

} // namespace blackboard
