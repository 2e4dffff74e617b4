#pragma once

#include "messenger/Rooms.h"
#include "xmpp/RoomStanzas.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

namespace xmpp {

// Fills the gap a room left while the user was away (a fresh session, or a room the history
// knows joined again) from the room's archive (XEP-0313), read newest first so that a cap
// leaves out the oldest texts of the gap, not the ones next to what the room says now. While it
// is read, the room's own texts (its history at the join, and whatever is said meanwhile) wait
// here, so that everything reaches the window in order: the archive's first, then those. What
// both bring is known again where the texts are taken in (GroupChatRooms), by the room's
// stanza id, the sender's ids or who said what when.
//
// An archive that fails, or does not answer in time, costs nothing already shown: what waits
// goes on, after a line that says what may be missing.
class RoomGapFill : public QObject
{
    Q_OBJECT

public:
    using Fetch = std::function<QString(
        const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer)>;
    // What to take in, in order, and a line for the user to go before it (empty: none), when
    // the archive fell short.
    using Filled = std::function<void(
        const QString &room, const QVector<RoomStanzas::Message> &texts, const QString &notice)>;

    // What a gap brings at most.
    static constexpr int MaxTexts = 500;
    // What the room may say while its archive is read; beyond it the archive is not waited for.
    static constexpr int MaxHeld = 1000;
    static constexpr int TimeoutMs = 60000;
    // Archives read at once; the rooms beyond (a sign-in that joins many) wait their turn, their
    // texts held meanwhile.
    static constexpr int MaxAtOnce = 4;
    // How far before the newest text known the archive is read: our clock and the room's may
    // differ (a live text has only ours). What comes twice is known again by its ids.
    static constexpr int SinceSlackSeconds = 300;

    // Where the gap starts: the newest text known of the room, its stanza id when known.
    struct Anchor
    {
        QString stanzaId;
        QDateTime at;
    };

    RoomGapFill(Fetch fetch, Filled filled, QObject *parent = nullptr);
    ~RoomGapFill() override;

    // Starts reading what `room` said after `anchor`; `filled` runs once, later.
    void start(const QString &room, const Anchor &anchor);
    bool isFilling(const QString &room) const { return m_fills.contains(room); }
    // Keeps `message` of `room` until its gap is filled; false when none is being filled.
    bool hold(const QString &room, const RoomStanzas::Message &message);
    // The room is left, or joined anew: what waits is dropped and the archive's answer ignored.
    void stop(const QString &room);
    void stopAll();
    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }

private:
    struct Fill;
    void launch(const QString &room, const std::shared_ptr<Fill> &fill);
    void launchWaiting();
    void finish(const QString &room, quint64 serial, const messenger::RoomArchive &archive);

    Fetch m_fetch;
    Filled m_filled;
    QHash<QString, std::shared_ptr<Fill>> m_fills;
    quint64 m_serial = 0;
    int m_timeoutMs = TimeoutMs;
};

} // namespace xmpp
