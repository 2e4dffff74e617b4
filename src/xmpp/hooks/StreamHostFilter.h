#pragma once

#include "xmpp/BytestreamProxies.h"

#include <QXmppClientExtension.h>

class QXmppTransferManager;

namespace xmpp {

// QXmpp 1.4 lacks a say in where an incoming SOCKS5 transfer connects: its transfer manager
// tries every stream host the sender names, at the host and port the sender gives
// (QXmppTransferIncomingJob::connectToHosts), so any contact could make us connect to any host
// and port and so learn our address. Installed ahead of the transfer manager, this hands it
// every stream-host offer with only our own server's proxies left in it, at the addresses the
// proxies gave us themselves. With none left QXmpp answers item-not-found, and the sender goes
// in-band. Delete it once QXmpp lets the receiver choose its stream hosts.
class StreamHostFilter : public QXmppClientExtension
{
    Q_OBJECT

public:
    StreamHostFilter(QXmppTransferManager &manager, const BytestreamProxies &proxies);

    bool handleStanza(const QDomElement &stanza) override;

    static bool isStreamHostOffer(const QDomElement &stanza);
    // `offer` with only the stream hosts that are `trusted` proxies, each at its own address. A
    // copy in the offer's document, which must outlive it.
    static QDomElement onlyTrusted(
        const QDomElement &offer, const QVector<BytestreamProxies::Proxy> &trusted);

private:
    QXmppTransferManager &m_manager;
    const BytestreamProxies &m_proxies;
};

} // namespace xmpp
