/*
 * Finds the server's SOCKS5 proxies through a chain of asynchronous queries: the configured domain
 * is asked for its items, each suitable item for its identities, and each one that identifies
 * itself as a bytestreams proxy for its stream host. Usable answers gather in m_usable, which
 * therefore fills gradually, in order of arrival. Each callback carries the number of the round it
 * was sent in and adds nothing once a newer round has begun. ownAddress() and find() are static
 * and work on their arguments alone.
 */
#include "xmpp/BytestreamProxies.h"

#include "xmpp/hooks/IqRequests.h"

#include <QXmppByteStreamIq.h>
#include <QXmppClient.h>
#include <QXmppDiscoveryIq.h>

#include <QDomElement>
#include <QStringView>

#include <algorithm>

namespace xmpp {

namespace {

// A server lists a handful of services; one that lists thousands gets a handful asked.
constexpr int MaxItemsAsked = 32;

const QString BytestreamsNs = QStringLiteral("http://jabber.org/protocol/bytestreams");

bool isResult(const QDomElement &reply)
{
    return reply.attribute(QStringLiteral("type")) == QLatin1String("result");
}

// A component's address: a domain with neither user nor resource.
bool isDomainJid(const QString &jid)
{
    return !jid.isEmpty() && !jid.contains(QLatin1Char('@')) && !jid.contains(QLatin1Char('/'));
}

// Domains are compared without case, resources as they are.
bool sameJid(const QString &a, const QString &b)
{
    // Without a slash this is -1 in both, so a differing position means that only one has a
    // resource or that the domains differ in length.
    const int slash = a.indexOf(QLatin1Char('/'));
    if (slash != b.indexOf(QLatin1Char('/')))
        return false;
    if (slash < 0)
        return a.compare(b, Qt::CaseInsensitive) == 0;
    // "Proxy.example/n1" equals "proxy.example/n1" but not "proxy.example/N1".
    return QStringView(a).left(slash).compare(QStringView(b).left(slash), Qt::CaseInsensitive) == 0
        && QStringView(a).mid(slash) == QStringView(b).mid(slash);
}

// A proxy node's component: the JID without its resource.
QString domainOf(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0);
}

} // namespace

BytestreamProxies::BytestreamProxies(QXmppClient &xmpp, IqRequests &iq, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_iq(iq)
{ }

BytestreamProxies::Proxy BytestreamProxies::ownAddress(
    const QString &asked, const QDomElement &reply)
{
    const QDomElement query = reply.firstChildElement(QStringLiteral("query"));
    // A reply without a query gives a null element, whose namespace is empty, so it ends here too.
    if (!isResult(reply) || query.namespaceURI() != BytestreamsNs)
        return {};
    const QString component = domainOf(asked);
    const bool askedComponent = asked == component;
    for (QDomElement host = query.firstChildElement(QStringLiteral("streamhost")); !host.isNull();
         host = host.nextSiblingElement(QStringLiteral("streamhost"))) {
        const QString jid = host.attribute(QStringLiteral("jid"));
        // Asked as "proxy.example", both that name and "proxy.example/n1" match; asked as
        // "proxy.example/n1", only that node does.
        const bool named = sameJid(jid, asked)
            || (askedComponent && sameJid(domainOf(jid), component)
                && jid.contains(QLatin1Char('/')));
        bool portOk = false;
        const uint port = host.attribute(QStringLiteral("port")).toUInt(&portOk);
        const QString address = host.attribute(QStringLiteral("host")).trimmed();
        // The range is checked before the port is narrowed to 16 bits, where 65537 would turn into
        // 1. A missing or non-numeric port leaves portOk false, and the loop goes on to the next
        // stream host.
        if (named && portOk && port > 0 && port <= 65535 && !address.isEmpty())
            return { component, jid, address, quint16(port) };
    }
    return {};
}

// Exact names are tried in a full pass first, so a node listed later still wins over a component
// match listed earlier. The result points into `proxies` and holds only as long as that vector is
// unchanged.
const BytestreamProxies::Proxy *BytestreamProxies::find(
    const QVector<Proxy> &proxies, const QString &jid)
{
    for (const Proxy &proxy : proxies) {
        if (sameJid(proxy.jid, jid))
            return &proxy;
    }
    for (const Proxy &proxy : proxies) {
        if (sameJid(proxy.component, jid))
            return &proxy;
    }
    return nullptr;
}

void BytestreamProxies::discover()
{
    m_usable.clear();
    // Raising the number makes the answers still under way stale, so they can't add to the list
    // just cleared.
    const int round = ++m_round;
    QXmppDiscoveryIq items;
    items.setType(QXmppIq::Get);
    items.setQueryType(QXmppDiscoveryIq::ItemsQuery);
    items.setTo(m_xmpp.configuration().domain());
    m_iq.send(items, [this, round](const QDomElement &reply) {
        if (round != m_round || !isResult(reply))
            return;
        QXmppDiscoveryIq parsed;
        parsed.parse(reply);
        const auto found = parsed.items();
        // The limit counts items as listed, so those skipped below use up places as well.
        for (int i = 0; i < found.size() && i < MaxItemsAsked; ++i) {
            const QString jid = found.at(i).jid();
            if (!isDomainJid(jid))
                continue;
            QXmppDiscoveryIq info;
            info.setType(QXmppIq::Get);
            info.setQueryType(QXmppDiscoveryIq::InfoQuery);
            info.setTo(jid);
            m_iq.send(info, [this, round, jid](const QDomElement &infoReply) {
                if (round != m_round || !isResult(infoReply))
                    return;
                QXmppDiscoveryIq parsedInfo;
                parsedInfo.parse(infoReply);
                const auto identities = parsedInfo.identities();
                for (const auto &identity : identities) {
                    if (identity.category() == QLatin1String("proxy")
                        && identity.type() == QLatin1String("bytestreams")) {
                        emit proxyFound(jid);
                        askAddress(jid, round);
                        // One matching identity is enough; going on could announce the same proxy
                        // and ask its address twice.
                        return;
                    }
                }
            });
        }
    });
}

void BytestreamProxies::askAddress(const QString &jid, int round)
{
    QXmppByteStreamIq query;
    query.setType(QXmppIq::Get);
    query.setMode(QXmppByteStreamIq::None);
    query.setTo(jid);
    m_iq.send(query, [this, round, jid](const QDomElement &reply) {
        const Proxy proxy = ownAddress(jid, reply);
        // A failed or unusable answer comes back with an empty host. Two items may also name the
        // same stream host, which is kept once.
        if (round == m_round && !proxy.host.isEmpty()
            && std::none_of(m_usable.cbegin(), m_usable.cend(),
                [&](const Proxy &known) { return sameJid(known.jid, proxy.jid); }))
            m_usable.append(proxy);
    });
}

} // namespace xmpp
