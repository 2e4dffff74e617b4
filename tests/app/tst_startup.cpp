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
        app::Startup startup(s.context);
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
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
