/*
 * Turns the bytes of one stream management element into its name and attributes, or into nothing
 * when they are malformed or belong to another namespace. A quick scan by hand takes the plain
 * form first and copies text only for names and values. What it cannot judge goes to
 * QXmlStreamReader, which starts over from the same bytes. A plain element of another namespace is
 * turned down at once, without that second parse.
 */
#include "xmpp/hooks/StreamManagementElement.h"

#include <QXmlStreamReader>

#include <optional>

namespace xmpp {

namespace {

const QLatin1String Namespace("urn:xmpp:sm:3");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(char c)
{
    // No colon here: in `<sm:r/>` the name ends after `sm`, the colon fits nothing that may
    // follow, and the full reader resolves the prefix.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

enum class Plain { Read, NotInNamespace, NotPlain };

// `<name a='v' b="w"/>` with white space around, names without prefixes and values of
// printable ASCII without `&` or `<`. NotPlain for anything else, which the full reader takes.
Plain readPlain(const QByteArray &bytes, StreamManagementElement &element)
{
    const char *c = bytes.constData();
    const char *const end = c + bytes.size();
    const auto skipSpace = [&] {
        while (c < end && isSpace(*c))
            ++c;
    };
    const auto name = [&](QString &out) {
        if (c == end || !isNameStart(*c))
            return false;
        const char *begin = c;
        while (c < end && isNameChar(*c))
            ++c;
        out = QString::fromLatin1(begin, int(c - begin));
        return true;
    };
    skipSpace();
    if (c == end || *c++ != '<' || !name(element.name))
        return Plain::NotPlain;
    // Unset until an xmlns is seen, then whether it matched: a second declaration is noticed even
    // when the first named another namespace.
    std::optional<bool> inNamespace; // once its declaration has been read
    for (;;) {
        // Noted before the space is skipped: `a='1'b='2'` is not well-formed XML, and must not be
        // read as two attributes.
        const bool spaced = c < end && isSpace(*c);
        skipSpace();
        if (c == end)
            return Plain::NotPlain;
        if (*c == '/')
            break;
        QString attribute;
        if (!spaced || !name(attribute))
            return Plain::NotPlain;
        skipSpace();
        if (c == end || *c++ != '=')
            return Plain::NotPlain;
        skipSpace();
        if (c == end || (*c != '\'' && *c != '"'))
            return Plain::NotPlain;
        const char quote = *c++;
        const char *begin = c;
        while (c < end && *c != quote) {
            // Bytes beyond ASCII fail whether char is signed (they are negative, so below 0x20) or
            // unsigned (above 0x7e). Tabs and line breaks fail too, as XML turns them into spaces
            // within a value.
            if (*c == '&' || *c == '<' || *c < 0x20 || *c > 0x7e)
                return Plain::NotPlain;
            ++c;
        }
        if (c == end)
            return Plain::NotPlain;
        const QString value = QString::fromLatin1(begin, int(c - begin));
        ++c;
        // The namespace's declaration is no attribute of the element, as for Qt's reader.
        if (attribute == QLatin1String("xmlns")) {
            if (inNamespace)
                return Plain::NotPlain;
            inNamespace = value == Namespace;
            continue;
        }
        for (const auto &known : std::as_const(element.attributes)) {
            if (known.first == attribute)
                return Plain::NotPlain;
        }
        element.attributes.append({ attribute, value });
    }
    // Past the slash, where only `>` may follow. `<r></r>` never gets here: its first `>` is no
    // slash, so the full reader takes it.
    ++c;
    if (c == end || *c++ != '>')
        return Plain::NotPlain;
    skipSpace();
    if (c != end)
        return Plain::NotPlain;
    return inNamespace.value_or(false) ? Plain::Read : Plain::NotInNamespace;
}

std::optional<StreamManagementElement> readFully(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    if (!reader.readNextStartElement() || reader.namespaceUri() != Namespace)
        return std::nullopt;
    StreamManagementElement element;
    element.name = reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.namespaceUri().isEmpty())
            element.attributes.append(
                { attribute.name().toString(), attribute.value().toString() });
    }
    // The whole of it must be well-formed.
    while (!reader.atEnd())
        reader.readNext();
    // An error behind the start tag, such as a missing end tag, shows only now, and discards what
    // was gathered above.
    if (reader.hasError())
        return std::nullopt;
    return element;
}

} // namespace

QString StreamManagementElement::attribute(QLatin1String name) const
{
    for (const auto &attribute : attributes) {
        if (attribute.first == name)
            return attribute.second;
    }
    // A missing attribute looks like an empty one to isEmpty(), and toUInt() makes 0 of either.
    return QString();
}

std::optional<StreamManagementElement> StreamManagementElement::read(const QByteArray &bytes)
{
    StreamManagementElement element;
    switch (readPlain(bytes, element)) {
    case Plain::Read:
        return element;
    case Plain::NotInNamespace:
        return std::nullopt;
    case Plain::NotPlain:
        break;
    }
    // The scan may have left a name and some attributes in `element`, so the full reader fills one
    // of its own.
    return readFully(bytes);
}

} // namespace xmpp
