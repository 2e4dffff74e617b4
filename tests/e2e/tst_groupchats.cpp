// Group chats on a real server's rooms (Prosody's muc, ejabberd's mod_muc): the program joins a
// room a plain QXmpp client made, sees its subject, participants and history, talks there both
// ways, gets a private text and a mention, leaves, and after a fresh session joins again without
// showing anything twice; and every refusal of a join comes with its own reason.

#include "ClearKeptRooms.h"
#include "ClientHarness.h"
#include "E2eTest.h"
#include "RawXmppClient.h"
#include "TcpRelay.h"
#include "TestServer.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "groupchats/ChangeNickDialog.h"
#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "groupchats/JoinGroupChatDialog.h"
#include "groupchats/OccupantModel.h"
#include "history/HistoryStore.h"
#include "messenger/Failure.h"
#include "messenger/GroupChat.h"
#include "messenger/StateCode.h"
#include "ui/BidiIsolation.h"
#include "xmpp/GroupChatRooms.h"
#include "xmpp/XmppClient.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using messenger::GroupChat::JoinError;

namespace {

constexpr int Wait = 20000;

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A participant played by a plain QXmpp client: it makes rooms, sets them up and talks in them.
class RoomPeer
{
public:
    RoomPeer(const TestServer::Account &account, const QString &resource)
        : raw(account, resource)
        , jid(account.jid)
    { }

    bool connected()
    {
        return QTest::qWaitFor([this] { return raw.isConnected(); }, Wait);
    }

    // Joins (and so makes) `room` as `nick`; true once the room has let it in.
    bool join(const QString &room, const QString &nick)
    {
        const QString occupant = room + QLatin1Char('/') + nick;
        raw.sendXml(QStringLiteral("<presence to='%1'><x xmlns='http://jabber.org/protocol/muc'>"
                                   "<history maxstanzas='0'/></x></presence>")
                        .arg(escaped(occupant))
                        .toUtf8());
        return QTest::qWaitFor(
            [&] {
                for (const QXmppPresence &presence : std::as_const(raw.presences)) {
                    if (presence.from() == occupant && presence.type() == QXmppPresence::Available)
                        return true;
                }
                return false;
            },
            Wait);
    }

    // Puts `conferences` on the server as the account's kept rooms, the way older clients
    // keep them (XEP-0048 in private storage), and waits for the server to take them.
    bool keepBookmarks(const QString &conferences)
    {
        const QString id = QStringLiteral("store%1").arg(conferences.size());
        raw.sendXml(QStringLiteral("<iq type='set' id='%1'><query xmlns='jabber:iq:private'>"
                                   "<storage xmlns='storage:bookmarks'>%2</storage></query></iq>")
                        .arg(id, conferences)
                        .toUtf8());
        return QTest::qWaitFor([&] { return raw.answers.contains(id); }, Wait)
            && raw.answers.value(id) == QXmppIq::Result;
    }

    // Submits the room's configuration with `fields` (an instant room when there are none).
    bool configure(const QString &room, const QList<QPair<QString, QString>> &fields)
    {
        QString form = QStringLiteral("<field var='FORM_TYPE'><value>"
                                      "http://jabber.org/protocol/muc#roomconfig</value></field>");
        for (const auto &field : fields)
            form += QStringLiteral("<field var='%1'><value>%2</value></field>")
                        .arg(escaped(field.first), escaped(field.second));
        return ask(room,
            QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#owner'>"
                           "<x xmlns='jabber:x:data' type='submit'>%1</x></query>")
                .arg(form));
    }

    bool setAffiliation(const QString &room, const QString &who, const QString &affiliation)
    {
        return ask(room,
            QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#admin'>"
                           "<item affiliation='%1' jid='%2'/></query>")
                .arg(escaped(affiliation), escaped(who)));
    }

    bool ask(const QString &to, const QString &payload)
    {
        const QString id = QStringLiteral("q%1").arg(++m_requests);
        raw.sendXml(QStringLiteral("<iq type='set' id='%1' to='%2'>%3</iq>")
                        .arg(id, escaped(to), payload)
                        .toUtf8());
        return QTest::qWaitFor([&] { return raw.answers.contains(id); }, Wait)
            && raw.answers.value(id) == QXmppIq::Result;
    }

    void say(const QString &room, const QString &text, const QString &id)
    {
        raw.sendXml(QStringLiteral("<message to='%1' type='groupchat' id='%2'><body>%3</body>"
                                   "</message>")
                        .arg(escaped(room), escaped(id), escaped(text))
                        .toUtf8());
    }
    void setSubject(const QString &room, const QString &subject)
    {
        raw.sendXml(QStringLiteral("<message to='%1' type='groupchat'><subject>%2</subject>"
                                   "</message>")
                        .arg(escaped(room), escaped(subject))
                        .toUtf8());
    }
    void whisper(const QString &occupant, const QString &text)
    {
        raw.sendXml(QStringLiteral("<message to='%1' type='chat' id='w%2'><body>%3</body>"
                                   "<x xmlns='http://jabber.org/protocol/muc#user'/></message>")
                        .arg(escaped(occupant))
                        .arg(++m_requests)
                        .arg(escaped(text))
                        .toUtf8());
    }
    // Waits until a message with `body` has come to it `times` times.
    bool heard(const QString &body, int times = 1)
    {
        return QTest::qWaitFor([&] { return raw.bodiesEqualTo(body) >= times; }, Wait);
    }
    bool sawLeave(const QString &occupant)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QXmppPresence &presence : std::as_const(raw.presences)) {
                    if (presence.from() == occupant
                        && presence.type() == QXmppPresence::Unavailable)
                        return true;
                }
                return false;
            },
            Wait);
    }

    RawXmppClient raw;
    QString jid;

