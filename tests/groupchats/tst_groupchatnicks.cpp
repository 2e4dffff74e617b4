// A room's window as the user's nickname changes there and as they appear offline, driven by the
// scripted client: Change Nickname... asks once at a time, each answer of the room is said in
// one line (a taken nickname brings the dialog back with another), another participant's change
// is one line and one row, and while the user appears offline the window is out of the room
// but keeps what was typed.

#include "Controls.h"
#include "ScriptedBoxes.h"

#include "groupchats/ChangeNickDialog.h"
#include "groupchats/GroupChatWindow.h"
#include "groupchats/OccupantModel.h"
#include "messenger/GroupChat.h"
#include "ui/BidiIsolation.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using messenger::GroupChat::JoinError;
using messenger::GroupChat::Occupant;

namespace {

const QString Room = QStringLiteral("team@muc.example.org");

Occupant occupant(const QString &nick)
{
    Occupant o;
    o.nick = nick;
    o.role = QStringLiteral("participant");
    o.state = 2;
    return o;
}

QString nickCall(const QString &nick)
{
    return QStringLiteral("changeGroupChatNick(%1,%2)").arg(Room, nick);
}

} // namespace

class GroupChatNicksTest : public QObject
{
    Q_OBJECT

private slots:
    // Change Nickname... asks with the nickname the user has, sends one change at a time, and
    // the room's answer is said in the window; a taken nickname offers another.
    void aNicknameChange_data()
    {
        QTest::addColumn<int>("refusal"); // -1: the room takes it
        QTest::addColumn<QString>("nickAfter");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("offered"); // empty: the dialog stays away
        QTest::newRow("taken by the room")
            << -1 << "Mia" << QStringLiteral("You are now known as %1.").arg(ui::isolated("Mia"))
            << "";
        QTest::newRow("somebody has it") << int(JoinError::NicknameTaken) << "Me"
                                         << "Somebody has Mia."
                                         << "Mia_2";
        QTest::newRow("not acceptable") << int(JoinError::Other) << "Me"
                                        << "Not Mia."
                                        << "";
        QTest::newRow("no answer") << int(JoinError::NoAnswer) << "Me"
                                   << "No answer."
                                   << "";
    }
    void aNicknameChange()
    {
        QFETCH(int, refusal);
        QFETCH(QString, nickAfter);
        QFETCH(QString, line);
        QFETCH(QString, offered);
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        auto *action = control<QAction>(window, "changeNick");
        QVERIFY(!action->isEnabled());
        window.joinedAs(QStringLiteral("Me"));
        emit s.client.groupChatOccupants(
            Room, { occupant(QStringLiteral("Me")), occupant(QStringLiteral("Bo")) }, {}, false);
        QVERIFY(action->isEnabled());

        action->trigger();
        groupchats::ChangeNickDialog *dialog = window.nickDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->nick(), QStringLiteral("Me"));
        control<QLineEdit>(*dialog, "nick")->setText(QStringLiteral(" Mia "));
        dialog->change();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(s.client.callsOf(QStringLiteral("changeGroupChatNick")),
            QStringList { nickCall(QStringLiteral("Mia")) });
        // One at a time: the next waits for the room's answer.
        QVERIFY(!action->isEnabled());
        window.changeNick(QStringLiteral("Other"));
        QCOMPARE(s.client.callsOf(QStringLiteral("changeGroupChatNick")).size(), 1);

