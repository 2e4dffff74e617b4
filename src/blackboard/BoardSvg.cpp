/*
 * Builds the SVG text in one string that `write` owns: page and background, then the base image,
 * then the shapes. Each shape's command goes through BoardPainter::trace, which cuts it to the
 * board and calls back into Writer, and Writer appends the elements. Pictures in the list bypass
 * Writer but go to the same string, so the order of appending is the stacking order. Writer keeps
 * the current colour, so it must be set before each trace.
 */
#include "BoardSvg.h"

#include "BoardPainter.h"
#include "PictureExchange.h"
#include "ShapeList.h"

#include <QColor>

#include <cmath>

namespace blackboard {

namespace BoardSvg {

namespace {

QString number(double value)
{
    return DrawCommand::formatNumber(value, 7);
}

// A stroke one pixel wide is centred half a pixel in, on the pixels the board paints.
QString stroked(double value)
{
    return number(value + 0.5);
}

QString image(const QImage &picture)
{
    return QStringLiteral("<image x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" "
                          "xlink:href=\"data:image/png;base64,%3\"/>\n")
        .arg(picture.width())
        .arg(picture.height())
        .arg(QString::fromLatin1(PictureExchange::png(picture).toBase64()));
}

class Writer : public BoardPainter::Sink
{
public:
    explicit Writer(QString &out)
        : m_out(out)
    { }

    void setColor(qint32 color) { m_color = BoardPainter::toQColor(color).name(); }

    void segment(QPointF from, QPointF to) override
    {
        m_out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\"/>\n")
                     .arg(stroked(from.x()), stroked(from.y()), stroked(to.x()), stroked(to.y()),
                         m_color);
    }
    void circle(QPointF centre, double radius) override
    {
        // The radius is a length, not a position, so it gets no half-pixel shift.
        m_out += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" stroke=\"%4\"/>\n")
                     .arg(stroked(centre.x()), stroked(centre.y()), number(radius), m_color);
    }
    void outline(const QRect &rect) override
    {
        // An outline one pixel wide or high is a filled bar: a flat SVG rectangle shows nothing.
        if (rect.width() > 1 && rect.height() > 1) {
            // The stroke adds half a pixel on each side, hence the 1 taken off. Columns 2 to 5 are
            // 4 wide: x is 2.5 and the width 3, so the stroke covers 2 to 6, exactly those four
            // pixels.
            m_out += QStringLiteral(
                "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" stroke=\"%5\"/>\n")
                         .arg(stroked(rect.left()), stroked(rect.top()))
                         .arg(rect.width() - 1)
                         .arg(rect.height() - 1)
                         .arg(m_color);
        } else {
            bar(rect.left(), rect.top(), rect.width(), rect.height());
        }
    }
    void point(QPointF at) override
    {
        bar(std::floor(at.x() + 0.5), std::floor(at.y() + 0.5), 1, 1);
    }

private:
    // A filled area runs from x to x + width, so it takes whole pixel edges without the half-pixel
    // shift, and it must override the group's fill of none.
    void bar(double x, double y, int width, int height)
    {
        m_out += QStringLiteral(
            "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" stroke=\"none\"/>\n")
                     .arg(number(x), number(y))
                     .arg(width)
                     .arg(height)
                     .arg(m_color);
    }

    QString &m_out;
    QString m_color;
};

} // namespace

QByteArray write(const ShapeList &shapes)
{
    const QSize size = shapes.size();
    QString out;
    out += QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "version=\"1.1\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"
        "<title>Black Board</title>\n"
        "<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"%3\"/>\n")
               .arg(size.width())
               .arg(size.height())
               .arg(BoardPainter::background().name());
    if (shapes.baseHoldsShapes())
        out += image(shapes.base());
    // Square caps lengthen a line by half a pixel at each end, so both end pixels are covered:
    // from 2 to 6 is written as 2.5 to 6.5 and covers 2 to 7.
    out += QStringLiteral("<g fill=\"none\" stroke-width=\"1\" stroke-linecap=\"square\">\n");
    Writer writer(out);
    for (size_t i = 0; i < shapes.count(); ++i) {
        const BoardShape &shape = shapes.at(i);
        if (shape.picture) {
            out += image(*shape.picture);
            continue;
        }
        writer.setColor(shape.command.color());
        BoardPainter::trace(size, shape.command, writer);
    }
    out += QStringLiteral("</g>\n</svg>\n");
    return out.toUtf8();
}

} // namespace BoardSvg

} // namespace blackboard
