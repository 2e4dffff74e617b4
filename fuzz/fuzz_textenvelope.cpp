// Feeds message stanzas, as a contact's client could send them, to the text envelope, and checks
// that any text and header we send arrive exactly as they were.
//
// The first byte of an input picks what the rest is:
//   even: a stanza as XML, parsed and unwrapped as a received message;
//   odd:  a header and a text (UTF-8, split at the first 0xFF byte) that are wrapped, sent
//         over the wire and unwrapped again.

#include "WireRoundTrip.h"
#include "xmpp/NamespacedXml.h"
#include "xmpp/TextEnvelope.h"

#include <QDomDocument>
#include <QXmppMessage.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace TextEnvelope = xmpp::TextEnvelope;

namespace {

[[noreturn]] void fail(const char *what, const QString &header, const QString &text)
{
    std::fprintf(stderr, "%s\n  header: %s\n  text: %s\n", what,
        header.left(300).toUtf8().toPercentEncoding(" ").constData(),
        text.left(300).toUtf8().toPercentEncoding(" ").constData());
    std::abort();
}

void receive(const QByteArray &xml)
{
    QDomDocument document;
    if (!xmpp::parseNamespaced(
            document, QByteArray("<stream xmlns='jabber:client'>") + xml + "</stream>"))
        return;
    QXmppMessage message;
    message.parse(document.documentElement().firstChildElement());
    TextEnvelope::unwrap(message);
}

void roundTrip(const QByteArray &bytes)
{
    const auto split = bytes.indexOf('\xff');
    const QByteArray headerBytes = split < 0 ? QByteArray() : bytes.left(split);
    const QByteArray textBytes = split < 0 ? bytes : bytes.mid(split + 1);
    // With explicit sizes: the texts may hold NUL.
    const QString header = QString::fromUtf8(headerBytes.constData(), headerBytes.size());
    const QString text = QString::fromUtf8(textBytes.constData(), textBytes.size());

    const QXmppMessage received
        = overTheWire(TextEnvelope::wrap(QStringLiteral("bob@example.org"), header, text));
    const auto unwrapped = TextEnvelope::unwrap(received);
    if (!unwrapped)
        fail("a text we sent arrives as none", header, text);
    if (unwrapped->header != header)
        fail("the header changed on the way", header, text);
    if (unwrapped->text != text)
        fail("the text changed on the way", header, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, static_cast<int>(size - 1));
    if (data[0] & 1)
        roundTrip(rest);
    else
        receive(rest);
    return 0;
}
