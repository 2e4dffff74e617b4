#include "xmpp/GroupChatRooms.h"

#include "history/HistoryStore.h"
#include "messenger/Address.h"
#include "messenger/Client.h"
#include "messenger/CodePoints.h"
#include "messenger/Failure.h"
#include "xmpp/RoomGapFill.h"
#include "xmpp/hooks/IqRequests.h"

#include <QDomElement>
#include <QXmppDiscoveryIq.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <algorithm>

namespace xmpp {

using messenger::Failure;
using messenger::GroupChat::JoinError;
using messenger::GroupChat::Occupant;
using messenger::GroupChat::Text;

namespace {

// A received text longer than this is cut for the window; the history keeps what is shown.
constexpr int MaxTextShown = 20000;
// How far before the newest text a fresh session asks the room to go back: clocks differ, and
// what comes twice is known again by its keys.
constexpr int SinceSlackSeconds = 5;

// Whether a message says it carries an invitation, as RoomStanzas::readMessage finds one: an
// `invite` in its first muc#user element. Most messages come from contacts, not rooms, and
// reading all of one costs more than the rest of a drawing command's way to the board.
bool mayInvite(const QDomElement &stanza)
{
    for (QDomElement x = stanza.firstChildElement(QStringLiteral("x")); !x.isNull();
         x = x.nextSiblingElement(QStringLiteral("x"))) {
        if (x.namespaceURI() == RoomStanzas::MucUserNamespace)
            return !x.firstChildElement(QStringLiteral("invite")).isNull();
    }
    return false;
}

QString occupantAddress(const QString &room, const QString &nick)
{
    return room + QLatin1Char('/') + nick;
}

QString stamp(const QDateTime &at)
{
    return QString::number(at.toSecsSinceEpoch());
}

// What a text is known by again: the room's id, the sender's ids, and who said what when.
QStringList keysOf(const QString &nick, const QString &id, const QString &originId,
    const QString &stanzaId, const QDateTime &at, const QString &body)
{
    QStringList keys;
    if (!stanzaId.isEmpty())
        keys << QStringLiteral("s\n") + stanzaId;
    if (!originId.isEmpty())
        keys << QStringLiteral("o\n") + nick + QLatin1Char('\n') + originId;
    if (!id.isEmpty())
        keys << QStringLiteral("i\n") + nick + QLatin1Char('\n') + id;
    keys << QStringLiteral("t\n") + stamp(at) + QLatin1Char('\n') + nick + QLatin1Char('\n') + body;
    return keys;
}

// What the history keeps of a text said in a room: who said it, and what.
QString kept(const QString &nick, const QString &text)
{
    return nick.isEmpty() ? text : nick + QStringLiteral(": ") + text;
}

// A nickname a room takes: one line of at most MaxNickLength characters, without a slash.
void checkNick(const QString &nick)
{
    if (nick.isEmpty() || messenger::codePoints(nick) > RoomStanzas::MaxNickLength
        || nick.contains(QLatin1Char('/')) || nick.contains(QLatin1Char('\n')))
        throw Failure(GroupChatRooms::tr("A nickname is one to %1 characters, without a slash.")
                          .arg(RoomStanzas::MaxNickLength));
}

QString appearOfflineRefusal()
{
    return GroupChatRooms::tr("You appear offline: a group chat would not see you join. Choose "
                              "another state first.");
}

QString joinErrorText(JoinError error, const QString &room, const QString &nick)
{
    switch (error) {
    case JoinError::NotFound:
        return GroupChatRooms::tr("There is no group chat %1.").arg(room);
    case JoinError::Banned:
        return GroupChatRooms::tr("You are banned from the group chat %1.").arg(room);
    case JoinError::NicknameTaken:
        return GroupChatRooms::tr("Somebody in %1 already has the nickname %2.").arg(room, nick);
    case JoinError::Password:
        return GroupChatRooms::tr("The group chat %1 asks for a password, and it was missing or "
                                  "wrong.")
            .arg(room);
    case JoinError::MembersOnly:
        return GroupChatRooms::tr("Only members may join the group chat %1.").arg(room);
    case JoinError::Full:
        return GroupChatRooms::tr("The group chat %1 is full, or the server does not offer it.")
            .arg(room);
    case JoinError::NoAnswer:
        return GroupChatRooms::tr("The group chat %1 did not answer in time.").arg(room);
    case JoinError::None:
    case JoinError::Other:
        break;
    }
    return GroupChatRooms::tr("The group chat %1 could not be joined.").arg(room);
}

} // namespace

GroupChatRooms::GroupChatRooms(messenger::Client &client, IqRequests &iq, Wire wire)
    : m_client(client)
    , m_iq(iq)
    , m_wire(std::move(wire))
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &GroupChatRooms::flush);
    m_gaps = std::make_unique<RoomGapFill>(m_wire.fetchArchive,
        [this](const QString &room, const QVector<RoomStanzas::Message> &texts,
            const QString &notice) { gapFilled(room, texts, notice); });
}

GroupChatRooms::~GroupChatRooms() = default;

QString GroupChatRooms::nickIn(const QString &room) const
{
    const auto it = m_rooms.constFind(room.toLower());
    return it == m_rooms.cend() ? QString() : (*it)->nick;
}

std::optional<GroupChatRooms::Standing> GroupChatRooms::standingIn(const QString &room) const
{
    const auto it = m_rooms.constFind(room.toLower());
    if (it == m_rooms.cend() || (*it)->phase != Phase::Joined)
        return std::nullopt;
    return Standing { (*it)->occupants.value((*it)->nick).affiliation, (*it)->password };
}

