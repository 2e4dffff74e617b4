#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>

// A TCP relay between a client and a server, on a free port of 127.0.0.1, that a test can break
// the way networks break:
// - reset(): both ends see the connection end at once;
// - blackHole(): nothing more gets through either way, and nobody is told, until the client
//   gives up on the connection by itself (its pings go unanswered);
// - cutInStanza(): the next bytes from the server get through only in part, and then the
//   connection is reset: the client is left inside a stanza.
// - cutOwnInStanza(marker): the next bytes from the client that hold `marker` get through only
//   to the middle of it, and then the connection is reset: the server is left inside one of the
//   client's stanzas.
// - muteClient(): what the client sends reaches nobody from now on, while what the server sends
//   still gets through: the server waits for answers that never come, as from a client killed
//   before it could answer. The connection ends when the client's does.
// New connections after a break go through as usual.
class TcpRelay : public QObject
{
    Q_OBJECT

public:
    explicit TcpRelay(int serverPort, QObject *parent = nullptr);
    ~TcpRelay() override;

    int port() const { return m_listener.serverPort(); }
    int connections() const { return m_connections; }

    void reset();
    void blackHole();
    void cutInStanza();
    void cutOwnInStanza(const QByteArray &marker);
    void muteClient();
    // Counts how often `marker` passes from the server to a client from now on, on every
    // connection.
    void watchFromServer(const QByteArray &marker);
    int seenFromServer() const { return m_seenFromServer; }
    // Where new connections go from now on (another node of a cluster, say).
    void setServerPort(int port) { m_serverPort = port; }

private:
    struct Pair
    {
        QPointer<QTcpSocket> near; // to the client
        QPointer<QTcpSocket> far; // to the server
        bool blackHoled = false;
        bool cutNext = false;
        QByteArray cutOwnAt; // a marker in what the client sends, to be cut in its middle
        bool clientMuted = false;
        QByteArray watchedTail; // the end of what came from the server, as a marker may go on
    };
    void onNewConnection();
    void forward(Pair &pair, QTcpSocket *from, QTcpSocket *to);
    static void close(Pair &pair);

    int m_serverPort;
    int m_connections = 0;
    QByteArray m_watched;
    int m_seenFromServer = 0;
    QTcpServer m_listener;
    QVector<std::shared_ptr<Pair>> m_pairs;
};
