#pragma once

#include <QByteArray>
#include <QVector>

namespace client {

// Follows the bytes of an XMPP stream as they come and tells whether they end between two
// stanzas: at the stream's own level, outside any tag, stanza or CDATA section. It knows the
// syntax XMPP allows (no DTDs, no comments in practice, but they are skipped), not the meaning.
// A new stream header (after STARTTLS or sign-in the server opens the stream again) counts
// as the stream's own level again.
//
//     StanzaBoundary boundary;
//     boundary.feed("<stream:stream xmlns='jabber:client'><message><body>hi");
//     boundary.atBoundary();   // false
//     boundary.feed("</body></message>");
//     boundary.atBoundary();   // true
class StanzaBoundary
{
public:
    // Feeds `size` bytes; `ends`, when given, gets the offset (in these bytes) just past each
    // stanza, or stream header, that ends in them.
    void feed(const char *data, qsizetype size, QVector<qsizetype> *ends = nullptr);
    void feed(const QByteArray &data) { feed(data.constData(), data.size()); }
    bool atBoundary() const { return m_state == State::Text && m_depth <= 1; }
    void reset() { *this = StanzaBoundary(); }

private:
    enum class State {
        Text, // between tags
        TagOpen, // just after '<'
        TagName, // in the name of a start tag
        Tag, // in a start tag after its name
        Quoted, // in an attribute value
        EndTag, // in an end tag
        Special, // in <?...?>, <!--...-->, <![CDATA[...]]> or <!...>
    };

    bool startTagEnded(bool selfClosing);

    State m_state = State::Text;
    int m_depth = 0;
    char m_quote = 0;
    char m_previous = 0;
    QByteArray m_name; // of the start tag being read, up to "stream:stream"'s length
    bool m_nameIsStream = false;
    // In Special: the text that ends it and how much of it has been seen.
    QByteArray m_specialEnd;
    int m_specialMatched = 0;
    QByteArray m_specialStart; // what followed "<!" so far, to tell CDATA from comments
};

} // namespace client
