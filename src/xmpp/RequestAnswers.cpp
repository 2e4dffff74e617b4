/*
 * Answers incoming pings and service discovery queries itself, before other handlers see them.
 * handleStanza() returns true once it has sent a reply, which ends the handling of that stanza,
 * and false for whatever it leaves to others.
 */
#include "xmpp/RequestAnswers.h"

#include "xmpp/OwnFeatures.h"

#include <QXmppClient.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppIq.h>

#include <QDomElement>

namespace xmpp {

namespace {

const QString InfoNamespace = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString ItemsNamespace = QStringLiteral("http://jabber.org/protocol/disco#items");
const QString PingNamespace = QStringLiteral("urn:xmpp:ping");

} // namespace

bool RequestAnswers::handleStanza(const QDomElement &stanza)
{
    // Results and errors must pass through, as they belong to requests of our own.
    if (stanza.tagName() != QLatin1String("iq")
        || stanza.attribute(QStringLiteral("type")) != QLatin1String("get"))
        return false;
    const QString from = stanza.attribute(QStringLiteral("from"));
    const QString id = stanza.attribute(QStringLiteral("id"));
    const QDomElement ping = stanza.firstChildElement(QStringLiteral("ping"));
    if (!ping.isNull() && ping.namespaceURI() == PingNamespace) {
        QXmppIq pong(QXmppIq::Result);
        pong.setId(id);
        pong.setTo(from);
        client()->sendPacket(pong);
        return true;
    }
    const QDomElement query = stanza.firstChildElement(QStringLiteral("query"));
    const QString ns = query.namespaceURI();
    if (query.isNull() || (ns != InfoNamespace && ns != ItemsNamespace))
        return false;
    const QString node = query.attribute(QStringLiteral("node"));

    QXmppDiscoveryIq reply;
    // Info is given for the program as a whole or for the exact node and version our presence
    // announces; an outdated version gets item-not-found.
    if (ns == InfoNamespace
        && (node.isEmpty() || node == OwnFeatures::capabilitiesNodeAndVersion())) {
        reply = OwnFeatures::info();
    } else if (ns == ItemsNamespace && node.isEmpty()) {
        // An empty list: there are no items to name.
        reply.setType(QXmppIq::Result);
        reply.setQueryType(QXmppDiscoveryIq::ItemsQuery);
    } else {
        // A node this program does not have.
        reply.setType(QXmppIq::Error);
        reply.setQueryType(
            ns == InfoNamespace ? QXmppDiscoveryIq::InfoQuery : QXmppDiscoveryIq::ItemsQuery);
        reply.setError(
            QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound));
    }
    // Set after the branches, as info() replaces the whole reply. The asker matches the answer by
    // its id, and the node is echoed even in an error.
    reply.setQueryNode(node);
    reply.setId(id);
    reply.setTo(from);
    client()->sendPacket(reply);
    return true;
}

} // namespace xmpp
