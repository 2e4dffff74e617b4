#pragma once

#include "xmpp/NamespacedXml.h"

#include <QBuffer>
#include <QDomDocument>
#include <QXmlStreamWriter>

// Serialises a stanza and parses it back as a received one, the way it crosses the wire
// (including XML's line-end normalisation and the dropping of white-space-only text).
template <typename Stanza> Stanza overTheWire(const Stanza &sent)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    sent.toXml(&writer);
    QByteArray xml = buffer.data();
    // Another server writes raw CR where Qt wrote &#13;, so the parse turns CR LF into LF.
    xml.replace("&#13;", "\r");
    QDomDocument document;
    xmpp::parseNamespaced(
        document, QByteArray("<stream xmlns='jabber:client'>") + xml + "</stream>");
    Stanza received;
    received.parse(document.documentElement().firstChildElement());
    return received;
}
