#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

// A private XMPP server for one test executable, run by scripts/prosody-session or
// scripts/ejabberd-session: its own config, data folder (a temporary folder removed at the end)
// and free port on 127.0.0.1, with `count` accounts (ann@localhost, bob@localhost, ...) that are
// each other's contacts. The environment variable VANTRY_TEST_SERVER chooses the server:
// "prosody" (the default) or "ejabberd".
//
//     TestServer server(2);
//     QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//     auto ann = server.accounts().at(0);   // jid, password, host, port
//
// endSessions() between two tests ends whatever client sessions the first left behind.
//
// stop() takes the server away (clients lose their connection); start() brings the same one
// back on the same port with the same accounts. The destructor stops it.
//
// With tls = true the server offers STARTTLS with a self-signed certificate for "localhost"
// (made with openssl at start) and requires it; certificatePath() names that certificate.
//
// The server asks a client which stanzas it has received after every one it sends; with
// ackAfter > 0 only once more than that many are unconfirmed, as busier servers are set up
// (Prosody only: ejabberd has no such setting and always asks after every one).
//
// TestServer(count, TestServer::Cluster { 2 }) runs an ejabberd cluster of two nodes serving
// one domain, whatever VANTRY_TEST_SERVER says: each node has a port of its own, and the
// accounts are spread over the nodes in turn (ann on node 0, bob on node 1, ...).
class TestServer
{
public:
    struct Cluster
    {
        int nodes = 2;
    };

    struct Account
    {
        QString jid;
        QString password;
        QString host;
        int port = 0;
    };

    // Accounts that are nobody's contacts, beside the `count` that are each other's.
    struct Strangers
    {
        int count = 0;
    };

    // An archive of every account's messages (XEP-0313).
    struct Archive
    {
    };

    explicit TestServer(int count = 2, bool tls = false, int ackAfter = 0);
    TestServer(int count, Strangers strangers);
    TestServer(int count, Archive archive);
    TestServer(int count, Cluster cluster);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool start();
    void stop();
    // Kills the server (the first node of a cluster) itself with SIGKILL, as a crash or power loss
    // would: no stream is closed. start() brings the same server back afterwards.
    void kill();
    bool isRunning() const;
    // Ends every client session on the server, those that stream management keeps for a client
    // that may come back included, and waits until they are gone: a test that leaves a client
    // behind, or one whose stream got stuck, leaves nothing for the next one. False if the
    // server could not be asked.
    bool endSessions();
    QString errorString() const { return m_error; }

    const QVector<Account> &accounts() const { return m_accounts; }
    const QVector<Account> &strangers() const { return m_strangers; }
    int port() const { return m_port; }
    // The c2s port of each node: one for a single server.
    int nodeCount() const { return m_ports.size(); }
    int portOfNode(int node) const { return m_ports.value(node); }
    // "prosody" or "ejabberd".
    QString serverName() const { return m_serverName; }
    QString dataDir() const { return m_dir.path(); }
    QString certificatePath() const;
    bool offersTls() const { return m_tls; }

private:
    bool startOnce();
    // Starts the server once the constructor has said which.
    void launch();
    QString sessionScript() const;

    int m_count;
    bool m_tls = false;
    int m_ackAfter = 0;
    int m_nodes = 1;
    int m_strangerCount = 0;
    bool m_archive = false;
    QString m_serverName;
    QTemporaryDir m_dir { QDir::tempPath() + QStringLiteral("/vantry-test-server-XXXXXX") };
    QProcess m_process;
    QVector<Account> m_accounts;
    QVector<Account> m_strangers;
    int m_port = 0;
    QVector<int> m_ports;
    QString m_error;
};