        if (refusal < 0)
            emit s.client.groupChatRenamed(Room, QStringLiteral("Me"), QStringLiteral("Mia"), true);
        else
            emit s.client.groupChatNickRefused(Room, QStringLiteral("Mia"), refusal, line);
        QCOMPARE(window.nick(), nickAfter);
        QVERIFY(window.nickAsked().isEmpty());
        QVERIFY(action->isEnabled());
        QVERIFY2(window.transcriptText().endsWith(line), qPrintable(window.transcriptText()));
        QVERIFY(window.occupants().contains(nickAfter));
        QCOMPARE(window.occupants().count(), 2);
        QCOMPARE(dialog->isVisible(), !offered.isEmpty());
        if (!offered.isEmpty()) {
            QCOMPARE(dialog->nick(), offered);
            QCOMPARE(control<QLabel>(*dialog, "message")->text(),
                line + QStringLiteral(" Take another nickname?"));
        }
        // The next change may go.
        window.changeNick(QStringLiteral("Other"));
        QCOMPARE(s.client.callsOf(QStringLiteral("changeGroupChatNick")).size(), 2);
    }

    // A change the client refuses at once is told, and the next may go; the same nickname, or
    // none, asks nothing.
    void aChangeThatCannotGo()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        window.changeNick(QStringLiteral("Me"));
        window.changeNick(QStringLiteral("  "));
        QVERIFY(s.client.callsOf(QStringLiteral("changeGroupChatNick")).isEmpty());
        s.client.failOn(QStringLiteral("changeGroupChatNick"), 1, QStringLiteral("Too long."));
        window.changeNick(QStringLiteral("Mia"));
        QCOMPARE(s.reporter.reasons, QStringList { QStringLiteral("Too long.") });
        QVERIFY(window.nickAsked().isEmpty());
        QVERIFY(control<QAction>(window, "changeNick")->isEnabled());
        window.changeNick(QStringLiteral("Mia"));
        QCOMPARE(window.nickAsked(), QStringLiteral("Mia"));
    }

    // Another participant's new nickname is one line and the same row under the new name.
    void anotherParticipantsChangeIsOneLine()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        emit s.client.groupChatOccupants(
            Room, { occupant(QStringLiteral("Me")), occupant(QStringLiteral("Bo")) }, {}, false);
        emit s.client.groupChatTyping(Room, QStringLiteral("Bo"), true);
        emit s.client.groupChatRenamed(Room, QStringLiteral("Bo"), QStringLiteral("Bob"), false);
        QCOMPARE(window.nick(), QStringLiteral("Me"));
        QVERIFY(window.occupants().contains(QStringLiteral("Bob")));
        QVERIFY(!window.occupants().contains(QStringLiteral("Bo")));
        QCOMPARE(window.occupants().count(), 2);
        const QString line
            = QStringLiteral("%1 is now known as %2.").arg(ui::isolated("Bo"), ui::isolated("Bob"));
        QVERIFY2(window.transcriptText().endsWith(line), qPrintable(window.transcriptText()));
        QCOMPARE(window.transcriptText().count(QStringLiteral("known as")), 1);
        QVERIFY(control<QLabel>(window, "typing")->text().isEmpty());
    }

    // Appearing offline: out of the room, nothing can be sent, what was typed stays; joined
    // again, it can go.
    void appearingOfflineKeepsWhatWasTyped()
    {
        ScriptedContext s;
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Me"));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.joinedAs(QStringLiteral("Me"));
        emit s.client.groupChatOccupants(
            Room, { occupant(QStringLiteral("Me")), occupant(QStringLiteral("Bo")) }, {}, false);
        auto *input = control<QLineEdit>(window, "input");
        input->setText(QStringLiteral("a draft"));
        const QString why = QStringLiteral("You appear offline, so you are not in the group chat.");
        emit s.client.groupChatAway(Room, why);
        QVERIFY(!window.isJoined());
        QVERIFY(!input->isEnabled());
        QVERIFY(!control<QAction>(window, "changeNick")->isEnabled());
        QCOMPARE(input->text(), QStringLiteral("a draft"));
        QCOMPARE(window.occupants().count(), 0);
        QVERIFY(window.transcriptText().endsWith(why));
        QVERIFY(window.windowTitle().contains(QStringLiteral("(not in the room)")));
        window.sendLine();
        window.askNick();
        QVERIFY(s.client.callsOf(QStringLiteral("sendGroupChatText")).isEmpty());
        QVERIFY(!window.nickDialog());

        emit s.client.groupChatJoined(Room, QStringLiteral("Me"));
        QVERIFY(window.isJoined());
        QVERIFY(input->isEnabled());
        QCOMPARE(input->text(), QStringLiteral("a draft"));
        QVERIFY(
            window.transcriptText().endsWith(QStringLiteral("You are in the group chat again.")));
        window.sendLine();
        QCOMPARE(s.client.callsOf(QStringLiteral("sendGroupChatText")),
            QStringList { QStringLiteral("sendGroupChatText(%1,a draft)").arg(Room) });
        QVERIFY(input->text().isEmpty());
    }
};

QTEST_MAIN(GroupChatNicksTest)
#include "tst_groupchatnicks.moc"
