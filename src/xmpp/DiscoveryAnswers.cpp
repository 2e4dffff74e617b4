/*
 * Replies to service discovery queries (disco#info and disco#items) from other XMPP entities.
 * Stanzas of other kinds are returned as unhandled, so the extensions behind this one still see
 * them. A query it does take gets exactly one reply: the feature list, an empty item list or an
 * item-not-found error.
 */
#include "xmpp/DiscoveryAnswers.h"

#include "xmpp/OwnFeatures.h"

#include <QXmppClient.h>
#include <QXmppDiscoveryIq.h>

#include <QDomElement>

namespace xmpp {

namespace {

const QString InfoNamespace = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString ItemsNamespace = QStringLiteral("http://jabber.org/protocol/disco#items");

} // namespace

bool DiscoveryAnswers::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("iq")
        || stanza.attribute(QStringLiteral("type")) != QLatin1String("get"))
        return false;
    const QDomElement query = stanza.firstChildElement(QStringLiteral("query"));
    const QString ns = query.namespaceURI();
    if (query.isNull() || (ns != InfoNamespace && ns != ItemsNamespace))
        return false;
    const QString node = query.attribute(QStringLiteral("node"));
    const QString from = stanza.attribute(QStringLiteral("from"));
    const QString id = stanza.attribute(QStringLiteral("id"));

    QXmppDiscoveryIq reply;
    // Those who read the capabilities node from our presence ask with it, so it gives the same
    // list as no node at all.
    if (ns == InfoNamespace
        && (node.isEmpty() || node == OwnFeatures::capabilitiesNodeAndVersion())) {
        reply = OwnFeatures::info();
    } else if (ns == ItemsNamespace && node.isEmpty()) {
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
    // Set after the branches, because the feature list is assigned over the whole reply and would
    // wipe an id or address set earlier.
    reply.setQueryNode(node);
    reply.setId(id);
    reply.setTo(from);
    client()->sendPacket(reply);
    return true;
}

} // namespace xmpp
