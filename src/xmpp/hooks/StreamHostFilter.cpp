/*
 * Rewrites bytestream offers so that QXmppTransferManager sees only stream hosts we have a proxy
 * entry for. handleStanza leaves other stanzas alone, and for an offer hands the manager a copy in
 * which the sender's hosts are replaced by ours, matched by JID.
 */
#include "xmpp/hooks/StreamHostFilter.h"

#include <QXmppTransferManager.h>

#include <QDomDocument>
#include <QDomElement>

namespace xmpp {

namespace {

const QString BytestreamsNs = QStringLiteral("http://jabber.org/protocol/bytestreams");
const QString StreamHost = QStringLiteral("streamhost");
// A sender offers one or two; the rest of a long list is not looked at.
constexpr int MaxStreamHosts = 16;

QStringList namedHosts(const QDomElement &offer)
{
    QStringList named;
    const QDomElement query = offer.firstChildElement(QStringLiteral("query"));
    // Counts elements, not distinct JIDs, so repeats use up the limit too.
    int seen = 0;
    for (QDomElement host = query.firstChildElement(StreamHost);
         !host.isNull() && seen < MaxStreamHosts;
         host = host.nextSiblingElement(StreamHost), ++seen) {
        const QString jid = host.attribute(QStringLiteral("jid"));
        if (!named.contains(jid))
            named.append(jid);
    }
    return named;
}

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
    // QDomElement copies share their node: without the deep clone, the removals below would change
    // the caller's stanza, and namedHosts would find nothing in it.
    QDomElement result = offer.cloneNode(true).toElement();
    QDomElement query = result.firstChildElement(QStringLiteral("query"));
    while (!query.firstChildElement(StreamHost).isNull())
        query.removeChild(query.firstChildElement(StreamHost));
    // In the sender's order of preference: it connects to the proxy we say we used.
    const QStringList named = namedHosts(offer);
    // Offered a, b, a with only b usable, the result holds b alone; with none usable, the query
    // goes on without a stream host.
    for (const QString &jid : named) {
        const BytestreamProxies::Proxy *proxy = BytestreamProxies::find(trusted, jid);
        if (!proxy)
            continue;
        QDomElement host = result.ownerDocument().createElementNS(BytestreamsNs, StreamHost);
        // Named as the sender did: it compares our answer with what it offered.
        host.setAttribute(QStringLiteral("jid"), jid);
        // Address and port come from our own entry, so whatever the sender wrote for this JID is
        // dropped.
        host.setAttribute(QStringLiteral("host"), proxy->host);
        host.setAttribute(QStringLiteral("port"), QString::number(proxy->port));
        query.appendChild(host);
    }
    return result;
}

bool StreamHostFilter::handleStanza(const QDomElement &stanza)
{
    if (!isStreamHostOffer(stanza))
        return false;
    // The manager's own result is ignored: an offer counts as handled even when no host was left
    // in it.
    m_manager.handleStanza(onlyTrusted(stanza, m_proxies.usable()));
    return true;
}

} // namespace xmpp
