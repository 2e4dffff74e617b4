/*
 * Sends ready-built DOM elements as iq requests through IqRequests, and directed presences
 * straight through the QXmppClient. The own address and domain are read from the client's
 * configuration at each call, so no copy is kept here that could go stale.
 */
#include "xmpp/ConnectionLink.h"

#include "xmpp/hooks/IqRequests.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppPresence.h>

#include <QXmlStreamWriter>

namespace xmpp {

namespace {

// An iq that carries one element as it was built.
class ElementIq : public QXmppIq
{
public:
    ElementIq(QXmppIq::Type type, const QDomElement &child)
        : QXmppIq(type)
        , m_child(child)
    { }

protected:
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override { m_child.toXml(writer); }

private:
    QXmppElement m_child;
};

} // namespace

ConnectionLink::ConnectionLink(QXmppClient &xmpp, IqRequests &iq)
    : m_xmpp(xmpp)
    , m_iq(iq)
{ }

QString ConnectionLink::ownJid() const
{
    return m_xmpp.configuration().jid();
}

QString ConnectionLink::domain() const
{
    return m_xmpp.configuration().domain();
}

bool ConnectionLink::request(
    const QString &to, const QString &type, const QDomElement &child, Reply reply)
{
    // Without a connection the reply is dropped uncalled: the false returned here is all the
    // caller gets.
    if (!m_xmpp.isConnected())
        return false;
    // Anything but exactly "set" goes out as a get.
    ElementIq iq(type == QLatin1String("set") ? QXmppIq::Set : QXmppIq::Get, child);
    iq.setTo(to);
    return m_iq.send(iq, std::move(reply));
}

bool ConnectionLink::sendPresence(const QString &to, const QDomElement &child, bool unavailable)
{
    if (!m_xmpp.isConnected())
        return false;
    QXmppPresence presence(unavailable ? QXmppPresence::Unavailable : QXmppPresence::Available);
    presence.setTo(to);
    // With a null child the presence goes out without an extension element.
    if (!child.isNull())
        presence.setExtensions({ QXmppElement(child) });
    return m_xmpp.sendPacket(presence);
}

} // namespace xmpp
