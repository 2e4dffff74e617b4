// New rooms on a real server's group chat service (Prosody's muc, ejabberd's mod_muc): the
// program makes one from Actions > Create a Group Chat..., its window shows the user as owner,
// it is kept, a plain QXmpp client joins it and texts go both ways; invitations reach another
// copy of the program (its box, then the room's window with the inviter in it) and a plain
// client (a well-formed direct invitation); a members-only room lets the invitee in.

#include "Program.h"

#include "ClearKeptRooms.h"
#include "E2eTest.h"
#include "RawXmppClient.h"

#include "app/CreateGroupChatAction.h"
#include "groupchats/GroupChatInviting.h"
#include "groupchats/GroupChatMaking.h"
#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "groupchats/NewGroupChatDialog.h"
#include "groupchats/OccupantModel.h"
#include "ui/BidiIsolation.h"

#include <QCheckBox>
#include <QDomElement>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QXmppClientExtension.h>
#include <QXmppMessage.h>

#include <optional>

using e2e::Program;
using e2e::Wait;

namespace {

// Every message a plain client gets, as XML.
class MessageXml : public QXmppClientExtension
{
public:
    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() == QLatin1String("message")) {
            QString text;
            QTextStream stream(&text);
            stanza.save(stream, -1);
            seen.append(text);
        }
        return false;
    }
    QStringList seen;
};

// A plain QXmpp client that keeps every message it gets whole.
struct Plain
{
    Plain(const TestServer::Account &account, const QString &resource)
        : raw(account, resource)
    {
        QObject::connect(&raw.client, &QXmppClient::messageReceived, &raw.client,
            [this](const QXmppMessage &message) { messages.append(message); });
        xml = new MessageXml;
        raw.client.insertExtension(0, xml);
    }
    bool connected()
    {
        return QTest::qWaitFor([&] { return raw.isConnected(); }, Wait);
    }
    // Sends a join to `room` as `nick`; the first presence of its own back: available or not.
    std::optional<QXmppPresence> join(const QString &room, const QString &nick)
    {
        const QString occupant = room + QLatin1Char('/') + nick;
        raw.sendXml(QStringLiteral("<presence to='%1'><x xmlns='http://jabber.org/protocol/muc'>"
                                   "<history maxstanzas='0'/></x></presence>")
                        .arg(occupant.toHtmlEscaped())
                        .toUtf8());
        std::optional<QXmppPresence> seen;
        // None within the wait: the caller finds nothing.
        (void)QTest::qWaitFor(
            [&] {
                for (const QXmppPresence &presence : std::as_const(raw.presences)) {
                    if (presence.from() == occupant) {
                        seen = presence;
                        return true;
                    }
                }
                return false;
            },
            Wait);
        return seen;
    }
    // Sends `iq` (with id `id`) and waits for its answer.
    bool ask(const QString &id, const QString &iq)
    {
        raw.sendXml(iq.toUtf8());
        return QTest::qWaitFor([&] { return raw.answers.contains(id); }, Wait)
            && raw.answers.value(id) == QXmppIq::Result;
    }
    std::optional<QXmppMessage> invitation() const
    {
        for (const QXmppMessage &message : messages) {
            if (!message.mucInvitationJid().isEmpty())
                return message;
        }
        return std::nullopt;
    }

    RawXmppClient raw;
    QList<QXmppMessage> messages;
    MessageXml *xml = nullptr; // owned by the client
};

QString affiliationOf(groupchats::GroupChatWindow &window, const QString &nick)
{
    const groupchats::OccupantModel &model = window.occupants();
    for (int row = 0; row < model.count(); ++row) {
        if (model.at(row).nick == nick)
            return model.at(row).affiliation;
    }
    return QString();
}

bool keeps(messenger::Client &client, const QString &room)
{
    const auto list = client.roomBookmarks();
    return std::any_of(list.cbegin(), list.cend(),
        [&](const messenger::RoomBookmark &b) { return b.address == room; });
}

// Makes a room through the client, as the dialog does, and waits for its window.
groupchats::GroupChatWindow *made(Program &program, const messenger::NewRoom &room)
{
    program.window->groupChats().making().create(room);
    const QString address = room.localPart + QStringLiteral("@conference.localhost");
    (void)QTest::qWaitFor(
        [&] {
            auto *window = program.window->groupChats().window(address);
            return window && window->isJoined();
        },
        Wait);
    return program.window->groupChats().window(address);
}

} // namespace

class NewRoomsTest : public E2eTest
{
    Q_OBJECT

public:
    NewRoomsTest()
        : E2eTest(3)
    { }

private slots:
    // No room an earlier test made is kept, to be joined at the next sign-in.
    void init()
    {
        for (int i = 0; i < 3; ++i)
            QVERIFY(clearKeptRooms(account(i)));
    }

