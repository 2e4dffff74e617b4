/*
 * Accepts clients on a loopback port, opens one socket to the server for each, and passes bytes
 * both ways through forward(). The two sockets share a Pair, kept alive by the lambdas connected
 * to them even after it leaves the pair list. Each break takes the listed pairs out and closes or
 * marks them, so it touches only connections made before it; the marks take effect as later bytes
 * reach forward().
 */
#include "TcpRelay.h"

#include <memory>

TcpRelay::TcpRelay(int serverPort, QObject *parent)
    : QObject(parent)
    , m_serverPort(serverPort)
{
    m_listener.listen(QHostAddress::LocalHost);
    connect(&m_listener, &QTcpServer::newConnection, this, &TcpRelay::onNewConnection);
}

// The recursive search finds both ends, since each near socket is a child of the listener and its
// far socket a child of the near one.
TcpRelay::~TcpRelay()
{
    // A socket says it is disconnected from its own destructor: by then nothing may listen.
    for (QTcpSocket *socket : m_listener.findChildren<QTcpSocket *>()) {
        socket->disconnect();
        socket->abort();
    }
}

void TcpRelay::onNewConnection()
{
    while (QTcpSocket *near = m_listener.nextPendingConnection()) {
        ++m_connections;
        auto pair = std::make_shared<Pair>();
        pair->near = near;
        pair->far = new QTcpSocket(near);
        QTcpSocket *far = pair->far;
        // Bytes the client sends before the server side is connected stay in the near socket's
        // buffer; this first forward picks them up.
        connect(far, &QTcpSocket::connected, near,
            [this, pair] { forward(*pair, pair->near, pair->far); });
        connect(near, &QTcpSocket::readyRead, near, [this, pair] {
            if (pair->far && pair->far->state() == QAbstractSocket::ConnectedState)
                forward(*pair, pair->near, pair->far);
        });
        connect(far, &QTcpSocket::readyRead, near,
            [this, pair] { forward(*pair, pair->far, pair->near); });
        const auto closeBoth = [pair] {
            if (!pair->blackHoled)
                close(*pair);
        };
        connect(far, &QTcpSocket::disconnected, near, closeBoth);
        connect(near, &QTcpSocket::disconnected, near, closeBoth);
        far->connectToHost(QHostAddress::LocalHost, quint16(m_serverPort));
        m_pairs.append(pair);
    }
}

void TcpRelay::forward(Pair &pair, QTcpSocket *from, QTcpSocket *to)
{
    if (!from || !to)
        return;
    // Read before the checks, so that swallowed bytes are gone for good.
    QByteArray data = from->readAll();
    if (pair.blackHoled || data.isEmpty() || (pair.clientMuted && from == pair.near))
        return;
    // The tail is one byte shorter than the marker, so a split marker is found and none counts
    // twice: for "<r/>", "a<r" then "/>" counts one.
    if (!m_watched.isEmpty() && from == pair.far) {
        const QByteArray seen = pair.watchedTail + data;
        m_seenFromServer += int(seen.count(m_watched));
        pair.watchedTail = seen.right(m_watched.size() - 1);
    }
    if (pair.cutNext && from == pair.far && data.size() >= 2) {
        to->write(data.left(data.size() / 2));
        // abort() drops unsent bytes, so the half must leave first.
        to->flush();
        close(pair);
        return;
    }
    if (!pair.cutOwnAt.isEmpty() && from == pair.near) {
        const int at = data.indexOf(pair.cutOwnAt);
        if (at >= 0) {
            to->write(data.left(at + pair.cutOwnAt.size() / 2));
            to->flush();
            close(pair);
            return;
        }
    }
    to->write(data);
}

// Aborting emits disconnected, which comes back here through closeBoth; by then that socket is
// unconnected and its abort does nothing. deleteLater() is needed because this can run inside a
// signal of the near socket.
void TcpRelay::close(Pair &pair)
{
    if (pair.far)
        pair.far->abort();
    if (pair.near) {
        pair.near->abort();
        pair.near->deleteLater();
    }
}

void TcpRelay::reset()
{
    for (const auto &pair : std::exchange(m_pairs, {}))
        close(*pair);
}

void TcpRelay::blackHole()
{
    for (const auto &pair : std::exchange(m_pairs, {}))
        pair->blackHoled = true;
}

void TcpRelay::cutInStanza()
{
    for (const auto &pair : std::exchange(m_pairs, {}))
        pair->cutNext = true;
}

void TcpRelay::muteClient()
{
    for (const auto &pair : std::exchange(m_pairs, {}))
        pair->clientMuted = true;
}

void TcpRelay::watchFromServer(const QByteArray &marker)
{
    m_watched = marker;
    m_seenFromServer = 0;
    // A tail kept for an earlier marker could complete the new one with bytes that passed before
    // the watch.
    for (const auto &pair : std::as_const(m_pairs))
        pair->watchedTail.clear();
}

void TcpRelay::cutOwnInStanza(const QByteArray &marker)
{
    for (const auto &pair : std::exchange(m_pairs, {}))
        pair->cutOwnAt = marker;
}
