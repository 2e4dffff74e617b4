#pragma once

#include "TestServer.h"

#include <QObject>

#include <functional>
#include <memory>

// The base of an end-to-end test class whose tests share one private server: it starts the
// server before the first test and takes it away after the last, and between two tests it ends
// whatever client sessions the first left behind (unless told to keep them), so each test
// starts from signed-out accounts.
//
//     class ChatTest : public E2eTest
//     {
//         Q_OBJECT
//     public:
//         ChatTest() : E2eTest(3) { }
//     private slots:
//         void aLineArrives() { ClientHarness ann(account(0)); ... }
//     };
//
// A class that needs more than the server overrides the hooks; a failed QVERIFY in one stops
// the set-up there.
class E2eTest : public QObject
{
    Q_OBJECT

public:
    enum class Sessions { EndedAfterEachTest, KeptAcrossTests };
    using ServerMaker = std::function<std::unique_ptr<TestServer>()>;

protected:
    // A plain server with `accounts` accounts that are each other's contacts.
    explicit E2eTest(int accounts, Sessions sessions = Sessions::EndedAfterEachTest);
    // The server `makeServer` builds (a cluster, say).
    explicit E2eTest(ServerMaker makeServer, Sessions sessions = Sessions::EndedAfterEachTest);

    TestServer &server() const { return *m_server; }
    TestServer::Account account(int index) const { return m_server->accounts().at(index); }

    // Once the server runs, before the first test.
    virtual void setUpOnce() { }
    // After the last test, while the server still runs.
    virtual void tearDownOnce() { }
    // After each test, before its sessions end.
    virtual void cleanUpEach() { }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

private:
    ServerMaker m_makeServer;
    Sessions m_sessions;
    std::unique_ptr<TestServer> m_server;
};
