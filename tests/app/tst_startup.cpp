/*
 * Checks the order in which the program starts: splash first, then the costly preparation, then
 * the main window after the hand-over. Preparation stands in for that costly step and counts its
 * runs, so the tests can tell when it happened and that it happened once. One test lets the event
 * loop prepare before a key is pressed; the other presses the key before the loop has run.
 */
#include "EventTurns.h"
#include "ScriptedBoxes.h"

#include "app/MainWindow.h"
#include "app/SplashWindow.h"
#include "app/Startup.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// What the program prepares at start-up, counting how often it does.
struct Preparation
{
    ScriptedContext s;
    int runs = 0;
    // Calling run() prepares nothing; the function it returns does. That function captures this,
    // so the Preparation must outlive the Startup it is given to.
    std::function<ui::AppContext &()> run()
    {
        return [this]() -> ui::AppContext & {
            ++runs;
            return s.context;
        };
    }
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void identityComesFromTheBuild()
    {
        app::setApplicationIdentity();
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Messenger"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Vantry"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(app::buildVersion(), QStringLiteral("1.0.0"));
    }

    void startShowsTheSplashFirst()
    {
        Preparation preparation;
        ScriptedContext &s = preparation.s;
        // A reference, so it follows the count as the preparation runs.
        const int &prepared = preparation.runs;
        app::Startup startup(preparation.run());
        QVERIFY(!startup.splash());
        startup.start();
        QVERIFY(startup.splash());
        QVERIFY(startup.splash()->isVisible());
        QVERIFY(!startup.mainWindow());
        QVERIFY(s.client.calls().isEmpty());

        // Starting twice does not put up a second splash.
        app::SplashWindow *first = startup.splash();
        startup.start();
        QCOMPARE(startup.splash(), first);

        // The client and the rest are made once the splash is on the screen, and only once.
        QCOMPARE(prepared, 0);
        // Still 0 straight after start(), because the preparation waits for the event loop, which
        // the polling here lets run.
        QTRY_COMPARE(prepared, 1);
        QVERIFY(!startup.mainWindow());
        QTest::keyClick(startup.splash(), Qt::Key_Space);
        QTRY_VERIFY(startup.mainWindow());
        QCOMPARE(prepared, 1);
    }

    void aHandOverBeforeTheFirstPaintPreparesFirst()
    {
        Preparation preparation;
        const int &prepared = preparation.runs;
        app::Startup startup(preparation.run());
        bool shown = false;
        startup.start([&] { shown = true; });
        // No events were processed since start(), so the hand-over finds nothing prepared and has
        // to do it itself, within this key press.
        QTest::keyClick(startup.splash(), Qt::Key_Space);
        QVERIFY(startup.mainWindow());
        QVERIFY(shown);
        QCOMPARE(prepared, 1);
        // Lets the preparation that start() had put off come due; it must notice that the work is
        // done and not run again.
        QVERIFY(eventLoopCameRound());
        QCOMPARE(prepared, 1);
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
