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

// The picture name of a state code: "state-online" and so on for the seven states a user can
// be in and for offline (1, and any code the program does not know).
QString statePictureName(int state);
// The small icon of a state code, as the contact lists and the tray show it. Each icon draws
// itself once per size: where many things show one, share one per state.
QIcon stateIcon(int state);

} // namespace ui