bool GroupChatRooms::isOccupant(const QString &occupant) const
{
    const auto it = m_rooms.constFind(QXmppUtils::jidToBareJid(occupant).toLower());
    return it != m_rooms.cend() && (*it)->phase == Phase::Joined
        && !QXmppUtils::jidToResource(occupant).isEmpty();
}

GroupChatRooms::Room &GroupChatRooms::joinedRoom(const QString &room)
{
    const auto it = m_rooms.find(room.toLower());
    if (it == m_rooms.end() || (*it)->phase != Phase::Joined)
        throw Failure(tr("You are not in the group chat %1.").arg(room));
    return **it;
}

// --- joining ---------------------------------------------------------------------------------

void GroupChatRooms::join(const QString &roomJid, const QString &nickGiven, const QString &password)
{
    const QString room = roomJid.trimmed().toLower();
    const QString nick = nickGiven.trimmed();
    if (room.size() > RoomStanzas::MaxRoomLength || !messenger::isBareAddress(room))
        throw Failure(tr("\"%1\" is not a group chat's address like room@conference.server.")
                          .arg(roomJid.left(RoomStanzas::MaxRoomLength)));
    checkNick(nick);
    if (const auto it = m_rooms.constFind(room); it != m_rooms.cend()) {
        if ((*it)->phase == Phase::Away)
            throw Failure(appearOfflineRefusal());
        if ((*it)->phase == Phase::Joined) {
            // Its window comes forward; the room is not joined twice.
            const QString ownNick = (*it)->nick;
            QMetaObject::invokeMethod(
                this, [this, room, ownNick] { emit m_client.groupChatJoined(room, ownNick); },
                Qt::QueuedConnection);
            return;
        }
        throw Failure(tr("The group chat %1 is being joined already.").arg(room));
    }
    // Appearing offline keeps every presence of ours from going out, the join's too.
    if (m_hidden || (m_wire.ownPresence && !m_wire.ownPresence()))
        throw Failure(appearOfflineRefusal());
    if (m_rooms.size() >= MaxRooms)
        throw Failure(tr("You are in %1 group chats already; leave one first.").arg(MaxRooms));
    auto entry = std::make_shared<Room>();
    entry->jid = room;
    entry->nick = nick;
    entry->password = password;
    entry->deadline = std::make_unique<QTimer>();
    entry->deadline->setSingleShot(true);
    connect(entry->deadline.get(), &QTimer::timeout, this, [this, room] {
        const auto it = m_rooms.constFind(room);
        if (it == m_rooms.cend() || (*it)->phase == Phase::Joined)
            return;
        fail(room, JoinError::NoAnswer, QString());
    });
    m_rooms.insert(room, entry);
    loadKnown(*entry);
    check(*entry);
}

// Whether a room's disco#info answer says it keeps an archive of what is said (XEP-0313).
static bool keepsArchive(const QDomElement &query)
{
    for (QDomElement feature = query.firstChildElement(QStringLiteral("feature"));
         !feature.isNull(); feature = feature.nextSiblingElement(QStringLiteral("feature"))) {
        if (feature.attribute(QStringLiteral("var")) == QLatin1String("urn:xmpp:mam:2"))
            return true;
    }
    return false;
}

void GroupChatRooms::takeMade(const QString &roomJid, const RoomStanzas::Presence &self)
{
    const QString room = roomJid.toLower();
    if (m_rooms.contains(room))
        return; // joined by hand meanwhile: that join has it
    if (m_rooms.size() >= MaxRooms) {
        // One room too many for the windows: not left joined where nothing shows it.
        try {
            m_wire.send(RoomStanzas::leavePresence(room, self.nick), 0);
        } catch (const Failure &) { }
        emit m_client.groupChatJoinFailed(room, int(JoinError::Other),
            tr("You are in %1 group chats already; leave one first.").arg(MaxRooms));
        return;
    }
    auto entry = std::make_shared<Room>();
    entry->jid = room;
    entry->nick = self.nick;
    entry->deadline = std::make_unique<QTimer>();
    entry->deadline->setSingleShot(true);
    // For joining again after a fresh session, as any room.
    connect(entry->deadline.get(), &QTimer::timeout, this, [this, room] {
        const auto it = m_rooms.constFind(room);
        if (it != m_rooms.cend() && (*it)->phase != Phase::Joined)
            fail(room, JoinError::NoAnswer, QString());
    });
    entry->phase = Phase::Joined;
    entry->everJoined = true;
    m_rooms.insert(room, entry);
    occupantPresence(*entry, self);
    emit m_client.groupChatJoined(room, entry->nick);
    schedule();
    // Made and configured without the check a join makes: whether it keeps an archive, to fill
    // a gap from after a fresh session, is asked now.
    QXmppDiscoveryIq info;
    info.setType(QXmppIq::Get);
    info.setQueryType(QXmppDiscoveryIq::InfoQuery);
    info.setTo(room);
    m_iq.send(info, [this, room, serial = entry.get()](const QDomElement &reply) {
        const auto it = m_rooms.constFind(room);
        if (it != m_rooms.cend() && it->get() == serial
            && reply.attribute(QStringLiteral("type")) == QLatin1String("result"))
            (*it)->archived = keepsArchive(reply.firstChildElement(QStringLiteral("query")));
    });
    // The room was joined with a bare presence: it sees the user's state from now on.
    const std::optional<QXmppPresence> own
        = m_wire.ownPresence ? m_wire.ownPresence() : std::nullopt;
    if (!own)
        return;
    QXmppPresence presence = *own;
    presence.setTo(occupantAddress(room, entry->nick));
    try {
        m_wire.send(presence, 0);
    } catch (const Failure &) { }
}

