// A contact's direct invitation to a group chat (jabber:x:conference) is shown in the main
// window's box, never as a text; a stranger's goes unseen, and what is hostile in one is shown
// as plain text, cut, or the invitation dropped.

#include "E2eTest.h"
#include "RawXmppClient.h"
#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "app/MainWindow.h"
#include "groupchats/JoinGroupChatDialog.h"
#include "ui/BidiIsolation.h"
#include "xmpp/XmppClient.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

namespace {

// In milliseconds. It bounds each wait with a timeout below; a wait ends as soon as its condition
// holds, so only a failing run takes this long.
constexpr int Wait = 10000;

// Escaping turns <, >, & and double quotes into entities, so a hostile value stays inside its
// attribute and the stanza stays well-formed: <b>team</b> goes out as &lt;b&gt;team&lt;/b&gt;. The
// password is the same in each invitation, so that the test can check the box never shows it.
QByteArray invitation(const QString &to, const QString &room, const QString &reason)
{
    return QStringLiteral("<message to=\"%1\"><x xmlns=\"jabber:x:conference\" jid=\"%2\" "
                          "password=\"hunter2\" reason=\"%3\"/></message>")
        .arg(to.toHtmlEscaped(), room.toHtmlEscaped(), reason.toHtmlEscaped())
        .toUtf8();
}

} // namespace

// Account 0 runs the program, account 1 is the contact who invites, and the one stranger is a
// further account of the same server. The test runs once for each data row.
class InvitationsTest : public E2eTest
{
    Q_OBJECT

public:
    InvitationsTest()
        : E2eTest([] { return std::make_unique<TestServer>(2, TestServer::Strangers { 1 }); })
    { }

private slots:
    // A row with shown false expects no signal and no box, so its shownReason stays empty.
    void aContactsInvitationIsShown_data()
    {
        // The column names and types must match the QFETCH lines of the test.
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("shownReason");
        QTest::newRow("plain") << QStringLiteral("team@conference.localhost")
                               << QStringLiteral("Our weekly meeting") << true
                               << QStringLiteral("Our weekly meeting");
        // The reason has to come out character for character: neither rendered as markup nor left
        // escaped.
        QTest::newRow("markup") << QStringLiteral("team@conference.localhost")
                                << QStringLiteral("<b>come</b> & <a href='x'>see</a>") << true
                                << QStringLiteral("<b>come</b> & <a href='x'>see</a>");
        // Four times what is shown: ejabberd drops the stanza of an attribute of 5,000 characters.
        QTest::newRow("huge reason")
            << QStringLiteral("team@conference.localhost") << QString(2000, QLatin1Char('w'))
            << true << QString(500, QLatin1Char('w'));
        // The address of a room has no resource; one with a nickname after the slash names an
        // occupant, and the invitation is dropped.
        QTest::newRow("a room with a resource")
            << QStringLiteral("team@conference.localhost/nick") << QString() << false << QString();
        QTest::newRow("a room that is no address")
            << QStringLiteral("<b>team</b>") << QString() << false << QString();
        // 400 characters and the 21 of the domain part make 421: its form is that of an address,
        // and the length is what gets it dropped.
        QTest::newRow("a huge room")
            << (QString(400, QLatin1Char('r')) + QStringLiteral("@conference.localhost"))
            << QString() << false << QString();
    }
    void aContactsInvitationIsShown()
    {
        QFETCH(QString, room);
        QFETCH(QString, reason);
        QFETCH(bool, shown);
        QFETCH(QString, shownReason);
        auto program = XmppTestClient::signedIn(account(0));
        QVERIFY(program);
        ScriptedBoxes boxes;
        RecordingReporter reporter;
        ui::AppContext context { *program, boxes, reporter };
        app::MainWindow window(context);
        // The spies record only what is emitted once they exist, so they come before anything is
        // sent.
        QSignalSpy invited(program.get(), &messenger::Client::groupChatInvitation);
        QSignalSpy texts(program.get(), &messenger::Client::textReceived);
        RawXmppClient bob(account(1), QStringLiteral("phone"));
        RawXmppClient stranger(server().strangers().at(0), QStringLiteral("phone"));
        // Both must be signed in before the first stanza goes out, as the order of sending is what
        // the test relies on.
        QTRY_VERIFY_WITH_TIMEOUT(bob.isConnected() && stranger.isConnected(), Wait);
        // Set ahead of the invitations, so that the box finds its answer when it is asked.
        boxes.answer(true);

        // The stranger's comes first; the server has routed it once it answers the ping after it.
        stranger.sendXml(invitation(account(0).jid, QStringLiteral("spam@conference.localhost"),
            QStringLiteral("free stuff")));
        // Everything after the @, so user@localhost gives localhost: the ping goes to the server
        // itself, not to a user.
        const QString domain = account(0).jid.section(QLatin1Char('@'), 1);
        stranger.sendXml(QStringLiteral("<iq type='get' id='after' to='%1'>"
                                        "<ping xmlns='urn:xmpp:ping'/></iq>")
                             .arg(domain)
                             .toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(stranger.answers.contains(QStringLiteral("after")), Wait);
        // The invitation and the text go out on one session to one recipient, which keeps them in
        // order.
        bob.sendXml(invitation(account(0).jid, room, reason));
        // A text after it, to know that the invitation has been handled when it arrives.
        bob.sendText(account(0).jid, QStringLiteral("after the invitation"));
        QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), Wait);
        // A row that is not shown passes here at once; the text that has arrived already marks the
        // end of its wait.
        QTRY_VERIFY_WITH_TIMEOUT(!shown || !invited.isEmpty(), Wait);
        // Runs what is still queued, so that a box asked for late is counted by the checks below.
        QCoreApplication::processEvents();

        // One text only: an invitation that was also taken for a text would make it two.
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.first().at(2).toString(), QStringLiteral("after the invitation"));
        if (!shown) {
            QCOMPARE(invited.size(), 0);
            VERIFY_ASKED(boxes, 0);
            return;
        }
        // The stranger's invitation was routed before this one, so it would be counted here had it
        // been let through.
        QCOMPARE(invited.size(), 1);
        QCOMPARE(invited.first().at(0).toString(), account(1).jid);
        VERIFY_ASKED(boxes, 1);
        const QString text = boxes.asked().first().text;
        QVERIFY2(text.contains(ui::isolated(room)), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("spam")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("hunter2")), qPrintable(text));
        if (!shownReason.isEmpty()) {
            QVERIFY2(text.contains(QStringLiteral("Reason: ") + ui::isolated(shownReason)),
                qPrintable(text.left(200)));
            // Catches a cut that comes too late: of 2,000 letters sent 500 may show, and a 501st
            // would follow them directly.
            QVERIFY(!text.contains(shownReason + QLatin1Char('w')));
        }
        // Yes joins the room, which this server does not have: the Join dialog says so.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.groupChats().dialog() && window.groupChats().dialog()->isVisible(), Wait);
    }
};

QTEST_MAIN(InvitationsTest)
#include "tst_invitations.moc"
