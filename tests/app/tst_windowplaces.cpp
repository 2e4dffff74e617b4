// Where windows come back: each kind of window where the last one was, a conversation where that
// contact's was, and always on a screen that is there.

#include "Controls.h"
#include "ScriptedBoxes.h"
#include "ScriptedClient.h"

#include "app/AboutDialog.h"
#include "app/HistorySearchWindow.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "chat/ChatGroupWindow.h"
#include "ui/Placement.h"
#include "ui/WindowPlaces.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using app::MainWindow;
using ui::WindowPlaces;

namespace {

// The part of the primary screen that windows may use, without task bars or docks.
QRect screenRoom()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// All of the window, with the frame a window system would give it, lies on the screen.
bool wholyOnScreen(const QWidget &window)
{
    // Before it is shown, a window has no frame from the window system yet, so its bare geometry
    // is used.
    const QRect frame = window.isVisible() ? window.frameGeometry() : window.geometry();
    return screenRoom().contains(frame);
}

// For failure messages: a rectangle at 37,41 of 300 by 200 reads "37,41 300x200".
QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Null stands for a kind that is not listed here as well as for a window that is not open, so
// callers check the result before using it.
QWidget *windowOf(const MainWindow &main, const QString &kind)
{
    if (kind == WindowPlaces::options())
        return main.optionsWindow();
    if (kind == WindowPlaces::about())
        return main.aboutWindow();
    if (kind == WindowPlaces::chatGroup())
        return main.chatWindow();
    if (kind == WindowPlaces::search())
        return main.searchWindow();
    return nullptr;
}

} // namespace