void GroupChatRooms::check(Room &room)
{
    room.phase = Phase::Checking;
    room.deadline->start(m_joinTimeoutMs);
    const quint64 attempt = ++room.attempt;
    // Joining a room that is not there would make it, owned by the user: asked first whether it
    // is there, a room that is not is refused.
    QXmppDiscoveryIq iq;
    iq.setType(QXmppIq::Get);
    iq.setQueryType(QXmppDiscoveryIq::InfoQuery);
    iq.setTo(room.jid);
    const QString jid = room.jid;
    const bool sent = m_iq.send(iq, [this, jid, attempt](const QDomElement &reply) {
        const auto it = m_rooms.constFind(jid);
        if (it == m_rooms.cend() || (*it)->attempt != attempt || (*it)->phase != Phase::Checking)
            return;
        if (reply.attribute(QStringLiteral("type")) == QLatin1String("error")) {
            const auto presence = RoomStanzas::readPresence(reply);
            const JoinError error = presence ? presence->error : JoinError::Other;
            if (error == JoinError::NotFound || error == JoinError::NoAnswer) {
                fail(jid, error, presence ? presence->errorText : QString());
                return;
            }
            // Some rooms keep their information to members; the join says the rest.
        } else {
            bool conference = false;
            const QDomElement query = reply.firstChildElement(QStringLiteral("query"));
            (*it)->archived = keepsArchive(query);
            for (QDomElement identity = query.firstChildElement(QStringLiteral("identity"));
                 !identity.isNull();
                 identity = identity.nextSiblingElement(QStringLiteral("identity"))) {
                if (identity.attribute(QStringLiteral("category")) == QLatin1String("conference"))
                    conference = true;
            }
            if (!conference) {
                fail(jid, JoinError::NotFound, QString());
                return;
            }
        }
        sendJoin(**it);
    });
    if (!sent)
        fail(room.jid, JoinError::Other, tr("The request could not be sent."));
}

void GroupChatRooms::sendJoin(Room &room)
{
    // A gap being filled starts again once the room has let us in anew.
    m_gaps->stop(room.jid);
    room.gapCut = false;
    room.phase = Phase::Joining;
    room.deadline->start(m_joinTimeoutMs);
    // The first time in a run, the room's recent texts; after that only what came since the
    // newest one shown, a little earlier for clocks that differ.
    const QDateTime since
        = room.lastAt.isValid() ? room.lastAt.addSecs(-SinceSlackSeconds).toUTC() : QDateTime();
    // Whoever the window knew is gone: the room tells everyone again.
    if (!room.occupants.isEmpty()) {
        room.occupants.clear();
        room.present.clear();
        room.gone.clear();
        room.reset = true;
        schedule();
    }
    try {
        const std::optional<QXmppPresence> own
            = m_wire.ownPresence ? m_wire.ownPresence() : std::nullopt;
        m_wire.send(RoomStanzas::joinPresence(room.jid, room.nick, room.password, since,
                        FirstHistory, own.value_or(QXmppPresence())),
            0);
    } catch (const Failure &failure) {
        fail(room.jid, JoinError::Other, failure.reason());
    }
}

void GroupChatRooms::joined(Room &room, const RoomStanzas::Presence &presence)
{
    room.deadline->stop();
    if (presence.codes.contains(201) && !room.everJoined) {
        // The server made the room for this join after all: it is not what the user asked for,
        // so it goes again, and the user hears that there was none.
        const QString jid = room.jid;
        try {
            m_wire.send(RoomStanzas::leavePresence(room.jid, presence.nick), 0);
        } catch (const Failure &) { }
        fail(jid, JoinError::NotFound, QString());
        return;
    }
    room.phase = Phase::Joined;
    room.everJoined = true;
    room.nick = presence.nick; // the room may have changed it
    // The window hears of the join before the participants that came with it.
    emit m_client.groupChatJoined(room.jid, room.nick);
    fillGap(room);
    schedule();
}

void GroupChatRooms::fail(const QString &jid, JoinError error, const QString &text)
{
    const auto it = m_rooms.find(jid);
    if (it == m_rooms.end())
        return;
    const std::shared_ptr<Room> room = *it;
    m_rooms.erase(it);
    m_gaps->stop(jid);
    if (room->everJoined) {
        // Joining again after a fresh session failed: the window hears that the room is left.
        QString reason = joinErrorText(error, jid, room->nick);
        if (!text.isEmpty())
            reason += QLatin1Char(' ') + tr("The server says: %1").arg(text);
        emit m_client.groupChatLeft(jid, reason);
        return;
    }
    QString reason = joinErrorText(error, jid, room->nick);
    if (!text.isEmpty() && error == JoinError::Other)
        reason += QLatin1Char(' ') + tr("The server says: %1").arg(text);
    emit m_client.groupChatJoinFailed(jid, int(error), reason);
}

