#include "BoardPainter.h"

#include "DrawCommand.h"
#include "ui/Twips.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace blackboard {

namespace {

// Shapes are cut to the board and this many pixels around it before they are painted, so the
// painter never sees a coordinate it could overflow on, and the cut edges stay out of sight.
constexpr double ClipMargin = 2;

// Circles up to this radius (pixels) are left to the painter; larger ones are drawn as the few
// chords that can cross the board.
constexpr double PainterCircleLimit = 16384;
constexpr int MaxChords = 2048;

// Cuts the segment a-b to `bounds` (Cohen-Sutherland). A cut end is put exactly on the edge
// and only the other coordinate is interpolated, which stays precise even for a segment
// spanning the whole range of a float. False when nothing of it lies inside.
bool clipSegment(QPointF &a, QPointF &b, const QRectF &bounds)
{
    enum { Left = 1, Right = 2, Top = 4, Bottom = 8 };
    const auto code = [&](QPointF p) {
        int c = 0;
        if (p.x() < bounds.left())
            c |= Left;
        else if (p.x() > bounds.right())
            c |= Right;
        if (p.y() < bounds.top())
            c |= Top;
        else if (p.y() > bounds.bottom())
            c |= Bottom;
        return c;
    };
    int codeA = code(a);
    int codeB = code(b);
    // Each round puts one end on one edge, so this ends after a few rounds.
    for (int round = 0; round < 8; ++round) {
        if ((codeA | codeB) == 0)
            return true;
        if ((codeA & codeB) != 0)
            return false;
        const int outside = codeA ? codeA : codeB;
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        QPointF cut;
        if (outside & Top) {
            cut = QPointF(a.x() + dx * (bounds.top() - a.y()) / dy, bounds.top());
        } else if (outside & Bottom) {
            cut = QPointF(a.x() + dx * (bounds.bottom() - a.y()) / dy, bounds.bottom());
        } else if (outside & Left) {
            cut = QPointF(bounds.left(), a.y() + dy * (bounds.left() - a.x()) / dx);
        } else {
            cut = QPointF(bounds.right(), a.y() + dy * (bounds.right() - a.x()) / dx);
        }
        if (outside == codeA) {
            a = cut;
            codeA = code(a);
        } else {
            b = cut;
            codeB = code(b);
        }
    }
    return false;
}

QPointF toPixels(float x, float y)
{
    return QPointF(twips::toPixelsF(x), twips::toPixelsF(y));
}

QRect dirtyRect(const QRectF &area)
{
    return area.normalized().toAlignedRect().adjusted(-2, -2, 2, 2);
}

QRect dirtyRect(const QRect &area)
{
    return area.normalized().adjusted(-2, -2, 2, 2);
}

QPen boardPen(qint32 color)
{
    QPen pen(BoardPainter::toQColor(color));
    pen.setWidth(1);
    return pen;
}

// The pixel area that drawing is cut to: the board and a small margin around it.
QRectF clipBounds(const QSize &board)
{
    return QRectF(
        -ClipMargin, -ClipMargin, board.width() + 2 * ClipMargin, board.height() + 2 * ClipMargin);
}

// The pixel rectangle with corners a and b, clamped to `bounds`; false when it misses them.
// Clamping only moves edges that lie outside the board, so what shows is unchanged.
bool clampRect(QPointF a, QPointF b, const QRectF &bounds, QRect &out)
{
    const double left = std::min(a.x(), b.x());
    const double right = std::max(a.x(), b.x());
    const double top = std::min(a.y(), b.y());
    const double bottom = std::max(a.y(), b.y());
    if (right < bounds.left() || left > bounds.right() || bottom < bounds.top()
        || top > bounds.bottom())
        return false;
    const auto pixel = [](double v) { return static_cast<int>(std::lround(v)); };
    out = QRect(QPoint(pixel(std::max(left, bounds.left())), pixel(std::max(top, bounds.top()))),
        QPoint(pixel(std::min(right, bounds.right())), pixel(std::min(bottom, bounds.bottom()))));
    return true;
}

// The outline of `rect` (both corners included) as strips that do not overlap, so that in XOR
// mode no pixel is flipped twice.
void paintOutline(QPainter &painter, const QRect &rect, const QColor &color)
{
    const int width = rect.right() - rect.left() + 1;
    const int inner = rect.bottom() - rect.top() - 1;
    painter.fillRect(QRect(rect.left(), rect.top(), width, 1), color);
    if (rect.bottom() > rect.top())
        painter.fillRect(QRect(rect.left(), rect.bottom(), width, 1), color);
    if (inner > 0) {
        painter.fillRect(QRect(rect.left(), rect.top() + 1, 1, inner), color);
        if (rect.right() > rect.left())
            painter.fillRect(QRect(rect.right(), rect.top() + 1, 1, inner), color);
    }
}

} // namespace

