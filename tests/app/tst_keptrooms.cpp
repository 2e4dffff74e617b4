/*
 * Checks how the main window lists the group chats a user keeps, from the client's bookmarks to
 * the joined room's window. The fixture hands the bookmarks to the scripted client before the
 * window is built, because the window reads them during construction; later changes go through the
 * same client and must show at once. Rooms are chosen with the Return key, and the result is read
 * from the window's signal or from the calls the client recorded. Most tests leave the main window
 * unshown, so visibility is asked relative to it.
 */
#include "Controls.h"
#include "ScriptedBoxes.h"
#include "ScriptedClient.h"

#include "app/KeptRooms.h"
#include "app/MainWindow.h"
#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "messenger/StateCode.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using app::KeptRooms;
using app::MainWindow;
using messenger::RoomBookmark;

// Lets a bookmark travel in a QVariant, which is how QSignalSpy keeps signal arguments and how
// value() gets them out again.
Q_DECLARE_METATYPE(messenger::RoomBookmark)

namespace {

// A bookmark with no password; the test that needs one sets the field afterwards.
RoomBookmark room(const QString &address, const QString &name, const QString &nick = QString())
{
    RoomBookmark b;
    b.address = address;
    b.name = name;
    b.nick = nick;
    return b;
}

// A main window on scripted doubles, with one offline contact and the given rooms. Members are
// built in the order they are declared, so the window has to stay last: its initialiser runs
// prepared(), which uses the client and the context. On the way out the window goes first, while
// what it refers to still exists.
struct Fixture
{
    explicit Fixture(const QVector<RoomBookmark> &rooms = {})
        : window(prepared(rooms))
    { }

    ScriptedClient client;
    ScriptedBoxes boxes;
    RecordingReporter reporter;
    ui::AppContext context { client, boxes, reporter };
    MainWindow window;

    QListWidget *rooms() const { return control<QListWidget>(window, "ListRooms"); }
    QLabel *heading() const { return control<QLabel>(window, "LabelRooms"); }
    QListWidget *offline() const { return control<QListWidget>(window, "ListOffline"); }
    // The texts from the top row down, so a comparison checks the order as well.
    QStringList shown() const
    {
        QStringList texts;
        for (int i = 0; i < rooms()->count(); ++i)
            texts << rooms()->item(i)->text();
        return texts;
    }

private:
    // Fills the client and then returns the context, so that both are done before the MainWindow
    // constructor starts reading.
    ui::AppContext &prepared(const QVector<RoomBookmark> &rooms)
    {
        // Gives the offline list an entry, next to which the rooms have to find their place.
        client.putContact(QStringLiteral("bob@example.org"), QStringLiteral("Bob"),
            messenger::StateCode::Offline);
        client.setRoomBookmarks(rooms);
        return context;
    }
};

} // namespace

// The main window's list of the group chats the user keeps: under its own heading, by name,
// following the client's list, and choosing one says which.
class KeptRoomsTest : public QObject
{
    Q_OBJECT

private slots:
    // Registered by name before any test creates a spy on a signal that carries a bookmark.
    void initTestCase() { qRegisterMetaType<messenger::RoomBookmark>(); }

    void theRoomsAreListedByNameUnderTheirHeading()
    {
        // Handed over out of order. Compared by character code, "Zeta" would come before both
        // lower-case entries; the expected order ignores case.
        Fixture f({ room(QStringLiteral("zeta@conference.example.org"), QStringLiteral("Zeta")),
            room(QStringLiteral("team@conference.example.org"), QStringLiteral("the Team")),
            room(QStringLiteral("alpha@conference.example.org"), QString()) });
        QVERIFY(f.rooms()->isVisibleTo(&f.window));
        QVERIFY(f.heading()->isVisibleTo(&f.window));
        QCOMPARE(f.heading()->text(), KeptRooms::heading());
        // Without a name, the address.
        QCOMPARE(f.shown(),
            (QStringList { QStringLiteral("alpha@conference.example.org"),
                QStringLiteral("the Team"), QStringLiteral("Zeta") }));
        QVERIFY(
            f.rooms()->item(1)->toolTip().contains(QLatin1String("team@conference.example.org")));
        // The offline contacts make room for them, and the two do not overlap.
        QVERIFY(f.offline()->geometry().bottom() < f.heading()->geometry().top());
        // The heading may reach at most one pixel past the list's top edge: with the list's top at
        // 100, a bottom of 101 still passes.
        QVERIFY(f.heading()->geometry().bottom() <= f.rooms()->geometry().top() + 1);
        QVERIFY(f.rooms()->parentWidget()->rect().contains(f.rooms()->geometry()));
    }

    void withoutRoomsTheWindowIsAsItWas()
    {
        Fixture f;
        // Kept from before any room is there, to check below that the offline list gets back
        // exactly the same rectangle.
        const QRect full = f.offline()->geometry();
        QVERIFY(!f.rooms()->isVisibleTo(&f.window));
        QVERIFY(!f.heading()->isVisibleTo(&f.window));
        // A room kept on another client shows; forgotten, it goes, and the contacts have their
        // place back.
        f.client.setRoomBookmarks({ room(QStringLiteral("team@conference.example.org"), "Team") });
        QVERIFY(f.rooms()->isVisibleTo(&f.window));
        QCOMPARE(f.shown(), QStringList { QStringLiteral("Team") });
        QVERIFY(f.offline()->geometry().height() < full.height());
        f.client.setRoomBookmarks({});
        QVERIFY(!f.rooms()->isVisibleTo(&f.window));
        QCOMPARE(f.offline()->geometry(), full);
    }