void GroupChatRooms::signedIn(bool resumed)
{
    // A fresh session is in no room: each is joined again, asking only for what came since. A
    // resumed one is still in every room it was in, as no presence of ours went out meanwhile,
    // and the server sends again what it had not confirmed. A room whose check or join was on
    // its way at the cut may have lost its answer, and one whose gap was being read from its
    // archive lost what waited for it: those go again.
    // While the user appears offline every room waits, whatever the stream.
    if (keepsAway())
        return;
    const auto rooms = m_rooms.values();
    for (const std::shared_ptr<Room> &room : rooms) {
        if (resumed && room->phase == Phase::Joined && !room->gapCut)
            continue;
        if (room->everJoined)
            sendJoin(*room);
        else
            check(*room);
    }
}

void GroupChatRooms::ownPresenceChanged()
{
    const std::optional<QXmppPresence> own
        = m_wire.ownPresence ? m_wire.ownPresence() : std::nullopt;
    if (!m_wire.signedIn())
        return;
    if (!own) {
        appearOffline();
        return;
    }
    comeBack();
    for (const std::shared_ptr<Room> &room : std::as_const(m_rooms)) {
        if (room->phase != Phase::Joined)
            continue;
        QXmppPresence presence = *own;
        presence.setTo(occupantAddress(room->jid, room->nick));
        try {
            m_wire.send(presence, 0);
        } catch (const Failure &) {
            return;
        }
    }
}

void GroupChatRooms::signedOut()
{
    const auto rooms = m_rooms;
    m_rooms.clear();
    m_mediated.clear();
    m_gaps->stopAll();
    for (const std::shared_ptr<Room> &room : rooms) {
        if (room->everJoined)
            emit m_client.groupChatLeft(room->jid, tr("You signed out."));
        else
            emit m_client.groupChatJoinFailed(
                room->jid, int(JoinError::Other), tr("You signed out."));
    }
}

void GroupChatRooms::leave(const QString &roomJid)
{
    const QString room = roomJid.toLower();
    const auto it = m_rooms.find(room);
    if (it == m_rooms.end())
        return;
    const std::shared_ptr<Room> entry = *it;
    m_rooms.erase(it);
    m_gaps->stop(room);
    if (m_wire.signedIn() && entry->phase != Phase::Away) {
        try {
            m_wire.send(RoomStanzas::leavePresence(room, entry->nick), 0);
        } catch (const Failure &) {
            // Not signed in any more: the server has let us out already.
        }
    }
    emit m_client.groupChatLeft(room, QString());
}

// --- what comes in ---------------------------------------------------------------------------

bool GroupChatRooms::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() == QLatin1String("presence"))
        return handlePresence(stanza);
    if (stanza.tagName() == QLatin1String("message"))
        return handleMessage(stanza);
    return false;
}

bool GroupChatRooms::handlePresence(const QDomElement &stanza)
{
    const QString roomJid
        = QXmppUtils::jidToBareJid(stanza.attribute(QStringLiteral("from"))).toLower();
    const auto it = m_rooms.constFind(roomJid);
    if (it == m_rooms.cend())
        return false;
    const std::shared_ptr<Room> room = *it;
    // Out of the room while the user appears offline: what it still says of its participants
    // (and of us leaving) is told again when it is joined again.
    if (room->phase == Phase::Away)
        return true;
    const auto presence = RoomStanzas::readPresence(stanza);
    if (!presence || presence->nick.isEmpty())
        return true;
    if (presence->isError) {
        if (room->phase == Phase::Joining && presence->nick == room->nick)
            fail(room->jid, presence->error, presence->errorText);
        else if (room->phase == Phase::Joined && !room->pendingNick.isEmpty()
            && presence->nick == room->pendingNick)
            nickRefused(*room, presence->error, presence->errorText);
        return true;
    }
    const bool renaming = !presence->available && presence->codes.contains(303)
        && !presence->newNick.isEmpty() && presence->newNick != presence->nick;
    const bool self = presence->isSelf()
        || (room->phase != Phase::Joined && presence->nick == room->nick)
        || (renaming && !room->pendingNick.isEmpty() && presence->nick == room->nick);
    if (self && room->phase == Phase::Joining && presence->available) {
        occupantPresence(*room, *presence);
        joined(*room, *presence);
        return true;
    }
    if (self && room->phase == Phase::Joined && !presence->available) {
        if (renaming) {
            renamed(*room, *presence, true);
            return true;
        }
        const bool removed = presence->destroyed
            || std::any_of(presence->codes.cbegin(), presence->codes.cend(), [](int code) {
                   return code == 301 || code == 307 || code == 321 || code == 322 || code == 332;
               });
        if (!removed && !m_wire.signedIn()) {
            // The answer to the unavailable presence QXmpp sends as a stream comes up: signing
            // in joins the room again.
            return true;
        }
        QString reason;
        if (presence->codes.contains(301))
            reason = tr("You were banned from the group chat.");
        else if (presence->codes.contains(307))
            reason = tr("You were removed from the group chat.");
        else if (presence->codes.contains(321) || presence->codes.contains(322))
            reason = tr("Only members may be in the group chat now.");
        else if (presence->codes.contains(332))
            reason = tr("The group chat's service is shutting down.");
        else if (presence->destroyed)
            reason = tr("The group chat was closed.");
        else if (m_wire.ownPresence && !m_wire.ownPresence())
            reason = tr("Appearing offline took you out of the group chat.");
        else
            reason = tr("The group chat let you out.");
        if (!presence->reason.isEmpty())
            reason += QLatin1Char(' ') + tr("Reason: %1").arg(presence->reason);
        gone(*room, reason);
        return true;
    }
    if (renaming && room->phase == Phase::Joined) {
        renamed(*room, *presence, false);
        return true;
    }
    occupantPresence(*room, *presence);
    return true;
}

