#include "xmpp/TextEnvelope.h"

#include "messenger/BoardTexts.h"
#include "messenger/MessageEnvelope.h"

#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppUtils.h>

#include <QRandomGenerator>

#include <algorithm>

namespace xmpp::TextEnvelope {

namespace {

QString encode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

std::optional<QString> decode(const QString &text)
{
    const auto result
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // The size matters: the text may hold NUL, where fromUtf8(QByteArray) would stop.
    return QString::fromUtf8(result.decoded.constData(), result.decoded.size());
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Earlier versions wrote an empty header as this text, which is never base64: an empty
// attribute does not survive QXmpp.
const QString OldNoHeader = QStringLiteral("-");

const QString HeaderTag = QStringLiteral("header");
const QString BodyTag = QStringLiteral("body");

QXmppElement child(const QString &tag, const QString &value)
{
    QXmppElement element;
    element.setTagName(tag);
    element.setValue(value);
    return element;
}

// The header or the exact text in `element`: a child of that name, else (as earlier versions
// wrote it) an attribute; `absent` when there is neither.
std::optional<QString> carried(
    const QXmppElement &element, const QString &tag, const std::optional<QString> &absent)
{
    const QXmppElement given = element.firstChildElement(tag);
    if (!given.isNull())
        return decode(given.value());
    if (!element.attributeNames().contains(tag))
        return absent;
    const QString value = element.attribute(tag);
    if (tag == HeaderTag && value == OldNoHeader)
        return QString();
    return decode(value);
}

// True when the body alone brings `text` across unchanged: XML keeps everything but CR, the
// characters it cannot carry and a body of only white space.
bool bodyCarriesExactly(const QString &text)
{
    return !text.trimmed().isEmpty() && !text.contains(QLatin1Char('\r')) && xmlSafe(text) == text;
}

} // namespace

QString shortId()
{
    // 12 characters of 62: 71 bits, so that two of the ids one sender ever uses are alike
    // less often than once in a billion billion.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int Letters = sizeof alphabet - 1;
    QString id(ShortIdLength, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::global();
    for (QChar &c : id)
        c = QLatin1Char(alphabet[random->bounded(Letters)]);
    return id;
}

QString xmlSafe(const QString &text)
{
    const auto codePoints = text.toUcs4();
    if (std::all_of(codePoints.cbegin(), codePoints.cend(), isXmlChar))
        return text;
    QString result;
    result.reserve(text.size());
    for (const char32_t c : codePoints) {
        if (isXmlChar(c))
            result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

QXmppMessage wrap(
    const QString &to, const QString &header, const QString &text, bool transient, Ids ids)
{
    QXmppMessage message(QString(), to, xmlSafe(text));
    message.setType(QXmppMessage::Chat);
    // The same id on every copy of this text (see Ids).
    if (ids == Ids::ShortOnce) {
        message.setId(shortId());
    } else {
        const QString id = QXmppUtils::generateStanzaUuid();
        message.setId(id);
        message.setOriginId(id);
    }
    // Copies only where they are needed: with both, a drawn point is four times its size on the
    // wire, and a rate-limited server passes a stroke four times slower. An absent header is the
    // one every text of ours has; an absent copy of the text means the body is exact.
    // Both travel as character data, never as attributes: a server's parser can take character
    // data in pieces, but holds a stanza back until a whole start tag has arrived, and a long
    // text in one attribute can stall the sender's stream there.
    const bool ourHeader = header == messenger::messageHeader();
    const bool exactBody = bodyCarriesExactly(text);
    // Board traffic does not even need the element when it has our header and an exact body:
    // board traffic without it has our header (see unwrap). A stroke is hundreds of texts, and
    // the server's work for each grows with every element in it.
    if (!ourHeader || !exactBody || !messenger::isBoardTraffic(text)) {
        QXmppElement exact;
        exact.setTagName(QStringLiteral("text"));
        exact.setAttribute(QStringLiteral("xmlns"), Namespace);
        if (!ourHeader)
            exact.appendChild(child(HeaderTag, encode(header)));
        if (!exactBody)
            exact.appendChild(child(BodyTag, encode(text)));
        message.setExtensions({ exact });
    }
    if (transient) {
        // Carbons leave out a text marked private; a no-copy hint would only say it again.
        message.addHint(QXmppMessage::NoStore);
        message.setPrivate(true);
    }
    return message;
}

std::optional<Text> unwrap(const QXmppMessage &message)
{
    if (message.type() != QXmppMessage::Chat && message.type() != QXmppMessage::Normal)
        return std::nullopt;
    const auto extensions = message.extensions();
    for (const QXmppElement &element : extensions) {
        if (element.tagName() != QLatin1String("text")
            || element.attribute(QStringLiteral("xmlns")) != Namespace)
            continue;
        const auto header = carried(element, HeaderTag, messenger::messageHeader());
        const auto text = carried(element, BodyTag, message.body());
        if (header && text)
            return Text { *header, *text };
    }
    if (message.body().isEmpty())
        return std::nullopt;
    // Our board traffic goes without the element when it has our header.
    const QString header
        = messenger::isBoardTraffic(message.body()) ? messenger::messageHeader() : QString();
    return Text { header, message.body() };
}

} // namespace xmpp::TextEnvelope
