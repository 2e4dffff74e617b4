#pragma once

#include "messenger/Rooms.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace messenger {
class GroupChatObject;
}

namespace ui {
struct AppContext;
}

namespace groupchats {

// What joining has to do with the rooms the user keeps on the server. A room the user joined
// and does not keep yet is kept (to be joined at sign-in); leaving it with Leave keeps it but
// no longer joins it at sign-in. When the list first comes after a sign-in, every room in it
// marked so is joined, and a room marked so later (by another client of the account) is joined
// when it comes; rooms that could not be joined that way are told in one message once they all
// ended, not a box each. While the user appears offline no room can be joined: the rooms to be
// joined wait until the user chooses another state. The nickname the user takes in a kept room
// becomes the one it is kept with, so the next sign-in joins it as that.
//
// A password the user typed stays in memory only, for joining again from the list: the server
// keeps bookmarks unencrypted, so none is written there.
class KeptRoomJoins : public QObject
{
    Q_OBJECT

public:
    using Join
        = std::function<void(const QString &room, const QString &nick, const QString &password)>;

    using DefaultNick = std::function<QString()>;

    // `join` is how a room chosen in the list is joined, as the Join dialog joins; a kept room
    // without a nickname is joined with `defaultNick`.
    KeptRoomJoins(
        ui::AppContext &context, Join join, DefaultNick defaultNick, QObject *parent = nullptr);

    // The user asked to join `room` (the dialog, an invitation or the list).
    void joinAsked(const QString &room, const QString &nick, const QString &password);
    // The user chose a kept room: it is joined with its nickname (else the default one) and its
    // password (else the one typed for it this run).
    void joinKept(const messenger::RoomBookmark &bookmark);
    // The user left the room with Leave.
    void leftByChoice(const QString &room);

    // The message for the rooms the sign-in could not join: `failures` maps room to reason.
    static QString autojoinFailed(const QHash<QString, QString> &failures);

private:
    void onBookmarksChanged();
    void onJoined(const QString &room, const QString &nick);
    void onJoinFailed(const QString &room, const QString &reason);
    void onLeft(const QString &room);
    void onSignedOut();
    void onRenamed(const QString &room, const QString &nick);
    void onStateChanged(int state);
    void autojoin(const messenger::RoomBookmark &bookmark);
    void autojoinEnded(const QString &room, bool joined, const QString &problem);
    void tellAutojoinFailures();
    void keep(const QString &room, const QString &nick);
    void change(const messenger::RoomBookmark &bookmark);
    QString nickFor(const messenger::RoomBookmark &bookmark) const;
    QString passwordFor(const messenger::RoomBookmark &bookmark) const;
    static QString key(const QString &room) { return room.trimmed().toLower(); }

    ui::AppContext &m_context;
    Join m_join;
    DefaultNick m_defaultNick;
    messenger::GroupChatObject *m_events = nullptr;
    // Whether the list came since the sign-in, and the rooms it held then.
    bool m_listSeen = false;
    QSet<QString> m_listed;
    // Rooms the user is in, or the client joins again by itself.
    QSet<QString> m_inRoom;
    // The nickname and password of each join the user asked for, until it ends.
    QHash<QString, QPair<QString, QString>> m_asked;
    // Passwords typed for rooms joined this run, for joining them again.
    QHash<QString, QString> m_passwords;
    // Joins of the sign-in under way, and the rooms that failed so far with why.
    QSet<QString> m_autojoining;
    QHash<QString, QString> m_autojoinFailures;
    bool m_starting = false;
    // Rooms to be joined once the user no longer appears offline.
    QHash<QString, messenger::RoomBookmark> m_heldBack;
    // Rooms whose bookmark is on its way to the server.
    QSet<QString> m_keeping;
    // The nickname the user took in a room while its bookmark was on its way.
    QHash<QString, QString> m_renamedWhileKeeping;
    // Rooms the user joined before the list came, with the nickname they have there.
    QHash<QString, QString> m_toKeep;
};

} // namespace groupchats
