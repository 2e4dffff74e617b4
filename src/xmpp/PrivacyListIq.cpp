/*
 * Writes the jabber:iq:privacy query for one step of appearing offline, chosen by the kind given
 * at construction. The kind settles both the IQ type and the child elements, and the define and
 * activate steps must name the same list, which has to exist on the server before it can be made
 * active.
 */
#include "xmpp/PrivacyListIq.h"

#include <QXmlStreamWriter>

namespace xmpp {

const QString PrivacyListIq::Namespace = QStringLiteral("jabber:iq:privacy");
// A name of our own, so that no list of another client's is changed.
const QString PrivacyListIq::InvisibleList = QStringLiteral("vantry-invisible");

// Only Ask reads; the other kinds change something on the server and so go as a set.
PrivacyListIq::PrivacyListIq(Kind kind)
    : QXmppIq(kind == Kind::Ask ? QXmppIq::Get : QXmppIq::Set)
    , m_kind(kind)
{ }

void PrivacyListIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeDefaultNamespace(Namespace);
    switch (m_kind) {
    case Kind::Ask:
        break;
    case Kind::DefineInvisible:
        // Only our presence is held back: texts, requests and contacts' presences still come.
        writer->writeStartElement(QStringLiteral("list"));
        writer->writeAttribute(QStringLiteral("name"), InvisibleList);
        // With no type attribute the item applies to everyone.
        writer->writeStartElement(QStringLiteral("item"));
        writer->writeAttribute(QStringLiteral("action"), QStringLiteral("deny"));
        writer->writeAttribute(QStringLiteral("order"), QStringLiteral("1"));
        writer->writeEmptyElement(QStringLiteral("presence-out"));
        writer->writeEndElement();
        writer->writeEndElement();
        break;
    case Kind::ActivateInvisible:
        writer->writeStartElement(QStringLiteral("active"));
        writer->writeAttribute(QStringLiteral("name"), InvisibleList);
        writer->writeEndElement();
        break;
    case Kind::Deactivate:
        // Without a name, this declines any active list for the session.
        writer->writeEmptyElement(QStringLiteral("active"));
        break;
    }
    writer->writeEndElement();
}

} // namespace xmpp
