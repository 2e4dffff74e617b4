/*
 * Checks the splash window: its look, its version text, and the ways it hands over to the program,
 * by timer, key or a click on its margin. Each test opens a fresh splash through openSplash(),
 * whose callback counts hand-overs in m_handOvers, while m_splash turns null once the splash has
 * been destroyed. Tests compare the count straight after the input and then wait for the pointer
 * to clear, since the window goes later, in the event loop. cleanup() removes a splash that is
 * still open and resets the application version.
 */
#include "Controls.h"
#include "EventTurns.h"

#include "app/SplashWindow.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

using app::SplashWindow;

class SplashTest : public QObject
{
    Q_OBJECT

private:
    // Reset by openSplash(), so it counts the hand-overs of the current splash.
    int m_handOvers = 0;
    // A QPointer because the splash goes away by itself after handing over; a plain pointer would
    // be left dangling for cleanup() and the waits.
    QPointer<SplashWindow> m_splash;

    SplashWindow *openSplash()
    {
        m_handOvers = 0;
        m_splash = new SplashWindow([this] { ++m_handOvers; });
        m_splash->show();
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // pointer; a warning is logged and the test's own checks decide.
        if (!QTest::qWaitForWindowExposed(m_splash))
            qWarning("splash not exposed");
        return m_splash;
    }

    // Looks the part up in the current splash, so openSplash() has to come first and the splash
    // must not be gone yet.
    template <typename T> T *part(const char *name) { return control<T>(m_splash.data(), name); }

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Messenger")); }

    void cleanup()
    {
        // After a hand-over the pointer is already null and the delete does nothing. The version
        // is then cleared, so that the one set by versionFollowsTheProgram does not reach later
        // tests.
        delete m_splash;
        QCoreApplication::setApplicationVersion(QString());
    }

    void windowIsFramelessWhiteAndOffTheTaskBar()
    {
        auto *splash = openSplash();
        QCOMPARE(splash->size(), QSize(492, 283));
        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        // A Qt::Tool window gets no entry of its own in the task bar.
        QCOMPARE(splash->windowType(), Qt::Tool);
        QCOMPARE(splash->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(part<QFrame>("Frame1")->geometry(), QRect(8, 4, 472, 270));
    }

    void labelsShowTitleAndBuildVersion()
    {
        openSplash();
        QCOMPARE(part<QLabel>("lblProductName")->text(), QStringLiteral("Messenger"));
        // No application version is set at this point, so the label shows the build's 1.0.0.
        QCOMPARE(part<QLabel>("lblVersion")->text(), QStringLiteral("Version 1.0.0"));
        QCOMPARE(part<QLabel>("lblCompany")->text(), QStringLiteral("Vantry "));
        QCOMPARE(part<QLabel>("lblCompanyProduct")->text(), QStringLiteral("Vantry"));
        QVERIFY(!part<QLabel>("imgLogo")->pixmap(Qt::ReturnByValue).isNull());
    }

    void versionFollowsTheProgram()
    {
        // Set before the splash is built, because the label is read right after opening. The last
        // part, "03", has to come out as 3.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.10.03"));
        openSplash();
        QCOMPARE(part<QLabel>("lblVersion")->text(), QStringLiteral("Version 2.10.3"));
    }

    void versionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        // Parts are read as numbers, so 030 becomes 30; a fourth part is dropped, and missing ones
        // are filled with 0, which turns "7" into 7.0.0.
        QTest::newRow("three parts") << "1.0.0"
                                     << "Version 1.0.0";
        QTest::newRow("leading zeros") << "01.02.030"
                                       << "Version 1.2.30";
        QTest::newRow("four parts") << "1.2.3.4"
                                    << "Version 1.2.3";
        QTest::newRow("one part") << "7"
                                  << "Version 7.0.0";
    }

    void versionText()
    {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(app::splashVersionText(version), text);
    }