private:
    int m_requests = 0;
};

// A line of the transcript as the window shows it, without its time.
QString said(const QString &nick, const QString &text)
{
    return ui::isolated(nick) + QStringLiteral(": ") + text;
}

QString roomName(const char *name)
{
    return QString::fromLatin1(name) + QStringLiteral("@conference.localhost");
}

} // namespace

class GroupChatsTest : public E2eTest
{
    Q_OBJECT

public:
    GroupChatsTest()
        : E2eTest(3)
    { }

private slots:
    // Every test starts with no kept rooms: a room an earlier one joined is kept, and would be
    // joined at each sign-in after it.
    void init() { QVERIFY(clearKeptRooms(account(0))); }

    // Join, the room's subject, participants and history, texts both ways, a mention, a private
    // text each way, and leave; no room text reaches the conversations, the chat group or a board.
    void joinTalkAndLeave()
    {
        const QString room = roomName("team");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        bob.setSubject(room, QStringLiteral("Weekly <meeting>"));
        bob.say(room, QStringLiteral("said before you came"), QStringLiteral("b1"));
        QVERIFY(bob.heard(QStringLiteral("said before you came")));

        ClientHarness ann(account(0));
        QVERIFY2(ann.signedIn(), qPrintable(ann.signInFailure()));
        QSignalSpy texts(ann.client.get(), &messenger::Client::textReceived);
        QSignalSpy roomTexts(ann.client.get(), &messenger::Client::groupChatTexts);
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);
        QTRY_COMPARE_WITH_TIMEOUT(window->subject(), QStringLiteral("Weekly <meeting>"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("bob"))
                && window->occupants().contains(QStringLiteral("Ann")),
            Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(said(QStringLiteral("bob"),
                                     QStringLiteral("said before you came"))),
            Wait);

