/*
 * Reads a direct invitation from a message: a bad room address rejects it whole, an overlong
 * reason is only cut.
 */
#include "xmpp/GroupChatInvitation.h"

#include "messenger/Address.h"
#include "messenger/CodePoints.h"

#include <QXmppMessage.h>

namespace xmpp {

bool GroupChatInvitation::isIn(const QXmppMessage &message)
{
    return !message.mucInvitationJid().isEmpty();
}

std::optional<GroupChatInvitation> GroupChatInvitation::read(const QXmppMessage &message)
{
    const QString room = message.mucInvitationJid();
    if (room.isEmpty() || room.size() > MaxRoomLength || !messenger::isBareAddress(room))
        return std::nullopt;
    // Trimmed before the cut, so surrounding blanks use up none of MaxReasonLength.
    QString reason = message.mucInvitationReason().trimmed();
    reason.truncate(messenger::cutIndex(reason, MaxReasonLength));
    // Lower case, as GroupChatRooms keys its rooms.
    return GroupChatInvitation { room.toLower(), reason };
}

} // namespace xmpp