void GroupChatRooms::occupantPresence(Room &room, const RoomStanzas::Presence &presence)
{
    if (!presence.available) {
        if (room.occupants.remove(presence.nick) > 0) {
            room.gone.append(presence.nick);
            for (int i = room.present.size() - 1; i >= 0; --i) {
                if (room.present.at(i).nick == presence.nick)
                    room.present.remove(i);
            }
        }
        schedule();
        return;
    }
    // A room of more than it takes: the newcomers beyond are left out of the list, not the
    // texts.
    if (!room.occupants.contains(presence.nick) && room.occupants.size() >= MaxOccupants)
        return;
    room.occupants.insert(presence.nick, presence.occupant);
    room.gone.removeAll(presence.nick);
    room.present.append(presence.occupant);
    schedule();
}

void GroupChatRooms::gone(Room &room, const QString &reason)
{
    const QString jid = room.jid;
    m_rooms.remove(jid);
    m_gaps->stop(jid);
    emit m_client.groupChatLeft(jid, reason);
}

bool GroupChatRooms::handleMessage(const QDomElement &stanza)
{
    // A page of a room's archive is GroupChats' (RoomArchive), asked for on its own.
    for (QDomElement e = stanza.firstChildElement(QStringLiteral("result")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("result"))) {
        if (e.namespaceURI().startsWith(QLatin1String("urn:xmpp:mam:")))
            return false;
    }
    const QString from = stanza.attribute(QStringLiteral("from"));
    const QString roomJid = QXmppUtils::jidToBareJid(from).toLower();
    const auto it = m_rooms.constFind(roomJid);
    if (it == m_rooms.cend()) {
        // A mediated invitation comes from a room we are not in, on behalf of a contact. Only a
        // room that names the inviter's own address lets us know it is a contact's: one that
        // keeps it to itself names only the inviter's nickname there, which anyone may choose,
        // and its invitation goes unseen as a stranger's would.
        if (!mayInvite(stanza))
            return false;
        const auto message = RoomStanzas::readMessage(stanza);
        if (!message || message->inviter.isEmpty() || !message->nick.isEmpty())
            return false;
        const QString inviter = QXmppUtils::jidToBareJid(message->inviter).toLower();
        if (!m_wire.signedIn() || !m_wire.isContact(inviter)
            || !messenger::isBareAddress(message->room))
            return true;
        if (m_mediated.size() > 1000)
            m_mediated.clear();
        m_mediated.insert(message->room + QLatin1Char('\n') + inviter);
        QMetaObject::invokeMethod(
            this,
            [this, inviter, room = message->room, reason = message->inviteReason] {
                if (m_wire.signedIn() && m_wire.isContact(inviter))
                    emit m_client.groupChatInvitation(inviter, room, reason);
            },
            Qt::QueuedConnection);
        return true;
    }
    const std::shared_ptr<Room> room = *it;
    const auto message = RoomStanzas::readMessage(stanza);
    if (!message)
        return true;
    if (message->type == QLatin1String("error")) {
        if (room->phase == Phase::Joined) {
            Text notice;
            notice.text = tr("The group chat refused a text.");
            if (!message->errorText.isEmpty())
                notice.text += QLatin1Char(' ') + tr("The server says: %1").arg(message->errorText);
            notice.at = QDateTime::currentDateTimeUtc();
            room->texts.append(notice);
            schedule();
        }
        return true;
    }
    if (message->type != QLatin1String("groupchat")) {
        // A private text from a participant, in the conversation with them.
        if (!message->nick.isEmpty() && message->hasBody && room->phase == Phase::Joined
            && message->nick != room->nick && !message->body.trimmed().isEmpty())
            m_wire.privateText(occupantAddress(room->jid, message->nick), message->body);
        return true;
    }
    // A room sends its history, its subject and then what is said only after it has told us
    // we are in. What comes before is of an earlier stay: left, or taken out by Appear Offline,
    // and on its way to us before the room had that. Shown, it would be new to the join, and
    // the gap after it would be taken as filled.
    if (room->phase != Phase::Joined)
        return true;
    if (message->hasSubject && !message->hasBody) {
        const QString by = message->nick;
        const QString subject = message->subject;
        const QString jid = room->jid;
        flush();
        emit m_client.groupChatSubject(jid, subject, by);
        return true;
    }
    if (!message->hasBody) {
        if (message->chatState >= 0 && !message->nick.isEmpty() && message->nick != room->nick)
            emit m_client.groupChatTyping(room->jid, message->nick, message->chatState == 1);
        return true;
    }
    // While the gap after being away is read from the archive, the room's texts wait for it.
    if (!m_gaps->hold(room->jid, *message))
        text(*room, *message);
    return true;
}

