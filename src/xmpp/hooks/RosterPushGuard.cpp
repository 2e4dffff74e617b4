/*
 * Answers a roster push from a foreign sender with a service-unavailable error and consumes it;
 * every other stanza gets false and goes on to the next extension.
 */
#include "xmpp/hooks/RosterPushGuard.h"

#include <QDomElement>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppIq.h>
#include <QXmppStanza.h>

namespace xmpp {

bool RosterPushGuard::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("iq")
        || stanza.attribute(QStringLiteral("type")) != QLatin1String("set"))
        return false;
    const QDomElement query = stanza.firstChildElement(QStringLiteral("query"));
    if (query.isNull() || query.namespaceURI() != QLatin1String("jabber:iq:roster"))
        return false;
    const QString from = stanza.attribute(QStringLiteral("from"));
    if (from.isEmpty() || from == client()->configuration().jidBare())
        return false;
    QXmppIq refusal(QXmppIq::Error);
    // The push's own id lets its sender match the error to it.
    refusal.setId(stanza.attribute(QStringLiteral("id")));
    refusal.setTo(from);
    refusal.setError(
        QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ServiceUnavailable));
    client()->sendPacket(refusal);
    return true;
}

} // namespace xmpp
