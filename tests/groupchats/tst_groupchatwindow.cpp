// A room's window and the Join dialog, driven by the scripted client: the window shows what the
// client raises (participants, subject, texts in batches, corrections, mentions), sends what is
// typed, and stays bounded under a flood and a crowd; a refused join brings the dialog back.

#include "Controls.h"
#include "ScriptedBoxes.h"

#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "groupchats/JoinGroupChatDialog.h"
#include "groupchats/OccupantModel.h"
#include "messenger/GroupChat.h"
#include "ui/BidiIsolation.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using messenger::GroupChat::JoinError;
using messenger::GroupChat::Occupant;
using messenger::GroupChat::Text;

namespace {

const QString Room = QStringLiteral("team@muc.example.org");

Text text(const QString &nick, const QString &body, const QString &id = QString())
{
    Text t;
    t.nick = nick;
    t.text = body;
    t.id = id;
    t.at = QDateTime::currentDateTimeUtc();
    return t;
}

Occupant occupant(const QString &nick, const QString &role = QStringLiteral("participant"))
{
    Occupant o;
    o.nick = nick;
    o.role = role;
    o.state = 2;
    return o;
}

QString said(const QString &nick, const QString &body)
{
    return ui::isolated(nick) + QStringLiteral(": ") + body;
}

} // namespace

class GroupChatWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void showsWhatTheRoomSays()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        emit s.client.groupChatOccupants(Room,
            { occupant(QStringLiteral("zed")), occupant(QStringLiteral("amy"), "moderator"),
                occupant(QStringLiteral("Me")) },
            {}, false);
        emit s.client.groupChatSubject(Room, QStringLiteral("<b>Plans</b>"), QString());
        emit s.client.groupChatTexts(Room,
            { text(QStringLiteral("zed"), QStringLiteral("<i>hello</i>"), QStringLiteral("z1")) });
        // Another room's events are not this window's.
        emit s.client.groupChatTexts(QStringLiteral("other@muc.example.org"),
            { text(QStringLiteral("zed"), QStringLiteral("elsewhere")) });

        QCOMPARE(window.occupants().count(), 3);
        // Moderators first.
        QCOMPARE(window.occupants().at(0).nick, QStringLiteral("amy"));
        QCOMPARE(control<QLabel>(window, "subject")->text(), QStringLiteral("<b>Plans</b>"));
        QVERIFY(window.transcriptText().contains(said("zed", "<i>hello</i>")));
        QVERIFY(!window.transcriptText().contains(QStringLiteral("elsewhere")));

        emit s.client.groupChatCorrected(Room, QStringLiteral("z1"), QStringLiteral("hi all"));
        QVERIFY2(window.transcriptText().contains(said("zed", "hi all")),
            qPrintable(window.transcriptText()));
        QVERIFY(!window.transcriptText().contains(QStringLiteral("<i>hello</i>")));

        emit s.client.groupChatOccupants(Room, {}, { QStringLiteral("zed") }, false);
        QCOMPARE(window.occupants().count(), 2);
        emit s.client.groupChatOccupants(Room, { occupant(QStringLiteral("new")) }, {}, true);
        QCOMPARE(window.occupants().count(), 1);
    }

    // Every join brings the subject again, after the history: only a change gets a line.
    void aSubjectChangeIsToldOnce()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        const auto lines
            = [&] { return window.transcriptText().count(QStringLiteral("set the subject")); };
        emit s.client.groupChatSubject(Room, QStringLiteral("Plans"), QStringLiteral("amy"));
        QCOMPARE(lines(), 0);
        QCOMPARE(control<QLabel>(window, "subject")->text(), QStringLiteral("Plans"));
        // Joined again after a cut.
        window.joinedAs(QStringLiteral("Me"));
        emit s.client.groupChatSubject(Room, QStringLiteral("Plans"), QStringLiteral("amy"));
        QCOMPARE(lines(), 0);

        emit s.client.groupChatSubject(Room, QStringLiteral("Lunch"), QStringLiteral("zed"));
        QCOMPARE(lines(), 1);
        QVERIFY(window.transcriptText().contains(QStringLiteral("set the subject: Lunch")));
        QCOMPARE(control<QLabel>(window, "subject")->text(), QStringLiteral("Lunch"));
    }

    // The line goes to the room; Up in the empty line brings back the user's last text, and
    // sending it then corrects that text.
    void sendsAndCorrects()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        QLineEdit *input = control<QLineEdit>(window, "input");
        input->setText(QStringLiteral("hello"));
        window.sendLine();
        QCOMPARE(s.client.callsOf(QStringLiteral("sendGroupChatText")),
            QStringList { QStringLiteral("sendGroupChatText(%1,hello)").arg(Room) });
        QVERIFY(input->text().isEmpty());
        Text own = text(QStringLiteral("Me"), QStringLiteral("hello"), QStringLiteral("m1"));
        own.own = true;
        emit s.client.groupChatTexts(Room, { own });
        QTest::keyClick(input, Qt::Key_Up);
        QCOMPARE(input->text(), QStringLiteral("hello"));
        input->setText(QStringLiteral("hello all"));
        window.sendLine();
        QCOMPARE(s.client.callsOf(QStringLiteral("correctGroupChatText")),
            QStringList { QStringLiteral("correctGroupChatText(%1,m1,hello all)").arg(Room) });
    }

    // A text that names the user stands out and, in a window that is not active, tells the
    // desktop; any other only counts as unread. The room's history counts as neither; a text
    // missed while away counts, but tells the desktop nothing even when it names the user.
    void mentionsAreNotifiedOthersCounted()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        Text old = text(QStringLiteral("zed"), QStringLiteral("from before"));
        old.fromHistory = true;
        Text mention = text(QStringLiteral("zed"), QStringLiteral("Me: look"));
        mention.mentionsMe = true;
        Text missed = text(QStringLiteral("zed"), QStringLiteral("Me: while you were away"));
        missed.fromHistory = true;
        missed.missed = true;
        missed.mentionsMe = true;
        emit s.client.groupChatTexts(
            Room, { old, missed, text(QStringLiteral("zed"), QStringLiteral("plain")), mention });
        QCOMPARE(window.unread(), 3);
        QCOMPARE(s.client.callsOf(QStringLiteral("notifyGroupChatMention")),
            QStringList { QStringLiteral("notifyGroupChatMention(%1,zed,Me: look)").arg(Room) });
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("(3) ")));
    }

    // A flood of texts and a crowd keep the window bounded: the transcript holds at most its
    // lines, the list at most its participants.
    void aFloodAndACrowdStayBounded()
    {
        ScriptedContext s;
        s.client.setRecord(ScriptedClient::Record::Nothing);
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        QVector<Text> batch;
        for (int i = 0; i < groupchats::GroupChatWindow::MaxLines + 500; ++i) {
            batch.append(text(QStringLiteral("zed"), QStringLiteral("text %1").arg(i)));
            if (batch.size() == 200) {
                emit s.client.groupChatTexts(Room, batch);
                batch.clear();
            }
        }
        emit s.client.groupChatTexts(Room, batch);
        auto *transcript = control<QPlainTextEdit>(window, "transcript");
        QCOMPARE(transcript->document()->blockCount(), groupchats::GroupChatWindow::MaxLines);
        QVERIFY(window.transcriptText().endsWith(
            QStringLiteral("text %1").arg(groupchats::GroupChatWindow::MaxLines + 499)));
        QVector<Occupant> crowd;
        for (int i = 0; i < groupchats::OccupantModel::MaxShown + 100; ++i)
            crowd.append(occupant(QStringLiteral("n%1").arg(i)));
        emit s.client.groupChatOccupants(Room, crowd, {}, false);
        QCOMPARE(window.occupants().count(), groupchats::OccupantModel::MaxShown);
        // Long subjects and names are cut where they are shown.
        emit s.client.groupChatSubject(Room, QString(100000, QLatin1Char('s')), QString());
        QVERIFY(control<QLabel>(window, "subject")->text().size() < 400);
    }

    // Typing in the line is told to the room once, and the pause after it; others' typing shows
    // until their text comes.
    void typingBothWays()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        QLineEdit *input = control<QLineEdit>(window, "input");
        QTest::keyClicks(input, QStringLiteral("abc"));
        QCOMPARE(s.client.callsOf(QStringLiteral("setGroupChatTyping")),
            QStringList { QStringLiteral("setGroupChatTyping(%1,1)").arg(Room) });
        QLabel *typing = control<QLabel>(window, "typing");
        emit s.client.groupChatTyping(Room, QStringLiteral("zed"), true);
        QVERIFY2(typing->text().contains(QStringLiteral("zed")), qPrintable(typing->text()));
        emit s.client.groupChatTexts(Room, { text(QStringLiteral("zed"), QStringLiteral("done")) });
        QVERIFY(typing->text().isEmpty());
    }

    void leavingClosesTheWindow()
    {
        ScriptedContext s;
        auto *window = new groupchats::GroupChatWindow(s.context, Room, QStringLiteral("Me"));
        QPointer<groupchats::GroupChatWindow> alive(window);
        window->joinedAs(QStringLiteral("Me"));
        window->show();
        window->leave();
        QCOMPARE(s.client.callsOf(QStringLiteral("leaveGroupChat")),
            QStringList { QStringLiteral("leaveGroupChat(%1)").arg(Room) });
        emit s.client.groupChatLeft(Room, QString());
        QTRY_VERIFY(!alive);
    }

    // A room that lets the user out (kicked, say) says why, and the window stays.
    void aRemovalIsSaid()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        emit s.client.groupChatLeft(Room, QStringLiteral("You were removed from the group chat."));
        QVERIFY(!window.isJoined());
        QVERIFY(window.transcriptText().contains(QStringLiteral("You were removed")));
        QVERIFY(!control<QLineEdit>(window, "input")->isEnabled());
    }

    // A refused join brings the one dialog back saying why: another nickname for a taken one,
    // the password asked again; a join asked from elsewhere brings nothing.
    void aRefusedJoinBringsTheDialogBack_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("offered");
        QTest::newRow("taken") << int(JoinError::NicknameTaken) << "Me"
                               << "Me_2";
        QTest::newRow("taken again") << int(JoinError::NicknameTaken) << "Me_2"
                                     << "Me_3";
        QTest::newRow("password") << int(JoinError::Password) << "Me"
                                  << "Me";
        QTest::newRow("not found") << int(JoinError::NotFound) << "Me"
                                   << "Me";
    }
    void aRefusedJoinBringsTheDialogBack()
    {
        QFETCH(int, error);
        QFETCH(QString, nick);
        QFETCH(QString, offered);
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        windows.askToJoin(nullptr, Room);
        QCOMPARE(windows.dialog()->nick(), QStringLiteral("Me"));
        windows.dialog()->setNick(nick);
        windows.dialog()->join();
        QCOMPARE(s.client.callsOf(QStringLiteral("joinGroupChat")),
            QStringList { QStringLiteral("joinGroupChat(%1,%2,)").arg(Room, nick) });
        QVERIFY(!windows.dialog()->isVisible());
        emit s.client.groupChatJoinFailed(Room, error, QStringLiteral("Refused."));
        QVERIFY(windows.dialog()->isVisible());
        QCOMPARE(windows.dialog()->nick(), offered);
        QCOMPARE(windows.dialog()->room(), Room);
        QVERIFY(control<QLabel>(*windows.dialog(), "message")->text().startsWith("Refused."));
        // One dialog: asking again fills in the same one.
        groupchats::JoinGroupChatDialog *first = windows.dialog();
        windows.askToJoin(nullptr, QStringLiteral("other@muc.example.org"));
        QCOMPARE(windows.dialog(), first);
        // A failure of a join nobody asked here changes nothing.
        windows.dialog()->hide();
        emit s.client.groupChatJoinFailed(QStringLiteral("x@muc.example.org"), error, "No.");
        QVERIFY(!windows.dialog()->isVisible());
        // A join the room accepts opens the room's window.
        windows.join(Room, QStringLiteral("Me"), QString());
        emit s.client.groupChatJoined(Room, QStringLiteral("Me"));
        QVERIFY(windows.window(Room));
        QVERIFY(windows.window(Room)->isJoined());
    }
};

QTEST_MAIN(GroupChatWindowTest)
#include "tst_groupchatwindow.moc"
