/*
 * Matches IQ replies to the requests they answer, by id and by sender. send() files the callback
 * under the request's id once the packet has gone out; handleStanza() finds it there, checks the
 * sender with answersTo() and runs it once.
 */
#include "IqRequests.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppIq.h>

namespace client {

bool IqRequests::send(const QXmppIq &iq, Reply reply)
{
    if (!client() || !client()->sendPacket(iq))
        return false;
    m_pending.insert(iq.id(), { iq.to(), std::move(reply) });
    return true;
}

bool IqRequests::answersTo(const QString &from, const QString &to)
{
    const QXmppConfiguration &config = client()->configuration();
    // A request without an addressee goes to our own account, which the server answers for.
    const bool toOurAccount = to.isEmpty() || to == config.jidBare();
    if (toOurAccount)
        return from.isEmpty() || from == config.jidBare() || from == config.jid();
    return from == to || (from.isEmpty() && to == config.domain());
}

bool IqRequests::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("iq"))
        return false;
    const QString type = stanza.attribute(QStringLiteral("type"));
    if (type != QLatin1String("result") && type != QLatin1String("error"))
        return false;
    const auto it = m_pending.find(stanza.attribute(QStringLiteral("id")));
    if (it == m_pending.end() || !answersTo(stanza.attribute(QStringLiteral("from")), it->to))
        return false;
    // Taken out of the table before it runs: the callback may call send() or clear(), which would
    // invalidate the iterator or destroy the function while it is running.
    const Reply reply = std::move(it->reply);
    m_pending.erase(it);
    reply(stanza);
    return true;
}

} // namespace client
