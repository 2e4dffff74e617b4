#pragma once

#include <QXmppClientExtension.h>

#include <QDomElement>

#include <functional>

class QXmppTransferManager;

namespace xmpp {

// QXmpp 1.4 (and 1.10) answers a stream-initiation offer with SOCKS5 whenever the sender offers
// it, and there is no way back from that answer. A sender that names only its own stream host
// (Psi with its default settings does) is then refused, as StreamHostFilter refuses every host
// that is not our server's proxy, and its file never arrives although it offered in-band data
// too. Installed ahead of the transfer manager, this holds every offer of both methods until
// `decide` says whether the sender will name a stream host we take; when it will not, the
// manager gets the offer without SOCKS5 and so answers in-band. Delete it once QXmpp lets the
// receiver choose the stream method.
class StreamMethodChoice : public QXmppClientExtension
{
    Q_OBJECT

public:
    // Calls `keepSocks` once, perhaps later, with whether the sender of an offer (a full JID)
    // is likely to name a stream host we accept.
    using Decide = std::function<void(const QString &from, std::function<void(bool)> keepSocks)>;

    StreamMethodChoice(QXmppTransferManager &manager, Decide decide);

    bool handleStanza(const QDomElement &stanza) override;

    // A file offer by stream initiation that names both SOCKS5 and in-band bytestreams.
    static bool offersBoth(const QDomElement &stanza);
    // `offer` without SOCKS5 among its stream methods, a copy in the offer's document.
    static QDomElement withoutSocks(const QDomElement &offer);

private:
    QXmppTransferManager &m_manager;
    Decide m_decide;
};

} // namespace xmpp
