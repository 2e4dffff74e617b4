// Feeds a server's stream, as anyone on the network could shape it, to the stanza boundary that
// the client reads before QXmpp builds anything, and checks it against Qt's own XML reader.
//
// The first byte of an input says where the stream is cut in two (as the network may cut it);
// the rest follows a stream header. Checked:
//   - the cut changes nothing: the same stanza ends, the same stanzas too deep, the same problem;
//   - the ends rise, lie within the stream, and the too deep ones are among them;
//   - XML that Qt reads as well-formed is never refused, and has as many stanzas as Qt finds.

#include "xmpp/hooks/StanzaBoundary.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using xmpp::StanzaBoundary;

namespace {

const QByteArray textHeader
    = QByteArrayLiteral("<stream:stream xmlns='jabber:client' "
                        "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");

[[noreturn]] void fail(const char *what, const QByteArray &stream)
{
    std::fprintf(stderr, "%s\n  stream: %s\n", what,
        stream.left(600).toPercentEncoding(" <>/='\"").constData());
    std::abort();
}

struct Reading
{
    QVector<qsizetype> ends;
    QVector<qsizetype> tooDeep;
    StanzaBoundary::Problem problem;
};

Reading read(const QByteArray &stream, qsizetype cut)
{
    StanzaBoundary boundary;
    Reading reading;
    QVector<qsizetype> ends;
    QVector<qsizetype> tooDeep;
    boundary.feed(stream.constData(), cut, &reading.ends, &reading.tooDeep);
    boundary.feed(stream.constData() + cut, stream.size() - cut, &ends, &tooDeep);
    for (qsizetype end : ends)
        reading.ends.append(cut + end);
    for (qsizetype end : tooDeep)
        reading.tooDeep.append(cut + end);
    reading.problem = boundary.problem();
    return reading;
}

// Stanzas in `stream` as Qt reads it, or -1 when Qt finds it is not well-formed XML, or holds
// something the client refuses on purpose (a document type declaration), or what Qt's reader
// lets through although XML forbids it (control characters).
int stanzasReadByQt(const QByteArray &stream)
{
    // XML 1.0 has no place for these anywhere; Qt lets some through in names.
    for (const char c : stream) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return -1;
    }
    QXmlStreamReader reader(stream + "</stream:stream>");
    int depth = 0;
    int stanzas = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // A stream header inside the stream opens it afresh in XMPP, not in XML.
            if (++depth >= 2 && reader.qualifiedName() == QLatin1String("stream:stream"))
                return -1;
            break;
        case QXmlStreamReader::EndElement:
            if (depth-- == 2)
                ++stanzas;
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return -1;
        default:
            break;
        }
    }
    return reader.hasError() ? -1 : stanzas;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray stream
        = textHeader + QByteArray(reinterpret_cast<const char *>(data) + 1, int(size) - 1);
    const qsizetype cut = stream.isEmpty() ? 0 : data[0] % (stream.size() + 1);

    const Reading whole = read(stream, stream.size());
    const Reading split = read(stream, cut);
    if (whole.ends != split.ends || whole.tooDeep != split.tooDeep
        || whole.problem != split.problem)
        fail("a cut changed what was read", stream);
    for (int i = 0; i < whole.ends.size(); ++i) {
        if (whole.ends.at(i) <= (i > 0 ? whole.ends.at(i - 1) : 0)
            || whole.ends.at(i) > stream.size())
            fail("stanza ends out of order", stream);
    }
    for (qsizetype end : whole.tooDeep) {
        if (!whole.ends.contains(end))
            fail("a stanza too deep that never ended", stream);
    }

    const int stanzas = stanzasReadByQt(stream);
    if (stanzas >= 0) {
        if (whole.problem != StanzaBoundary::Problem::None)
            fail("well-formed XML refused", stream);
        // The header is the first end.
        if (whole.ends.size() - 1 != stanzas)
            fail("not as many stanzas as Qt reads", stream);
    }
    return 0;
}
