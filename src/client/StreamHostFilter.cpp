/*
 * Rewrites incoming bytestream offers so that the transfer manager sees only stream hosts whose
 * JID is in the usable proxy list, with host and port taken from that list. handleStanza() picks
 * out the offers, builds a filtered copy and passes it to the manager itself, returning true; for
 * other stanzas it returns false and does nothing.
 */
#include "StreamHostFilter.h"

#include <QXmppTransferManager.h>

#include <QDomDocument>
#include <QDomElement>

namespace client {

namespace {

const QString BytestreamsNs = QStringLiteral("http://jabber.org/protocol/bytestreams");
const QString StreamHost = QStringLiteral("streamhost");

} // namespace

StreamHostFilter::StreamHostFilter(QXmppTransferManager &manager, const BytestreamProxies &proxies)
    : m_manager(manager)
    , m_proxies(proxies)
{ }

bool StreamHostFilter::isStreamHostOffer(const QDomElement &stanza)
{
    return stanza.tagName() == QLatin1String("iq")
        && stanza.attribute(QStringLiteral("type")) == QLatin1String("set")
        && stanza.firstChildElement(QStringLiteral("query")).namespaceURI() == BytestreamsNs;
}

QDomElement StreamHostFilter::onlyTrusted(
    const QDomElement &offer, const QVector<BytestreamProxies::Proxy> &trusted)
{
    // QDom handles share their nodes, so without the deep clone the removals below would change
    // the caller's stanza.
    QDomElement result = offer.cloneNode(true).toElement();
    QDomElement query = result.firstChildElement(QStringLiteral("query"));
    QStringList named;
    for (QDomElement host = query.firstChildElement(StreamHost); !host.isNull();) {
        // Read before the removal, since a removed host no longer has siblings.
        const QDomElement next = host.nextSiblingElement(StreamHost);
        const QString jid = host.attribute(QStringLiteral("jid"));
        // A JID offered twice, even in different case, gives one host, in its first spelling.
        if (!named.contains(jid, Qt::CaseInsensitive))
            named.append(jid);
        query.removeChild(host);
        host = next;
    }
    // In the sender's order of preference: it connects to the proxy we say we used.
    for (const QString &jid : qAsConst(named)) {
        for (const BytestreamProxies::Proxy &proxy : trusted) {
            if (proxy.jid.compare(jid, Qt::CaseInsensitive) != 0)
                continue;
            QDomElement host = result.ownerDocument().createElementNS(BytestreamsNs, StreamHost);
            // Spelled as the sender did: it compares our answer with what it offered.
            host.setAttribute(QStringLiteral("jid"), jid);
            host.setAttribute(QStringLiteral("host"), proxy.host);
            host.setAttribute(QStringLiteral("port"), QString::number(proxy.port));
            query.appendChild(host);
            break;
        }
    }
    // When no JID matches, the query comes back without hosts.
    return result;
}

bool StreamHostFilter::handleStanza(const QDomElement &stanza)
{
    if (!isStreamHostOffer(stanza))
        return false;
    m_manager.handleStanza(onlyTrusted(stanza, m_proxies.usable()));
    return true;
}

} // namespace client
