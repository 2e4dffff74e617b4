#pragma once

#include "messenger/GroupChat.h"

#include <QDateTime>
#include <QDomElement>
#include <QList>
#include <QString>

#include <optional>

class QXmppMessage;
class QXmppPresence;

namespace xmpp {

// The stanzas of group chats (XEP-0045) read from the DOM and written, as far as this program
// uses them. QXmpp's QXmppMucRoom (1.4 and 1.10 alike) joins without saying how much history
// to send, so a room joined again after a fresh session would send all of it again; it reads a
// refusal only as a bare stanza error, and it lets a join make a new room. Everything here is
// therefore built on the stanzas themselves. What the network sends is cut to what a window
// shows.
namespace RoomStanzas {

inline const QString MucNamespace = QStringLiteral("http://jabber.org/protocol/muc");
inline const QString MucUserNamespace = QStringLiteral("http://jabber.org/protocol/muc#user");

// What is kept of a name or a subject; the rest is cut.
constexpr int MaxNickLength = 100;
constexpr int MaxSubjectLength = 1000;
constexpr int MaxReasonLength = 500;
constexpr int MaxRoomLength = 300;

// A presence from an occupant's address, room@service/nick.
struct Presence
{
    QString room; // bare, lower case
    QString nick;
    bool available = true;
    bool isError = false;
    messenger::GroupChat::JoinError error = messenger::GroupChat::JoinError::None;
    QString errorText; // the server's words, cut
    messenger::GroupChat::Occupant occupant;
    QList<int> codes; // muc#user status codes
    QString newNick; // with code 303, the nickname taken instead
    QString reason; // why a participant was kicked or banned, or the room destroyed
    bool destroyed = false;

    bool isSelf() const { return codes.contains(110); }
};

// A message from a room or an occupant.
struct Message
{
    QString room;
    QString nick; // empty: the room itself
    QString type; // "groupchat", "chat", "normal", "error"
    bool hasBody = false;
    QString body;
    bool hasSubject = false;
    QString subject;
    QString id;
    QString originId;
    QString stanzaId; // given by the room itself
    QDateTime delayedAt; // the history's own stamp; invalid for a live text
    QString replaceId;
    int chatState = -1; // 0 active, 1 composing, 2 paused, 3 inactive, 4 gone; -1 none
    bool mucUser = false; // carries a muc#user element (a private text says it is one)
    QString inviter; // a mediated invitation: who invites (full or bare address)
    QString inviteReason;
    QString errorText;
};

std::optional<Presence> readPresence(const QDomElement &presence);
std::optional<Message> readMessage(const QDomElement &message);

// The join: `own` (the user's presence, their state) to room/nick asking for at most
// `maxStanzas` texts of history, or only those since `since` when it is valid; with the
// password when there is one.
QXmppPresence joinPresence(const QString &room, const QString &nick, const QString &password,
    const QDateTime &since, int maxStanzas, const QXmppPresence &own);
QXmppPresence leavePresence(const QString &room, const QString &nick);
// A decline of a mediated invitation from `inviter`, through the room.
QXmppMessage decline(const QString &room, const QString &inviter);

// Whether `text` names `nick` as a word of its own (any case).
bool mentions(const QString &text, const QString &nick);

} // namespace RoomStanzas

} // namespace xmpp
