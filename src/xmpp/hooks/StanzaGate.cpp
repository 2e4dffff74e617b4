#include "xmpp/hooks/StanzaGate.h"

#include "xmpp/hooks/RosterPushParts.h"
#include "xmpp/hooks/StreamHooks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSslSocket>
#include <QTimer>
#include <QXmppOutgoingClient.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace xmpp {

namespace {

QString notXml()
{
    return QCoreApplication::translate("xmpp::StanzaGate", "The server sent data that is not XML.");
}
} // namespace

const QByteArray StanzaGate::SkippedStanza = QByteArrayLiteral("<message type='error'/>");

StanzaGate *StanzaGate::install(QXmppOutgoingClient &stream, Refusal refuse)
{
    QSslSocket *socket = stream.socket();
    if (!socket)
        return nullptr;
    std::unique_ptr<StreamHooks> hooks = StreamHooks::takeReading(stream);
    if (!hooks)
        return nullptr;
    return new StanzaGate(stream, *socket, std::move(hooks), std::move(refuse));
}

StanzaGate::StanzaGate(QXmppOutgoingClient &stream, QSslSocket &socket,
    std::unique_ptr<StreamHooks> hooks, Refusal refuse)
    : QObject(&stream)
    , m_socket(socket)
    , m_hooks(std::move(hooks))
    , m_refuse(std::move(refuse))
{
    m_hooks->setArriving([this](const QDomElement &element) { emit arriving(element); });
    connect(&m_socket, &QIODevice::readyRead, this, &StanzaGate::onReadyRead);
    // A new connection, or the stream opened again inside TLS, starts from nothing.
    connect(&m_socket, &QAbstractSocket::connected, this, &StanzaGate::startAfresh);
    connect(&m_socket, &QSslSocket::encrypted, this, &StanzaGate::startAfresh);
    connect(&m_socket, &QAbstractSocket::disconnected, this, &StanzaGate::startAfresh);
}

StanzaGate::~StanzaGate() = default;

// Forgets what waits for QXmpp, and where its stanzas end.
void StanzaGate::dropPending()
{
    m_pending.clear();
    m_given = 0;
    m_ends.clear();
    m_streamManagementEnds.clear();
    m_extraPartEnds.clear();
}

void StanzaGate::startAfresh()
{
    m_hooks->startAfresh();
    m_boundary.reset();
    dropPending();
    m_refused = false;
    m_skipStanzas = 0;
}

