#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <functional>

namespace messenger {

// A group chat the user keeps on the server (a bookmark), so that every client of the account
// lists the same rooms.
struct RoomBookmark
{
    QString address; // the room's bare address, room@service
    QString name; // what the list shows; the address when empty
    QString nick; // the nickname to join with; empty: the user's display name
    // The room's password as another client of the account put it on the server, where both
    // kinds of bookmark keep it unencrypted. This program reads it to join, and leaves it as it
    // is when it rewrites the bookmark, but never puts a password there itself.
    QString password;
    bool autojoin = false; // joined at sign-in

    // What the list shows.
    QString shownName() const { return name.isEmpty() ? address : name; }
    bool operator==(const RoomBookmark &other) const
    {
        return address == other.address && name == other.name && nick == other.nick
            && password == other.password && autojoin == other.autojoin;
    }
    bool operator!=(const RoomBookmark &other) const { return !(*this == other); }
};

// What to ask of a room's archive: what came after the text `afterId` (the archive's id of it,
// its stanza-id), else since `since`, else the newest; at most `max` texts.
struct RoomArchiveQuery
{
    QString room; // bare address
    QString afterId;
    QDateTime since;
    int max = 500;
    // Read from the newest back, since `since` and down to `afterId`: when more came than `max`,
    // the oldest are the ones left out (a gap after being away ends where the room is now).
    bool newestFirst = false;
};

// A text of a room's archive.
struct RoomArchiveText
{
    QString nick; // the participant who wrote it; empty for the room itself
    QString body;
    QDateTime stamp; // UTC, when the room received it
    QString stanzaId; // the archive's id: the afterId that goes on after it
    QString originId; // the sender's own id of it (XEP-0359), when given: to find a copy
    QString id; // the id the sender gave the message, when given: to find a copy
};

struct RoomArchive
{
    QVector<RoomArchiveText> texts; // oldest first
    // True when the archive has nothing after the last text; false when the cap cut it short.
    bool complete = false;
    // Why the archive could not be read (fit for the user); empty when it could. Texts read
    // before a failure are kept.
    QString problem;
};
using RoomArchiveAnswer = std::function<void(const RoomArchive &archive)>;

// A room to make on the user's server's group chat service.
struct NewRoom
{
    // The room's name in its address; empty: a random one.
    QString localPart;
    QString nick; // who the user is in it
    // With neither a name nor persistence the server's default configuration is taken as it is.
    QString name;
    bool persistent = false; // outlives its last participant
};
// Made and joined as owner (`room` its address), or why not (`problem`, fit for the user).
using RoomMade = std::function<void(const QString &room, const QString &problem)>;
// What one invitation to a room may hold: how many contacts at once, and how long a reason (in
// characters, code points) the user may give.
constexpr int MaxInvitedAtOnce = 50;
constexpr int MaxInvitationReasonLength = 500;

// A change to the kept rooms, or invitations, done (`problem` empty) or failed.
using RoomDone = std::function<void(const QString &problem)>;

} // namespace messenger
