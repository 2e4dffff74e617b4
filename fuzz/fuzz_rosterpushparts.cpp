// Splits a stanza, as a server could shape it, into the parts the input gate hands QXmpp in
// place of a large roster push, and checks the parts against Qt's own XML reader.
//
// The first byte of an input sets the size of a part (1 to 256 bytes of items, so that small
// inputs are split too); the rest is the stanza. Checked, whenever there are parts:
//   - there are at least two, and each ends where the stanza does;
//   - when Qt reads the stanza as well-formed, it reads every part so too, each as a roster push
//     with the stanza's id, and the items of the parts, one after the other, are the stanza's.

#include "xmpp/hooks/RosterPushParts.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &stanza)
{
    std::fprintf(stderr, "%s\n  stanza: %s\n", what,
        stanza.left(600).toPercentEncoding(" <>/='\"").constData());
    std::abort();
}

struct Push
{
    bool wellFormed = false;
    QString id;
    QStringList items; // each child of the query: its name and attributes
};

Push read(const QByteArray &stanza)
{
    for (const char c : stanza) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return {};
    }
    Push push;
    QXmlStreamReader reader(stanza);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // A stream header inside a stanza opens the stream afresh in XMPP, not in XML: the
            // gate never hands such a stanza on whole.
            if (reader.qualifiedName() == QLatin1String("stream:stream"))
                return {};
            ++depth;
            if (depth == 1) {
                push.id = reader.attributes().value(QLatin1String("id")).toString();
            } else if (depth == 3) {
                QString item = reader.qualifiedName().toString();
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    item += QLatin1Char(' ');
                    item += attribute.qualifiedName();
                    item += QLatin1Char('=');
                    item += attribute.value();
                }
                push.items << item;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return {};
        default:
            break;
        }
    }
    push.wellFormed = !reader.hasError();
    return push;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype partBytes = data[0] + 1;
    const QByteArray stanza(reinterpret_cast<const char *>(data) + 1, int(size) - 1);
    const QList<QByteArray> parts = xmpp::RosterPushParts::split(stanza, partBytes);
    if (parts.isEmpty())
        return 0;
    if (parts.size() < 2)
        fail("a single part", stanza);
    const QByteArray tail = stanza.right(2);
    for (const QByteArray &part : parts) {
        if (!part.endsWith(tail))
            fail("a part that does not end as the stanza does", stanza);
    }

    const Push whole = read(stanza);
    if (!whole.wellFormed)
        return 0;
    QStringList items;
    for (const QByteArray &part : parts) {
        const Push push = read(part);
        if (!push.wellFormed)
            fail("a part that is not well-formed", stanza);
        if (push.id != whole.id)
            fail("a part with another id", stanza);
        if (push.items.isEmpty())
            fail("a part without items", stanza);
        items << push.items;
    }
    if (items != whole.items)
        fail("the parts' items are not the stanza's", stanza);
    return 0;
}
