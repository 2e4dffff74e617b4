#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>

namespace messenger {

// What the windows know of a group chat (a room on a server, XEP-0045). The client fills these
// from the network: every string is the sender's, to be shown as plain text, and already cut to
// what a window can show.
namespace GroupChat {

// Why a room could not be joined; anything else the server says is Other, with its words.
enum class JoinError {
    None = 0,
    NotFound, // there is no such room (and joining does not make one)
    Banned, // the user is banned from it
    NicknameTaken, // another participant has the nickname
    Password, // it asks for a password, and none or a wrong one was given
    MembersOnly, // only its members may join
    Full, // it has as many participants as it takes
    NoAnswer, // the room did not answer in time
    Other,
};

// A participant: their nickname in the room, what they may do there and their state.
struct Occupant
{
    QString nick;
    // "moderator", "participant", "visitor" (XEP-0045 roles) and "owner", "admin", "member",
    // "none" (affiliations).
    QString role;
    QString affiliation;
    int state = 0; // a messenger::StateCode
    QString statusText;
};

// A text said in the room.
struct Text
{
    QString nick; // who said it (empty: the room itself)
    QString text;
    QDateTime at; // when the sender said it, in UTC
    QString id; // what a correction names
    bool own = false; // said by the user (from any of their devices)
    bool fromHistory = false; // the room's recent history, sent as the user joined
    // Said while the user was away (the gap filled from the room's archive): new to the user,
    // so counted as unread, but never notified, a mention neither.
    bool missed = false;
    bool mentionsMe = false; // names the user's nickname in the room
};

} // namespace GroupChat

} // namespace messenger

Q_DECLARE_METATYPE(messenger::GroupChat::Occupant)
Q_DECLARE_METATYPE(messenger::GroupChat::Text)
