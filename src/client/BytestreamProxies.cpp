#include "BytestreamProxies.h"

#include "IqRequests.h"

#include <QXmppByteStreamIq.h>
#include <QXmppClient.h>
#include <QXmppDiscoveryIq.h>

#include <QDomElement>

namespace client {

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

} // namespace

BytestreamProxies::BytestreamProxies(QXmppClient &xmpp, IqRequests &iq, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_iq(iq)
{ }

BytestreamProxies::Proxy BytestreamProxies::ownAddress(
    const QString &proxyJid, const QDomElement &reply)
{
    const QDomElement query = reply.firstChildElement(QStringLiteral("query"));
    if (!isResult(reply) || query.namespaceURI() != BytestreamsNs)
        return {};
    for (QDomElement host = query.firstChildElement(QStringLiteral("streamhost")); !host.isNull();
         host = host.nextSiblingElement(QStringLiteral("streamhost"))) {
        bool portOk = false;
        const uint port = host.attribute(QStringLiteral("port")).toUInt(&portOk);
        const QString address = host.attribute(QStringLiteral("host")).trimmed();
        if (host.attribute(QStringLiteral("jid")) == proxyJid && portOk && port > 0 && port <= 65535
            && !address.isEmpty())
            return { proxyJid, address, quint16(port) };
    }
    return {};
}

void BytestreamProxies::discover()
{
    m_usable.clear();
    // Raising the number makes answers still on their way from earlier rounds fail the comparison
    // in their callbacks, so they cannot refill the list just cleared.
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
        // The limit counts entries of the list, including those skipped below for not being a
        // plain domain.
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
                        // Emitted before the address is known, so usable() does not hold this
                        // proxy yet.
                        emit proxyFound(jid);
                        askAddress(jid, round);
                        // Stops at the first matching identity, so a component listing several is
                        // announced and asked once.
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
        if (round != m_round)
            return;
        const Proxy proxy = ownAddress(jid, reply);
        if (proxy.host.isEmpty())
            return;
        for (const Proxy &known : qAsConst(m_usable)) {
            if (known.jid == jid)
                return;
        }
        m_usable.append(proxy);
    });
}

} // namespace client
