#include "StanzaGate.h"

#include <QMetaObject>
#include <QSslSocket>
#include <QXmppOutgoingClient.h>

#include <algorithm>

namespace client {

namespace {
// QXmppStream's own reader of its socket, a private slot that reads all there is.
const char *const StreamReader = "_q_socketReadyRead";
constexpr int HeldTooLongMs = 2000;
} // namespace

StanzaGate *StanzaGate::install(QXmppOutgoingClient &stream)
{
    QSslSocket *socket = stream.socket();
    if (!socket
        || stream.metaObject()->indexOfMethod(QByteArray(StreamReader) + QByteArrayLiteral("()"))
            < 0)
        return nullptr;
    if (!QObject::disconnect(socket, &QIODevice::readyRead, &stream, nullptr))
        return nullptr;
    return new StanzaGate(stream, *socket);
}

StanzaGate::StanzaGate(QXmppOutgoingClient &stream, QSslSocket &socket)
    : QObject(&stream)
    , m_stream(stream)
    , m_socket(socket)
{
    m_heldTooLong.setSingleShot(true);
    m_heldTooLong.setInterval(HeldTooLongMs);
    // QXmpp copes with a part of a stanza (it parses again when more comes), only slowly.
    connect(&m_heldTooLong, &QTimer::timeout, this, [this] { pass(m_pending.size() - m_given); });
    connect(&m_socket, &QIODevice::readyRead, this, &StanzaGate::onReadyRead);
    // A new connection, or the stream opened again inside TLS, starts from nothing.
    connect(&m_socket, &QAbstractSocket::connected, this, &StanzaGate::startAfresh);
    connect(&m_socket, &QSslSocket::encrypted, this, &StanzaGate::startAfresh);
    connect(&m_socket, &QAbstractSocket::disconnected, this, &StanzaGate::startAfresh);
}

void StanzaGate::startAfresh()
{
    m_boundary.reset();
    m_pending.clear();
    m_given = 0;
    m_ends.clear();
    m_heldTooLong.stop();
}

void StanzaGate::onReadyRead()
{
    const QByteArray arrived = m_socket.readAll();
    if (arrived.isEmpty())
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
    m_boundary.feed(arrived.constData(), arrived.size(), &ends);
    for (qsizetype end : qAsConst(ends))
        m_ends.append(start + end);
    passSome();
}

// Hands QXmpp the stanzas that end within PassBytes (or the first one, when it alone is
// larger), and the rest later.
void StanzaGate::passSome()
{
    m_passPosted = false;
    const qsizetype pending = m_pending.size() - m_given;
    if (pending <= 0)
        return;
    if (m_boundary.atBoundary() && pending <= PassBytes) {
        pass(pending);
        return;
    }
    const auto firstEnd = std::upper_bound(m_ends.cbegin(), m_ends.cend(), m_given);
    if (firstEnd == m_ends.cend()) {
        // Inside a stanza still: wait for the rest of it.
        if (!m_heldTooLong.isActive())
            m_heldTooLong.start();
        return;
    }
    auto last = std::upper_bound(firstEnd, m_ends.cend(), m_given + PassBytes);
    const qsizetype cut = (last == firstEnd ? *firstEnd : *(last - 1)) - m_given;
    pass(cut);
    if (m_pending.size() > m_given && !m_passPosted) {
        // The rest after the event loop has had its turn. A timer, not a queued call: Qt runs
        // queued calls one after the other for as long as there are any, before any timer.
        m_passPosted = true;
        QTimer::singleShot(1, this, &StanzaGate::passSome);
    }
}

// Lets QXmpp read the next `bytes` of m_pending. It reads its socket, so they go back into it:
// the gate took all there was, and nothing comes in while this runs.
void StanzaGate::pass(qsizetype bytes)
{
    m_heldTooLong.stop();
    if (bytes <= 0)
        return;
    const char *data = m_pending.constData() + m_given;
    for (qsizetype i = bytes; i-- > 0;)
        m_socket.ungetChar(data[i]);
    m_given += bytes;
    if (m_given == m_pending.size()) {
        m_pending.clear();
        m_given = 0;
        m_ends.clear();
    }
    QMetaObject::invokeMethod(&m_stream, StreamReader, Qt::DirectConnection);
}

} // namespace client