    // A members-only room of somebody else's, where the user is a member and members may
    // invite: the invitation goes through the room, which passes it on naming the user.
    void aMembersOnlyRoomOfOthersPassesTheInvitationOn()
    {
        // ejabberd 23.01 here takes the invitation without an error but passes it on only now
        // and then; that is not the program's (unit tests check what goes out), and not
        // understood yet.
        if (server().serverName() == QLatin1String("ejabberd"))
            QSKIP("ejabberd passes mediated invitations on only now and then here");
        const QString room = QStringLiteral("club@conference.localhost");
        Plain bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.ask(QStringLiteral("cfg"),
            QStringLiteral("<iq type='set' id='cfg' to='%1'><query "
                           "xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                           "type='submit'><field var='FORM_TYPE'><value>"
                           "http://jabber.org/protocol/muc#roomconfig</value></field>"
                           "<field var='muc#roomconfig_membersonly'><value>1</value></field>"
                           "<field var='muc#roomconfig_allowinvites'><value>1</value></field>%2"
                           "</x></query></iq>")
                .arg(room,
                    // Prosody lets members of a members-only room invite by a field of its own.
                    server().serverName() == QLatin1String("prosody")
                        ? QStringLiteral("<field var='{http://prosody.im/protocol/muc}"
                                         "roomconfig_allowmemberinvites'><value>1</value></field>")
                        : QString())));
        QVERIFY(bob.ask(QStringLiteral("member"),
            QStringLiteral(
                "<iq type='set' id='member' to='%1'><query "
                "xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' "
                "jid='%2'/></query></iq>")
                .arg(room, account(0).jid)));

        Program ann(account(0));
        QVERIFY(ann.signedIn());
        ann.window->groupChats().join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(ann.window->groupChats().window(room)
                && ann.window->groupChats().window(room)->isJoined(),
            Wait);
        groupchats::GroupChatWindow *window = ann.window->groupChats().window(room);
        QTRY_COMPARE_WITH_TIMEOUT(
            affiliationOf(*window, QStringLiteral("Ann")), QStringLiteral("member"), Wait);

