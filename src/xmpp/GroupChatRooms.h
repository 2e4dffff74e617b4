#pragma once

#include "messenger/GroupChat.h"
#include "messenger/Rooms.h"
#include "xmpp/RoomStanzas.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QTimer>
#include <QXmppClientExtension.h>

#include <functional>
#include <memory>
#include <optional>

class QXmppMessage;
class QXmppPresence;
class QXmppStanza;

namespace messenger {
class Client;
}

namespace history {
class HistoryStore;
}

namespace xmpp {

class IqRequests;
class RoomGapFill;

// The group chats the user is in (XEP-0045): joining (after asking the room whether it is
// there, so that a join never makes a new room), the participants, the subject, the texts both
// ways, corrections and chat states in the room, private texts with a participant, leaving,
// and joining again after a fresh session, asking only for what came since the last text; a
// room with an archive fills the gap from it (RoomGapFill).
//
// Installed among the client's extensions before QXmpp's own handling: every presence and
// message of a room the user is in, or is joining, is taken here and reaches neither the
// contacts, the conversations, the chat group nor a board. What it tells the windows goes out
// as the group chat signals of messenger::Client, in batches at most a few hundred long with
// the event loop running between them, so that a room of thousands or a flood of texts never
// keeps the windows from painting.
class GroupChatRooms : public QXmppClientExtension
{
    Q_OBJECT

public:
    struct Wire
    {
        // Sends a stanza; throws messenger::Failure when it cannot (not signed in, too large).
        std::function<void(const QXmppStanza &stanza, int characters)> send;
        // Whether `bareJid` is one of the user's contacts: only theirs invitations are shown.
        std::function<bool(const QString &bareJid)> isContact;
        // A private text from an occupant (room@service/nick) for its conversation window.
        std::function<void(const QString &occupant, const QString &text)> privateText;
        // The history the room's texts are kept in; null: none.
        std::function<history::HistoryStore *()> history;
        // Whether the user is signed in.
        std::function<bool()> signedIn;
        // The presence the user shows in rooms (their state); none while they appear offline.
        std::function<std::optional<QXmppPresence>()> ownPresence;
        // Reads a room's archive; returns why it cannot (then `answer` never runs). None: no
        // room's gap is filled from its archive.
        std::function<QString(
            const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer)>
            fetchArchive;
    };

    // How many rooms may be joined at once, and what one room may hold.
    static constexpr int MaxRooms = 100;
    static constexpr int MaxOccupants = 20000;
    // What one batch of signals carries at most.
    static constexpr int BatchTexts = 200;
    static constexpr int BatchOccupants = 500;
    // Keys by which texts already shown are known again, per room.
    static constexpr int RememberedKeys = 8192;
    // History asked for when the room is joined for the first time in a run.
    static constexpr int FirstHistory = 50;
    static constexpr int JoinTimeoutMs = 30000;

    GroupChatRooms(messenger::Client &client, IqRequests &iq, Wire wire);
    ~GroupChatRooms() override;

    bool handleStanza(const QDomElement &stanza) override;

    void join(const QString &room, const QString &nick, const QString &password);
    // A room the user just made (RoomCreation), joined already as `self` says: taken on as if
    // joined here. Made only that way, never by join().
    void takeMade(const QString &room, const RoomStanzas::Presence &self);
    void leave(const QString &room);
    QString send(const QString &room, const QString &text);
    void correct(const QString &room, const QString &id, const QString &text);
    void setTyping(const QString &room, int typing);
    // Sends a private text to `occupant`; returns its id.
    QString sendPrivate(const QString &occupant, const QString &text);
    void decline(const QString &room, const QString &inviter);
    // Whether `occupant` (room@service/nick) is in a room the user is in.
    bool isOccupant(const QString &occupant) const;
    bool isRoom(const QString &bareJid) const { return m_rooms.contains(bareJid.toLower()); }
    QStringList rooms() const { return m_rooms.keys(); }
    QString nickIn(const QString &room) const;
    // Who the user is in a room they are in: their affiliation ("owner", "admin", "member",
    // "none") and the password they joined with; nothing while not joined.
    struct Standing
    {
        QString affiliation;
        QString password;
    };
    std::optional<Standing> standingIn(const QString &room) const;

    // A stream is up and signed in: on a fresh session every room is joined again; a resumed
    // one keeps the rooms it was in.
    void signedIn(bool resumed);
    // The user's state changed: every room hears of it.
    void ownPresenceChanged();
    // The user signed out: every room is left.
    void signedOut();

    // Tests: how long the room may take to answer a join.
    void setJoinTimeout(int ms) { m_joinTimeoutMs = ms; }

private:
    enum class Phase { Checking, Joining, Joined };
    struct Room
    {
        QString jid;
        QString nick;
        QString password; // in memory only, for joining again
        Phase phase = Phase::Checking;
        bool everJoined = false;
        QHash<QString, messenger::GroupChat::Occupant> occupants;
        QDateTime lastAt; // of the newest text shown
        QSet<QString> keys;
        QQueue<QString> keyOrder;
        // What the last text of each participant was, for their corrections.
        QHash<QString, QStringList> lastIds;
        QHash<QString, qint64> lastKept;
        QHash<QString, QString> lastShownId;
        std::unique_ptr<QTimer> deadline;
        // Whether the room keeps an archive (its disco#info says urn:xmpp:mam:2).
        bool archived = false;
        // The connection went while its gap was read from the archive: it joins again.
        bool gapCut = false;
        // The room's id of the newest text shown, and when the newest text kept in an earlier
        // run came: where a gap after being away starts.
        QString lastStanzaId;
        QDateTime keptNewest;
        // Waiting for the next batch.
        QVector<messenger::GroupChat::Occupant> present;
        QStringList gone;
        bool reset = false;
        QVector<messenger::GroupChat::Text> texts;
        quint64 attempt = 0;
    };

    bool handlePresence(const QDomElement &stanza);
    bool handleMessage(const QDomElement &stanza);
    void check(Room &room);
    void sendJoin(Room &room);
    void joined(Room &room, const RoomStanzas::Presence &presence);
    void fail(const QString &room, messenger::GroupChat::JoinError error, const QString &text);
    void occupantPresence(Room &room, const RoomStanzas::Presence &presence);
    void gone(Room &room, const QString &reason);
    void text(Room &room, const RoomStanzas::Message &message);
    bool remember(Room &room, const QStringList &keys);
    void loadKnown(Room &room);
    void fillGap(Room &room);
    void gapFilled(
        const QString &room, const QVector<RoomStanzas::Message> &texts, const QString &notice);
    void schedule();
    void flush();
    Room &joinedRoom(const QString &room);

    messenger::Client &m_client;
    IqRequests &m_iq;
    Wire m_wire;
    QHash<QString, std::shared_ptr<Room>> m_rooms;
    // Mediated invitations, by room and inviter, for their decline.
    QSet<QString> m_mediated;
    QTimer m_flush;
    int m_joinTimeoutMs = JoinTimeoutMs;
    std::unique_ptr<RoomGapFill> m_gaps;
};

} // namespace xmpp
