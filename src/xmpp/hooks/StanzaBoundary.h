#pragma once

#include <QByteArray>
#include <QVector>

namespace xmpp {

// What the client takes from a server's stream before QXmpp builds anything of it. QXmpp 1.4
// parses every stanza into a DOM by recursion and keeps a stanza it cannot parse (or has not
// yet had whole) in memory for ever: a deep enough stanza overflows the stack, and one that
// never ends takes all the memory there is.
struct StreamLimits
{
    // Levels of elements in one stanza. The deepest that XMPP extensions build (a carbon of an
    // archived, forwarded message with its extensions) stay below 20; QXmpp's parser crashed
    // from about 10,000 levels. Deeper stanzas are skipped: they are nobody's real text.
    static constexpr int Depth = 128;
    // Bytes of one stanza. The largest text the client sends is a quarter of a megabyte by
    // default (account/largestStanza), and servers seldom pass more than that from a contact;
    // a roster of 50,000 contacts is about 3 MB and a vCard with a photo a few hundred KB.
    // Parsed into a DOM, a stanza takes about ten times its size. A longer stanza is skipped
    // (a contact's huge text through a server that lets it pass: the server would send it
    // again after every stream it ended, for ever).
    static constexpr qsizetype TakenBytes = 8 * 1024 * 1024;
    // Bytes of one stanza the client reads at most, skipped or not. A longer one ends the
    // stream: only a broken server sends one that long, or one that never ends.
    static constexpr qsizetype StanzaBytes = 2 * TakenBytes;
};

// Follows the bytes of an XMPP stream as they come and tells whether they end between two
// stanzas: at the stream's own level, outside any tag, stanza or CDATA section. It knows the
// syntax XMPP allows, not the meaning, and checks what QXmpp could not cope with: stanzas
// nested deeper or longer than StreamLimits, and bytes that are not XML at all (characters XML
// cannot carry, broken UTF-8, document type declarations, which XMPP forbids). A new stream
// header (after STARTTLS or sign-in the server opens the stream again) counts as the stream's
// own level again.
//
//     StanzaBoundary boundary;
//     boundary.feed("<stream:stream xmlns='jabber:client'><message><body>hi");
//     boundary.atBoundary();   // false
//     boundary.feed("</body></message>");
//     boundary.atBoundary();   // true
class StanzaBoundary
{
public:
    enum class Problem {
        None,
        NotXml, // bytes that cannot be XML: nothing after them can be read
        TooLarge, // a stanza longer than StreamLimits::StanzaBytes
    };

    // Feeds `size` bytes; `ends`, when given, gets the offset (in these bytes) just past each
    // stanza, or stream header, that ends in them, and `tooDeep` those of them that end a
    // stanza nested deeper than StreamLimits::Depth; `streamEnds` those that end the stream
    // itself (its end tag: there, and only there, a stanza's end tag is one too many), and
    // `tooLarge` those that end a stanza longer than StreamLimits::TakenBytes. After a problem
    // nothing more is read.
    void feed(const char *data, qsizetype size, QVector<qsizetype> *ends = nullptr,
        QVector<qsizetype> *tooDeep = nullptr, QVector<qsizetype> *streamEnds = nullptr,
        QVector<qsizetype> *tooLarge = nullptr);
    void feed(const QByteArray &data) { feed(data.constData(), data.size()); }
    bool atBoundary() const { return m_state == State::Text && m_depth <= 1; }
    Problem problem() const { return m_problem; }
    void reset() { *this = StanzaBoundary(); }

private:
    enum class State {
        Text, // between tags
        TagOpen, // just after '<'
        TagName, // in the name of a start tag
        Tag, // in a start tag after its name
        Quoted, // in an attribute value
        EndTag, // in an end tag
        Special, // in <?...?>, <!--...--> or <![CDATA[...]]>
    };

    bool startTagEnded(bool selfClosing);
    bool isXmlByte(unsigned char c);

    State m_state = State::Text;
    Problem m_problem = Problem::None;
    int m_depth = 0;
    bool m_tooDeep = false; // the stanza being read
    bool m_tooLarge = false; // the stanza being read
    qsizetype m_sinceEnd = 0; // bytes since the last stanza or header ended
    char m_quote = 0;
    char m_previous = 0;
    QByteArray m_name; // of the start tag being read, up to "stream:stream"'s length
    bool m_nameIsStream = false;
    // In Special: the text that ends it and how much of it has been seen.
    QByteArray m_specialEnd;
    int m_specialMatched = 0;
    QByteArray m_specialStart; // what followed "<!" so far, to tell CDATA from comments
    // UTF-8: continuation bytes still to come in this character, and the character so far.
    int m_utf8Missing = 0;
    char32_t m_utf8Char = 0;
    char32_t m_utf8Least = 0; // the smallest character that may take this many bytes
};

} // namespace xmpp