        // Texts both ways.
        bob.say(room, QStringLiteral("hello there"), QStringLiteral("b2"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("bob"), QStringLiteral("hello there"))),
            Wait);
        auto *input = window->findChild<QLineEdit *>(QStringLiteral("input"));
        QVERIFY(input);
        input->setText(QStringLiteral("hi bob"));
        window->sendLine();
        QVERIFY(bob.heard(QStringLiteral("hi bob")));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("Ann"), QStringLiteral("hi bob"))),
            Wait);

        // A mention of the user's nickname stands out; a text that only contains it does not.
        roomTexts.clear();
        bob.say(room, QStringLiteral("Annabel is away"), QStringLiteral("b3"));
        bob.say(room, QStringLiteral("ann, look at this"), QStringLiteral("b4"));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(QStringLiteral("ann, look at this")), Wait);
        QHash<QString, bool> mentions;
        for (const QList<QVariant> &batch : std::as_const(roomTexts)) {
            for (const messenger::GroupChat::Text &text :
                batch.at(1).value<QVector<messenger::GroupChat::Text>>())
                mentions.insert(text.text, text.mentionsMe);
        }
        QCOMPARE(mentions.value(QStringLiteral("Annabel is away"), true), false);
        QCOMPARE(mentions.value(QStringLiteral("ann, look at this"), false), true);

        // A private text, in the conversation with room/bob; and the answer goes to bob alone.
        const QString bobInRoom = room + QStringLiteral("/bob");
        bob.whisper(room + QStringLiteral("/Ann"), QStringLiteral("just between us"));
        conversations::ConversationWindows &privates = ann.client->roomConversations();
        QTRY_VERIFY_WITH_TIMEOUT(privates.window(bobInRoom)
                && privates.window(bobInRoom)->history().contains(
                    QStringLiteral("just between us")),
            Wait);
        ann.client->openGroupChatPrivate(room, QStringLiteral("bob"));
        conversations::ConversationWindow *privateWindow = privates.window(bobInRoom);
        privateWindow->input()->setPlainText(QStringLiteral("noted"));
        QTest::keyClick(privateWindow->input(), Qt::Key_Return);
        QVERIFY(bob.heard(QStringLiteral("noted")));
        QVERIFY2(!window->transcriptText().contains(QStringLiteral("just between us")),
            qPrintable(window->transcriptText()));

        // The user's state goes to the room: bob sees Ann away there.
        ann.client->setLocalState(messenger::StateCode::Away);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QXmppPresence &presence : std::as_const(bob.raw.presences)) {
                    if (presence.from() == room + QStringLiteral("/Ann")
                        && presence.availableStatusType() == QXmppPresence::Away)
                        return true;
                }
                return false;
            },
            Wait));

        // Nothing of the room reached the texts of contacts (the chat group, a board).
        QCOMPARE(texts.size(), 0);

        window->leave();
        QVERIFY(bob.sawLeave(room + QStringLiteral("/Ann")));
        QTRY_VERIFY_WITH_TIMEOUT(!windows.window(room), Wait);
        QVERIFY(ann.client->groupChatRooms().rooms().isEmpty());
    }

    // A correction from the participant who said the text replaces it; a participant's
    // "correction" of someone else's text is a text of its own.
    void correctionsInTheRoom()
    {
        const QString room = roomName("fixes");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        RoomPeer cat(account(2), QStringLiteral("desk"));
        QVERIFY(bob.connected() && cat.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        QVERIFY(cat.join(room, QStringLiteral("cat")));
        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        QSignalSpy corrected(ann.client.get(), &messenger::Client::groupChatCorrected);
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);

        bob.say(room, QStringLiteral("teh meeting"), QStringLiteral("t1"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(QStringLiteral("teh")), Wait);
        cat.raw.sendXml(
            QByteArrayLiteral("<message to='fixes@conference.localhost' "
                              "type='groupchat' id='c1'><body>forged</body><replace "
                              "xmlns='urn:xmpp:message-correct:0' id='t1'/></message>"));
        bob.raw.sendXml(QByteArrayLiteral("<message to='fixes@conference.localhost' "
                                          "type='groupchat' id='t2'><body>the meeting</body>"
                                          "<replace xmlns='urn:xmpp:message-correct:0' "
                                          "id='t1'/></message>"));
        QTRY_COMPARE_WITH_TIMEOUT(corrected.size(), 1, Wait);
        QCOMPARE(corrected.first().at(1).toString(), QStringLiteral("t1"));
        QCOMPARE(corrected.first().at(2).toString(), QStringLiteral("the meeting"));
        // Cat's text and Bob's correction come on two links: the room may pass on either first.
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("cat"), QStringLiteral("forged"))),
            Wait);
        QCOMPARE(corrected.size(), 1);
        const QString shown = window->transcriptText();
        QVERIFY2(shown.contains(said(QStringLiteral("bob"), QStringLiteral("the meeting"))),
            qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("teh meeting")), qPrintable(shown));
        QVERIFY2(shown.contains(said(QStringLiteral("cat"), QStringLiteral("forged"))),
            qPrintable(shown));
    }

    // After a fresh session (the server forgot ours), the program joins again by itself, asks
    // only for what came since, and shows every text once: those from before the cut, the one
    // said while it was away, and the one after.
    void rejoinAfterACutShowsNothingTwice()
    {
        const QString room = roomName("lasting");
        auto bob = std::make_unique<RoomPeer>(account(1), QStringLiteral("desk"));
        QVERIFY(bob->connected());
        QVERIFY(bob->join(room, QStringLiteral("bob")));
        QVERIFY(bob->configure(
            room, { { QStringLiteral("muc#roomconfig_persistentroom"), QStringLiteral("1") } }));
        bob->say(room, QStringLiteral("one"), QStringLiteral("r1"));
        QVERIFY(bob->heard(QStringLiteral("one")));

        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        QTemporaryDir folder;
        ann.client->keepHistoryIn(folder.filePath(QStringLiteral("history.sqlite")));
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);
        bob->say(room, QStringLiteral("two"), QStringLiteral("r2"));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(said(QStringLiteral("bob"), QStringLiteral("two"))),
            Wait);

        // The server ends every session; the program waits a while before it comes back, and
        // bob, back first, says something meanwhile.
        QSignalSpy joined(ann.client.get(), &messenger::Client::groupChatJoined);
        ann.client->setReconnectDelays(3000, 3000);
        bob.reset();
        QVERIFY2(server().endSessions(), qPrintable(server().errorString()));
        bob = std::make_unique<RoomPeer>(account(1), QStringLiteral("desk"));
        QVERIFY(bob->connected());
        QVERIFY(bob->join(room, QStringLiteral("bob")));
        bob->say(room, QStringLiteral("three"), QStringLiteral("r3"));
        QVERIFY(bob->heard(QStringLiteral("three")));

        QTRY_VERIFY_WITH_TIMEOUT(!joined.isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(said(QStringLiteral("bob"), QStringLiteral("three"))),
            Wait);
        bob->say(room, QStringLiteral("four"), QStringLiteral("r4"));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(said(QStringLiteral("bob"), QStringLiteral("four"))),
            Wait);
        const QString shown = window->transcriptText();
        for (const char *text : { "one", "two", "three", "four" }) {
            const QString line = said(QStringLiteral("bob"), QLatin1String(text));
            QCOMPARE(shown.count(line + QLatin1Char('\n')) + (shown.endsWith(line) ? 1 : 0), 1);
        }
        QCOMPARE(window->occupants().contains(QStringLiteral("bob")), true);
        // The history keeps each of them once, under the room.
        QStringList kept;
        for (const auto &entry : ann.client->history()->page(room, 0, 100, 1000))
            kept << entry.text;
        QCOMPARE(kept,
            (QStringList { QStringLiteral("bob: one"), QStringLiteral("bob: two"),
                QStringLiteral("bob: three"), QStringLiteral("bob: four") }));
    }

    // Away for longer than the room's history reaches (20 texts on both test servers), the
    // program fills the gap from the room's archive: after a fresh session (the room known in
    // this run), and after leaving and joining again (known from the history alone). Every text
    // is shown once, in order, with no line about texts missing, and kept once.
    void aLongAbsenceIsFilledFromTheArchive()
    {
        const QString room = roomName("archived");
        auto bob = std::make_unique<RoomPeer>(account(1), QStringLiteral("desk"));
        QVERIFY(bob->connected());
        QVERIFY(bob->join(room, QStringLiteral("bob")));
        QVERIFY(bob->configure(
            room, { { QStringLiteral("muc#roomconfig_persistentroom"), QStringLiteral("1") } }));

        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        QTemporaryDir folder;
        ann.client->keepHistoryIn(folder.filePath(QStringLiteral("history.sqlite")));
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        QStringList expected { QStringLiteral("before") };
        bob->say(room, expected.last(), QStringLiteral("g0"));
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room)->transcriptText().contains(
                                     said(QStringLiteral("bob"), expected.last())),
            Wait);
        const auto sayMany = [&](RoomPeer &peer, const QString &prefix) {
            for (int i = 1; i <= 30; ++i) {
                expected << QStringLiteral("%1 %2").arg(prefix).arg(i);
                peer.say(room, expected.last(), QStringLiteral("%1-%2").arg(prefix).arg(i));
            }
            return peer.heard(expected.last());
        };
        // Bob's lines as the window shows them, without their times, in order.
        const auto shownLines = [&] {
            QStringList lines;
            const QString prefix = said(QStringLiteral("bob"), QString());
            for (const QString &line :
                windows.window(room)->transcriptText().split(QLatin1Char('\n'))) {
                const int at = int(line.indexOf(prefix));
                if (at >= 0)
                    lines << line.mid(at + prefix.size());
            }
            return lines;
        };

        // A fresh session: the program comes back a while after bob said 30 texts.
        QSignalSpy joined(ann.client.get(), &messenger::Client::groupChatJoined);
        QSignalSpy roomTexts(ann.client.get(), &messenger::Client::groupChatTexts);
        ann.client->setReconnectDelays(5000, 5000);
        bob.reset();
        QVERIFY2(server().endSessions(), qPrintable(server().errorString()));
        bob = std::make_unique<RoomPeer>(account(1), QStringLiteral("desk"));
        QVERIFY(bob->connected());
        QVERIFY(bob->join(room, QStringLiteral("bob")));
        QVERIFY(sayMany(*bob, QStringLiteral("away")));
        QTRY_VERIFY_WITH_TIMEOUT(!joined.isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(shownLines().contains(expected.last()), Wait);
        expected << QStringLiteral("back");
        bob->say(room, expected.last(), QStringLiteral("g-back"));
        QTRY_VERIFY_WITH_TIMEOUT(shownLines().contains(expected.last()), Wait);
        QCOMPARE(shownLines(), expected);
        // What came while the program was away is new to the user, but notifies nobody.
        int missed = 0;
        for (const QList<QVariant> &batch : std::as_const(roomTexts)) {
            for (const messenger::GroupChat::Text &text :
                batch.at(1).value<QVector<messenger::GroupChat::Text>>())
                missed += text.text.startsWith(QLatin1String("away ")) && text.fromHistory
                        && text.missed
                    ? 1
                    : 0;
        }
        QCOMPARE(missed, 30);

        // Left and joined again: only the history knows where the gap starts.
        QSignalSpy left(ann.client.get(), &messenger::Client::groupChatLeft);
        const QPointer<groupchats::GroupChatWindow> earlier = windows.window(room);
        ann.client->leaveGroupChat(room);
        QTRY_VERIFY_WITH_TIMEOUT(!left.isEmpty(), Wait);
        const int firstLater = int(expected.size());
        QVERIFY(sayMany(*bob, QStringLiteral("later")));
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(shownLines().contains(expected.last()), Wait);
        expected << QStringLiteral("again");
        bob->say(room, expected.last(), QStringLiteral("g-again"));
        QTRY_VERIFY_WITH_TIMEOUT(shownLines().contains(expected.last()), Wait);
        // A window of its own shows what came since it was opened.
        const QStringList sinceOpened
            = earlier && earlier == windows.window(room) ? expected : expected.mid(firstLater);
        QVERIFY2(shownLines() == sinceOpened,
            qPrintable(shownLines().join(QLatin1Char('|')) + QStringLiteral("\n  expected: ")
                + sinceOpened.join(QLatin1Char('|'))));
        const QString shown = windows.window(room)->transcriptText();
        QVERIFY2(!shown.contains(QStringLiteral("missing"))
                && !shown.contains(QStringLiteral("left out")),
            qPrintable(shown));

        // The history keeps each of them once, in order.
        QStringList kept;
        for (const auto &entry : ann.client->history()->page(room, 0, 500, 1000))
            kept << entry.text;
        QStringList keptExpected;
        for (const QString &text : std::as_const(expected))
            keptExpected << QStringLiteral("bob: ") + text;
        QCOMPARE(kept, keptExpected);
    }

    // A connection cut and resumed keeps the program in the room: the others never see the user
    // leave or join again, and what was said meanwhile comes once.
    void aResumedStreamKeepsTheRoom()
    {
        const QString room = roomName("resumed");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        TcpRelay relay(server().port());
        TestServer::Account annAccount = account(0);
        annAccount.port = relay.port();
        ClientHarness ann(annAccount);
        QVERIFY(ann.signedIn());
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);
        bob.say(room, QStringLiteral("before the cut"), QStringLiteral("c1"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("bob"), QStringLiteral("before the cut"))),
            Wait);
        QSignalSpy joined(ann.client.get(), &messenger::Client::groupChatJoined);
        QSignalSpy signedIn(ann.client.get(), &xmpp::XmppClient::signedIn);
        const int presencesBefore = bob.raw.presences.size();
        relay.watchFromServer(QByteArrayLiteral("<resumed "));
        relay.reset();
        bob.say(room, QStringLiteral("during the cut"), QStringLiteral("c2"));
        QTRY_VERIFY_WITH_TIMEOUT(!signedIn.isEmpty(), 60000);
        bob.say(room, QStringLiteral("after the cut"), QStringLiteral("c3"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("bob"), QStringLiteral("after the cut"))),
            Wait);
        const QString shown = window->transcriptText();
        for (const char *text : { "before the cut", "during the cut", "after the cut" }) {
            const QString line = said(QStringLiteral("bob"), QLatin1String(text));
            QCOMPARE(shown.count(line + QLatin1Char('\n')) + (shown.endsWith(line) ? 1 : 0), 1);
        }
        QVERIFY(window->isJoined());
        QCOMPARE(relay.seenFromServer(), 1);
        // Whatever Ann's program sent the room after the resumption reaches Bob before her text.
        ann.client->sendGroupChatText(room, QStringLiteral("still here"));
        QVERIFY(bob.heard(QStringLiteral("still here")));
        for (int i = presencesBefore; i < bob.raw.presences.size(); ++i)
            QVERIFY2(bob.raw.presences.at(i).from() != room + QStringLiteral("/Ann"),
                qPrintable(QStringLiteral("Bob saw Ann's presence of type %1 in the room")
                               .arg(int(bob.raw.presences.at(i).type()))));
        QCOMPARE(joined.size(), 0);
    }

    // Appearing offline takes the user out of every room they are in (the others see them
    // leave), and no room is joined while it lasts; the window says so and keeps what was
    // typed. Another state joins the room again: the others see the user come back, and what
    // was said meanwhile shows once.
    void appearingOfflineLeavesTheRoomsUntilAnotherState()
    {
        const QString room = roomName("hidden");
        const QString annInRoom = room + QStringLiteral("/Ann");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        QPointer<groupchats::GroupChatWindow> window = windows.window(room);
        bob.say(room, QStringLiteral("before you hid"), QStringLiteral("h1"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("bob"), QStringLiteral("before you hid"))),
            Wait);
        auto *input = window->findChild<QLineEdit *>(QStringLiteral("input"));
        QVERIFY(input);
        input->setText(QStringLiteral("typed before hiding"));

        ann.client->setLocalState(messenger::StateCode::AppearOffline);
        QVERIFY(bob.sawLeave(annInRoom));
        QTRY_VERIFY_WITH_TIMEOUT(
            ann.client->localState() == messenger::StateCode::AppearOffline, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window && !window->isJoined(), Wait);
        QVERIFY2(window->transcriptText().contains(
                     QStringLiteral("You appear offline, so you are not in the group chat")),
            qPrintable(window->transcriptText()));
        QVERIFY(!input->isEnabled());
        QCOMPARE(input->text(), QStringLiteral("typed before hiding"));
        QCOMPARE(window->occupants().count(), 0);
        // The room waits to be joined again; neither it nor another is joined meanwhile.
        QCOMPARE(ann.client->groupChatRooms().rooms(), QStringList { room });
        for (const QString &asked : { room, roomName("elsewhere") }) {
            QString refusal;
            try {
                ann.client->joinGroupChat(asked, QStringLiteral("Ann"), QString());
            } catch (const messenger::Failure &failure) {
                refusal = failure.reason();
            }
            QVERIFY2(refusal.contains(QStringLiteral("appear offline")), qPrintable(refusal));
        }
        bool refused = false;
        try {
            ann.client->sendGroupChatText(room, QStringLiteral("lost?"));
        } catch (const messenger::Failure &) {
            refused = true;
        }
        QVERIFY(refused);
        bob.say(room, QStringLiteral("while you were hidden"), QStringLiteral("h2"));
        QVERIFY(bob.heard(QStringLiteral("while you were hidden")));
        // Bob's text went round the room: had Ann come back to it, he would have seen her.
        const auto lastOfAnn = [&] {
            QXmppPresence last;
            for (const QXmppPresence &presence : std::as_const(bob.raw.presences)) {
                if (presence.from() == annInRoom)
                    last = presence;
            }
            return last;
        };
        QCOMPARE(lastOfAnn().type(), QXmppPresence::Unavailable);
        QVERIFY(!window->transcriptText().contains(QStringLiteral("while you were hidden")));

        ann.client->setLocalState(messenger::StateCode::Online);
        QVERIFY(
            QTest::qWaitFor([&] { return lastOfAnn().type() == QXmppPresence::Available; }, Wait));
        QTRY_VERIFY_WITH_TIMEOUT(window->isJoined(), Wait);
        QVERIFY(input->isEnabled());
        QCOMPARE(input->text(), QStringLiteral("typed before hiding"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(said(QStringLiteral("bob"),
                                     QStringLiteral("while you were hidden"))),
            Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("bob"))
                && window->occupants().contains(QStringLiteral("Ann")),
            Wait);
        window->sendLine();
        QVERIFY(bob.heard(QStringLiteral("typed before hiding")));
        bob.say(room, QStringLiteral("welcome back"), QStringLiteral("h3"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("bob"), QStringLiteral("welcome back"))),
            Wait);
        const QString shown = window->transcriptText();
        for (const char *text : { "before you hid", "while you were hidden", "welcome back" }) {
            const QString line = said(QStringLiteral("bob"), QLatin1String(text));
            QCOMPARE(shown.count(line + QLatin1Char('\n')) + (shown.endsWith(line) ? 1 : 0), 1);
        }
        const QString own = said(QStringLiteral("Ann"), QStringLiteral("typed before hiding"));
        QCOMPARE(shown.count(own + QLatin1Char('\n')) + (shown.endsWith(own) ? 1 : 0), 1);
    }

    // Every refusal of a join, from the server itself, with its own reason; a taken nickname
    // brings the dialog back with another one.
    void joinErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("no such room") << QStringLiteral("none") << int(JoinError::NotFound);
        QTest::newRow("banned") << QStringLiteral("banned") << int(JoinError::Banned);
        QTest::newRow("nickname taken") << QStringLiteral("taken") << int(JoinError::NicknameTaken);
        QTest::newRow("password missing")
            << QStringLiteral("nopassword") << int(JoinError::Password);
        QTest::newRow("password wrong")
            << QStringLiteral("wrongpassword") << int(JoinError::Password);
        QTest::newRow("members only") << QStringLiteral("members") << int(JoinError::MembersOnly);
    }
    void joinErrors()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        const QString room = kind + QStringLiteral("@conference.localhost");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        if (kind != QLatin1String("none")) {
            QVERIFY(bob.join(room, QStringLiteral("bob")));
            QList<QPair<QString, QString>> fields;
            if (kind.endsWith(QLatin1String("password")))
                fields = { { QStringLiteral("muc#roomconfig_passwordprotectedroom"),
                               QStringLiteral("1") },
                    { QStringLiteral("muc#roomconfig_roomsecret"), QStringLiteral("s3cret") } };
            if (kind == QLatin1String("members"))
                fields = { { QStringLiteral("muc#roomconfig_membersonly"), QStringLiteral("1") } };
            QVERIFY(bob.configure(room, fields));
            if (kind == QLatin1String("banned"))
                QVERIFY(bob.setAffiliation(room, account(0).jid, QStringLiteral("outcast")));
        }
        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        QSignalSpy failed(ann.client.get(), &messenger::Client::groupChatJoinFailed);
        QSignalSpy joined(ann.client.get(), &messenger::Client::groupChatJoined);
        groupchats::GroupChatWindows windows(ann.context);
        const QString nick
            = kind == QLatin1String("taken") ? QStringLiteral("bob") : QStringLiteral("Ann");
        windows.join(room, nick,
            kind == QLatin1String("wrongpassword") ? QStringLiteral("guess") : QString());

        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Wait);
        QCOMPARE(failed.first().at(0).toString(), room);
        QCOMPARE(failed.first().at(1).toInt(), error);
        QVERIFY(!failed.first().at(2).toString().isEmpty());
        QCOMPARE(joined.size(), 0);
        QVERIFY(!windows.window(room));
        QVERIFY(ann.client->groupChatRooms().rooms().isEmpty());
        // The dialog comes back, saying why.
        groupchats::JoinGroupChatDialog *dialog = windows.dialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->room(), room);
        if (kind == QLatin1String("taken"))
            QCOMPARE(dialog->nick(), QStringLiteral("bob_2"));
        if (kind == QLatin1String("none")) {
            // Joining did not make the room: asking again, it is still not there.
            ann.client->joinGroupChat(room, QStringLiteral("Ann"), QString());
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, Wait);
            QCOMPARE(failed.last().at(1).toInt(), int(JoinError::NotFound));
        }
        if (kind.endsWith(QLatin1String("password"))) {
            // With the right password the room lets us in.
            ann.client->joinGroupChat(room, QStringLiteral("Ann"), QStringLiteral("s3cret"));
            QTRY_COMPARE_WITH_TIMEOUT(joined.size(), 1, Wait);
        }
        if (kind == QLatin1String("taken")) {
            dialog->join();
            QTRY_VERIFY_WITH_TIMEOUT(windows.window(room), Wait);
            QCOMPARE(windows.window(room)->nick(), QStringLiteral("bob_2"));
        }
    }

    // A contact's invitation through the room (mediated) shows, from a room that names who
    // invites; declining it reaches the inviter through the room.
    void mediatedInvitationAndDecline()
    {
        const QString room = roomName("invited");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(
            room, { { QStringLiteral("muc#roomconfig_whois"), QStringLiteral("anyone") } }));
        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        QSignalSpy invited(ann.client.get(), &messenger::Client::groupChatInvitation);
        bob.raw.sendXml(QStringLiteral("<message to='%1'><x xmlns='http://jabber.org/protocol/"
                                       "muc#user'><invite to='%2'><reason>come along</reason>"
                                       "</invite></x></message>")
                            .arg(room, account(0).jid)
                            .toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(invited.size(), 1, Wait);
        QCOMPARE(invited.first().at(0).toString(), account(1).jid);
        QCOMPARE(invited.first().at(1).toString(), room);
        QCOMPARE(invited.first().at(2).toString(), QStringLiteral("come along"));
        int declines = 0;
        QObject::connect(&bob.raw.client, &QXmppClient::messageReceived, &bob.raw.client,
            [&](const QXmppMessage &message) {
                for (const QXmppElement &x : message.extensions()) {
                    if (x.tagName() == QLatin1String("x")
                        && !x.firstChildElement(QStringLiteral("decline")).isNull())
                        ++declines;
                }
            });
        QSignalSpy texts(ann.client.get(), &messenger::Client::textReceived);
        ann.client->declineGroupChatInvitation(room, account(1).jid);
        // The room passes the decline on to bob.
        QTRY_COMPARE_WITH_TIMEOUT(declines, 1, Wait);
        QCOMPARE(texts.size(), 0);
    }

    // A room another client of the account keeps, marked to be joined, is joined at the next
    // sign-in with the nickname kept for it. Last: the account's kept rooms are cleared after.
    void aKeptRoomMarkedSoIsJoinedAtSignIn()
    {
        const QString room = roomName("kept");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        RoomPeer phone(account(0), QStringLiteral("phone"));
        QVERIFY(phone.connected());
        QVERIFY(
            phone.keepBookmarks(QStringLiteral("<conference jid='%1' name='Kept' autojoin='true'>"
                                               "<nick>annie</nick></conference>")
                                    .arg(room)));

        ClientHarness ann(account(0), ClientHarness::Scripted, ClientHarness::NotSignedIn);
        // The windows are there before the sign-in, as the main window's are.
        groupchats::GroupChatWindows windows(ann.context);
        QVERIFY2(ann.signIn(), qPrintable(ann.signInFailure()));
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(
            windows.window(room)->occupants().contains(QStringLiteral("annie")), Wait);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QXmppPresence &presence : std::as_const(bob.raw.presences)) {
                    if (presence.from() == room + QStringLiteral("/annie"))
                        return true;
                }
                return false;
            },
            Wait));
        // Kept already: joining it changed nothing of the list, and nothing went wrong.
        QCOMPARE(ann.client->roomBookmarks().size(), 1);
        QVERIFY2(ann.reporter.reasons.isEmpty(), qPrintable(ann.reporter.reasons.join('\n')));
        QVERIFY(phone.keepBookmarks(QString()));
    }

    // The user takes another nickname in the room: the others see the change (status 303, then
    // the new name), the window's list and its line say so, mentions and the kept room follow
    // the new name. A nickname somebody has is refused: the old one stays, and the dialog offers
    // another.
    void changingTheNickname()
    {
        const QString room = roomName("renames");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        // The room is kept, to be joined at sign-in as Ann.
        RoomPeer phone(account(0), QStringLiteral("phone"));
        QVERIFY(phone.connected());
        QVERIFY(phone.keepBookmarks(
            QStringLiteral("<conference jid='%1' autojoin='true'><nick>Ann</nick>"
                           "</conference>")
                .arg(room)));
        ClientHarness ann(account(0), ClientHarness::Scripted, ClientHarness::NotSignedIn);
        QSignalSpy roomTexts(ann.client.get(), &messenger::Client::groupChatTexts);
        // The windows are there before the sign-in, as the main window's are.
        groupchats::GroupChatWindows windows(ann.context);
        QVERIFY2(ann.signIn(), qPrintable(ann.signInFailure()));
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("Ann")), Wait);

        window->changeNick(QStringLiteral("Annie"));
        QCOMPARE(window->nickAsked(), QStringLiteral("Annie"));
        const auto bobSaw = [&](const QString &nick, QXmppPresence::Type type, int code,
                                const QString &newNick) {
            for (const QXmppPresence &presence : std::as_const(bob.raw.presences)) {
                if (presence.from() == room + QLatin1Char('/') + nick && presence.type() == type
                    && (code == 0 || presence.mucStatusCodes().contains(code))
                    && (newNick.isEmpty() || presence.mucItem().nick() == newNick))
                    return true;
            }
            return false;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                return bobSaw(QStringLiteral("Ann"), QXmppPresence::Unavailable, 303,
                    QStringLiteral("Annie"));
            },
            Wait));
        QVERIFY(QTest::qWaitFor(
            [&] { return bobSaw(QStringLiteral("Annie"), QXmppPresence::Available, 0, QString()); },
            Wait));
        QTRY_COMPARE_WITH_TIMEOUT(window->nick(), QStringLiteral("Annie"), Wait);
        QVERIFY(window->nickAsked().isEmpty());
        QCOMPARE(ann.client->groupChatRooms().nickIn(room), QStringLiteral("Annie"));
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("Annie"))
                && !window->occupants().contains(QStringLiteral("Ann")),
            Wait);
        QVERIFY2(window->transcriptText().contains(
                     QStringLiteral("You are now known as %1.").arg(ui::isolated("Annie"))),
            qPrintable(window->transcriptText()));
        // The room is kept with the nickname the user has there now.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const messenger::RoomBookmark &kept : ann.client->roomBookmarks()) {
                    if (kept.address == room)
                        return kept.nick == QLatin1String("Annie");
                }
                return false;
            }(),
            Wait);

        // Mentions follow the new name, and what the user says goes out under it.
        roomTexts.clear();
        bob.say(room, QStringLiteral("annie: over to you"), QStringLiteral("m1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(QStringLiteral("annie: over to you")), Wait);
        bool mentioned = false;
        for (const QList<QVariant> &batch : std::as_const(roomTexts)) {
            for (const messenger::GroupChat::Text &text :
                batch.at(1).value<QVector<messenger::GroupChat::Text>>())
                mentioned = mentioned || (text.text.contains("over to you") && text.mentionsMe);
        }
        QVERIFY(mentioned);
        auto *input = window->findChild<QLineEdit *>(QStringLiteral("input"));
        input->setText(QStringLiteral("as annie now"));
        window->sendLine();
        QVERIFY(bob.heard(QStringLiteral("as annie now")));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("Annie"), QStringLiteral("as annie now"))),
            Wait);

        // Bob's nickname is taken: refused, Ann stays Annie, and the dialog offers bob_2.
        window->changeNick(QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(window->nickAsked().isEmpty(), Wait);
        QVERIFY2(window->transcriptText().contains(
                     QStringLiteral("already has the nickname bob; you are still Annie.")),
            qPrintable(window->transcriptText()));
        QCOMPARE(window->nick(), QStringLiteral("Annie"));
        QCOMPARE(ann.client->groupChatRooms().nickIn(room), QStringLiteral("Annie"));
        QVERIFY(window->nickDialog() && window->nickDialog()->isVisible());
        QCOMPARE(window->nickDialog()->nick(), QStringLiteral("bob_2"));
        bob.say(room, QStringLiteral("still there?"), QStringLiteral("m2"));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(QStringLiteral("still there?")), Wait);
        QVERIFY(!bobSaw(QStringLiteral("Annie"), QXmppPresence::Unavailable, 0, QString()));
        QVERIFY(window->occupants().contains(QStringLiteral("Annie")));
        QVERIFY(phone.keepBookmarks(QString()));
    }

    // Another participant's new nickname is one line in the window and moves them in the list,
    // never a leave and a join; their last text may still be corrected under the new name.
    void anotherParticipantsNewNickname()
    {
        const QString room = roomName("others");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        ClientHarness ann(account(0));
        QVERIFY(ann.signedIn());
        QSignalSpy occupants(ann.client.get(), &messenger::Client::groupChatOccupants);
        QSignalSpy corrected(ann.client.get(), &messenger::Client::groupChatCorrected);
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("bob")), Wait);
        bob.say(room, QStringLiteral("teh plan"), QStringLiteral("n1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            window->transcriptText().contains(QStringLiteral("teh plan")), Wait);

        occupants.clear();
        bob.raw.sendXml(QStringLiteral("<presence to='%1/robert'/>").arg(room).toUtf8());
        const QString line = QStringLiteral("%1 is now known as %2.")
                                 .arg(ui::isolated("bob"), ui::isolated("robert"));
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(line), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->occupants().contains(QStringLiteral("robert"))
                && !window->occupants().contains(QStringLiteral("bob")),
            Wait);
        bob.raw.sendXml(QStringLiteral("<message to='%1' type='groupchat' id='n2'><body>the "
                                       "plan</body><replace xmlns='urn:xmpp:message-correct:0' "
                                       "id='n1'/></message>")
                            .arg(room)
                            .toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(corrected.size(), 1, Wait);
        QCOMPARE(corrected.first().at(1).toString(), QStringLiteral("n1"));
        const QString shown = window->transcriptText();
        QCOMPARE(shown.count(QStringLiteral(" is now known as ")), 1);
        QVERIFY2(!shown.contains(QStringLiteral("teh plan")), qPrintable(shown));
        for (const QList<QVariant> &batch : std::as_const(occupants))
            QVERIFY(!batch.at(2).toStringList().contains(QStringLiteral("bob")));
        // A private text goes to the new name; the old one is nobody's now, and said so at once.
        QString refusal;
        try {
            ann.client->groupChatRooms().sendPrivate(
                room + QStringLiteral("/bob"), QStringLiteral("to the old name"));
        } catch (const messenger::Failure &failure) {
            refusal = failure.reason();
        }
        QVERIFY2(refusal.contains(QStringLiteral("has the nickname bob now")), qPrintable(refusal));
        ann.client->groupChatRooms().sendPrivate(
            room + QStringLiteral("/robert"), QStringLiteral("to the new name"));
        QVERIFY(bob.heard(QStringLiteral("to the new name")));
    }

    // Signed in again while appearing offline, a kept room marked to be joined at sign-in is not
    // joined (the room would see the user) and nothing is told as failed; once the user chooses
    // another state it is.
    void aKeptRoomWaitsWhileTheUserAppearsOffline()
    {
        const QString room = roomName("keptaway");
        const QString annInRoom = room + QStringLiteral("/annie");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        RoomPeer phone(account(0), QStringLiteral("phone"));
        QVERIFY(phone.connected());
        QVERIFY(phone.keepBookmarks(
            QStringLiteral("<conference jid='%1' autojoin='true'><nick>annie</nick>"
                           "</conference>")
                .arg(room)));
        ClientHarness ann(account(0), ClientHarness::Scripted, ClientHarness::NotSignedIn);
        groupchats::GroupChatWindows windows(ann.context);
        QVERIFY2(ann.signIn(), qPrintable(ann.signInFailure()));
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        QPointer<groupchats::GroupChatWindow> window = windows.window(room);
        const auto lastOfAnn = [&] {
            QXmppPresence last;
            for (const QXmppPresence &presence : std::as_const(bob.raw.presences)) {
                if (presence.from() == annInRoom)
                    last = presence;
            }
            return last;
        };
        QVERIFY(
            QTest::qWaitFor([&] { return lastOfAnn().type() == QXmppPresence::Available; }, Wait));

        ann.client->setLocalState(messenger::StateCode::AppearOffline);
        QTRY_VERIFY_WITH_TIMEOUT(
            ann.client->localState() == messenger::StateCode::AppearOffline, Wait);
        QVERIFY(bob.sawLeave(annInRoom));
        ann.client->signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!ann.client->isSignedIn(), Wait);
        QSignalSpy listed(ann.client.get(), &messenger::Client::roomBookmarksChanged);
        QVERIFY2(ann.signIn(), qPrintable(ann.signInFailure()));
        QCOMPARE(ann.client->localState(), int(messenger::StateCode::AppearOffline));
        QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), Wait);
        QVERIFY(ann.client->groupChatRooms().rooms().isEmpty());
        bob.say(room, QStringLiteral("anyone?"), QStringLiteral("k1"));
        QVERIFY(bob.heard(QStringLiteral("anyone?")));
        QCOMPARE(lastOfAnn().type(), QXmppPresence::Unavailable);
        QCoreApplication::processEvents();
        QVERIFY2(ann.reporter.reasons.isEmpty(), qPrintable(ann.reporter.reasons.join('\n')));

        ann.client->setLocalState(messenger::StateCode::Online);
        QVERIFY(
            QTest::qWaitFor([&] { return lastOfAnn().type() == QXmppPresence::Available; }, Wait));
        QTRY_VERIFY_WITH_TIMEOUT(window && window->isJoined(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->transcriptText().contains(
                                     said(QStringLiteral("bob"), QStringLiteral("anyone?"))),
            Wait);
        QVERIFY2(ann.reporter.reasons.isEmpty(), qPrintable(ann.reporter.reasons.join('\n')));
        QVERIFY(phone.keepBookmarks(QString()));
    }

    // A nickname change the room does not answer in time is said so, and the old one stays.
    void aNicknameChangeWithoutAnswer()
    {
        const QString room = roomName("silent");
        RoomPeer bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        QVERIFY(bob.join(room, QStringLiteral("bob")));
        QVERIFY(bob.configure(room, {}));
        TcpRelay relay(server().port());
        TestServer::Account annAccount = account(0);
        annAccount.port = relay.port();
        ClientHarness ann(annAccount);
        QVERIFY(ann.signedIn());
        groupchats::GroupChatWindows windows(ann.context);
        windows.join(room, QStringLiteral("Ann"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(windows.window(room) && windows.window(room)->isJoined(), Wait);
        groupchats::GroupChatWindow *window = windows.window(room);
        ann.client->groupChatRooms().setJoinTimeout(2000);
        relay.muteClient();
        window->changeNick(QStringLiteral("Annie"));
        QCOMPARE(window->nickAsked(), QStringLiteral("Annie"));
        QTRY_VERIFY_WITH_TIMEOUT(window->nickAsked().isEmpty(), Wait);
        QVERIFY2(window->transcriptText().contains(
                     QStringLiteral("did not answer in time; you are still Ann.")),
            qPrintable(window->transcriptText()));
        QCOMPARE(window->nick(), QStringLiteral("Ann"));
        QCOMPARE(ann.client->groupChatRooms().nickIn(room), QStringLiteral("Ann"));
        QVERIFY(window->findChild<QAction *>(QStringLiteral("changeNick"))->isEnabled());
    }
};

QTEST_MAIN(GroupChatsTest)
#include "tst_groupchats.moc"
