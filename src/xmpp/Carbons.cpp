/*
 * Asks the server for message copies and unwraps those that arrive. handleStanza() picks out
 * messages holding a carbon element, checks who sent them and passes the inner message to the
 * callback given at construction. It returns true for a stanza it has consumed, even when it drops
 * it, and false to leave the stanza to other handlers.
 */
#include "xmpp/Carbons.h"

#include <QDomElement>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppIq.h>
#include <QXmppUtils.h>

namespace xmpp {

namespace {

const QString Namespace = QStringLiteral("urn:xmpp:carbons:2");
const QString ForwardNamespace = QStringLiteral("urn:xmpp:forward:0");

class EnableIq : public QXmppIq
{
public:
    EnableIq()
        : QXmppIq(QXmppIq::Set)
    { }

protected:
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override
    {
        writer->writeStartElement(QStringLiteral("enable"));
        writer->writeDefaultNamespace(Namespace);
        writer->writeEndElement();
    }
};

} // namespace

Carbons::Carbons(Copy copy)
    : m_copy(std::move(copy))
{ }

bool Carbons::enable()
{
    // An extension not yet added to a client has none, which counts as not sent.
    return client() && client()->sendPacket(EnableIq());
}

bool Carbons::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("message"))
        return false;
    QDomElement carbon = stanza.firstChildElement(QStringLiteral("received"));
    bool sent = false;
    if (carbon.isNull() || carbon.namespaceURI() != Namespace) {
        carbon = stanza.firstChildElement(QStringLiteral("sent"));
        sent = true;
    }
    if (carbon.isNull() || carbon.namespaceURI() != Namespace)
        return false;
    // Taken either way: a copy from anyone else is a forgery, and nothing else should see it.
    const QString from = stanza.attribute(QStringLiteral("from"));
    // Only our bare address passes: a sender with a resource, even our own, differs and is
    // dropped.
    if (from.compare(client()->configuration().jidBare(), Qt::CaseInsensitive) != 0)
        return true;
    const QDomElement forwarded = carbon.firstChildElement(QStringLiteral("forwarded"));
    const QDomElement inner = forwarded.firstChildElement(QStringLiteral("message"));
    // A missing wrapper gives null elements here, so an incomplete carbon is consumed without
    // reaching the callback.
    if (forwarded.namespaceURI() != ForwardNamespace || inner.isNull())
        return true;
    QXmppMessage message;
    message.parse(inner);
    m_copy(message, sent);
    return true;
}

} // namespace xmpp
