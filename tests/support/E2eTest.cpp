/*
 * Keeps one server alive for a whole test class; Qt Test calls initTestCase first, cleanup after
 * each test and cleanupTestCase last.
 */
#include "E2eTest.h"

#include <QTest>

E2eTest::E2eTest(int accounts, Sessions sessions)
    : E2eTest([accounts] { return std::make_unique<TestServer>(accounts); }, sessions)
{ }

E2eTest::E2eTest(ServerMaker makeServer, Sessions sessions)
    : m_makeServer(std::move(makeServer))
    , m_sessions(sessions)
{ }

void E2eTest::initTestCase()
{
    // Made here and not in the constructor, so constructing the test object starts no server.
    m_server = m_makeServer();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    setUpOnce();
}

void E2eTest::cleanupTestCase()
{
    // A set-up that failed may have left no server.
    if (m_server)
        tearDownOnce();
    m_server.reset();
}

void E2eTest::cleanup()
{
    cleanUpEach();
    if (m_sessions == Sessions::EndedAfterEachTest)
        QVERIFY2(m_server->endSessions(), qPrintable(m_server->errorString()));
}
