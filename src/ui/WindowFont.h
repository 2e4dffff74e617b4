#pragma once

#include <QFont>

namespace ui {

// The font of the small fixed-layout windows. Their measures are laid out for an 8 point sans
// face; the desktop's own font is often larger and would cut their texts short.
inline QFont windowFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    return font;
}

} // namespace ui
