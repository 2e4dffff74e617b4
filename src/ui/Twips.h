#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

// Window measures and board coordinates are twips (1/1440 inch). At 96 logical dots per inch a
// logical pixel is 15 twips. This is the only place that converts between the two.
namespace twips {

constexpr int PerPixel = 15;

constexpr int toPixels(int twips)
{
    return (twips + (twips >= 0 ? PerPixel / 2 : -PerPixel / 2)) / PerPixel;
}
constexpr double toPixelsF(double twips)
{
    return twips / PerPixel;
}
constexpr double fromPixels(double pixels)
{
    return pixels * PerPixel;
}

inline QRect rect(int x, int y, int width, int height)
{
    return QRect(toPixels(x), toPixels(y), toPixels(width), toPixels(height));
}
inline QSize size(int width, int height)
{
    return QSize(toPixels(width), toPixels(height));
}
inline QPoint point(int x, int y)
{
    return QPoint(toPixels(x), toPixels(y));
}
inline QPointF toPixels(const QPointF &twipsPoint)
{
    return twipsPoint / PerPixel;
}
inline QPointF fromPixels(const QPointF &pixelPoint)
{
    return pixelPoint * PerPixel;
}

} // namespace twips
