#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace ui {

// Where each kind of window was last, and how large: kept in the program's settings under
// "windows/<kind>" (QSettings "Vantry", "Messenger"), and given back to the next window of that
// kind, always onto a screen that is there now. A window with no place kept, or one whose screen
// has gone, opens wholly on a screen.
class WindowPlaces
{
public:
    // The kinds of window, as kept.
    static QString mainWindow() { return QStringLiteral("main"); }
    static QString chatGroup() { return QStringLiteral("chatGroup"); }
    static QString board() { return QStringLiteral("board"); }
    static QString options() { return QStringLiteral("options"); }
    static QString about() { return QStringLiteral("about"); }
    static QString search() { return QStringLiteral("search"); }
    // One per contact; the address is encoded, so that nothing in it is read as a group.
    static QString conversation(const QString &contact);

    // Puts `window`, before it first shows, where the last window of `kind` was (else leaves
    // it where it is), keeps it on a screen, and keeps its place from now on: as it is moved or
    // resized, hidden or closed.
    void remember(QWidget *window, const QString &kind);

    // The place kept for `kind` as the window's geometry (its frame not counted); an invalid
    // rectangle when none is kept.
    static QRect kept(const QString &kind);
    static bool keptMaximized(const QString &kind);
};

} // namespace ui
