#pragma once

#include <QChar>
#include <QString>

namespace ui {

// `text` from outside (a contact's name, a file's name) as a unit of its own in bidirectional
// text, between a first-strong isolate and its pop: direction marks inside it, even an override
// it never ends, cannot turn the program's own words around it.
inline QString isolated(const QString &text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

} // namespace ui
