#pragma once

#include "messenger/Rooms.h"
#include "xmpp/RoomStanzas.h"

#include <QDomElement>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace xmpp {

class StanzaLink;

// Makes a new room on a group chat service (XEP-0045 §10.1): it asks whether the address is
// free (a room that answers is somebody's: it is not taken over), joins it, which makes it
// with us as its owner, and configures it (the default configuration, accepted with an empty
// form, or a name and persistence). A room that existed after all (the join made nothing) is
// left again. The whole of it has one deadline. The room stays joined once made, and is handed
// over (handOver) as joined, so that the rooms the user is in take it from there.
class RoomCreation : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 30000;
    static constexpr int MaxLocalPartLength = 100;
    static constexpr int MaxNickLength = 256;
    static constexpr int MaxNameLength = 256;
    static constexpr int MaxAtOnce = 4;

    explicit RoomCreation(StanzaLink &link, QObject *parent = nullptr);
    ~RoomCreation() override;

    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }
    // A local part nobody is likely to have taken: "room-" and ten letters and digits.
    static QString randomLocalPart();
    // Why `room` cannot be made on `service`, for the user; empty when it can.
    static QString problemWith(const QString &service, const messenger::NewRoom &room);

    // Makes `room` on `service`. Returns why not, at once, or empty: then `made` runs once,
    // later, with the room's address or why it was not made.
    QString create(
        const QString &service, const messenger::NewRoom &room, messenger::RoomMade made);
    void connectionGone();
    // Runs for each room made, just after its `made`, with our own presence in it: whoever
    // takes the room on from here (the windows' rooms) must be told before any other stanza
    // of the room comes in.
    using HandOver = std::function<void(const QString &room, const RoomStanzas::Presence &self)>;
    void setHandOver(HandOver handOver) { m_handOver = std::move(handOver); }

    // Every presence from the network: ours from a room being made is how it goes on.
    void handlePresence(const QDomElement &presence);

private:
    struct Making;
    void check(const QString &room);
    void join(const QString &room);
    void configure(const QString &room);
    void end(const QString &room, const QString &problem, bool leave);

    StanzaLink &m_link;
    int m_timeoutMs = DefaultTimeoutMs;
    HandOver m_handOver;
    QHash<QString, std::shared_ptr<Making>> m_making; // by the room's address
};

} // namespace xmpp
