/*
 * Keeps open requests in a table by stanza id: send() adds an entry, handleStanza() takes out the
 * one a stanza answers and expire() those past their deadline. Both remove the entry before
 * calling its callback, so a callback runs at most once and may itself call send(). One shared
 * timer drives the expiry.
 */
#include "xmpp/hooks/IqRequests.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppIq.h>

#include <QDomDocument>

namespace xmpp {

IqRequests::IqRequests()
{
    m_expiry.setInterval(500);
    connect(&m_expiry, &QTimer::timeout, this, &IqRequests::expire);
}

bool IqRequests::send(const QXmppIq &iq, Reply reply)
{
    if (!client() || !client()->sendPacket(iq))
        return false;
    m_pending.insert(iq.id(), { iq.to(), std::move(reply), QDeadlineTimer(m_timeoutMs) });
    // start() also sets the interval: a timeout of 200 ms ticks every 200 ms, the default 30000
    // every 500, so expiry can come about one tick late. A timer already running keeps its pace.
    if (!m_expiry.isActive())
        m_expiry.start(qMin(500, m_timeoutMs));
    return true;
}

void IqRequests::expire()
{
    // Ids are collected first because a callback may change m_pending, which would invalidate an
    // iterator over it.
    QStringList expired;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it->deadline.hasExpired())
            expired << it.key();
    }
    for (const QString &id : std::as_const(expired)) {
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            continue; // answered by an earlier callback
        const Pending pending = std::move(*it);
        m_pending.erase(it);
        QDomDocument document;
        QDomElement iq = document.createElement(QStringLiteral("iq"));
        iq.setAttribute(QStringLiteral("type"), QStringLiteral("error"));
        iq.setAttribute(QStringLiteral("id"), id);
        if (!pending.to.isEmpty())
            iq.setAttribute(QStringLiteral("from"), pending.to);
        QDomElement error = document.createElement(QStringLiteral("error"));
        error.setAttribute(QStringLiteral("type"), QStringLiteral("wait"));
        error.appendChild(
            document.createElementNS(QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas"),
                QStringLiteral("remote-server-timeout")));
        iq.appendChild(error);
        document.appendChild(iq);
        pending.reply(iq);
    }
    // Checked after the callbacks, which may have sent new requests.
    if (m_pending.isEmpty())
        m_expiry.stop();
}

bool IqRequests::answersTo(const QString &from, const QString &to)
{
    const QXmppConfiguration &config = client()->configuration();
    // A request without an addressee goes to our own account, which the server answers for.
    const bool toOurAccount = to.isEmpty() || to == config.jidBare();
    if (toOurAccount)
        return from.isEmpty() || from == config.jidBare() || from == config.jid();
    // Exact match, resource included; a missing sender passes only for our own domain.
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
    // A reply from the wrong sender leaves the request open for the real one.
    if (it == m_pending.end() || !answersTo(stanza.attribute(QStringLiteral("from")), it->to))
        return false;
    const Reply reply = std::move(it->reply);
    m_pending.erase(it);
    reply(stanza);
    return true;
}

} // namespace xmpp
