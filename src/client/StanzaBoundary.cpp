/*
 * Finds where stanzas end with a state machine that looks at one byte at a time and builds no
 * tree. The state, the depth and half-read names stay in members between calls to feed(), so the
 * input may be cut anywhere, even inside a tag, but must come in order with nothing left out. The
 * depth is 0 before the stream header, 1 between stanzas and 2 or more inside one; startTagEnded()
 * raises it and the end-tag case lowers it.
 */
#include "StanzaBoundary.h"

namespace client {

namespace {

const QByteArray StreamTag = QByteArrayLiteral("stream:stream");
const QByteArray CommentStart = QByteArrayLiteral("--");
const QByteArray CdataStart = QByteArrayLiteral("[CDATA[");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// Returns true if the tag just closed completes a stanza or the stream header. An empty presence
// element at depth 1 is a whole stanza and leaves the depth alone; an opening message tag raises
// it to 2, and its end tag reports the end.
bool StanzaBoundary::startTagEnded(bool selfClosing)
{
    m_state = State::Text;
    // The stream header is never closed by '>' alone; a second one starts the stream afresh.
    if (m_nameIsStream) {
        m_depth = 1;
        return true;
    }
    if (selfClosing)
        return m_depth <= 1;
    ++m_depth;
    return false;
}

void StanzaBoundary::feed(const char *data, qsizetype size, QVector<qsizetype> *ends)
{
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        bool ended = false; // a stanza, or the stream header, ends with this byte
        switch (m_state) {
        case State::Text:
            if (c == '<')
                m_state = State::TagOpen;
            break;
        case State::TagOpen:
            if (c == '/') {
                m_state = State::EndTag;
            } else if (c == '?') {
                m_state = State::Special;
                m_specialEnd = QByteArrayLiteral("?>");
                m_specialMatched = 0;
            } else if (c == '!') {
                m_state = State::Special;
                m_specialEnd.clear(); // decided by what follows
                m_specialStart.clear();
                m_specialMatched = 0;
            } else {
                m_state = State::TagName;
                m_name = QByteArray(1, c);
                m_nameIsStream = false;
            }
            break;
        case State::TagName:
            if (isSpace(c) || c == '/' || c == '>') {
                m_nameIsStream = m_name == StreamTag;
                // A slash may be the byte that ends the name, as in "br/>"; the Tag state must
                // still find it here when '>' comes.
                m_previous = c;
                if (c == '>')
                    ended = startTagEnded(false);
                else
                    m_state = State::Tag;
            } else if (m_name.size() <= StreamTag.size()) {
                // Stops at 14 bytes, one more than "stream:stream" has, so a longer name starting
                // with it never compares equal and the buffer stays small.
                m_name.append(c);
            }
            break;
        case State::Tag:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
            } else if (c == '>') {
                ended = startTagEnded(m_previous == '/');
            }
            m_previous = c;
            break;
        case State::Quoted:
            // Only the quote that opened the value closes it; a '>' or the other kind of quote
            // inside is skipped.
            if (c == m_quote) {
                m_state = State::Tag;
                m_previous = c;
            }
            break;
        case State::EndTag:
            if (c == '>') {
                // Going from 2 to 1 ends a stanza; the stream's own end tag, 1 to 0, is reported
                // as well.
                m_depth = qMax(0, m_depth - 1);
                m_state = State::Text;
                ended = m_depth <= 1;
            }
            break;
        case State::Special:
            if (m_specialEnd.isEmpty()) {
                // After "<!": a comment, a CDATA section, or a declaration ending at '>'.
                m_specialStart.append(c);
                if (m_specialStart == CommentStart) {
                    m_specialEnd = QByteArrayLiteral("-->");
                } else if (m_specialStart == CdataStart) {
                    m_specialEnd = QByteArrayLiteral("]]>");
                } else if (!CommentStart.startsWith(m_specialStart)
                    && !CdataStart.startsWith(m_specialStart)) {
                    // Neither opening can match any more, as after the "D" of "DOCTYPE".
                    m_specialEnd = QByteArrayLiteral(">");
                    if (c == '>')
                        m_state = State::Text;
                }
                break;
            }
            if (c == m_specialEnd.at(m_specialMatched)) {
                if (++m_specialMatched == m_specialEnd.size())
                    m_state = State::Text;
            } else if (m_specialMatched == 2 && c == m_specialEnd.at(1)
                && m_specialEnd.at(0) == m_specialEnd.at(1)) {
                // "]]]>" and "--->": the last two still count.
            } else {
                m_specialMatched = c == m_specialEnd.at(0) ? 1 : 0;
            }
            break;
        }
        if (ended && ends)
            ends->append(i + 1);
    }
}

} // namespace client
