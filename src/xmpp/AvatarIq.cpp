/*
 * Builds the requests that publish or fetch a picture, and reads pictures and their announcements
 * from the XML that arrives. An outgoing stanza starts in one of the static makers, which set its
 * kind and the fields that kind needs; toXmlElementFromChild() then branches on the kind to write
 * it. Incoming elements are looked up with child(), which checks namespaces, and base64 goes
 * through decodeBounded(), which checks sizes. The readers keep no state and answer unfit input
 * with a null element, nullopt or empty data.
 */
#include "xmpp/AvatarIq.h"

#include "xmpp/AvatarCache.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace xmpp {

namespace {

const QString PubSub = QStringLiteral("http://jabber.org/protocol/pubsub");
const QString PubSubEvent = QStringLiteral("http://jabber.org/protocol/pubsub#event");
const QString VCard = QStringLiteral("vcard-temp");

// A base64 text of `maxBytes` of data, with room for the line breaks some clients put in.
qint64 base64Bound(qint64 maxBytes)
{
    // Base64 turns each started group of 3 bytes into 4 characters; on top come two characters for
    // a line break after every 64, and 64 spare. For 262144 bytes that is 349528 + 10922 + 64 =
    // 360514 characters.
    const qint64 encoded = (maxBytes + 2) / 3 * 4;
    return encoded + encoded / 64 * 2 + 64;
}

QByteArray decodeBounded(const QString &text, qint64 maxBytes)
{
    // Checked before the text is copied or decoded, so an oversized one costs no further memory.
    if (text.size() > base64Bound(maxBytes))
        return QByteArray();
    QByteArray compact = text.toLatin1();
    // The strict decoding below fails on any character outside the base64 alphabet, so white space
    // has to go first.
    compact.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
    const auto decoded
        = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    // The bound on the text leaves room for line breaks; a text without them can pass it and still
    // decode to more than `maxBytes`.
    if (!decoded || decoded.decoded.size() > maxBytes)
        return QByteArray();
    return decoded.decoded;
}

// The first direct child with this name and namespace. A null parent gives a null element, so
// calls can be nested without checking each level.
QDomElement child(const QDomElement &parent, const QString &name, const QString &ns)
{
    for (QDomElement e = parent.firstChildElement(name); !e.isNull();
         e = e.nextSiblingElement(name)) {
        if (e.namespaceURI() == ns)
            return e;
    }
    return QDomElement();
}

} // namespace

const QString AvatarIq::DataNode = QStringLiteral("urn:xmpp:avatar:data");
const QString AvatarIq::MetadataNode = QStringLiteral("urn:xmpp:avatar:metadata");

AvatarIq::AvatarIq(QXmppIq::Type type, Kind kind)
    : QXmppIq(type)
    , m_kind(kind)
{ }

// The SHA-1 becomes the item's id, the same one publishMetadata() derives from the same bytes.
// Contacts find the data by that id, so both must be given identical bytes, and the data should be
// published before the metadata that points to it.
AvatarIq AvatarIq::publishData(const QByteArray &png)
{
    AvatarIq iq(QXmppIq::Set, Kind::PublishData);
    iq.m_data = png;
    iq.m_hash = AvatarCache::hashOf(png);
    return iq;
}

AvatarIq AvatarIq::publishMetadata(const QByteArray &png, const QSize &size)
{
    AvatarIq iq(QXmppIq::Set, Kind::PublishMetadata);
    iq.m_data = png;
    iq.m_hash = AvatarCache::hashOf(png);
    iq.m_size = size;
    return iq;
}

AvatarIq AvatarIq::publishNoPicture()
{
    // No hash is set: the item is written without an id, around an empty metadata element, which
    // tells contacts that there is no picture.
    return AvatarIq(QXmppIq::Set, Kind::PublishNone);
}

AvatarIq AvatarIq::requestData(const QString &bareJid, const QString &hash)
{
    AvatarIq iq(QXmppIq::Get, Kind::RequestData);
    iq.setTo(bareJid);
    iq.m_hash = hash;
    return iq;
}

void AvatarIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QStringLiteral("pubsub"));
    writer->writeDefaultNamespace(PubSub);
    // A request has a different shape from the publishing kinds, items instead of publish, so it
    // is written whole here and closes both of its open elements itself. The empty item element
    // needs no end call.
    if (m_kind == Kind::RequestData) {
        writer->writeStartElement(QStringLiteral("items"));
        writer->writeAttribute(QStringLiteral("node"), DataNode);
        writer->writeEmptyElement(QStringLiteral("item"));
        writer->writeAttribute(QStringLiteral("id"), m_hash);
        writer->writeEndElement();
        writer->writeEndElement();
        return;
    }
    writer->writeStartElement(QStringLiteral("publish"));
    writer->writeAttribute(
        QStringLiteral("node"), m_kind == Kind::PublishData ? DataNode : MetadataNode);
    writer->writeStartElement(QStringLiteral("item"));
    if (m_kind != Kind::PublishNone)
        writer->writeAttribute(QStringLiteral("id"), m_hash);
    switch (m_kind) {
    case Kind::PublishData:
        writer->writeStartElement(QStringLiteral("data"));
        writer->writeDefaultNamespace(DataNode);
        writer->writeCharacters(QString::fromLatin1(m_data.toBase64()));
        writer->writeEndElement();
        break;
    case Kind::PublishMetadata:
        writer->writeStartElement(QStringLiteral("metadata"));
        writer->writeDefaultNamespace(MetadataNode);
        writer->writeEmptyElement(QStringLiteral("info"));
        writer->writeAttribute(QStringLiteral("bytes"), QString::number(m_data.size()));
        writer->writeAttribute(QStringLiteral("id"), m_hash);
        writer->writeAttribute(QStringLiteral("type"), QStringLiteral("image/png"));
        // Width and height are left out when the size is not known, as with a default QSize.
        if (m_size.isValid()) {
            writer->writeAttribute(QStringLiteral("width"), QString::number(m_size.width()));
            writer->writeAttribute(QStringLiteral("height"), QString::number(m_size.height()));
        }
        writer->writeEndElement();
        break;
    case Kind::PublishNone:
        writer->writeEmptyElement(QStringLiteral("metadata"));
        writer->writeDefaultNamespace(MetadataNode);
        break;
    case Kind::RequestData:
        break;
    }
    writer->writeEndElement(); // item
    writer->writeEndElement(); // publish
    writer->writeEndElement(); // pubsub
}

