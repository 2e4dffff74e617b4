#pragma once

class QWidget;

namespace ui {

// Moves a top-level window that is about to show so that all of it lies on the screen it opens
// on (the screen under its centre, else the nearest one), without changing its size unless it is
// larger than that screen.
void keepOnScreen(QWidget *window);

} // namespace ui
