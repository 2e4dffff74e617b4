#include "Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

void keepOnScreen(QWidget *window)
{
    // Before its first showing a window has no frame yet: allow for a usual one.
    constexpr int titleBarAllowance = 30;
    constexpr int borderAllowance = 4;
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
        window->resize(qMin(window->width(), room.width()),
            qMin(window->height(), room.height() - (frame.height() - window->height())));
        placed.setSize(placed.size().boundedTo(room.size()));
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