bool AvatarIq::isMetadataEvent(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("message"))
        return false;
    const QDomElement items = child(
        child(stanza, QStringLiteral("event"), PubSubEvent), QStringLiteral("items"), PubSubEvent);
    return !items.isNull() && items.attribute(QStringLiteral("node")) == MetadataNode;
}

QDomElement AvatarIq::metadataOfEvent(const QDomElement &stanza)
{
    if (!isMetadataEvent(stanza))
        return QDomElement();
    const QDomElement items = child(
        child(stanza, QStringLiteral("event"), PubSubEvent), QStringLiteral("items"), PubSubEvent);
    // The newest item is the last; a notification carries one.
    QDomElement newest;
    for (QDomElement item = items.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item")))
        newest = item;
    // Null too when the event holds no item, or its last one has no metadata; readMetadata() turns
    // that into nullopt.
    return child(newest, QStringLiteral("metadata"), MetadataNode);
}

// Nullopt means that this is no metadata element at all. Metadata without a usable info still
// gives an Announced, left as it was constructed, so callers must tell the two apart.
std::optional<AvatarIq::Announced> AvatarIq::readMetadata(const QDomElement &metadata)
{
    if (metadata.isNull() || metadata.namespaceURI() != MetadataNode)
        return std::nullopt;
    Announced chosen;
    bool found = false;
    int infos = 0;
    for (QDomElement info = metadata.firstChildElement(QStringLiteral("info")); !info.isNull();
         info = info.nextSiblingElement(QStringLiteral("info"))) {
        // A list of hundreds is nobody's picture.
        if (++infos > 16)
            break;
        // Kept elsewhere (at a URL) is not fetched: only what the contact's own server holds.
        if (info.hasAttribute(QStringLiteral("url")))
            continue;
        // Lowered because isHash() takes lower case only, while a client may write the id in upper
        // case.
        const QString id = info.attribute(QStringLiteral("id")).toLower();
        if (!AvatarCache::isHash(id))
            continue;
        bool ok = false;
        const qint64 bytes = info.attribute(QStringLiteral("bytes")).toLongLong(&ok);
        const bool png = info.attribute(QStringLiteral("type")) == QLatin1String("image/png");
        // The first usable entry is held as a fallback, and the first PNG replaces it and ends the
        // search. With a JPEG, a GIF and a PNG in that order, the JPEG is taken, the GIF passed
        // over and the PNG chosen.
        if (!found || png) {
            chosen.hash = id;
            // A missing or unreadable size becomes 0, so 0 stands for unknown here.
            chosen.bytes = ok ? bytes : 0;
            found = true;
            if (png)
                break;
        }
    }
    return chosen;
}

QByteArray AvatarIq::readData(const QDomElement &iq, const QString &hash, qint64 maxBytes)
{
    if (iq.attribute(QStringLiteral("type")) != QLatin1String("result"))
        return QByteArray();
    const QDomElement items
        = child(child(iq, QStringLiteral("pubsub"), PubSub), QStringLiteral("items"), PubSub);
    if (items.attribute(QStringLiteral("node")) != DataNode)
        return QByteArray();
    for (QDomElement item = items.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
        // Only the item's id is lowered, so `hash` must already be in lower case or nothing
        // matches. The first item that matches decides: if its data cannot be decoded, the result
        // is empty and later items are not tried.
        if (item.attribute(QStringLiteral("id")).toLower() != hash)
            continue;
        return decodeBounded(child(item, QStringLiteral("data"), DataNode).text(), maxBytes);
    }
    return QByteArray();
}

QByteArray AvatarIq::readVCardPhoto(const QDomElement &iq, qint64 maxBytes)
{
    if (iq.attribute(QStringLiteral("type")) != QLatin1String("result"))
        return QByteArray();
    // A vCard names no hash for its photo, so none is compared here; a missing vCard, PHOTO or
    // BINVAL ends as an empty text and so as empty data.
    const QDomElement photo
        = child(child(iq, QStringLiteral("vCard"), VCard), QStringLiteral("PHOTO"), VCard);
    return decodeBounded(child(photo, QStringLiteral("BINVAL"), VCard).text(), maxBytes);
}

} // namespace xmpp
