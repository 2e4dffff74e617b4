#include "ScriptedBoxes.h"

#include "app/MainWnd.h"
#include "app/Startup.h"
#include "app/frmSplash.h"

#include <QCoreApplication>
#include <QTest>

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
        ScriptedContext s;
        int prepared = 0;
        app::Startup startup([&]() -> ui::AppContext & {
            ++prepared;
            return s.context;
        });
        QVERIFY(!startup.splash());
        startup.start();
        QVERIFY(startup.splash());
        QVERIFY(startup.splash()->isVisible());
        QVERIFY(!startup.mainWindow());
        QVERIFY(s.client.calls().isEmpty());

        // Starting twice does not put up a second splash.
        app::frmSplash *first = startup.splash();
        startup.start();
        QCOMPARE(startup.splash(), first);

        // The client and the rest are made once the splash is on the screen, and only once.
        QCOMPARE(prepared, 0);
        QTRY_COMPARE(prepared, 1);
        QVERIFY(!startup.mainWindow());
        QTest::keyClick(startup.splash(), Qt::Key_Space);
        QTRY_VERIFY(startup.mainWindow());
        QCOMPARE(prepared, 1);
    }

    void aHandOverBeforeTheFirstPaintPreparesFirst()
    {
        ScriptedContext s;
        int prepared = 0;
        app::Startup startup([&]() -> ui::AppContext & {
            ++prepared;
            return s.context;
        });
        bool shown = false;
        startup.start([&] { shown = true; });
        QTest::keyClick(startup.splash(), Qt::Key_Space);
        QVERIFY(startup.mainWindow());
        QVERIFY(shown);
        QCOMPARE(prepared, 1);
        QTest::qWait(50);
        QCOMPARE(prepared, 1);
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
