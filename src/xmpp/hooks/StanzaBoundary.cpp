/*
 * Follows an XML stream byte by byte and reports where its stanzas end, without building a tree.
 * feed() checks each byte with isXmlByte, updates the size count, then moves a state machine whose
 * tags raise and lower m_depth. An end is reported when a tag closes and leaves that depth at the
 * stream's own level. All progress is kept in members, so the input may be cut anywhere, even
 * inside a character, as long as the pieces come in order.
 */
#include "xmpp/hooks/StanzaBoundary.h"

namespace xmpp {

namespace {

const QByteArray StreamTag = QByteArrayLiteral("stream:stream");
const QByteArray CommentStart = QByteArrayLiteral("--");
const QByteArray CdataStart = QByteArrayLiteral("[CDATA[");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// True when the '>' just read ends something to report: the stream header, or a self-closed stanza
// such as <presence/> at depth 1. Deeper down such a tag is a child, and having no end tag it
// leaves the depth alone.
bool StanzaBoundary::startTagEnded(bool selfClosing)
{
    m_state = State::Text;
    // The stream header is never closed by '>' alone; a second one starts the stream afresh.
    if (m_nameIsStream) {
        m_depth = 1;
        m_tooDeep = false;
        m_tooLarge = false;
        return true;
    }
    if (selfClosing)
        return m_depth <= 1;
    // The stream header is level 1, a stanza level 2.
    if (++m_depth - 1 > StreamLimits::Depth)
        m_tooDeep = true;
    // With Depth at 128, m_tooDeep is set once m_depth reaches 130, as 130 - 1 = 129 levels. The
    // flag waits for the stanza's end to be reported.
    return false;
}

// True for a byte that may stand where it is in UTF-8 encoded XML 1.0.
bool StanzaBoundary::isXmlByte(unsigned char c)
{
    if (m_utf8Missing == 0) {
        if (c < 0x80)
            return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
        if (c >= 0xC2 && c <= 0xDF) {
            m_utf8Missing = 1;
            m_utf8Char = c & 0x1F;
            m_utf8Least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_utf8Missing = 2;
            m_utf8Char = c & 0x0F;
            m_utf8Least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_utf8Missing = 3;
            m_utf8Char = c & 0x07;
            m_utf8Least = 0x10000;
        } else {
            return false;
        }
        return true;
    }
    if ((c & 0xC0) != 0x80)
        return false;
    // The euro sign, E2 82 AC: E2 leaves 2, 82 makes it 0x82, and AC makes it 0x20AC.
    m_utf8Char = (m_utf8Char << 6) | (c & 0x3F);
    if (--m_utf8Missing > 0)
        return true;
    // These checks need the whole character: E0 80 80 comes to 0, below the least of 0x800, and F4
    // 90 80 80 to 0x110000, past the last code point.
    const char32_t character = m_utf8Char;
    return character >= m_utf8Least && character <= 0x10FFFF
        && !(character >= 0xD800 && character <= 0xDFFF) && character != 0xFFFE
        && character != 0xFFFF;
}

void StanzaBoundary::feed(const char *data, qsizetype size, QVector<qsizetype> *ends,
    QVector<qsizetype> *tooDeep, QVector<qsizetype> *streamEnds, QVector<qsizetype> *tooLarge)
{
    if (m_problem != Problem::None)
        return;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (!isXmlByte(static_cast<unsigned char>(c))) {
            // Ends already appended in this call stay valid, so the caller can still use the
            // stanzas before this byte.
            m_problem = Problem::NotXml;
            return;
        }
        // Between stanzas nothing is kept; inside one everything is, until it ends.
        if (m_state == State::Text && m_depth <= 1)
            m_sinceEnd = 0;
        else if (++m_sinceEnd > StreamLimits::StanzaBytes) {
            m_problem = Problem::TooLarge;
            return;
        } else if (m_sinceEnd > StreamLimits::TakenBytes) {
            m_tooLarge = true;
        }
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
                // For <a/> the '/' ends the name, and the '>' after it must still find it here to
                // count as self-closing.
                m_previous = c;
                if (c == '>')
                    ended = startTagEnded(false);
                else
                    m_state = State::Tag;
            } else if (m_name.size() <= StreamTag.size()) {
                // Grows to 14 bytes at most, one more than StreamTag, so a longer name that begins
                // with "stream:stream" still compares unequal.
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
        // A '>' in a value ends no tag, and a '/' in it never reaches m_previous, so a='x/'> is
        // not self-closing.
        case State::Quoted:
            if (c == m_quote) {
                m_state = State::Tag;
                m_previous = c;
            }
            break;
        case State::EndTag:
            if (c == '>') {
                if (m_depth == 1 && streamEnds)
                    streamEnds->append(i + 1);
                // </body> takes 3 to 2 and ends nothing; </message> takes 2 to 1 and ends the
                // stanza. The stream's own end tag goes to 0 and is reported in `ends` too.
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
                    // A document type declaration: XMPP forbids them, and their entities
                    // could make a few bytes expand into gigabytes.
                    m_problem = Problem::NotXml;
                    return;
                }
                // The opening bytes are not matched against the terminator, so the dashes of
                // "<!-->" do not close the comment.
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
        if (ended) {
            m_sinceEnd = 0;
            if (ends)
                ends->append(i + 1);
            // An offset goes into one of the two lists, never both: StanzaGate merges them and
            // steps through one entry per stanza, so a duplicate would stall it.
            if (m_tooDeep && tooDeep)
                tooDeep->append(i + 1);
            else if (m_tooLarge && tooLarge)
                tooLarge->append(i + 1);
            m_tooDeep = false;
            m_tooLarge = false;
        }
    }
}

} // namespace xmpp