void GroupChatRooms::text(Room &room, const RoomStanzas::Message &message)
{
    QString body = message.body;
    body.truncate(int(messenger::cutIndex(body, MaxTextShown)));
    if (body.trimmed().isEmpty())
        return;
    const bool fromHistory = message.delayedAt.isValid();
    const QDateTime at = fromHistory ? message.delayedAt.toUTC() : QDateTime::currentDateTimeUtc();
    const bool own = !message.nick.isEmpty() && message.nick == room.nick;
    if (!message.replaceId.isEmpty() && !fromHistory) {
        // Only the participant who said the text may correct it, and only their last one.
        const QStringList ids = room.lastIds.value(message.nick);
        if (ids.contains(message.replaceId)) {
            const QString shownId = room.lastShownId.value(message.nick);
            if (history::HistoryStore *store = m_wire.history()) {
                const qint64 keptId = room.lastKept.value(message.nick);
                if (keptId > 0)
                    store->correct(keptId, room.jid, own, kept(message.nick, body));
            }
            flush();
            emit m_client.groupChatCorrected(room.jid, shownId, body);
            return;
        }
    }
    const QStringList keys
        = keysOf(message.nick, message.id, message.originId, message.stanzaId, at, body);
    const QString keptId = !message.id.isEmpty() ? message.id
        : !message.originId.isEmpty()            ? message.originId
                                                 : message.stanzaId;
    history::HistoryStore *store = m_wire.history();
    // The room's history or archive may bring back a text an earlier run kept.
    if (fromHistory && store && !keptId.isEmpty()
        && store->holds(room.jid, own, keptId, kept(message.nick, body))) {
        remember(room, keys);
        return;
    }
    if (!remember(room, keys))
        return; // shown before
    if (!message.stanzaId.isEmpty())
        room.lastStanzaId = message.stanzaId;
    if (!room.lastAt.isValid() || at > room.lastAt)
        room.lastAt = at;
    Text shown;
    shown.nick = message.nick;
    shown.text = body;
    shown.at = at;
    shown.id = keptId;
    shown.own = own;
    shown.fromHistory = fromHistory;
    shown.mentionsMe = !own && RoomStanzas::mentions(body, room.nick);
    QStringList ids;
    for (const QString &id : { message.id, message.originId, message.stanzaId }) {
        if (!id.isEmpty())
            ids << id;
    }
    room.lastIds.insert(message.nick, ids);
    room.lastShownId.insert(message.nick, shown.id);
    if (store) {
        // The sender's id too: the same text with it is kept once, whichever session it came in.
        const qint64 keptId = store->add(room.jid, own, at, kept(message.nick, body),
            history::HistoryStore::Kind::Text, QString(), 0, shown.id);
        room.lastKept.insert(message.nick, keptId);
    }
    room.texts.append(shown);
    schedule();
}

bool GroupChatRooms::remember(Room &room, const QStringList &keys)
{
    for (const QString &key : keys) {
        if (room.keys.contains(key))
            return false;
    }
    for (const QString &key : keys) {
        room.keys.insert(key);
        room.keyOrder.enqueue(key);
    }
    while (room.keyOrder.size() > RememberedKeys)
        room.keys.remove(room.keyOrder.dequeue());
    return true;
}

void GroupChatRooms::loadKnown(Room &room)
{
    // The texts of the room already kept are known by who said what when: the room's history
    // sent at the join does not go into the history a second time, and is not shown twice.
    history::HistoryStore *store = m_wire.history();
    if (!store)
        return;
    const auto entries = store->page(room.jid, 0, FirstHistory * 4, MaxTextShown);
    if (!entries.isEmpty())
        room.keptNewest = entries.constLast().at.toUTC();
    for (const history::HistoryStore::Entry &entry : entries) {
        const QString whole = entry.more > 0 ? store->fullText(entry.id) : entry.text;
        const int colon = whole.indexOf(QStringLiteral(": "));
        if (colon <= 0)
            continue;
        const QString nick = whole.left(colon);
        const QString body = whole.mid(colon + 2);
        const QString key = QStringLiteral("t\n") + stamp(entry.at.toUTC()) + QLatin1Char('\n')
            + nick + QLatin1Char('\n') + body;
        room.keys.insert(key);
        room.keyOrder.enqueue(key);
    }
}

// --- the gap after being away -----------------------------------------------------------------

void GroupChatRooms::fillGap(Room &room)
{
    // A room new to the user has only its history to give; one without an archive gives what
    // its history since the newest text holds.
    if (!room.archived || !m_wire.fetchArchive)
        return;
    RoomGapFill::Anchor anchor;
    if (room.lastAt.isValid()) {
        anchor.at = room.lastAt;
        anchor.stanzaId = room.lastStanzaId;
    } else {
        anchor.at = room.keptNewest;
    }
    if (anchor.at.isValid())
        m_gaps->start(room.jid, anchor);
}

void GroupChatRooms::gapFilled(
    const QString &jid, const QVector<RoomStanzas::Message> &texts, const QString &notice)
{
    const auto it = m_rooms.constFind(jid);
    if (it == m_rooms.cend())
        return;
    // The connection went while the archive was read: the join of the next session, resumed or
    // not, asks again from the same text, and the archive has what waited here as well.
    if (!m_wire.signedIn()) {
        (*it)->gapCut = true;
        return;
    }
    const std::shared_ptr<Room> room = *it;
    if (!notice.isEmpty()) {
        Text line;
        line.text = notice;
        line.at = QDateTime::currentDateTimeUtc();
        room->texts.append(line);
    }
    for (const RoomStanzas::Message &message : texts) {
        if (!m_rooms.contains(jid))
            return;
        const qsizetype waiting = room->texts.size();
        text(*room, message);
        if (room->texts.size() == waiting + 1) {
            Text &taken = room->texts.last();
            taken.missed = taken.fromHistory && !taken.own;
        }
    }
    schedule();
}

