#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QXmppIq.h>

#include <optional>

class QDomElement;

namespace xmpp {

// The requests and answers of pictures (avatars) on the wire: XEP-0084 over the account's PEP
// service (the picture's data in urn:xmpp:avatar:data, what it is in urn:xmpp:avatar:metadata,
// each item named by the SHA-1 of the data) and the photo of a vCard (vcard-temp), which
// XEP-0153 names in presences. QXmpp 1.4 has no class for the PEP requests, and its vCard
// class decodes a photo of any size; what comes back is read here, bounded before it is
// decoded.
class AvatarIq : public QXmppIq
{
public:
    static const QString DataNode;
    static const QString MetadataNode;

    // What a contact's metadata says of their picture.
    struct Announced
    {
        QString hash; // empty: they have none
        qint64 bytes = 0;
    };

    // Our picture's data `png` (its id the SHA-1 of it), its metadata, and metadata of no
    // picture at all, which is how a picture is taken away.
    static AvatarIq publishData(const QByteArray &png);
    static AvatarIq publishMetadata(const QByteArray &png, const QSize &size);
    static AvatarIq publishNoPicture();
    // The data item `hash` of the contact `bareJid`.
    static AvatarIq requestData(const QString &bareJid, const QString &hash);

    // The <metadata/> of a PEP notification from `stanza` (a message), else a null element.
    static QDomElement metadataOfEvent(const QDomElement &stanza);
    // True when `stanza` is a PEP notification of the metadata node, whatever it holds.
    static bool isMetadataEvent(const QDomElement &stanza);
    // What `metadata` announces: the PNG (or else the first) picture that is kept in PEP itself
    // (not at a URL); nothing when it cannot be read. A picture without a usable id counts as
    // none.
    static std::optional<Announced> readMetadata(const QDomElement &metadata);
    // The data of item `hash` in the answer `iq`; empty when it is not there, is not base64 or
    // is larger than `maxBytes` (told by the length of its text, before it is decoded).
    static QByteArray readData(const QDomElement &iq, const QString &hash, qint64 maxBytes);
    // The photo of the vCard in the answer `iq`, bounded as readData().
    static QByteArray readVCardPhoto(const QDomElement &iq, qint64 maxBytes);

protected:
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    enum class Kind { PublishData, PublishMetadata, PublishNone, RequestData };
    AvatarIq(QXmppIq::Type type, Kind kind);

    Kind m_kind;
    QString m_hash;
    QByteArray m_data;
    QSize m_size;
};

} // namespace xmpp