QColor BoardPainter::background()
{
    return QColor(Qt::white);
}

QColor BoardPainter::toQColor(qint32 color)
{
    const auto bits = static_cast<quint32>(color);
    return QColor(static_cast<int>(bits & 0xff), static_cast<int>((bits >> 8) & 0xff),
        static_cast<int>((bits >> 16) & 0xff));
}

qint32 BoardPainter::fromQColor(const QColor &color)
{
    return static_cast<qint32>(static_cast<quint32>(color.red())
        | (static_cast<quint32>(color.green()) << 8) | (static_cast<quint32>(color.blue()) << 16));
}

QRect BoardPainter::trace(const QSize &board, const DrawCommand &command, Sink &sink)
{
    const QRectF bounds = clipBounds(board);
    const QRect image(QPoint(0, 0), board);
    const QPointF first = toPixels(command.x1(), command.y1());
    QRect dirty;
    switch (command.kind()) {
    case DrawCommand::Kind::Line: {
        QPointF a = first;
        QPointF b = toPixels(command.x2(), command.y2());
        if (clipSegment(a, b, bounds)) {
            sink.segment(a, b);
            dirty = dirtyRect(QRectF(a, b));
        }
        break;
    }
    case DrawCommand::Kind::Rectangle: {
        QRect rect;
        if (clampRect(first, toPixels(command.x2(), command.y2()), bounds, rect)) {
            sink.outline(rect);
            dirty = dirtyRect(rect);
        }
        break;
    }
    case DrawCommand::Kind::Point:
        if (bounds.contains(first)) {
            sink.point(first);
            dirty = dirtyRect(QRectF(first, first));
        }
        break;
    case DrawCommand::Kind::Circle: {
        const double r = twips::toPixelsF(command.radius());
        if (first.x() + r < bounds.left() || first.x() - r > bounds.right()
            || first.y() + r < bounds.top() || first.y() - r > bounds.bottom())
            break;
        const QRectF box(first.x() - r, first.y() - r, 2 * r, 2 * r);
        // A circle that holds the whole board shows nothing of itself on it.
        const double inner = r - ClipMargin;
        const auto inside = [&](QPointF corner) {
            return std::hypot(corner.x() - first.x(), corner.y() - first.y()) < inner;
        };
        if (inside(bounds.topLeft()) && inside(bounds.topRight()) && inside(bounds.bottomLeft())
            && inside(bounds.bottomRight()))
            break;
        if (r <= PainterCircleLimit) {
            sink.circle(first, r);
            dirty = dirtyRect(box.intersected(bounds));
            break;
        }
        // Only an arc of a huge circle can cross the board, and it is nearly straight: the part
        // seen from the centre under the angle of a disc holding the board.
        const QPointF centre = bounds.center();
        const double halfDiagonal = std::hypot(bounds.width(), bounds.height()) / 2;
        const double distance = std::hypot(centre.x() - first.x(), centre.y() - first.y());
        if (distance <= halfDiagonal)
            break;
        const double towards = std::atan2(centre.y() - first.y(), centre.x() - first.x());
        const double half = std::asin(std::min(1.0, halfDiagonal / distance)) * 1.05;
        const double step = std::sqrt(2 / r);
        const int chords = static_cast<int>(
            std::clamp(std::ceil(2 * half / step), 4.0, static_cast<double>(MaxChords)));
        const auto onCircle = [&](int i) {
            const double angle = towards - half + 2 * half * i / chords;
            return QPointF(first.x() + r * std::cos(angle), first.y() + r * std::sin(angle));
        };
        QPointF previous = onCircle(0);
        for (int i = 1; i <= chords; ++i) {
            const QPointF next = onCircle(i);
            QPointF a = previous;
            QPointF b = next;
            if (clipSegment(a, b, bounds))
                sink.segment(a, b);
            previous = next;
        }
        dirty = image;
        break;
    }
    default:
        break;
    }
    return dirty.intersected(image);
}

