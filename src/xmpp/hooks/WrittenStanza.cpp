#include "xmpp/hooks/WrittenStanza.h"

#include <QVarLengthArray>
#include <QXmlStreamReader>

#include <optional>

namespace xmpp {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-' || c == '.';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isStanza(QLatin1String name)
{
    return name == QLatin1String("message") || name == QLatin1String("presence")
        || name == QLatin1String("iq");
}

// `<name a="v" b='w'...>` or `/>`, from the first byte on. Nothing when the tag is anything
// else (a prefix, an entity, a `<` in a value, no end): the full reader decides then.
std::optional<WrittenStanza> readPlain(const QByteArray &data)
{
    const char *c = data.constData();
    const char *const end = c + data.size();
    if (c == end || *c++ != '<')
        return std::nullopt;
    const char *const nameBegin = c;
    while (c < end && isNameChar(*c))
        ++c;
    if (c == nameBegin || c == end || (!isSpace(*c) && *c != '/' && *c != '>'))
        return std::nullopt;
    const QLatin1String name(nameBegin, int(c - nameBegin));
    WrittenStanza stanza;
    if (!isStanza(name)) {
        // Not a stanza, whatever its attributes: only a well-formed start tag counts as one
        // for the full reader as well, and a name of these letters is read the same by both.
        return stanza;
    }
    std::optional<QString> type;
    std::optional<QString> to;
    // A name twice makes the tag ill-formed, and the full reader reads no stanza in it.
    QVarLengthArray<QLatin1String, 8> seen;
    for (;;) {
        const bool spaced = c < end && isSpace(*c);
        while (c < end && isSpace(*c))
            ++c;
        if (c == end)
            return std::nullopt;
        if (*c == '>' || (*c == '/' && c + 1 < end && c[1] == '>'))
            break;
        const char *const attributeBegin = c;
        if (!spaced || !isNameStart(*c))
            return std::nullopt;
        // Read without namespaces, as the full reader here does: xml:lang is a name.
        while (c < end && (isNameChar(*c) || *c == ':'))
            ++c;
        const QLatin1String attribute(attributeBegin, int(c - attributeBegin));
        for (const QLatin1String &known : std::as_const(seen)) {
            if (known == attribute)
                return std::nullopt;
        }
        seen.append(attribute);
        while (c < end && isSpace(*c))
            ++c;
        if (c == end || *c++ != '=')
            return std::nullopt;
        while (c < end && isSpace(*c))
            ++c;
        if (c == end || (*c != '\'' && *c != '"'))
            return std::nullopt;
        const char quote = *c++;
        const char *const valueBegin = c;
        while (c < end && *c != quote) {
            // White space in a value is normalised, and other bytes need decoding: the full
            // reader does both.
            if (*c == '&' || *c == '<' || *c < 0x20 || *c > 0x7e)
                return std::nullopt;
            ++c;
        }
        if (c == end)
            return std::nullopt;
        const QLatin1String value(valueBegin, int(c - valueBegin));
        ++c;
        if (attribute == QLatin1String("type"))
            type = QString(value);
        else if (attribute == QLatin1String("to"))
            to = QString(value);
    }
    stanza.name = name;
    stanza.type = type.value_or(QString());
    stanza.to = to.value_or(QString());
    return stanza;
}

WrittenStanza readFully(const QByteArray &data)
{
    WrittenStanza stanza;
    // The start tag alone is read: QXmpp writes one element at a time.
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) { }
    if (!reader.isStartElement())
        return stanza;
    const QStringView name = reader.name();
    if (name != QLatin1String("message") && name != QLatin1String("presence")
        && name != QLatin1String("iq"))
        return stanza;
    stanza.name = name.toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    stanza.type = attributes.value(QLatin1String("type")).toString();
    stanza.to = attributes.value(QLatin1String("to")).toString();
    return stanza;
}

} // namespace

WrittenStanza WrittenStanza::read(const QByteArray &data)
{
    if (std::optional<WrittenStanza> stanza = readPlain(data))
        return *stanza;
    return readFully(data);
}

} // namespace xmpp