// --- batches to the windows ------------------------------------------------------------------

void GroupChatRooms::schedule()
{
    if (!m_flush.isActive())
        m_flush.start();
}

void GroupChatRooms::flush()
{
    bool more = false;
    const auto rooms = m_rooms;
    for (const std::shared_ptr<Room> &room : rooms) {
        // The participants a room tells before it lets us in wait for its window, which opens
        // once it has.
        if (room->phase != Phase::Joined)
            continue;
        if (room->reset || !room->present.isEmpty() || !room->gone.isEmpty()) {
            const int count = qMin(BatchOccupants, int(room->present.size()));
            const QVector<Occupant> present = room->present.mid(0, count);
            room->present.remove(0, count);
            const QStringList gone = room->gone;
            room->gone.clear();
            const bool reset = room->reset;
            room->reset = false;
            emit m_client.groupChatOccupants(room->jid, present, gone, reset);
            more = more || !room->present.isEmpty();
        }
        if (!room->texts.isEmpty() && m_rooms.contains(room->jid)) {
            const int count = qMin(BatchTexts, int(room->texts.size()));
            const QVector<Text> texts = room->texts.mid(0, count);
            room->texts.remove(0, count);
            emit m_client.groupChatTexts(room->jid, texts);
            more = more || !room->texts.isEmpty();
        }
    }
    if (more)
        schedule();
}

// --- what goes out ---------------------------------------------------------------------------

// A text to everyone in `room`, with an id of its own that the room keeps (XEP-0359).
static QXmppMessage roomText(const QString &room, const QString &text)
{
    QXmppMessage message;
    message.setTo(room);
    message.setType(QXmppMessage::GroupChat);
    message.setBody(text);
    const QString id = QXmppUtils::generateStanzaUuid();
    message.setId(id);
    message.setOriginId(id);
    return message;
}

QString GroupChatRooms::send(const QString &roomJid, const QString &text)
{
    QXmppMessage message = roomText(joinedRoom(roomJid).jid, text);
    // The text says by itself that the user stopped typing.
    message.setState(QXmppMessage::Active);
    m_wire.send(message, text.size());
    return message.id();
}

void GroupChatRooms::correct(const QString &roomJid, const QString &id, const QString &text)
{
    QXmppMessage message = roomText(joinedRoom(roomJid).jid, text);
    message.setReplaceId(id);
    m_wire.send(message, text.size());
}

void GroupChatRooms::setTyping(const QString &roomJid, int typing)
{
    const auto it = m_rooms.constFind(roomJid.toLower());
    if (it == m_rooms.cend() || (*it)->phase != Phase::Joined || !m_wire.signedIn())
        return;
    QXmppMessage message;
    message.setTo((*it)->jid);
    message.setType(QXmppMessage::GroupChat);
    message.setState(typing == 1 ? QXmppMessage::Composing
            : typing == 2        ? QXmppMessage::Paused
                                 : QXmppMessage::Active);
    message.addHint(QXmppMessage::NoStore);
    try {
        m_wire.send(message, 0);
    } catch (const Failure &) {
        // Of the moment only: a state that does not go is not missed.
    }
}

QString GroupChatRooms::sendPrivate(const QString &occupant, const QString &text)
{
    if (!isOccupant(occupant))
        throw Failure(tr("%1 is not in a group chat you are in.").arg(occupant));
    // One who left or took another nickname would not get it: the room refuses it.
    const Room &room = **m_rooms.constFind(QXmppUtils::jidToBareJid(occupant).toLower());
    const QString nick = QXmppUtils::jidToResource(occupant);
    if (!room.occupants.contains(nick) && room.occupants.size() < MaxOccupants)
        throw Failure(tr("Nobody in %1 has the nickname %2 now.").arg(room.jid, nick));
    QXmppMessage message;
    message.setTo(occupant);
    message.setType(QXmppMessage::Chat);
    message.setBody(text);
    const QString id = QXmppUtils::generateStanzaUuid();
    message.setId(id);
    message.setOriginId(id);
    // Says that it is a private text in a room, not one to somebody's own address.
    QXmppElement x;
    x.setTagName(QStringLiteral("x"));
    x.setAttribute(QStringLiteral("xmlns"), RoomStanzas::MucUserNamespace);
    message.setExtensions({ x });
    m_wire.send(message, text.size());
    return id;
}

void GroupChatRooms::decline(const QString &roomJid, const QString &inviter)
{
    const QString key = roomJid.toLower() + QLatin1Char('\n') + inviter.toLower();
    // A direct invitation has no answer on the wire; a mediated one goes back through the room.
    if (!m_mediated.remove(key) || !m_wire.signedIn())
        return;
    try {
        m_wire.send(RoomStanzas::decline(roomJid.toLower(), inviter.toLower()), 0);
    } catch (const Failure &) { }
}

// --- nicknames and appearing offline ---------------------------------------------------------

