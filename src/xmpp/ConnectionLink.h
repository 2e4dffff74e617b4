#pragma once

#include "xmpp/StanzaLink.h"

class QXmppClient;

namespace xmpp {

class IqRequests;

// The client's connection as the group chat pieces see it: requests go through IqRequests,
// which takes an answer only from the entity asked.
class ConnectionLink : public StanzaLink
{
public:
    ConnectionLink(QXmppClient &xmpp, IqRequests &iq);

    QString ownJid() const override;
    QString domain() const override;
    bool request(
        const QString &to, const QString &type, const QDomElement &child, Reply reply) override;
    bool sendPresence(const QString &to, const QDomElement &child, bool unavailable) override;

private:
    QXmppClient &m_xmpp;
    IqRequests &m_iq;
};

} // namespace xmpp
