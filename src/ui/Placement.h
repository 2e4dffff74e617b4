#pragma once

class QWidget;

namespace ui {

// Moves a top-level window that is about to show so that all of it lies on the screen it opens
// on (the screen under its centre, else the nearest one), without changing its size unless it is
// larger than that screen.
void keepOnScreen(QWidget *window);

// Moves a window that is about to show beside `anchor`: to its right where the screen has room,
// else to its left, else wherever it is wholly on the screen. For a dialog that must leave what
// it acts on in sight.
void placeBeside(QWidget *window, const QWidget *anchor);

// Brings a window to the front: kept on the screen if it is about to show for the first time,
// restored if it is minimized, raised and made active.
void bringForward(QWidget *window);

} // namespace ui
