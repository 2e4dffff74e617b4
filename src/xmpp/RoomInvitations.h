#pragma once

#include "messenger/Rooms.h"

#include <QDomElement>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QXmppMessage;

namespace xmpp {

class StanzaLink;

// Invites contacts to a room the user is in. How depends on the room, which is asked first
// (its disco#info):
// - an open room gets direct invitations (XEP-0249, jabber:x:conference) from the user to each
//   contact: today's clients take those best, and the contact sees them come from a contact;
// - a members-only room where the user is owner or admin first makes each contact a member
//   (muc#admin), else the room would turn them away at the door, then sends direct ones; a
//   contact who is admin or owner there already keeps that;
// - a members-only room where the user is neither can let only the room decide: the invitations
//   go through it (XEP-0045 mediated), and a room that lets its members invite adds the invitee
//   to its members as it passes the invitation on. A direct one would only lead to a refusal.
// A room whose information is kept from us is taken as open. The whole has one deadline.
class RoomInvitations : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 20000;
    static constexpr int MaxAtOnce = 4;

    // Sends a message; throws messenger::Failure when it cannot.
    using Send = std::function<void(const QXmppMessage &message)>;

    RoomInvitations(StanzaLink &link, Send send, QObject *parent = nullptr);
    ~RoomInvitations() override;

    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }

    // Invites `contacts` (bare addresses, checked by the caller) to `room`, where the user's
    // affiliation is `affiliation` and `password` what they joined with (passed on in a direct
    // invitation: the contact could not get in without it). Returns why not at once, or empty:
    // then `done` runs once, later.
    QString invite(const QString &room, const QStringList &contacts, const QString &reason,
        const QString &affiliation, const QString &password, messenger::RoomDone done);
    void connectionGone();

    // The messages themselves.
    static QXmppMessage direct(const QString &room, const QString &contact, const QString &reason,
        const QString &password);
    static QXmppMessage mediated(
        const QString &room, const QString &contact, const QString &reason);

private:
    struct Inviting;
    void onInfo(quint64 id, const QDomElement &reply);
    void onList(quint64 id, const QDomElement &reply);
    void makeMembers(quint64 id);
    void sendAll(quint64 id, bool mediated);
    void end(quint64 id, const QString &problem);

    StanzaLink &m_link;
    Send m_send;
    int m_timeoutMs = DefaultTimeoutMs;
    quint64 m_next = 0;
    QHash<quint64, std::shared_ptr<Inviting>> m_inviting;
};

} // namespace xmpp
