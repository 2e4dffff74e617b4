// New rooms and invitations from the windows, driven by the scripted client: what the Create and
// Invite dialogs let through, the address made from a name, a room made is kept as a joined one
// is, and a room that could not be made or invitations that could not go say why in the dialog.

#include "ScriptedBoxes.h"

#include "groupchats/GroupChatInviting.h"
#include "groupchats/GroupChatMaking.h"
#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "groupchats/InviteContactsDialog.h"
#include "groupchats/KeptRoomJoins.h"
#include "groupchats/NewGroupChatDialog.h"
#include "messenger/Rooms.h"
#include "messenger/StateCode.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using groupchats::InviteContactsDialog;
using groupchats::NewGroupChatDialog;

namespace {

// The address given back for the room made below; its local part is what the typed name "Planning"
// turns into, so the scripted answer fits the request.
const QString Room = QStringLiteral("planning@muc.example.org");

// Finds the label by its object name and reads it without a check, so the dialog must exist and
// hold a QLabel named "message".
QString messageOf(const QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("message"))->text();
}

} // namespace

// Qt Test runs the private slots and feeds each row of an `x_data()` slot to the slot `x()`. Tests
// that need a client build their own ScriptedContext, so the calls one test records are not
// counted by another.
class NewGroupChatsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row has two verdicts: `allowed` for the strings given straight to problemWith(), and
    // `typedAllowed` for the same strings put through the dialog's fields. They differ where a
    // field shortens the text: 101 characters fail the check, but what is left after the cut
    // passes.
    void whatTheCreateDialogLetsThrough_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<bool>("allowed");
        // What the dialog's fields let through: they cut what is typed at the most allowed.
        QTest::addColumn<bool>("typedAllowed");
        QTest::newRow("a name and a nickname") << "Planning"
                                               << "Ann" << true << true;
        // An empty name is no mistake, unlike an empty nickname: the address is then chosen at
        // random.
        QTest::newRow("no name: a random address") << ""
                                                   << "Ann" << true << true;
        QTest::newRow("no nickname") << "Planning"
                                     << "" << false << false;
        QTest::newRow("a blank nickname") << "Planning"
                                          << "   " << false << false;
        QTest::newRow("a slash in the nickname") << "Planning"
                                                 << "a/b" << false << false;
        // The name is left empty, which is allowed, so only the 101 characters of the nickname can
        // decide this row.
        QTest::newRow("too long a nickname")
            << "" << QString(101, QLatin1Char('n')) << false << true;
        QTest::newRow("a control character")
            << QStringLiteral("a\u0007b") << "Ann" << false << false;
        QTest::newRow("too long a name")
            << QString(101, QLatin1Char('x')) << "Ann" << false << true;
    }
    void whatTheCreateDialogLetsThrough()
    {
        QFETCH(QString, name);
        QFETCH(QString, nick);
        QFETCH(bool, allowed);
        QFETCH(bool, typedAllowed);
        // The static check sees the strings uncut; the steps below send the same strings through
        // the widgets.
        QCOMPARE(NewGroupChatDialog::problemWith(name, nick).isEmpty(), allowed);
        // The dialog asks nothing of the client for what it does not let through.
        ScriptedContext s;
        groupchats::GroupChatMaking making(
            s.context, *new groupchats::KeptRoomJoins(s.context, {}, {}, &s.client), {});
        making.ask(nullptr);
        NewGroupChatDialog *dialog = making.dialog();
        // The name goes in through the line edit itself, so that the field's own limit is applied
        // to it.
        dialog->findChild<QLineEdit *>(QStringLiteral("name"))->setText(name);
        dialog->setNick(nick);
        dialog->create();
        QCOMPARE(s.client.callsOf(QStringLiteral("createRoom")).size(), typedAllowed ? 1 : 0);
        QCOMPARE(messageOf(dialog).isEmpty(), false); // the problem, or that it is being made
        // The scripted client has not answered yet, so a request that went out leaves the dialog
        // waiting, and one that was stopped leaves it free for another try.
        QCOMPARE(dialog->isWaiting(), typedAllowed);
    }

    // An empty `localPart` means that nothing usable is left of the name and a random address is
    // wanted.
    void theAddressMadeFromAName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("localPart");
        QTest::newRow("plain") << "Planning"
                               << "planning";
        // The space becomes a dash, but the mark at the end leaves none behind: "Planning Q3!"
        // gives "planning-q3".
        QTest::newRow("words and marks") << "Planning Q3!"
                                         << "planning-q3";
        QTest::newRow("runs of others are one dash") << "  a -- b  "
                                                     << "a-b";
        // Greek letters are neither kept nor spelled in Latin ones, so nothing of this name
        // remains.
        QTest::newRow("none of it fits: random") << QStringLiteral("Ωμάδα") << "";
        QTest::newRow("empty: random") << ""
                                       << "";
        // The characters that divide an address into its parts become dashes like any others, so a
        // name typed as a full address cannot name another server or a resource.
        QTest::newRow("no at or slash") << "ann@example.org/x"
                                        << "ann-example-org-x";
        // 60 letters are cut to the first 40.
        QTest::newRow("cut") << QString(60, QLatin1Char('a')) << QString(40, QLatin1Char('a'));
    }
    void theAddressMadeFromAName()
    {
        QFETCH(QString, name);
        QFETCH(QString, localPart);
        // For the random cases the function returns an empty string and not the random part
        // itself, which lets those rows be compared exactly.
        QCOMPARE(NewGroupChatDialog::localPartFor(name), localPart);
    }

    // The scripted client holds the answer to each createRoom as a callback in `roomsBeingMade`.
    // The test takes it out and calls it with an address and a reason, first as a refusal and then
    // as a success, on the same dialog.
    void aRoomMadeIsKeptAndAFailureIsToldInTheDialog()
    {
        ScriptedContext s;
        // Set before the dialog is asked for, since the nickname it offers is expected to be the
        // local user's name.
        s.client.setLocal(QStringLiteral("Ann Smith"), messenger::StateCode::Online);
        groupchats::GroupChatWindows windows(s.context);
        s.client.setRoomBookmarks({});
        windows.askToCreate(nullptr);
        NewGroupChatDialog *dialog = windows.making().dialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->room().nick, QStringLiteral("Ann Smith"));
        dialog->findChild<QLineEdit *>(QStringLiteral("name"))->setText(QStringLiteral("Planning"));
        dialog->findChild<QCheckBox *>(QStringLiteral("persistent"))->setChecked(true);
        dialog->create();
        // The client gets both forms of the name: the local part derived from it and the name as
        // it was typed.
        QCOMPARE(s.client.lastNewRoom.localPart, QStringLiteral("planning"));
        QCOMPARE(s.client.lastNewRoom.name, QStringLiteral("Planning"));
        QVERIFY(s.client.lastNewRoom.persistent);
        // Refused: the dialog says why and can be used again.
        QCOMPARE(s.client.roomsBeingMade.size(), 1);
        // An empty address with a reason is a refusal. takeFirst() also removes the callback, so
        // the count of 1 after the second try is that of the new request alone.
        s.client.roomsBeingMade.takeFirst()(QString(), QStringLiteral("The room was not made."));
        QVERIFY(!dialog->isWaiting());
        QCOMPARE(messageOf(dialog), QStringLiteral("The room was not made."));
        QVERIFY(!windows.window(Room));

        // Nothing is typed again: the fields must have kept their contents through the refusal.
        dialog->create();
        QCOMPARE(s.client.roomsBeingMade.size(), 1);
        // An address with an empty reason is a success.
        s.client.roomsBeingMade.takeFirst()(Room, QString());
        // The client says it is in the room just after: its window opens and it is kept.
        emit s.client.groupChatJoined(Room, QStringLiteral("Ann Smith"));
        QVERIFY(windows.window(Room) && windows.window(Room)->isJoined());
        // One bookmark is kept, set to join by itself. Its name is "planning" in lower case, as in
        // the address, and not the "Planning" that was typed.
        QCOMPARE(s.client.callsOf(QStringLiteral("keepRoomBookmark")),
            QStringList {
                QStringLiteral("keepRoomBookmark(%1,planning,Ann Smith,autojoin)").arg(Room) });
        // The dialog may go only when the event loop runs, so this waits for it.
        QTRY_VERIFY(!windows.making().dialog());
        // The refusal was told in the dialog and must not have been reported a second time
        // elsewhere.
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void aClientThatCannotMakeRoomsIsToldAtOnce()
    {
        ScriptedContext s;
        groupchats::GroupChatWindows windows(s.context);
        // Here the call itself fails, whereas in the test above the refusal comes later through
        // the callback.
        s.client.failOn(
            QStringLiteral("createRoom"), 0, QStringLiteral("Your server offers no group chats."));
        windows.askToCreate(nullptr);
        NewGroupChatDialog *dialog = windows.making().dialog();
        // A nickname is needed to get past the dialog's own check; without one the message would
        // be that check's and not the client's.
        dialog->setNick(QStringLiteral("Ann"));
        dialog->create();
        // No event is processed after create(), so the dialog must have handled the failure before
        // the call returned.
        QVERIFY(!dialog->isWaiting());
        QCOMPARE(messageOf(dialog), QStringLiteral("Your server offers no group chats."));
    }

    // The rows stand on both sides of each limit and take the limits from the messenger's
    // constants, so they follow when a constant changes.
    void whatTheInviteDialogLetsThrough_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("one, no reason") << 1 << "" << true;
        QTest::newRow("one with a reason") << 1 << "Pizza at one" << true;
        QTest::newRow("nobody") << 0 << "" << false;
        QTest::newRow("as many as allowed") << messenger::MaxInvitedAtOnce << "" << true;
        QTest::newRow("too many") << messenger::MaxInvitedAtOnce + 1 << "" << false;
        QTest::newRow("the longest reason")
            << 1 << QString(messenger::MaxInvitationReasonLength, QLatin1Char('r')) << true;
        QTest::newRow("too long a reason")
            << 1 << QString(messenger::MaxInvitationReasonLength + 1, QLatin1Char('r')) << false;
        // Counted in characters: 500 that each take two UTF-16 units are not too long.
        QString wide;
        // Each round adds one character that is a surrogate pair in a QString. With a limit of 500
        // the string's size() is 1000, so a check of size() would wrongly refuse it.
        for (int i = 0; i < messenger::MaxInvitationReasonLength; ++i)
            wide += QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("characters, not units") << 1 << wide << true;
    }
    void whatTheInviteDialogLetsThrough()
    {
        QFETCH(int, chosen);
        QFETCH(QString, reason);
        QFETCH(bool, allowed);
        QCOMPARE(InviteContactsDialog::problemWith(chosen, reason).isEmpty(), allowed);
    }

    void onlineContactsAreListedFirst()
    {
        // Online contacts come first, and each group is in order of name. The one without a name
        // takes its place by its address, so "cat@x" follows "Bob". The input is in neither order,
        // so an unsorted list fails.
        const auto ordered = InviteContactsDialog::ordered({ { "zed@x", "Zed", false },
            { "bob@x", "Bob", true }, { "amy@x", "Amy", false }, { "cat@x", "", true } });
        QStringList names;
        for (const auto &entry : ordered)
            names << entry.signinName;
        QCOMPARE(names, (QStringList { "bob@x", "cat@x", "amy@x", "zed@x" }));
    }

    void invitationsGoToTheChosenAndAFailureIsToldInTheDialog()
    {
        ScriptedContext s;
        s.client.putContact(
            QStringLiteral("bob@x"), QStringLiteral("Bob"), messenger::StateCode::Online);
        s.client.putContact(
            QStringLiteral("amy@x"), QStringLiteral("Amy"), messenger::StateCode::Offline);
        // The window is made directly, without GroupChatWindows, so joinedAs() has to put it in
        // the joined state before invitations are asked for.
        groupchats::GroupChatWindow window(s.context, Room, QStringLiteral("Ann"));
        window.joinedAs(QStringLiteral("Ann"));
        window.inviting().ask();
        InviteContactsDialog *dialog = window.inviting().dialog();
        QVERIFY(dialog && dialog->isVisible());
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("contacts"));
        QCOMPARE(list->count(), 2);
        // Amy comes before Bob by name, but Bob is online and so is listed first.
        QCOMPARE(list->item(0)->text(), QStringLiteral("Bob (bob@x)"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Amy (amy@x), offline"));
        // Nobody ticked: nothing is asked.
        dialog->invite();
        QVERIFY(s.client.callsOf(QStringLiteral("inviteToGroupChat")).isEmpty());
        QVERIFY(dialog->choose(QStringLiteral("bob@x")));
        QVERIFY(dialog->choose(QStringLiteral("amy@x")));
        dialog->setReason(QStringLiteral("  Pizza  "));
        dialog->invite();
        // One call carries both contacts, and the reason has lost the spaces around it: "  Pizza
        // " goes out as "Pizza".
        QCOMPARE(s.client.callsOf(QStringLiteral("inviteToGroupChat")),
            QStringList { QStringLiteral("inviteToGroupChat(%1,bob@x;amy@x,Pizza)").arg(Room) });
        // The callback takes only a reason: a text means failure, an empty string success.
        s.client.invitationsWaiting.takeFirst()(QStringLiteral("The invitations were not sent."));
        QVERIFY(dialog->isVisible());
        QCOMPARE(messageOf(dialog), QStringLiteral("The invitations were not sent."));

        // Nobody is ticked again, so the choice must have outlived the failure; otherwise no
        // request would go out and there would be no callback to take below.
        dialog->invite();
        s.client.invitationsWaiting.takeFirst()(QString());
        QTRY_VERIFY(!window.inviting().dialog());
        QVERIFY(window.transcriptText().contains(QStringLiteral("Invited: bob@x, amy@x")));
    }
};

// QTEST_MAIN writes the main() that makes the application object and runs the slots. The moc
// output is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(NewGroupChatsTest)
#include "tst_newgroupchats.moc"
