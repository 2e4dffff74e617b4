#pragma once

#include <QString>

#include <optional>

class QXmppMessage;

namespace xmpp {

// A direct invitation to a group chat (jabber:x:conference), as far as it may be shown: the
// room's bare address and the reason, cut. The room's password is never read out of the
// message, so nothing can show, keep or log it.
struct GroupChatInvitation
{
    // An address longer than this is no room anyone types or copies.
    static constexpr int MaxRoomLength = 300;
    // What a box can show without becoming a wall of text; the rest is cut.
    static constexpr int MaxReasonLength = 500;

    QString room;
    QString reason;

    // Whether `message` carries a direct invitation at all, sound or not.
    static bool isIn(const QXmppMessage &message);
    // The invitation `message` carries; nothing when it carries none, or when its room is no
    // bare address of a sensible length.
    static std::optional<GroupChatInvitation> read(const QXmppMessage &message);
};

} // namespace xmpp
