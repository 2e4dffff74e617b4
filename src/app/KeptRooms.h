#pragma once

#include "messenger/Rooms.h"

#include <QObject>
#include <QRect>
#include <QVector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QWidget;

namespace messenger {
class MessengerObject;
}

namespace app {

// The main window's list of the group chats the user keeps (the bookmarks on the server), under
// a heading of its own: each room by its name, its address as the tool tip. It follows the
// client's list as it changes, on this computer or on another client of the account. Choosing a
// room (a double click, or Enter) says so with roomChosen(); the group chat windows join it.
//
// It shows only while signed in and keeping at least one room, so that a user without rooms
// sees the window as it always was.
class KeptRooms : public QObject
{
    Q_OBJECT

public:
    // Where an entry keeps its room's address.
    static constexpr int AddressRole = Qt::UserRole;
    // Entries shown at most; the client keeps fewer (its bound is 500).
    static constexpr int MaxEntries = 1000;

    // The heading and the list go into `parent` at `area` (the heading at its top).
    KeptRooms(messenger::MessengerObject &messenger, QWidget *parent, const QRect &area);

    static QString heading();
    QListWidget *list() const { return m_list; }
    QLabel *label() const { return m_label; }
    // Whether the window is signed in; the list shows only then, and only with rooms.
    void setSignedIn(bool signedIn);
    bool isShown() const { return m_shown; }
    // The room of an entry; an empty bookmark for none.
    messenger::RoomBookmark bookmarkOf(const QListWidgetItem *entry) const;

signals:
    void roomChosen(const messenger::RoomBookmark &bookmark);
    // The list appeared or went: the window makes room for it, or takes it back.
    void shownChanged(bool shown);

private:
    void refill();
    void updateShown();

    messenger::MessengerObject &m_messenger;
    QLabel *m_label = nullptr;
    QListWidget *m_list = nullptr;
    QVector<messenger::RoomBookmark> m_bookmarks;
    bool m_signedIn = false;
    bool m_shown = false;
};

} // namespace app