    void everyTextFitsInsideTheFrame()
    {
        openSplash();
        // rect() starts at 0,0 in the frame's own coordinates, the system in which the geometry of
        // the labels placed in it is given.
        const QRect inside = part<QFrame>("Frame1")->rect();
        const auto labels = part<QFrame>("Frame1")->findChildren<QLabel *>();
        // Guards the loop: with no labels found it would pass without checking anything.
        QVERIFY(labels.size() >= 9);
        for (const QLabel *label : labels) {
            QVERIFY2(inside.contains(label->geometry()), qPrintable(label->objectName()));
            // Labels without visible text, such as one holding a picture, have no text width to
            // check.
            if (!label->text().trimmed().isEmpty())
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                    qPrintable(label->objectName()));
        }
    }

    void handsOverByTimer()
    {
        openSplash();
        // The 15 seconds are an upper limit; the macro polls and goes on as soon as the count
        // reaches 1.
        QTRY_COMPARE_WITH_TIMEOUT(m_handOvers, 1, 15000);
        QTRY_VERIFY(m_splash.isNull());
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("handsOver");
        // A key hands over when it carries a character, control characters such as escape and
        // backspace included. Keys with empty text do not, and neither does delete, although its
        // text is 0x7f.
        QTest::newRow("letter") << int(Qt::Key_A) << "a" << true;
        QTest::newRow("digit") << int(Qt::Key_7) << "7" << true;
        QTest::newRow("space") << int(Qt::Key_Space) << " " << true;
        QTest::newRow("enter") << int(Qt::Key_Return) << "\r" << true;
        QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b" << true;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b" << true;
        QTest::newRow("shift alone") << int(Qt::Key_Shift) << "" << false;
        QTest::newRow("control alone") << int(Qt::Key_Control) << "" << false;
        QTest::newRow("arrow") << int(Qt::Key_Left) << "" << false;
        QTest::newRow("function key") << int(Qt::Key_F1) << "" << false;
        QTest::newRow("delete") << int(Qt::Key_Delete) << "\x7f" << false;
    }

    void takesTheKeyboardWhenShown()
    {
        auto *splash = openSplash();
        QVERIFY(QTest::qWaitForWindowActive(splash));
        // The splash itself must hold the focus, or typed keys would go elsewhere.
        QCOMPARE(QApplication::focusWidget(), splash);
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(bool, handsOver);
        auto *splash = openSplash();
        // Built by hand so that the splash gets exactly the row's text, and gets a press with no
        // release after it.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(splash, &press);
        // sendEvent() delivers before it returns, so the count is already final here.
        QCOMPARE(m_handOvers, handsOver ? 1 : 0);
        if (handsOver)
            QTRY_VERIFY(m_splash.isNull());
        else
            QVERIFY(splash->isVisible());
    }

    void clicks_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPoint>("where");
        QTest::addColumn<bool>("handsOver");
        // The frame covers x 8 to 479 and y 4 to 273 of the 492 by 283 window, so 3,2 and 488,280
        // both lie on the margin around it. Points for a named target count from that widget's own
        // corner.
        QTest::newRow("top left margin") << QString() << QPoint(3, 2) << true;
        QTest::newRow("bottom right margin") << QString() << QPoint(488, 280) << true;
        QTest::newRow("logo") << "imgLogo" << QPoint(20, 20) << false;
        QTest::newRow("product name") << "lblProductName" << QPoint(10, 10) << false;
        QTest::newRow("inside the frame") << "Frame1" << QPoint(460, 150) << false;
    }

    void clicks()
    {
        QFETCH(QString, target);
        QFETCH(QPoint, where);
        QFETCH(bool, handsOver);
        auto *splash = openSplash();
        QWidget *widget = target.isEmpty() ? splash : control<QWidget>(splash, target);
        QVERIFY(widget);
        QVERIFY(widget->rect().contains(where));
        // Makes sure the point belongs to the target itself and not to a child lying over it.
        if (!target.isEmpty())
            QCOMPARE(widget->childAt(where), nullptr);
        // Qt passes a mouse event that a child ignores on to its parent, so the rows inside the
        // frame also show that such a click does not count as one on the margin.
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, where);
        QCOMPARE(m_handOvers, handsOver ? 1 : 0);
    }

    void rightClickOnTheMarginDoesNothing()
    {
        auto *splash = openSplash();
        QTest::mouseClick(splash, Qt::RightButton, Qt::NoModifier, QPoint(3, 2));
        QCOMPARE(m_handOvers, 0);
    }

    void handsOverOnlyOnce()
    {
        auto *splash = openSplash();
        // Fetched while the splash is still whole; afterwards the QPointer tells whether the timer
        // went with it.
        const QPointer<QTimer> timer = part<QTimer>("Timer1");
        QTest::keyClick(splash, Qt::Key_Space);
        // The second key arrives before the event loop has removed the splash, which is the moment
        // a second hand-over could happen.
        QTest::keyClick(splash, Qt::Key_Return);
        QCOMPARE(m_handOvers, 1);
        // Nothing is left to hand over later: the timer has stopped, and the splash (the
        // timer with it) goes.
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        QTRY_VERIFY(m_splash.isNull());
        QVERIFY(timer.isNull());
        // Gives anything still queued the chance to run before the count is read again.
        QVERIFY(eventLoopCameRound());
        QCOMPARE(m_handOvers, 1);
    }
};

QTEST_MAIN(SplashTest)
#include "tst_splash.moc"