class WindowPlacesTest : public QObject
{
    Q_OBJECT

private:
    // A member, so the directory lasts until the last test has run and is then removed with the
    // settings in it.
    QTemporaryDir m_settings;

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        // Never the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        // Set for both formats and before any QSettings is made, because a path applies to objects
        // created after the call.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
        // On platforms where the native format ignores setPath() this check fails, and a failed
        // initTestCase() keeps the other tests from running against real settings.
        QVERIFY(QSettings(QStringLiteral("Vantry"), QStringLiteral("Messenger"))
                    .fileName()
                    .startsWith(m_settings.path()));
    }

    // Runs before each test and each data row, so no place kept by one can help or disturb the
    // next.
    void init() { QSettings(QStringLiteral("Vantry"), QStringLiteral("Messenger")).clear(); }

    void aWindowComesBackWhereItsKindWasLast_data()
    {
        // The command is the object name of the action that opens the window; the kind is the key
        // its place is kept under.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::newRow("Options") << QStringLiteral("Options") << WindowPlaces::options();
        QTest::newRow("About") << QStringLiteral("AbtMessenger") << WindowPlaces::about();
        QTest::newRow("chat group") << QStringLiteral("ChatRoom") << WindowPlaces::chatGroup();
        QTest::newRow("search") << QStringLiteral("SearchHistory") << WindowPlaces::search();
    }

    void aWindowComesBackWhereItsKindWasLast()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        // Declared before the main window, which works with it through a plain pointer in the
        // context and so must be destroyed first.
        WindowPlaces places;
        ScriptedContext scripted;
        scripted.context.places = &places;
        MainWindow main(scripted.context);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        control<QAction>(main, command)->trigger();
        // A QPointer, because the window is destroyed after closing and the test waits for exactly
        // that.
        QPointer<QWidget> window = windowOf(main, kind);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Both position and size differ from what the window opened with, so a match after
        // reopening cannot come from its default size.
        const QRect moved(QPoint(37, 41), window->size() + QSize(20, 10));
        window->setGeometry(moved);
        window->close();
        QTRY_VERIFY(!window);
        QCOMPARE(WindowPlaces::kept(kind), moved);
        // Nothing kept for the others.
        QVERIFY(!WindowPlaces::kept(WindowPlaces::board()).isValid());

        // Opens a new window of the same kind; the old one is gone, so the place can come from
        // nothing but what was kept.
        control<QAction>(main, command)->trigger();
        window = windowOf(main, kind);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->geometry(), moved);
    }

    void theMainWindowComesBackWhereItWas()
    {
        WindowPlaces places;
        // Outside the block, because it is compared after the first main window has been
        // destroyed.
        QRect moved;
        {
            ScriptedContext scripted;
            scripted.context.places = &places;
            MainWindow main(scripted.context);
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            moved = QRect(QPoint(60, 50), main.size() + QSize(30, 20));
            main.setGeometry(moved);
            main.hide(); // as into the tray
        }
        QCOMPARE(WindowPlaces::kept(WindowPlaces::mainWindow()), moved);
        ScriptedContext scripted;
        scripted.context.places = &places;
        MainWindow main(scripted.context);
        // Compared before show(): the place is already applied while the window is being built.
        QCOMPARE(main.geometry(), moved);
    }

    void withoutPlacesNothingIsKept()
    {
        ScriptedContext scripted;
        MainWindow main(scripted.context);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Moving and closing would each be a reason to keep a place if there were somewhere to
        // keep it.
        main.move(70, 70);
        main.close();
        // The settings were emptied in init(), so a single key here would mean that something was
        // written.
        QVERIFY(
            QSettings(QStringLiteral("Vantry"), QStringLiteral("Messenger")).allKeys().isEmpty());
    }

    void aPlaceOffEveryScreenIsMovedOntoOne_data()
    {
        QTest::addColumn<QRect>("kept");
        // QRect::right() is the last column inside: a room 1280 wide starting at 0 has right()
        // 1279, and the first row then starts at 3279.
        const QRect room = screenRoom();
        QTest::newRow("right of the screen") << QRect(room.right() + 2000, 100, 300, 200);
        QTest::newRow("left of and above it") << QRect(-5000, -4000, 300, 200);
        QTest::newRow("below it") << QRect(100, room.bottom() + 500, 300, 200);
        // Starts 150 columns left of the right edge and 100 rows above the bottom, so about half
        // of the width and half of the height stick out.
        QTest::newRow("half off the bottom right")
            << QRect(room.right() - 150, room.bottom() - 100, 300, 200);
        QTest::newRow("larger than the screen")
            << QRect(room.topLeft(), room.size() + QSize(400, 400));
    }

    void aPlaceOffEveryScreenIsMovedOntoOne()
    {
        QFETCH(QRect, kept);
        {
            // The block ends the QSettings object, which writes the value out before WindowPlaces
            // reads it. The key is spelled out, so the test also holds the stored format in place.
            QSettings settings(QStringLiteral("Vantry"), QStringLiteral("Messenger"));
            settings.setValue(QStringLiteral("windows/options/geometry"), kept);
        }
        WindowPlaces places;
        QWidget window(nullptr, Qt::Window);
        // Applies the kept place at once as well as following the window from here on, so the
        // geometry can be checked before it is shown.
        places.remember(&window, WindowPlaces::options());
        // Before it shows, as it opens: all of it, allowing for a frame, lies on the screen.
        QVERIFY2(screenRoom().contains(window.geometry().adjusted(-4, -30, 4, 4)),
            qPrintable(describe(window.geometry())));
        // boundedTo() takes the smaller width and height, so this holds when the kept size fits.
        // On a 1280 by 800 room, 300 by 200 must stay as it is, while 1680 by 1200 is cut to 1280
        // by 800 and its size is not compared.
        if (kept.size().boundedTo(screenRoom().size()) == kept.size())
            QCOMPARE(window.size(), kept.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Checked again with the real frame, whose size is not known before the window is shown.
        QVERIFY2(wholyOnScreen(window), qPrintable(describe(window.frameGeometry())));
    }

    void aConversationsPlaceIsKeptPerContact()
    {
        // The address is one key, whatever it holds: no group of its own, no other contact's.
        QCOMPARE(WindowPlaces::conversation(QStringLiteral("Ann@X")),
            WindowPlaces::conversation(QStringLiteral("ann@x")));
        // Cutting the address at its slash or dropping the part after it would make two contacts
        // share one place.
        QVERIFY(WindowPlaces::conversation(QStringLiteral("a/b@x"))
            != WindowPlaces::conversation(QStringLiteral("a@x")));
        // QSettings reads a slash as the start of a group, so past the fixed prefix none may be
        // left.
        QVERIFY(!WindowPlaces::conversation(QStringLiteral("a/b/../c@x"))
                     .mid(QStringLiteral("conversation/").size())
                     .contains(QLatin1Char('/')));
        WindowPlaces places;
        const QRect annsPlace(QPoint(30, 40), QSize(400, 300));
        {
            // The first window is gone after this block; the next one shares nothing with it but
            // the key.
            QWidget ann(nullptr, Qt::Window);
            places.remember(&ann, WindowPlaces::conversation(QStringLiteral("ann@x")));
            ann.show();
            QVERIFY(QTest::qWaitForWindowExposed(&ann));
            ann.setGeometry(annsPlace);
            ann.hide();
        }
        QWidget ann(nullptr, Qt::Window);
        places.remember(&ann, WindowPlaces::conversation(QStringLiteral("ann@x")));
        QCOMPARE(ann.geometry(), annsPlace);
        // Nothing is kept for Bob, so remember() must leave the size and position he was given and
        // not take over Ann's.
        QWidget bob(nullptr, Qt::Window);
        bob.resize(200, 100);
        bob.move(300, 200);
        places.remember(&bob, WindowPlaces::conversation(QStringLiteral("bob@x")));
        QCOMPARE(bob.geometry(), QRect(QPoint(300, 200), QSize(200, 100)));
    }

    void aDialogOpensBesideWhatItActsOn_data()
    {
        QTest::addColumn<int>("anchorX");
        const QRect room = screenRoom();
        QTest::newRow("room on the right") << room.left();
        // The anchor is 280 wide, so starting 300 left of the edge leaves 21 free columns on its
        // right, too few for a dialog 200 wide.
        QTest::newRow("room on the left only") << room.right() - 300;
    }

    void aDialogOpensBesideWhatItActsOn()
    {
        QFETCH(int, anchorX);
        QWidget anchor(nullptr, Qt::Window);
        anchor.resize(280, 250);
        anchor.move(anchorX, screenRoom().top() + 40);
        anchor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&anchor));
        // Qt::Dialog makes it a window of its own in spite of the parent. Declared after the
        // anchor it is destroyed first; the other way round, the parent would delete an object on
        // the stack.
        QWidget dialog(&anchor, Qt::Dialog);
        dialog.resize(200, 150);
        // Placed after resize() and before show(), so the final size is known and the dialog does
        // not appear elsewhere first.
        ui::placeBeside(&dialog, &anchor);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Frames are compared, so a title bar or border reaching over the anchor counts as an
        // overlap too.
        QVERIFY2(!dialog.frameGeometry().intersects(anchor.frameGeometry()),
            qPrintable(describe(dialog.frameGeometry()) + QStringLiteral(" over ")
                + describe(anchor.frameGeometry())));
        QVERIFY2(wholyOnScreen(dialog), qPrintable(describe(dialog.frameGeometry())));
    }
};

QTEST_MAIN(WindowPlacesTest)
#include "tst_windowplaces.moc"
