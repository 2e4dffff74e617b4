#include "StanzaGate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSslSocket>
#include <QTimer>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>

#include <algorithm>

namespace client {

namespace {
// QXmppStream's own reader of its socket, a private slot that reads all there is.
const char *const StreamReader = "_q_socketReadyRead";

QString text(const char *source)
{
    return QCoreApplication::translate("client::StanzaGate", source);
}
} // namespace

const QByteArray StanzaGate::SkippedStanza = QByteArrayLiteral("<message type='error'/>");

StanzaGate *StanzaGate::install(QXmppOutgoingClient &stream, Refusal refuse)
{
    QSslSocket *socket = stream.socket();
    if (!socket
        || stream.metaObject()->indexOfMethod(QByteArray(StreamReader) + QByteArrayLiteral("()"))
            < 0)
        return nullptr;
    if (!QObject::disconnect(socket, &QIODevice::readyRead, &stream, nullptr))
        return nullptr;
    return new StanzaGate(stream, *socket, std::move(refuse));
}

StanzaGate::StanzaGate(QXmppOutgoingClient &stream, QSslSocket &socket, Refusal refuse)
    : QObject(&stream)
    , m_stream(stream)
    , m_socket(socket)
    , m_refuse(std::move(refuse))
{
    connect(&m_socket, &QIODevice::readyRead, this, &StanzaGate::onReadyRead);
    // A new connection, or the stream opened again inside TLS, starts from nothing.
    connect(&m_socket, &QAbstractSocket::connected, this, &StanzaGate::startAfresh);
    connect(&m_socket, &QSslSocket::encrypted, this, &StanzaGate::startAfresh);
    connect(&m_socket, &QAbstractSocket::disconnected, this, &StanzaGate::startAfresh);
    // QXmpp logs what it received only once it has parsed it.
    connect(&m_stream, &QXmppLoggable::logMessage, this,
        [this](QXmppLogger::MessageType type, const QString &) {
            if (type == QXmppLogger::ReceivedMessage)
                m_parsed = true;
        });
}

void StanzaGate::startAfresh()
{
    m_boundary.reset();
    m_pending.clear();
    m_given = 0;
    m_ends.clear();
    m_refused = false;
}

void StanzaGate::onReadyRead()
{
    const QByteArray arrived = m_socket.readAll();
    if (arrived.isEmpty() || m_refused)
        return;
    if (m_given > 0 && m_given >= m_pending.size() / 2) {
        // Drop what QXmpp has had, now and then rather than after every pass.
        m_pending.remove(0, m_given);
        for (qsizetype &end : m_ends)
            end -= m_given;
        m_given = 0;
    }
    const qsizetype start = m_pending.size();
    m_pending.append(arrived);
    QVector<qsizetype> ends;
    QVector<qsizetype> tooDeep;
    m_boundary.feed(arrived.constData(), arrived.size(), &ends, &tooDeep);
    if (tooDeep.isEmpty()) {
        for (qsizetype end : std::as_const(ends))
            m_ends.append(start + end);
    } else {
        skipTooDeep(start, ends, tooDeep);
    }
    // What came before the problem still counts; QXmpp gets it first.
    passSome();
    switch (m_boundary.problem()) {
    case StanzaBoundary::Problem::None:
        break;
    case StanzaBoundary::Problem::NotXml:
        refuse(text("The server sent data that is not XML."));
        break;
    case StanzaBoundary::Problem::TooLarge:
        refuse(text("The server sent a stanza larger than %1 MB.")
                   .arg(StreamLimits::StanzaBytes / (1024 * 1024)));
        break;
    }
}

// Replaces each stanza that ended too deep (at an offset of `tooDeep`, within the bytes that
// arrived at `arrivedAt`) by SkippedStanza, and records where all stanzas end.
void StanzaGate::skipTooDeep(
    qsizetype arrivedAt, const QVector<qsizetype> &ends, const QVector<qsizetype> &tooDeep)
{
    QByteArray kept = m_pending.left(arrivedAt);
    qsizetype from = arrivedAt; // in m_pending as it arrived
    auto skipped = tooDeep.cbegin();
    for (const qsizetype end : ends) {
        const qsizetype at = arrivedAt + end;
        if (skipped != tooDeep.cend() && *skipped == end) {
            ++skipped;
            // The stanza began where the one before it ended; nothing of it was given yet.
            const qsizetype begin = m_ends.isEmpty() ? m_given : std::max(m_ends.last(), m_given);
            kept.truncate(begin);
            kept.append(SkippedStanza);
        } else {
            kept.append(m_pending.constData() + from, at - from);
        }
        from = at;
        m_ends.append(kept.size());
    }
    kept.append(m_pending.constData() + from, m_pending.size() - from);
    m_pending = kept;
}

void StanzaGate::refuse(const QString &reason)
{
    if (m_refused)
        return;
    m_refused = true;
    m_pending.clear();
    m_given = 0;
    m_ends.clear();
    if (m_refuse)
        m_refuse(reason);
}

// Hands QXmpp the stanzas that end within PassBytes (or the first one, when it alone is
// larger), and the rest later.
void StanzaGate::passSome()
{
    m_passPosted = false;
    if (m_refused)
        return;
    const qsizetype pending = m_pending.size() - m_given;
    if (pending <= 0)
        return;
    if (m_boundary.atBoundary() && m_boundary.problem() == StanzaBoundary::Problem::None
        && pending <= PassBytes) {
        pass(pending);
        return;
    }
    const auto firstEnd = std::upper_bound(m_ends.cbegin(), m_ends.cend(), m_given);
    if (firstEnd == m_ends.cend())
        return; // inside a stanza still: wait for the rest of it
    auto last = std::upper_bound(firstEnd, m_ends.cend(), m_given + PassBytes);
    const qsizetype cut = (last == firstEnd ? *firstEnd : *(last - 1)) - m_given;
    if (!pass(cut))
        return;
    if (m_pending.size() > m_given && !m_passPosted) {
        // The rest after the event loop has had its turn. A timer, not a queued call: Qt runs
        // queued calls one after the other for as long as there are any, before any timer.
        m_passPosted = true;
        QTimer::singleShot(1, this, &StanzaGate::passSome);
    }
}

// Lets QXmpp read the next `bytes` of m_pending, which end between two stanzas. It reads its
// socket, so they go back into it: the gate took all there was, and nothing comes in while
// this runs. False when QXmpp could not parse them, and the stream is refused.
bool StanzaGate::pass(qsizetype bytes)
{
    if (bytes <= 0)
        return true;
    const char *data = m_pending.constData() + m_given;
    for (qsizetype i = bytes; i-- > 0;)
        m_socket.ungetChar(data[i]);
    // Only a whole stanza or stream header must parse: an XML declaration or white space
    // alone waits in QXmpp's buffer for what follows.
    const auto end = std::upper_bound(m_ends.cbegin(), m_ends.cend(), m_given);
    const bool whole = end != m_ends.cend() && *end <= m_given + bytes;
    m_given += bytes;
    if (m_given == m_pending.size()) {
        m_pending.clear();
        m_given = 0;
        m_ends.clear();
    }
    m_parsed = false;
    QMetaObject::invokeMethod(&m_stream, StreamReader, Qt::DirectConnection);
    // Whole stanzas that QXmpp could not parse stay in its buffer, and everything after them
    // would join them there.
    if (whole && !m_parsed && m_socket.state() == QAbstractSocket::ConnectedState) {
        refuse(text("The server sent data that is not XML."));
        return false;
    }
    return true;
}

} // namespace client