bool StanzaGate::isStreamManagement(const char *begin, const char *end)
{
    const char *c = begin;
    while (c < end && (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n'))
        ++c;
    if (c == end || *c++ != '<')
        return false;
    const char *name = c;
    while (c < end && *c != ' ' && *c != '/' && *c != '>' && *c != '\t' && *c != '\r' && *c != '\n')
        ++c;
    const std::string_view tag(name, size_t(c - name));
    static constexpr std::string_view names[] = { "r", "a", "enabled", "resumed", "failed" };
    if (std::find(std::begin(names), std::end(names), tag) == std::end(names))
        return false;
    // Small elements, every one: their namespace is in their start tag.
    return std::string_view(begin, size_t(end - begin)).find("urn:xmpp:sm:3")
        != std::string_view::npos;
}

void StanzaGate::recordEnd(qsizetype end)
{
    const qsizetype begin = m_ends.isEmpty() ? m_given : m_ends.last();
    m_ends.append(end);
    if (isStreamManagement(m_pending.constData() + begin, m_pending.constData() + end))
        m_streamManagementEnds.append(end);
}

bool StanzaGate::isStreamManagementEnd(qsizetype end) const
{
    return std::binary_search(m_streamManagementEnds.cbegin(), m_streamManagementEnds.cend(), end);
}

bool StanzaGate::isExtraPartEnd(qsizetype end) const
{
    return std::binary_search(m_extraPartEnds.cbegin(), m_extraPartEnds.cend(), end);
}

// True when the item of m_pending from `begin` to `end` is a stanza (message, presence, iq).
bool StanzaGate::isStanza(qsizetype begin, qsizetype end) const
{
    const char *c = m_pending.constData() + begin;
    const char *const last = m_pending.constData() + end;
    while (c < last && (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n'))
        ++c;
    if (c == last || *c++ != '<')
        return false;
    const char *name = c;
    while (
        c < last && *c != ' ' && *c != '/' && *c != '>' && *c != '\t' && *c != '\r' && *c != '\n')
        ++c;
    const std::string_view tag(name, size_t(c - name));
    return tag == "message" || tag == "presence" || tag == "iq";
}

// Hands QXmpp SkippedStanza in place of one it had before.
void StanzaGate::passSkipped()
{
    m_hooks->hand(SkippedStanza, { SkippedStanza.size() });
}

// Goes past the next `bytes` of m_pending, given to QXmpp or left out.
void StanzaGate::advance(qsizetype bytes)
{
    m_given += bytes;
    if (m_given == m_pending.size()) {
        dropPending();
    }
}

void StanzaGate::onReadyRead()
{
    const qint64 available = m_socket.bytesAvailable();
    if (available <= 0 || m_refused) {
        m_socket.readAll();
        return;
    }
    if (m_given > 0 && m_given >= m_pending.size() / 2) {
        // Drop what QXmpp has had, now and then rather than after every pass.
        m_pending.remove(0, m_given);
        for (qsizetype &end : m_ends)
            end -= m_given;
        for (qsizetype &end : m_streamManagementEnds)
            end -= m_given;
        for (qsizetype &end : m_extraPartEnds)
            end -= m_given;
        m_given = 0;
    }
    // Read straight onto what waits.
    const qsizetype start = m_pending.size();
    m_pending.resize(start + available);
    const qint64 read = m_socket.read(m_pending.data() + start, available);
    m_pending.resize(start + std::max<qint64>(read, 0));
    if (read <= 0)
        return;
    QVector<qsizetype> ends;
    QVector<qsizetype> tooDeep;
    QVector<qsizetype> tooLarge;
    m_boundary.feed(m_pending.constData() + start, read, &ends, &tooDeep, nullptr, &tooLarge);
    const Split split = splitLargePushes(start, ends);
    if (tooDeep.isEmpty() && tooLarge.isEmpty() && split.isEmpty()) {
        for (qsizetype end : std::as_const(ends))
            recordEnd(start + end);
    } else {
        tellTooLarge(start, ends, tooLarge);
        QVector<qsizetype> skipped = tooDeep + tooLarge;
        std::sort(skipped.begin(), skipped.end());
        rewrite(start, ends, skipped, split);
    }
    // What came before the problem still counts; QXmpp gets it first.
    passSome();
    switch (m_boundary.problem()) {
    case StanzaBoundary::Problem::None:
        break;
    case StanzaBoundary::Problem::NotXml:
        refuse(notXml());
        break;
    case StanzaBoundary::Problem::TooLarge:
        refuse(QCoreApplication::translate(
            "xmpp::StanzaGate", "The server sent a stanza larger than %1 MB.")
                   .arg(StreamLimits::StanzaBytes / (1024 * 1024)));
        break;
    }
}

// Where the first stanza not yet recorded begins in m_pending: where the one before it ended,
// or past the white space given since. Nothing of a stanza is given before it has ended.
qsizetype StanzaGate::nextStanzaBegins() const
{
    return m_ends.isEmpty() ? m_given : std::max(m_ends.last(), m_given);
}

// The parts of each large roster push among the stanzas that end at `ends` (in the bytes that
// arrived at `arrivedAt`), by the stanza's end in `ends`.
StanzaGate::Split StanzaGate::splitLargePushes(
    qsizetype arrivedAt, const QVector<qsizetype> &ends) const
{
    Split split;
    qsizetype begin = nextStanzaBegins();
    for (const qsizetype end : ends) {
        const qsizetype at = arrivedAt + end;
        if (at - begin > RosterPushParts::SplitAbove) {
            // Read in place: a long text is megabytes, and most large stanzas are no push.
            const QByteArray stanza
                = QByteArray::fromRawData(m_pending.constData() + begin, int(at - begin));
            QList<QByteArray> parts = RosterPushParts::split(stanza);
            if (!parts.isEmpty())
                split.insert(end, std::move(parts));
        }
        begin = at;
    }
    return split;
}

// Tells of each stanza too large to take among those that end at `ends` (in the bytes that
// arrived at `arrivedAt`), from what its start tag says, before it is left out.
void StanzaGate::tellTooLarge(
    qsizetype arrivedAt, const QVector<qsizetype> &ends, const QVector<qsizetype> &tooLarge)
{
    qsizetype begin = nextStanzaBegins();
    for (const qsizetype end : ends) {
        const qsizetype at = arrivedAt + end;
        if (std::binary_search(tooLarge.cbegin(), tooLarge.cend(), end)) {
            // The start tag, within its first few kilobytes: an address is at most 3 KB.
            const std::string_view stanza(
                m_pending.constData() + begin, size_t(std::min<qsizetype>(at - begin, 4096)));
            const size_t open = stanza.find('<');
            std::string_view tag;
            if (open != std::string_view::npos)
                tag = stanza.substr(open + 1, stanza.find('>', open) - open - 1);
            const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
            QString from;
            for (const char quote : { '\'', '"' }) {
                const std::string key = std::string(" from=") + quote;
                const size_t keyAt = tag.find(key);
                if (keyAt == std::string_view::npos)
                    continue;
                const size_t valueAt = keyAt + key.size();
                const size_t valueEnd = tag.find(quote, valueAt);
                if (valueEnd != std::string_view::npos)
                    from = QString::fromUtf8(tag.data() + valueAt, int(valueEnd - valueAt));
                break;
            }
            emit skippedTooLarge(
                QString::fromUtf8(name.data(), int(name.size())), from, qint64(at - begin));
        }
        begin = at;
    }
}

// Rewrites the stanzas that end at `ends` (in the bytes that arrived at `arrivedAt`): each
// skipped (too deep or too large, ending at an offset of `skipped`) becomes SkippedStanza, a
// large roster push its parts in `split`. Records where all of them end.
void StanzaGate::rewrite(qsizetype arrivedAt, const QVector<qsizetype> &ends,
    const QVector<qsizetype> &skipped, const Split &split)
{
    const qsizetype begin = nextStanzaBegins();
    QByteArray kept;
    kept.reserve(m_pending.size());
    kept.append(m_pending.constData(), begin);
    qsizetype from = begin; // in m_pending as it arrived
    auto skip = skipped.cbegin();
    struct End
    {
        qsizetype at;
        bool extraPart;
    };
    QVector<End> keptEnds;
    for (const qsizetype end : ends) {
        const qsizetype at = arrivedAt + end;
        const auto parts = split.constFind(end);
        if (skip != skipped.cend() && *skip == end) {
            ++skip;
            kept.append(SkippedStanza);
            keptEnds.append({ kept.size(), false });
        } else if (parts != split.cend()) {
            for (int i = 0; i < parts->size(); ++i) {
                kept.append(parts->at(i));
                keptEnds.append({ kept.size(), i + 1 < parts->size() });
            }
        } else {
            kept.append(m_pending.constData() + from, at - from);
            keptEnds.append({ kept.size(), false });
        }
        from = at;
    }
    kept.append(m_pending.constData() + from, m_pending.size() - from);
    m_pending = kept;
    for (const End &end : std::as_const(keptEnds)) {
        recordEnd(end.at);
        if (end.extraPart)
            m_extraPartEnds.append(end.at);
    }
}

void StanzaGate::refuse(const QString &reason)
{
    if (m_refused)
        return;
    m_refused = true;
    dropPending();
    if (m_refuse)
        m_refuse(reason);
}

// Hands QXmpp the stanzas that end within PassBytes (or the first one, when it alone is
// larger), and the rest later.
void StanzaGate::passSome()
{
    m_passPosted = false;
    qsizetype budget = PassBytes;
    while (!m_refused && m_given < m_pending.size()) {
        const auto next = std::upper_bound(m_ends.cbegin(), m_ends.cend(), m_given);
        if (next == m_ends.cend()) {
            // No whole element waits: white space between stanzas goes on, the rest of a
            // stanza is waited for.
            if (m_boundary.atBoundary() && m_boundary.problem() == StanzaBoundary::Problem::None)
                pass(m_pending.size() - m_given);
            return;
        }
        if (isStreamManagementEnd(*next)) {
            const QByteArray element = m_pending.mid(m_given, *next - m_given);
            advance(*next - m_given);
            if (m_streamManagement)
                m_streamManagement(element);
            continue;
        }
        if (m_skipStanzas > 0 && isStanza(m_given, *next)) {
            // The parts of a roster push but its last go without a word; the last stands for
            // the stanza.
            const bool extraPart = isExtraPartEnd(*next);
            advance(*next - m_given);
            if (!extraPart) {
                --m_skipStanzas;
                passSkipped();
            }
            continue;
        }
        // A run of stanzas for QXmpp: about the budget (the first one whatever its size), and
        // never past an element of stream management. A part of a roster push but its last
        // goes alone, as stream management counts the parts as one stanza.
        auto last = next;
        const bool extraPart = isExtraPartEnd(*next);
        for (auto it = next + 1; !extraPart && it != m_ends.cend() && *it - m_given <= budget
             && !isStreamManagementEnd(*it) && !isExtraPartEnd(*it);
             ++it)
            last = it;
        const qsizetype bytes = *last - m_given;
        m_passingExtraPart = extraPart;
        const bool parsed = pass(bytes);
        m_passingExtraPart = false;
        if (!parsed)
            return;
        budget -= bytes;
        if (budget <= 0)
            break;
    }
    if (!m_refused && m_pending.size() > m_given && !m_passPosted) {
        // The rest after the event loop has had its turn. A timer, not a queued call: Qt runs
        // queued calls one after the other for as long as there are any, before any timer.
        m_passPosted = true;
        QTimer::singleShot(1, this, &StanzaGate::passSome);
    }
}

// Hands QXmpp the next `bytes` of m_pending, which end between two stanzas, past its own
// reading of the socket. False when QXmpp could not parse them, and the stream is refused.
bool StanzaGate::pass(qsizetype bytes)
{
    if (bytes <= 0)
        return true;
    // A copy, and the gate past it, before QXmpp sees any of it: what QXmpp does with it may
    // end the connection, and the gate starts afresh then. What passes ends where a stanza or
    // white space between them does, never inside a character.
    const QByteArray given = m_pending.mid(m_given, bytes);
    QVector<qsizetype> ends;
    for (auto end = std::upper_bound(m_ends.cbegin(), m_ends.cend(), m_given);
         end != m_ends.cend() && *end <= m_given + bytes; ++end)
        ends.append(*end - m_given);
    advance(bytes);
    // Whole stanzas that QXmpp could not parse would stay in its buffer, and everything after
    // them would join them there.
    if (!m_hooks->hand(given, ends) && m_socket.state() == QAbstractSocket::ConnectedState) {
        refuse(notXml());
        return false;
    }
    return true;
}

} // namespace xmpp