void GroupChatRooms::changeNick(const QString &roomJid, const QString &nickGiven)
{
    Room &room = joinedRoom(roomJid);
    const QString nick = nickGiven.trimmed();
    checkNick(nick);
    if (nick == room.nick)
        return;
    if (!room.pendingNick.isEmpty())
        throw Failure(tr("Your nickname in %1 is being changed already: wait for the group "
                         "chat's answer.")
                          .arg(room.jid));
    const std::optional<QXmppPresence> own
        = m_wire.ownPresence ? m_wire.ownPresence() : std::nullopt;
    if (!own)
        throw Failure(appearOfflineRefusal());
    // The user's presence as it is, to the new occupant's address: the room keeps their state.
    QXmppPresence presence = *own;
    presence.setTo(occupantAddress(room.jid, nick));
    m_wire.send(presence, 0);
    room.pendingNick = nick;
    if (!room.nickDeadline) {
        room.nickDeadline = std::make_unique<QTimer>();
        room.nickDeadline->setSingleShot(true);
        const QString jid = room.jid;
        connect(room.nickDeadline.get(), &QTimer::timeout, this, [this, jid] {
            const auto it = m_rooms.constFind(jid);
            if (it != m_rooms.cend() && !(*it)->pendingNick.isEmpty())
                nickRefused(**it, JoinError::NoAnswer, QString());
        });
    }
    room.nickDeadline->start(m_joinTimeoutMs);
}

void GroupChatRooms::renamed(Room &room, const RoomStanzas::Presence &presence, bool own)
{
    const QString from = presence.nick;
    const QString to = presence.newNick;
    // The same participant under another name: moved in the list, not gone and come.
    const bool known = room.occupants.contains(from);
    Occupant occupant = known ? room.occupants.take(from) : presence.occupant;
    occupant.nick = to;
    if (known || room.occupants.size() < MaxOccupants)
        room.occupants.insert(to, occupant);
    for (Occupant &waiting : room.present) {
        if (waiting.nick == from)
            waiting.nick = to;
    }
    room.present.erase(std::remove_if(room.present.begin(), room.present.end(),
                           [&](const Occupant &waiting) { return waiting.nick == to; }),
        room.present.end());
    room.gone.removeAll(to);
    // Their last text may still be corrected under the new name.
    if (room.lastIds.contains(from)) {
        room.lastIds.insert(to, room.lastIds.take(from));
        room.lastShownId.insert(to, room.lastShownId.take(from));
        room.lastKept.insert(to, room.lastKept.take(from));
    }
    if (own) {
        room.nick = to;
        room.pendingNick.clear();
        if (room.nickDeadline)
            room.nickDeadline->stop();
    }
    // What came before goes to the window first: it renames what it has.
    const QString jid = room.jid;
    flush();
    emit m_client.groupChatRenamed(jid, from, to, own);
}

void GroupChatRooms::nickRefused(Room &room, JoinError error, const QString &text)
{
    const QString nick = std::exchange(room.pendingNick, QString());
    if (room.nickDeadline)
        room.nickDeadline->stop();
    QString reason;
    switch (error) {
    case JoinError::NicknameTaken:
        reason = tr("Somebody in %1 already has the nickname %2; you are still %3.")
                     .arg(room.jid, nick, room.nick);
        break;
    case JoinError::NoAnswer:
        reason = tr("The group chat %1 did not answer in time; you are still %2.")
                     .arg(room.jid, room.nick);
        break;
    default:
        reason = tr("The group chat %1 does not let you take the nickname %2; you are still %3.")
                     .arg(room.jid, nick, room.nick);
        if (!text.isEmpty())
            reason += QLatin1Char(' ') + tr("The server says: %1").arg(text);
        break;
    }
    const QString jid = room.jid;
    flush();
    emit m_client.groupChatNickRefused(jid, nick, int(error), reason);
}

void GroupChatRooms::appearOffline()
{
    m_hidden = true;
    // The server sends the rooms our unavailable presence too, as it does to everyone it sent
    // presence to; each room is also told on its own, so that no server's way of hiding (a
    // privacy list that holds back what we send after) leaves the user seen in a room.
    const QString why = tr("You appear offline, so you are not in the group chat; it is joined "
                           "again when you choose another state.");
    const auto rooms = m_rooms.values();
    for (const std::shared_ptr<Room> &room : rooms) {
        if (room->phase == Phase::Away)
            continue;
        if (room->phase != Phase::Checking && m_wire.signedIn()) {
            try {
                m_wire.send(RoomStanzas::leavePresence(room->jid, room->nick), 0);
            } catch (const Failure &) {
                // Not signed in after all: the server has let us out already.
            }
        }
        room->deadline->stop();
        m_gaps->stop(room->jid); // read again once the room is joined again
        ++room->attempt; // a disco answer under way is stale now
        room->pendingNick.clear();
        if (room->nickDeadline)
            room->nickDeadline->stop();
        if (!room->everJoined) {
            // Never in the room: the join ends here, and the user hears why.
            m_rooms.remove(room->jid);
            emit m_client.groupChatJoinFailed(
                room->jid, int(JoinError::Other), appearOfflineRefusal());
            continue;
        }
        // What the room said before goes to the window first.
        flush();
        room->phase = Phase::Away;
        if (m_rooms.contains(room->jid))
            emit m_client.groupChatAway(room->jid, why);
    }
}

bool GroupChatRooms::keepsAway()
{
    const bool hidden = m_wire.ownPresence && !m_wire.ownPresence();
    if (!hidden) {
        m_hidden = false;
        return false;
    }
    appearOffline();
    return true;
}

void GroupChatRooms::comeBack()
{
    m_hidden = false;
    const auto rooms = m_rooms.values();
    for (const std::shared_ptr<Room> &room : rooms) {
        // Only what came since the newest text shown: nothing comes twice.
        if (room->phase == Phase::Away)
            sendJoin(*room);
    }
}

} // namespace xmpp
