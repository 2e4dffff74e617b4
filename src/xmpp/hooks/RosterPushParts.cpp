#include "xmpp/hooks/RosterPushParts.h"

#include "xmpp/hooks/StanzaBoundary.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace xmpp::RosterPushParts {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

qsizetype skipSpace(const QByteArray &bytes, qsizetype at)
{
    while (at < bytes.size() && isSpace(bytes.at(at)))
        ++at;
    return at;
}

// Just past the start tag that begins at `at`, or -1 when there is none there or it closes
// itself.
qsizetype startTagEnd(const QByteArray &bytes, qsizetype at)
{
    if (at >= bytes.size() || bytes.at(at) != '<')
        return -1;
    char quote = 0;
    for (qsizetype i = at + 1; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return bytes.at(i - 1) == '/' ? -1 : i + 1;
        }
    }
    return -1;
}

// Whether the end tag of `name` begins at `at` (white space before it allowed); just past it.
qsizetype endTagEnd(const QByteArray &bytes, qsizetype at, const QByteArray &name)
{
    at = skipSpace(bytes, at);
    if (!bytes.mid(at, 2 + name.size()).startsWith("</" + name))
        return -1;
    at = skipSpace(bytes, at + 2 + name.size());
    return at < bytes.size() && bytes.at(at) == '>' ? at + 1 : -1;
}

// The qualified names of a roster push's iq and query, whose start tags are `head`; empty when
// it is none.
QList<QByteArray> pushNames(const QByteArray &head)
{
    QXmlStreamReader reader(head);
    QList<QByteArray> names;
    while (names.size() < 2 && !reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace())
                return {};
            break;
        case QXmlStreamReader::StartElement:
            if (names.isEmpty()) {
                if (reader.name() != QLatin1String("iq")
                    || reader.attributes().value(QLatin1String("type")) != QLatin1String("set"))
                    return {};
            } else if (reader.name() != QLatin1String("query")
                || reader.namespaceUri() != QLatin1String("jabber:iq:roster")) {
                return {};
            }
            names.append(reader.qualifiedName().toUtf8());
            break;
        default:
            return {};
        }
    }
    return names.size() == 2 ? names : QList<QByteArray>();
}

} // namespace

QList<QByteArray> split(const QByteArray &stanza, qsizetype partBytes)
{
    // The start tags of the iq and of its query.
    const qsizetype iqAt = skipSpace(stanza, 0);
    const qsizetype iqEnd = startTagEnd(stanza, iqAt);
    if (iqEnd < 0)
        return {};
    const qsizetype queryEnd = startTagEnd(stanza, skipSpace(stanza, iqEnd));
    if (queryEnd < 0)
        return {};
    const QByteArray head = stanza.left(queryEnd);
    const QList<QByteArray> names = pushNames(head);
    if (names.isEmpty())
        return {};

    // Where each child of the query ends, and where the query does: read as a stream whose
    // stanzas they are.
    StanzaBoundary boundary;
    boundary.feed(QByteArrayLiteral("<stream:stream>"));
    QVector<qsizetype> ends;
    QVector<qsizetype> queryEnds;
    boundary.feed(
        stanza.constData() + queryEnd, stanza.size() - queryEnd, &ends, nullptr, &queryEnds);
    if (boundary.problem() != StanzaBoundary::Problem::None || queryEnds.isEmpty())
        return {};
    const qsizetype children
        = std::find(ends.cbegin(), ends.cend(), queryEnds.first()) - ends.cbegin();
    if (children < 1 || children == ends.size())
        return {};
    // After the last child, the query's end tag and the iq's, and nothing more.
    const qsizetype itemsEnd = queryEnd + ends.at(children - 1);
    const qsizetype queryClosed = endTagEnd(stanza, itemsEnd, names.at(1));
    const qsizetype iqClosed = queryClosed < 0 ? -1 : endTagEnd(stanza, queryClosed, names.at(0));
    if (iqClosed < 0 || skipSpace(stanza, iqClosed) != stanza.size())
        return {};
    const QByteArray tail = stanza.mid(itemsEnd);

    QList<QByteArray> parts;
    qsizetype from = queryEnd;
    for (qsizetype i = 0; i < children; ++i) {
        const qsizetype end = queryEnd + ends.at(i);
        if (end - from >= partBytes || end == itemsEnd) {
            parts.append(head + stanza.mid(from, end - from) + tail);
            from = end;
        }
    }
    if (parts.size() < 2)
        return {};
    return parts;
}

} // namespace xmpp::RosterPushParts
