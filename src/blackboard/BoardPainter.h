#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <memory>
#include <optional>

class QPainter;

namespace blackboard {

class DrawCommand;

// Paints board commands on an image, with no widget involved: copy mode, pen width 1, shapes
// not filled. Whatever lies outside the image is cut off before the painter sees it, so any
// coordinates a peer may send are safe and cheap, a radius of 3e38 included.
class BoardPainter
{
public:
    // Receives what a shape puts on a board, in pixels and already cut to the board, so that
    // everything that draws a shape (the board's image, a saved drawing) draws the same.
    class Sink
    {
    public:
        // A straight line; both ends are drawn.
        virtual void segment(QPointF from, QPointF to) = 0;
        virtual void circle(QPointF centre, double radius) = 0;
        // A rectangle outline one pixel wide with the corner pixels of `rect` included.
        virtual void outline(const QRect &rect) = 0;
        // The pixel (floor(x + 0.5), floor(y + 0.5)), where a painter puts a point.
        virtual void point(QPointF at) = 0;

    protected:
        ~Sink() = default;
    };

    // Hands `sink` what a line, circle, rectangle or point command puts on a board of `board`
    // pixels, and returns the pixels that painting it may change. Other kinds give nothing.
    static QRect trace(const QSize &board, const DrawCommand &command, Sink &sink);
    // The pixels that painting `command` may change, without painting it.
    static QRect reach(const QSize &board, const DrawCommand &command);

    // Paints one command (a clear fills the image) and returns the pixels that may have changed.
    static QRect paint(QImage &image, const DrawCommand &command);

    // Paints many commands on one image with one painter, opened for the first that shows.
    class Batch
    {
    public:
        explicit Batch(QImage &image);
        ~Batch();
        QRect paint(const DrawCommand &command);
        // Copy mode, no antialiasing, nothing filled. Its pen is the batch's to set.
        QPainter &painter();

    private:
        QImage &m_image;
        std::unique_ptr<QPainter> m_painter;
        // The colour of the painter's pen; a pen is set only when it changes (a stroke's points
        // all have one).
        std::optional<qint32> m_penColor;
    };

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
