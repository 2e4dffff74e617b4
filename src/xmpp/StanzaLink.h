#pragma once

#include <QDomElement>
#include <QString>

#include <functional>

namespace xmpp {

// What the group chat pieces (bookmarks, a room's archive, the service and new rooms) need of
// the connection: requests with their answers, and a presence to send. The client gives them
// its own (ConnectionLink); their tests give them a scripted one, so each piece is tried
// against every answer a server may give without a server.
class StanzaLink
{
public:
    using Reply = std::function<void(const QDomElement &iq)>;

    virtual ~StanzaLink() = default;

    // Our own full address on this connection, and our server's domain.
    virtual QString ownJid() const = 0;
    virtual QString domain() const = 0;
    // Sends an iq of `type` ("get" or "set") to `to` (empty: our own account) with `child` in it.
    // `reply` runs once with the answer, result or error, from `to` alone; never once the
    // connection has gone. False when it could not be sent. The pieces keep their own
    // deadlines.
    virtual bool request(
        const QString &to, const QString &type, const QDomElement &child, Reply reply)
        = 0;
    // Sends a presence to `to` with `child` in it (none when null); unavailable when told.
    virtual bool sendPresence(const QString &to, const QDomElement &child, bool unavailable) = 0;
};

} // namespace xmpp
