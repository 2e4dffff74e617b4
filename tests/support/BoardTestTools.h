#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QVector>
#include <QWidget>

// Mouse input for the drawing area, in its pixels. Moves are sent as events of their own:
// QTest's widget mouseMove only moves the cursor and carries no buttons.
namespace boardtest {

inline void press(QWidget *widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(widget, button, Qt::NoModifier, at);
}

inline void move(QWidget *widget, QPoint to, Qt::MouseButtons held = Qt::LeftButton)
{
    QMouseEvent event(
        QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void release(QWidget *widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(widget, button, Qt::NoModifier, at);
}

// A mouse gesture on the drawing area, step by step.
struct Step
{
    enum Kind { Press, Move, Release } kind;
    QPoint at;
};
using Gesture = QVector<Step>;

inline void draw(QWidget *area, const Gesture &gesture)
{
    for (const Step &step : gesture) {
        switch (step.kind) {
        case Step::Press:
            press(area, step.at);
            break;
        case Step::Move:
            move(area, step.at);
            break;
        case Step::Release:
            release(area, step.at);
            break;
        }
    }
}

inline QColor colorAt(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

// True when the pixel at (x,y) or one next to it has `color`: the painter's rounding of a
// circle's edge may sit one pixel either way.
inline bool colorNear(const QImage &image, int x, int y, const QColor &color)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (image.rect().contains(x + dx, y + dy) && colorAt(image, x + dx, y + dy) == color)
                return true;
        }
    }
    return false;
}

// Pixels of `image` that differ from white.
inline int inkedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (QColor(image.pixel(x, y)) != QColor(Qt::white))
                ++count;
        }
    }
    return count;
}

} // namespace boardtest

Q_DECLARE_METATYPE(boardtest::Step)