    // The bookmarks stay in the client throughout; the sign-in state alone hides the list and
    // brings it back.
    void theListShowsOnlyWhileSignedIn()
    {
        Fixture f({ room(QStringLiteral("team@conference.example.org"), "Team") });
        QVERIFY(f.rooms()->isVisibleTo(&f.window));
        f.client.raiseLocalStateChange(messenger::StateCode::NotSignedIn);
        QVERIFY(!f.rooms()->isVisibleTo(&f.window));
        f.client.raiseLocalStateChange(messenger::StateCode::Online);
        QVERIFY(f.rooms()->isVisibleTo(&f.window));
    }

    void choosingARoomSaysWhichWithItsNickname()
    {
        Fixture f({ room(QStringLiteral("team@conference.example.org"), "Team", "annie"),
            room(QStringLiteral("other@conference.example.org"), "Other") });
        QSignalSpy chosen(&f.window, &MainWindow::roomChosen);
        // Sorted by name, "Other" is row 0 and "Team" row 1, although the Team was given first.
        f.rooms()->setCurrentRow(1);
        QTest::keyClick(f.rooms(), Qt::Key_Return);
        QCOMPARE(chosen.size(), 1);
        // The first argument of the first emission.
        const auto bookmark = chosen.at(0).at(0).value<messenger::RoomBookmark>();
        QCOMPARE(bookmark.address, QStringLiteral("team@conference.example.org"));
        QCOMPARE(bookmark.nick, QStringLiteral("annie"));
        // Nothing of it went to the client: joining is the group chat windows' to do.
        QCOMPARE(f.client.calls().filter(QStringLiteral("Room")).size(), 0);
    }

    // An empty nickname falls back to the user's own name, which is "Me" in the scripted client
    // unless a test sets another.
    void choosingARoomJoinsItAndOpensItsWindow_data()
    {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("joinedAs");
        QTest::newRow("its nickname and password") << "annie"
                                                   << "pw"
                                                   << "annie";
        QTest::newRow("the user's name without one") << ""
                                                     << ""
                                                     << "Me";
    }
    void choosingARoomJoinsItAndOpensItsWindow()
    {
        QFETCH(QString, nick);
        QFETCH(QString, password);
        QFETCH(QString, joinedAs);
        const QString address = QStringLiteral("team@conference.example.org");
        RoomBookmark kept = room(address, "Team", nick);
        kept.password = password;
        Fixture f({ kept });
        f.rooms()->setCurrentRow(0);
        QTest::keyClick(f.rooms(), Qt::Key_Return);
        QCOMPARE(f.client.callsOf(QStringLiteral("joinGroupChat")),
            QStringList {
                QStringLiteral("joinGroupChat(%1,%2,%3)").arg(address, joinedAs, password) });
        // Asking to join is not enough: the window may appear only when the client says that the
        // room was joined.
        QVERIFY(!f.window.groupChats().window(address));
        emit f.client.groupChatJoined(address, joinedAs);
        QVERIFY(f.window.groupChats().window(address));
        QVERIFY(f.window.groupChats().window(address)->isVisible());
        // Kept already: it is not kept a second time.
        QVERIFY(f.client.callsOf(QStringLiteral("keepRoomBookmark")).isEmpty());
        // Choosing it again asks again, and the client brings the window forward.
        QTest::keyClick(f.rooms(), Qt::Key_Return);
        QCOMPARE(f.client.callsOf(QStringLiteral("joinGroupChat")).size(), 2);
        QVERIFY(f.reporter.reasons.isEmpty());
    }

    void namesFromTheServerAreShownAsPlainShortText()
    {
        Fixture f({ room(QStringLiteral("a@conference.example.org"), QStringLiteral("<b>bold</b>")),
            room(QStringLiteral("b@conference.example.org"), QString(5000, QLatin1Char('w'))) });
        QCOMPARE(f.rooms()->item(0)->text(), QStringLiteral("<b>bold</b>"));
        // Whatever the server sends, 5000 characters here, at most 101 may reach the entry.
        QVERIFY(f.rooms()->item(1)->text().size() <= 101);
    }

    // Before the update C is row 1; with A added in front it is row 2. A selection kept by row
    // number would end up on B.
    void theSelectionStaysWithItsRoom()
    {
        Fixture f({ room(QStringLiteral("b@conference.example.org"), "B"),
            room(QStringLiteral("c@conference.example.org"), "C") });
        f.rooms()->setCurrentRow(1);
        f.client.setRoomBookmarks({ room(QStringLiteral("a@conference.example.org"), "A"),
            room(QStringLiteral("b@conference.example.org"), "B"),
            room(QStringLiteral("c@conference.example.org"), "C") });
        QCOMPARE(f.rooms()->currentItem()->text(), QStringLiteral("C"));
    }
};

// A QApplication is needed here, since the tests build widgets.
QTEST_MAIN(KeptRoomsTest)
#include "tst_keptrooms.moc"