        Plain cat(account(2), QStringLiteral("desk"));
        QVERIFY(cat.connected());
        window->inviting().invite({ account(2).jid }, QStringLiteral("Join us"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(account(2).jid), Wait);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString &xml : std::as_const(cat.xml->seen)) {
                    if (xml.contains(QLatin1String("http://jabber.org/protocol/muc#user"))
                        && xml.contains(QLatin1String("<invite"))
                        && xml.contains(QStringLiteral("from=\"%1").arg(room))
                        // The room names the user by address or, keeping that to itself, by
                        // nickname.
                        && (xml.contains(QStringLiteral("from=\"%1\"").arg(account(0).jid))
                            || xml.contains(QStringLiteral("from=\"%1/Ann\"").arg(room)))
                        && xml.contains(QLatin1String("Join us")))
                        return true;
                }
                return false;
            },
            Wait));
        // None went past the room.
        QVERIFY(!cat.invitation() || cat.invitation()->from().startsWith(room));
    }

    void aRoomMadeFromTheDialogIsOursAndTalks()
    {
        // Signed in once the windows are there, as the program does: the kept rooms are read.
        Program ann(account(0), ClientHarness::Scripted, ClientHarness::NotSignedIn);
        QAction *create = ann.action("CreateGroupChat");
        QVERIFY(!create->isEnabled());
        QCOMPARE(create->toolTip(), app::CreateGroupChatAction::notSignedInTip());
        QVERIFY2(ann.signIn(), qPrintable(ann.signInFailure()));
        // Found by disco once signed in.
        QTRY_VERIFY_WITH_TIMEOUT(create->isEnabled(), Wait);
        QCOMPARE(create->toolTip(), app::CreateGroupChatAction::readyTip());
        create->trigger();
        groupchats::NewGroupChatDialog *dialog = ann.window->groupChats().making().dialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(control<QLineEdit>(dialog, "nick")->text(), ann.name());
        control<QLineEdit>(dialog, "name")->setText(QStringLiteral("Planning Q3!"));
        control<QCheckBox>(dialog, "persistent")->setChecked(true);
        control<QPushButton>(dialog, "create")->click();

        const QString room = QStringLiteral("planning-q3@conference.localhost");
        QTRY_VERIFY_WITH_TIMEOUT(ann.window->groupChats().window(room)
                && ann.window->groupChats().window(room)->isJoined(),
            Wait);
        groupchats::GroupChatWindow *window = ann.window->groupChats().window(room);
        QVERIFY(window->isVisible());
        QTRY_VERIFY(!ann.window->groupChats().making().dialog());
        QTRY_COMPARE_WITH_TIMEOUT(
            affiliationOf(*window, ann.name()), QStringLiteral("owner"), Wait);
        // Kept as a joined room is, to be joined at the next sign-in.
        QTRY_VERIFY2_WITH_TIMEOUT(
            keeps(*ann.client, room), qPrintable(ann.reporter.reasons.join('\n')), Wait);

        // Anybody can come in (it is configured, not locked), and texts go both ways.
        Plain cat(account(2), QStringLiteral("desk"));
        QVERIFY(cat.connected());
        const auto in = cat.join(room, QStringLiteral("cat"));
        QVERIFY(in && in->type() == QXmppPresence::Available);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("cat")), Wait);
        cat.raw.sendXml(QStringLiteral("<message to='%1' type='groupchat' id='c1'>"
                                       "<body>hello owner</body></message>")
                            .arg(room)
                            .toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(QStringLiteral("hello owner")), Wait);
        control<QLineEdit>(*window, "input")->setText(QStringLiteral("welcome, cat"));
        window->sendLine();
        QTRY_VERIFY_WITH_TIMEOUT(cat.raw.bodiesEqualTo(QStringLiteral("welcome, cat")) == 1, Wait);
    }

    // A room made here is joined again after a fresh session like any other, and what was said
    // meanwhile, more than the room's own history gives, comes from its archive, once each.
    void aMadeRoomFillsTheGapFromItsArchive()
    {
        Program ann(account(0));
        QVERIFY(ann.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(!ann.client->groupChatService().isEmpty(), Wait);
        messenger::NewRoom wanted;
        wanted.localPart = QStringLiteral("kept-talk");
        wanted.nick = QStringLiteral("Ann");
        wanted.persistent = true; // it outlives the cut that leaves it empty
        groupchats::GroupChatWindow *window = made(ann, wanted);
        QVERIFY(window);
        const QString room = window->room();
        auto cat = std::make_unique<Plain>(account(2), QStringLiteral("desk"));
        QVERIFY(cat->connected());
        QVERIFY(cat->join(room, QStringLiteral("cat")));
        const auto say = [&](const QString &body) {
            cat->raw.sendXml(QStringLiteral("<message to='%1' type='groupchat'><body>%2</body>"
                                            "</message>")
                                 .arg(room, body)
                                 .toUtf8());
        };
        say(QStringLiteral("before"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(QStringLiteral("before")), Wait);
        // Time for the room's answer of what it keeps.
        QTest::qWait(500);

        QSignalSpy joined(ann.client.get(), &messenger::Client::groupChatJoined);
        ann.client->setReconnectDelays(3000, 3000);
        cat.reset();
        QVERIFY2(server().endSessions(), qPrintable(server().errorString()));
        cat = std::make_unique<Plain>(account(2), QStringLiteral("desk"));
        QVERIFY(cat->connected());
        QVERIFY(cat->join(room, QStringLiteral("cat")));
        QStringList away;
        for (int i = 1; i <= 25; ++i) {
            away << QStringLiteral("away %1").arg(i);
            say(away.last());
        }
        QVERIFY(QTest::qWaitFor([&] { return cat->raw.bodiesEqualTo(away.last()) == 1; }, Wait));
        QTRY_VERIFY_WITH_TIMEOUT(!joined.isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(away.last()), Wait);
        say(QStringLiteral("back"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(QStringLiteral("back")), Wait);
        QStringList shown;
        for (const QString &line : window->transcriptText().split(QLatin1Char('\n'))) {
            const int at = int(line.indexOf(QStringLiteral("away ")));
            if (at >= 0)
                shown << line.mid(at);
        }
        QCOMPARE(shown, away);
    }

    void anAddressTakenIsToldAndNothingIsLeftOpen()
    {
        const QString room = QStringLiteral("taken@conference.localhost");
        Plain cat(account(2), QStringLiteral("desk"));
        QVERIFY(cat.connected());
        QVERIFY(cat.join(room, QStringLiteral("cat")));
        QVERIFY(cat.ask(QStringLiteral("cfg"),
            QStringLiteral("<iq type='set' id='cfg' to='%1'><query "
                           "xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                           "type='submit'/></query></iq>")
                .arg(room)));

        Program ann(account(0));
        QVERIFY(ann.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(ann.action("CreateGroupChat")->isEnabled(), Wait);
        ann.trigger("CreateGroupChat");
        groupchats::NewGroupChatDialog *dialog = ann.window->groupChats().making().dialog();
        QVERIFY(dialog);
        control<QLineEdit>(dialog, "name")->setText(QStringLiteral("Taken"));
        dialog->create();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isWaiting(), Wait);
        QVERIFY(dialog->isVisible());
        const QString told = control<QLabel>(dialog, "message")->text();
        QVERIFY2(told.contains(QStringLiteral("there is a room with that address already")),
            qPrintable(told));
        QVERIFY(!ann.window->groupChats().window(room));
        QVERIFY(!keeps(*ann.client, room));
        // Cat's room is still Cat's alone: the program never joined it.
        for (const QXmppPresence &presence : std::as_const(cat.raw.presences))
            QVERIFY(!presence.from().endsWith(QLatin1Char('/') + ann.name()));
    }

    void anInvitedProgramJoinsAndAPlainClientGetsADirectInvitation()
    {
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        Plain cat(account(2), QStringLiteral("desk"));
        QVERIFY(cat.connected());
        QTRY_VERIFY_WITH_TIMEOUT(!ann.client->groupChatService().isEmpty(), Wait);
        messenger::NewRoom wanted;
        wanted.localPart = QStringLiteral("lunch");
        wanted.nick = QStringLiteral("Ann");
        groupchats::GroupChatWindow *window = made(ann, wanted);
        QVERIFY(window);
        const QString room = window->room();

        bob.boxes.answer(true);
        window->inviting().invite({ bob.jid(), account(2).jid }, QStringLiteral("Pizza at one"));
        // The window says whom it invited.
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(bob.jid()), Wait);

        // Bob's program asks, and Yes opens the room with Ann in it.
        QTRY_VERIFY_WITH_TIMEOUT(bob.window->groupChats().window(room)
                && bob.window->groupChats().window(room)->isJoined(),
            Wait);
        VERIFY_ASKED(bob.boxes, 1);
        const QString asked = bob.boxes.asked().first().text;
        QVERIFY2(asked.contains(ui::isolated(room)), qPrintable(asked));
        QVERIFY2(asked.contains(ui::isolated(QStringLiteral("Pizza at one"))), qPrintable(asked));
        groupchats::GroupChatWindow *bobs = bob.window->groupChats().window(room);
        QTRY_VERIFY_WITH_TIMEOUT(bobs->occupants().contains(QStringLiteral("Ann")), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(bob.name()), Wait);

        // Cat's plain client gets a direct invitation from Ann, which names the room and the
        // reason, and no password (the room has none).
        QTRY_VERIFY_WITH_TIMEOUT(cat.invitation().has_value(), Wait);
        const QXmppMessage invitation = *cat.invitation();
        QCOMPARE(QXmppUtils::jidToBareJid(invitation.from()), ann.jid());
        QCOMPARE(invitation.mucInvitationJid(), room);
        QCOMPARE(invitation.mucInvitationReason(), QStringLiteral("Pizza at one"));
        QVERIFY(invitation.mucInvitationPassword().isEmpty());
        QVERIFY(invitation.body().isEmpty());
        const auto in = cat.join(room, QStringLiteral("cat"));
        QVERIFY(in && in->type() == QXmppPresence::Available);
    }

    void aMembersOnlyRoomLetsTheInviteeIn()
    {
        Program ann(account(0));
        QVERIFY(ann.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(!ann.client->groupChatService().isEmpty(), Wait);
        messenger::NewRoom wanted;
        wanted.localPart = QStringLiteral("inner-circle");
        wanted.nick = QStringLiteral("Ann");
        groupchats::GroupChatWindow *window = made(ann, wanted);
        QVERIFY(window);
        const QString room = window->room();
        // Ann's phone, another client of the owner's account, makes it members-only.
        Plain phone(account(0), QStringLiteral("phone"));
        QVERIFY(phone.connected());
        QVERIFY(phone.ask(QStringLiteral("mo"),
            QStringLiteral("<iq type='set' id='mo' to='%1'><query "
                           "xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                           "type='submit'><field var='FORM_TYPE'><value>"
                           "http://jabber.org/protocol/muc#roomconfig</value></field>"
                           "<field var='muc#roomconfig_membersonly'><value>1</value></field>"
                           "</x></query></iq>")
                .arg(room)));

        // Dan is turned away at first: the room is for members.
        Plain dan(account(2), QStringLiteral("desk"));
        QVERIFY(dan.connected());
        const auto refused = dan.join(room, QStringLiteral("dan"));
        QVERIFY(refused && refused->type() == QXmppPresence::Error);

        window->inviting().invite({ account(2).jid }, QString());
        QTRY_VERIFY_WITH_TIMEOUT(dan.invitation().has_value(), Wait);
        QCOMPARE(dan.invitation()->mucInvitationJid(), room);
        dan.raw.presences.clear();
        const auto in = dan.join(room, QStringLiteral("dan"));
        QVERIFY(in);
        QCOMPARE(in->type(), QXmppPresence::Available);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("dan")), Wait);
    }
};

QTEST_MAIN(NewRoomsTest)
#include "tst_newrooms.moc"