QRect BoardPainter::reach(const QSize &board, const DrawCommand &command)
{
    struct Nothing : Sink
    {
        void segment(QPointF, QPointF) override { }
        void circle(QPointF, double) override { }
        void outline(const QRect &) override { }
        void point(QPointF) override { }
    } nothing;
    if (command.kind() == DrawCommand::Kind::Clear)
        return QRect(QPoint(0, 0), board);
    return trace(board, command, nothing);
}

BoardPainter::Batch::Batch(QImage &image)
    : m_image(image)
{ }

BoardPainter::Batch::~Batch() = default;

QPainter &BoardPainter::Batch::painter()
{
    if (!m_painter) {
        m_painter = std::make_unique<QPainter>(&m_image);
        m_painter->setRenderHint(QPainter::Antialiasing, false);
        m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_painter->setBrush(Qt::NoBrush);
    }
    return *m_painter;
}

QRect BoardPainter::Batch::paint(const DrawCommand &command)
{
    if (command.kind() == DrawCommand::Kind::Clear) {
        m_painter.reset();
        m_penColor.reset();
        m_image.fill(background());
        return m_image.rect();
    }
    if (!command.isShape())
        return QRect();

    // The painter is opened only for a shape that shows.
    struct Painting : Sink
    {
        Painting(Batch &batch, qint32 color)
            : batch(batch)
            , color(color)
        { }
        QPainter &painter()
        {
            QPainter &painter = batch.painter();
            if (batch.m_penColor != color) {
                painter.setPen(boardPen(color));
                batch.m_penColor = color;
            }
            return painter;
        }
        void segment(QPointF from, QPointF to) override { painter().drawLine(from, to); }
        void circle(QPointF centre, double radius) override
        {
            painter().drawEllipse(centre, radius, radius);
        }
        void outline(const QRect &rect) override { paintOutline(painter(), rect, toQColor(color)); }
        // The pixel the painter's point would fill, set without one: most commands are points.
        void point(QPointF at) override
        {
            const QPoint pixel(static_cast<int>(std::floor(at.x() + 0.5)),
                static_cast<int>(std::floor(at.y() + 0.5)));
            if (batch.m_image.rect().contains(pixel))
                batch.m_image.setPixel(pixel, toQColor(color).rgb());
        }

        Batch &batch;
        qint32 color;
    } painting(*this, command.color());
    return trace(m_image.size(), command, painting);
}

QRect BoardPainter::paint(QImage &image, const DrawCommand &command)
{
    Batch batch(image);
    return batch.paint(command);
}

QRect BoardPainter::rubberBandRect(const QSize &board, QPointF from, QPointF to)
{
    QRect rect;
    if (!clampRect(twips::toPixels(from), twips::toPixels(to), clipBounds(board), rect))
        return QRect();
    return rect;
}

void BoardPainter::paintRubberBand(QImage &image, const QRect &rect, qint32 color)
{
    if (rect.isNull())
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Not-XOR rather than plain XOR: on the white board it shows the pen colour itself, so the
    // black pen the board starts with gives a visible outline (black XOR white is white).
    // Painting the same outline twice still restores what was under it.
    painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    paintOutline(painter, rect, toQColor(color));
}

} // namespace blackboard
