#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ui {

// Renders the picture `name` (a file of the program's resources without its ".svg", such as
// "logo" or "pointer") to a pixmap of `size` logical pixels, stretched to fill it. The pixmap
// is sharp on high-density screens. An unknown name gives a null pixmap.
QPixmap picture(const QString &name, QSize size);

// The program's window icon, sharp at any size.
QIcon windowIcon();

} // namespace ui
