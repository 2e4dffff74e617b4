// A second copy of the program for the same account, on the same desktop, brings the first
// copy's main window forward and ends without signing in.

#include "ScriptedBoxes.h"

#include "app/MainWindow.h"
#include "signin/SingleInstance.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using signin::SingleInstance;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // A runtime folder of the test's own, which the program it starts shares.
        QVERIFY(m_runtime.isValid() && m_home.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        qputenv("DISPLAY", ":vantry-test");
        qunsetenv("WAYLAND_DISPLAY");
    }

    void theSecondCopyHandsOverToTheFirst()
    {
        SingleInstance first(SingleInstance::keyFor(QStringLiteral("ann@example.org")));
        QVERIFY(!first.handedOver());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        {
            SingleInstance second(SingleInstance::keyFor(QStringLiteral("Ann@Example.org ")));
            QVERIFY(second.handedOver());
        }
        QTRY_COMPARE(raised.count(), 1);

        // Another account, or the same one on another display, is a copy of its own.
        SingleInstance bob(SingleInstance::keyFor(QStringLiteral("bob@example.org")));
        QVERIFY(!bob.handedOver());
        qputenv("DISPLAY", ":vantry-other");
        SingleInstance elsewhere(SingleInstance::keyFor(QStringLiteral("ann@example.org")));
        QVERIFY(!elsewhere.handedOver());
        qputenv("DISPLAY", ":vantry-test");
        QCOMPARE(raised.count(), 1);
    }

    // The program listens only once its splash is on the screen; until then a later copy
    // finds nobody, and from then on it hands over.
    void aCopyListensWhenTold()
    {
        const QString key = SingleInstance::keyFor(QStringLiteral("dan@example.org"));
        SingleInstance first(key, SingleInstance::Listening::WhenTold);
        QVERIFY(!first.handedOver());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        {
            SingleInstance early(key, SingleInstance::Listening::WhenTold);
            QVERIFY(!early.handedOver());
        }
        first.listen();
        first.listen(); // once is enough
        {
            SingleInstance later(key);
            QVERIFY(later.handedOver());
        }
        QTRY_COMPARE(raised.count(), 1);
    }

    void aCopyThatDidNotEndCleanlyIsNoObstacle()
    {
        const QString key = SingleInstance::keyFor(QStringLiteral("cat@example.org"));
        QFile stale(SingleInstance::socketPath(key));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance first(key);
        QVERIFY(!first.handedOver());
    }

    void theProgramStartedAgainRaisesTheFirstAndSignsInNothing()
    {
        // The first copy: its main window, minimized, and its listening socket.
        ScriptedContext s;
        s.client.setLocal(QStringLiteral("Ann"), 2);
        app::MainWindow window(s.context);
        SingleInstance first(SingleInstance::keyFor(QStringLiteral("ann@localhost")));
        QVERIFY(!first.handedOver());
        connect(&first, &SingleInstance::raiseRequested, &window, &app::MainWindow::bringToFront);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());

        // Where the second copy would sign in: nobody may knock.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int knocks = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            ++knocks;
            delete server.nextPendingConnection();
        });

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(
            QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VANTRY_JID"), QStringLiteral("ann@localhost"));
        environment.insert(QStringLiteral("VANTRY_PASSWORD"), QStringLiteral("secret"));
        environment.insert(QStringLiteral("VANTRY_HOST"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("VANTRY_PORT"), QString::number(server.serverPort()));
        environment.insert(QStringLiteral("VANTRY_TLS"), QStringLiteral("disabled"));
        environment.insert(QStringLiteral("VANTRY_AUTO_SIGNIN"), QStringLiteral("1"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(VANTRY_PROGRAM), QStringList());
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        // The second copy has ended: a connection it made waits to be taken.
        QCoreApplication::processEvents();
        QCOMPARE(knocks, 0);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
