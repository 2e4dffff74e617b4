#include "Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

namespace {

// Before its first showing a window has no frame yet: allow for a usual one.
constexpr int titleBarAllowance = 30;
constexpr int borderAllowance = 4;

} // namespace

void keepOnScreen(QWidget *window)
{
    const QRect frame = window->isVisible()
        ? window->frameGeometry()
        : window->geometry().adjusted(
            -borderAllowance, -titleBarAllowance, borderAllowance, borderAllowance);
    QScreen *screen = QGuiApplication::screenAt(frame.center());
    if (!screen) {
        // Off every screen: the nearest one.
        int best = -1;
        const auto screens = QGuiApplication::screens();
        for (QScreen *candidate : screens) {
            const QPoint d = candidate->availableGeometry().center() - frame.center();
            const int distance = d.manhattanLength();
            if (best < 0 || distance < best) {
                best = distance;
                screen = candidate;
            }
        }
    }
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    QRect placed = frame;
    if (placed.width() > room.width() || placed.height() > room.height()) {
        // The frame too must fit: the window gives up what its borders and title take.
        const QSize extra = frame.size() - window->size();
        window->resize(qMin(window->width(), room.width() - extra.width()),
            qMin(window->height(), room.height() - extra.height()));
        placed.setSize(window->size() + extra);
    }
    if (placed.right() > room.right())
        placed.moveRight(room.right());
    if (placed.bottom() > room.bottom())
        placed.moveBottom(room.bottom());
    if (placed.left() < room.left())
        placed.moveLeft(room.left());
    if (placed.top() < room.top())
        placed.moveTop(room.top());
    if (placed.topLeft() != frame.topLeft())
        window->move(window->pos() + (placed.topLeft() - frame.topLeft()));
    // move() places the frame of a shown window, and the window itself of one not yet shown.
}

void placeBeside(QWidget *window, const QWidget *anchor)
{
    constexpr int gap = 8;
    window->ensurePolished();
    if (!window->testAttribute(Qt::WA_Resized))
        window->resize(window->sizeHint());
    const QSize frame = window->isVisible()
        ? window->frameGeometry().size()
        : window->size() + QSize(2 * borderAllowance, titleBarAllowance + borderAllowance);
    const QRect beside = anchor->frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(beside.center());
    if (!screen)
        screen = anchor->screen();
    if (!screen) {
        keepOnScreen(window);
        return;
    }
    const QRect room = screen->availableGeometry();
    const int top
        = qBound(room.top(), beside.top(), qMax(room.top(), room.bottom() + 1 - frame.height()));
    QPoint place(beside.right() + 1 + gap, top);
    if (place.x() + frame.width() > room.right() + 1) {
        const QPoint left(beside.left() - gap - frame.width(), top);
        if (left.x() >= room.left())
            place = left;
    }
    // move() places the frame of a shown window, and the window itself of one not yet shown.
    window->move(window->isVisible() ? place : place + QPoint(borderAllowance, titleBarAllowance));
    keepOnScreen(window);
}

void bringForward(QWidget *window)
{
    if (!window->isVisible())
        keepOnScreen(window);
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace ui
