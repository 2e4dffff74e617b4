// The rooms the user keeps and joining, driven by the scripted client: a room joined is kept
// (without its password), Leave keeps it but no longer joins it at sign-in, and the rooms marked
// so are joined once a sign-in, their failures told in one message.

#include "ScriptedBoxes.h"

#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "groupchats/KeptRoomJoins.h"
#include "messenger/GroupChat.h"
#include "messenger/StateCode.h"

#include <QCoreApplication>
#include <QTest>

using messenger::RoomBookmark;
using messenger::GroupChat::JoinError;

namespace {

const QString Room = QStringLiteral("team@muc.example.org");
const QString Other = QStringLiteral("other@muc.example.org");
const QString Third = QStringLiteral("third@muc.example.org");

RoomBookmark bookmark(const QString &address, bool autojoin, const QString &nick = QString())
{
    RoomBookmark b;
    b.address = address;
    b.name = address.section(QLatin1Char('@'), 0, 0).toUpper();
    b.nick = nick;
    b.autojoin = autojoin;
    return b;
}

QString joinCall(const QString &room, const QString &nick, const QString &password = QString())
{
    return QStringLiteral("joinGroupChat(%1,%2,%3)").arg(room, nick, password);
}

} // namespace

class KeptRoomJoinsTest : public QObject
{
    Q_OBJECT

private slots:
    void aJoinedRoomIsKeptWithoutItsPassword()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        s.client.setRoomBookmarks({});
        windows.join(Room, QStringLiteral("Me"), QStringLiteral("secret"));
        QVERIFY(s.client.callsOf(QStringLiteral("keepRoomBookmark")).isEmpty());
        // The room may change the nickname: the one it gave is kept.
        emit s.client.groupChatJoined(Room, QStringLiteral("Me2"));
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")),
            QStringList { QStringLiteral("keepRoomBookmark(%1,team,Me2,autojoin)").arg(Room) });
        QCOMPARE(s.client.roomChangesWaiting.size(), 1);
        s.client.roomChangesWaiting.takeFirst()(QString());
        QCOMPARE(s.client.roomBookmarks().size(), 1);
        QCOMPARE(s.client.roomBookmarks().at(0).password, QString());
        QVERIFY(s.client.roomBookmarks().at(0).autojoin);
        // Kept now, and joined: the list that says so joins nothing more.
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 1);
        // Joined again by the client after a lost connection: kept already.
        emit s.client.groupChatJoined(Room, QStringLiteral("Me2"));
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")).size(), 1);
        QVERIFY(s.reporter.reasons.isEmpty());

        // Left and chosen again in the list: the password typed comes from memory.
        emit s.client.groupChatLeft(Room, QString());
        windows.joinKept(s.client.roomBookmarks().at(0));
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).last(),
            joinCall(Room, QStringLiteral("Me2"), QStringLiteral("secret")));
    }

    void aRoomJoinedBeforeTheListCameIsKeptWhenItComes()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        windows.join(Room, QStringLiteral("Me"), QString());
        emit s.client.groupChatJoined(Room, QStringLiteral("Me"));
        QVERIFY(s.client.callsOf(QStringLiteral("keepRoomBookmark")).isEmpty());
        s.client.setRoomBookmarks({ bookmark(Other, false) });
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")),
            QStringList { QStringLiteral("keepRoomBookmark(%1,team,Me,autojoin)").arg(Room) });
    }

    void aRoomThatCannotBeKeptIsTold_data()
    {
        QTest::addColumn<bool>("refusedAtOnce");
        QTest::newRow("refused at once") << true;
        QTest::newRow("refused by the server") << false;
    }
    void aRoomThatCannotBeKeptIsTold()
    {
        QFETCH(bool, refusedAtOnce);
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        s.client.setRoomBookmarks({});
        if (refusedAtOnce)
            s.client.failOn(QStringLiteral("keepRoomBookmark"), 0, QStringLiteral("Too many."));
        windows.join(Room, QStringLiteral("Me"), QString());
        emit s.client.groupChatJoined(Room, QStringLiteral("Me"));
        if (!refusedAtOnce) {
            QVERIFY(s.reporter.reasons.isEmpty());
            QCOMPARE(s.client.roomChangesWaiting.size(), 1);
            s.client.roomChangesWaiting.takeFirst()(QStringLiteral("Too many."));
        }
        QCOMPARE(s.reporter.reasons.size(), 1);
        QVERIFY(s.reporter.reasons.at(0).contains(Room));
        QVERIFY(s.reporter.reasons.at(0).contains(QStringLiteral("Too many.")));
        // The room stays joined, its window open.
        QVERIFY(windows.window(Room));
        QVERIFY(windows.window(Room)->isVisible());
    }

    void leavingKeepsTheRoomButNoLongerJoinsIt()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        RoomBookmark kept = bookmark(Room, true, QStringLiteral("kim"));
        kept.password = QStringLiteral("theirs");
        s.client.setRoomBookmarks({ kept, bookmark(Other, true) });
        emit s.client.groupChatJoined(Room, QStringLiteral("kim"));
        emit s.client.groupChatJoined(Other, QStringLiteral("Me"));
        QVERIFY(windows.window(Room));
        windows.window(Room)->setAttribute(Qt::WA_DeleteOnClose, false);
        windows.window(Room)->leave();
        QCOMPARE(s.client.callsOf(QStringLiteral("leaveGroupChat")),
            QStringList { QStringLiteral("leaveGroupChat(%1)").arg(Room) });
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")),
            QStringList { QStringLiteral("keepRoomBookmark(%1,TEAM,kim,)").arg(Room) });
        s.client.roomChangesWaiting.takeFirst()(QString());
        QCOMPARE(s.client.roomBookmarks().size(), 2);
        // Another client's password stays as it was.
        QCOMPARE(s.client.roomBookmarks().at(0).password, QStringLiteral("theirs"));
        QVERIFY(!s.client.roomBookmarks().at(0).autojoin);
        // Closing a window (as quitting does) is no choice to stop joining the room.
        windows.window(Other)->setAttribute(Qt::WA_DeleteOnClose, false);
        windows.window(Other)->close();
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")).size(), 1);
    }

    void theRoomsMarkedSoAreJoinedOnceASignIn()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        const QVector<RoomBookmark> kept { bookmark(Room, true, QStringLiteral("kim")),
            bookmark(Other, false), bookmark(Third, true) };
        s.client.setRoomBookmarks(kept);
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")),
            (QStringList {
                joinCall(Room, QStringLiteral("kim")), joinCall(Third, QStringLiteral("Me")) }));
        emit s.client.groupChatJoined(Room, QStringLiteral("kim"));
        emit s.client.groupChatJoined(Third, QStringLiteral("Me"));
        // Their windows open; nothing is kept again.
        QVERIFY(windows.window(Room));
        QVERIFY(windows.window(Third));
        QVERIFY(s.client.callsOf(QStringLiteral("keepRoomBookmark")).isEmpty());

        // A later push joins only a room newly marked.
        const RoomBookmark added = bookmark(QStringLiteral("new@muc.example.org"), true);
        s.client.setRoomBookmarks(kept + QVector<RoomBookmark> { added });
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 3);
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).last(),
            joinCall(added.address, QStringLiteral("Me")));
        s.client.setRoomBookmarks(kept + QVector<RoomBookmark> { added });
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 3);

        // Signed out and in again: the rooms are joined again.
        emit s.client.groupChatLeft(Room, QStringLiteral("You signed out."));
        emit s.client.groupChatLeft(Third, QStringLiteral("You signed out."));
        emit s.client.groupChatJoinFailed(
            added.address, int(JoinError::Other), QStringLiteral("You signed out."));
        s.client.raiseLocalStateChange(messenger::StateCode::NotSignedIn);
        s.client.setRoomBookmarks(kept); // read at sign-out: nothing is joined then
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 3);
        s.client.raiseLocalStateChange(messenger::StateCode::Online);
        s.client.setRoomBookmarks(kept);
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 5);
        // The join that signing out ended is no news.
        QCoreApplication::processEvents();
        QVERIFY2(s.reporter.reasons.isEmpty(), qPrintable(s.reporter.reasons.join('\n')));
    }

    void theRoomsThatCouldNotBeJoinedAreToldInOneMessage()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        // One refused at once, two by their rooms, one let in.
        s.client.failOn(QStringLiteral("joinGroupChat"), 1, QStringLiteral("Appear online."));
        const QString fourth = QStringLiteral("fourth@muc.example.org");
        s.client.setRoomBookmarks({ bookmark(Room, true), bookmark(Other, true),
            bookmark(Third, true), bookmark(fourth, true) });
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 4);
        emit s.client.groupChatJoinFailed(
            Other, int(JoinError::Banned), QStringLiteral("You are banned."));
        QCoreApplication::processEvents();
        QVERIFY(s.reporter.reasons.isEmpty());
        emit s.client.groupChatJoined(Third, QStringLiteral("Me"));
        QCoreApplication::processEvents();
        QVERIFY(s.reporter.reasons.isEmpty());
        emit s.client.groupChatJoinFailed(fourth, int(JoinError::Password), QString());
        QTRY_COMPARE(s.reporter.reasons.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(s.reporter.reasons.size(), 1);
        const QString message = s.reporter.reasons.at(0);
        QVERIFY2(message.contains(Room) && message.contains(QStringLiteral("Appear online.")),
            qPrintable(message));
        QVERIFY(message.contains(Other) && message.contains(QStringLiteral("You are banned.")));
        QVERIFY(message.contains(fourth));
        QVERIFY(!message.contains(Third));
        // No Join dialog and no box for any of them.
        QVERIFY(!windows.dialog());
        QVERIFY2(s.boxes.asked().isEmpty(), qPrintable(s.boxes.describe()));
    }

    // Signed in appearing offline, no room can be joined: the rooms marked so wait, untold, and
    // are joined once the user chooses another state.
    void theRoomsMarkedSoWaitWhileTheUserAppearsOffline()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        s.client.raiseLocalStateChange(messenger::StateCode::AppearOffline);
        s.client.setRoomBookmarks(
            { bookmark(Room, true, QStringLiteral("kim")), bookmark(Other, false) });
        QVERIFY(s.client.callsOf(QStringLiteral("joinGroupChat")).isEmpty());
        QCoreApplication::processEvents();
        QVERIFY2(s.reporter.reasons.isEmpty(), qPrintable(s.reporter.reasons.join('\n')));
        s.client.raiseLocalStateChange(messenger::StateCode::Busy);
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")),
            QStringList { joinCall(Room, QStringLiteral("kim")) });
        s.client.raiseLocalStateChange(messenger::StateCode::Online);
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")).size(), 1);
    }

    // The nickname the user takes in a kept room is the one it is kept with, also when the
    // room's bookmark is still on its way; another participant's change keeps nothing.
    void aKeptRoomFollowsTheUsersNickname()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        s.client.setRoomBookmarks({ bookmark(Room, true, QStringLiteral("kim")) });
        emit s.client.groupChatJoined(Room, QStringLiteral("kim"));
        emit s.client.groupChatRenamed(Room, QStringLiteral("bo"), QStringLiteral("bob"), false);
        QVERIFY(s.client.callsOf(QStringLiteral("keepRoomBookmark")).isEmpty());
        emit s.client.groupChatRenamed(Room, QStringLiteral("kim"), QStringLiteral("kimmy"), true);
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")),
            QStringList { QStringLiteral("keepRoomBookmark(%1,TEAM,kimmy,autojoin)").arg(Room) });

        // A room joined now is kept; renamed before the server has it, it follows.
        windows.join(Other, QStringLiteral("Me"), QString());
        emit s.client.groupChatJoined(Other, QStringLiteral("Me"));
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")).size(), 2);
        emit s.client.groupChatRenamed(Other, QStringLiteral("Me"), QStringLiteral("Mo"), true);
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")).size(), 2);
        const auto waiting = s.client.roomChangesWaiting;
        s.client.roomChangesWaiting.clear();
        for (const messenger::RoomDone &done : waiting)
            done(QString());
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")).last(),
            QStringLiteral("keepRoomBookmark(%1,other,Mo,autojoin)").arg(Other));
    }
};

QTEST_MAIN(KeptRoomJoinsTest)
#include "tst_keptroomjoins.moc"
