// Group chats on a real server, without windows: the rooms the user keeps are the ones the
// account's other clients see, and theirs are ours; the server's group chat service is found;
// a room is made; its archive gives back what was said in it.

#include "E2eTest.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "messenger/Failure.h"
#include "xmpp/GroupChats.h"
#include "xmpp/RoomArchive.h"
#include "xmpp/RoomBookmarks.h"
#include "xmpp/XmppClient.h"

#include <QDomElement>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QXmppClientExtension.h>

#include <optional>

namespace {

// Signs clients in to a real test server and compares two views of one account: what XmppClient
// reports, and what a plain client reads and writes as raw XML. Plain sends numbered requests and
// Answers files the replies by id, so a test can ask, wait and then search the answer's text.
// XmppClient reports through callbacks; the tests put the result in an optional and run the event
// loop until it is filled or 15 seconds have passed. Bookmarks live on the server and outlast the
// client that wrote them, so a later sign-in can check them.
constexpr int Wait = 15000;

// Every answer a plain client gets to its requests, whole, by id.
class Answers : public QXmppClientExtension
{
public:
    // Watches without consuming: the result is false on each path, so the client's own handling of
    // the stanza goes on as usual.
    bool handleStanza(const QDomElement &stanza) override
    {
        // Requests, of type get or set, are left out: the other side picks their ids, which could
        // coincide with ours.
        const QString type = stanza.attribute(QStringLiteral("type"));
        if (stanza.tagName() != QLatin1String("iq") || (type != "result" && type != "error"))
            return false;
        QString text;
        QTextStream stream(&text);
        // An indent of -1 adds no line breaks or spaces. QDom writes attributes in double quotes,
        // so the tests can look for type="result" whichever quotes the server used.
        stanza.save(stream, -1);
        byId.insert(stanza.attribute(QStringLiteral("id")), text);
        return false;
    }
    QHash<QString, QString> byId;
};

// A plain QXmpp client with its answers kept.
struct Plain
{
    Plain(const TestServer::Account &account, const QString &resource)
        : raw(account, resource)
    {
        answers = new Answers;
        // Index 0 puts the recorder ahead of the extensions already there; behind them it would
        // miss the answers that one of them takes for itself.
        raw.client.insertExtension(0, answers);
    }
    bool connected()
    {
        return QTest::qWaitFor([&] { return raw.isConnected(); }, Wait);
    }
    // Sends `iq` (without its id) and waits for its answer; empty when none came.
    QString ask(const QString &iq)
    {
        // Numbers count up per client, so the first request is q1 and the next q2, and a late
        // answer to an earlier request cannot be taken for the current one.
        const QString id = QStringLiteral("q%1").arg(++asked);
        QString xml = iq;
        // Replaces each match, so the request must contain the opening of an iq, followed by a
        // space, exactly once. A request of type get then starts with id='q1' type='get'.
        xml.replace(QLatin1String("<iq "), QStringLiteral("<iq id='%1' ").arg(id));
        raw.sendXml(xml.toUtf8());
        if (!QTest::qWaitFor([&] { return answers->byId.contains(id); }, Wait))
            return QString();
        return answers->byId.value(id);
    }

    RawXmppClient raw;
    // Belongs to raw.client, which deletes its extensions with itself; it must not be deleted
    // here.
    Answers *answers = nullptr;
    int asked = 0;
};

// Runs the event loop while it waits, which lets network traffic and callbacks through. False
// means the time ran out with the condition still unmet.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, Wait);
}

// Looks at the list as it is at this moment and does not wait. Changes that come from elsewhere
// need waitFor around it.
bool keeps(xmpp::XmppClient &client, const QString &room)
{
    const auto list = client.roomBookmarks();
    return std::any_of(list.cbegin(), list.cend(),
        [&](const messenger::RoomBookmark &b) { return b.address == room; });
}

messenger::RoomBookmark keptAs(xmpp::XmppClient &client, const QString &room)
{
    for (const auto &b : client.roomBookmarks()) {
        if (b.address == room)
            return b;
    }
    // A room that is not kept gives an empty bookmark, so a comparison of its name or nick fails
    // in the test with a readable message.
    return {};
}

// Neither request has a recipient, so the server answers for the sender's own account. This one
// lists a node with an item per room; the next reads a single storage element that holds all the
// rooms.
const QString PubSubGet
    = QStringLiteral("<iq type='get'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                     "<items node='urn:xmpp:bookmarks:1'/></pubsub></iq>");
const QString PrivateGet
    = QStringLiteral("<iq type='get'><query xmlns='jabber:iq:private'><storage "
                     "xmlns='storage:bookmarks'/></query></iq>");

} // namespace

class RoomsTest : public E2eTest
{
    Q_OBJECT

public:
    RoomsTest()
        : E2eTest(2)
    { }

private:
    // Waits for the bookmarks as well as the sign-in, since the tests read the store and the list
    // straight afterwards. Gives null if either fails, so callers check the pointer before use.
    std::unique_ptr<xmpp::XmppClient> signedIn(int index)
    {
        auto client = XmppTestClient::signedIn(account(index));
        if (client && !waitFor([&] { return client->groupChats().bookmarks().isReady(); }))
            client.reset();
        return client;
    }

    // Turns the callback of createRoom into a return value. The optional tells "not answered yet"
    // from "answered with an empty address", which is how a refusal arrives; the reason is then in
    // problem.
    static QString made(xmpp::XmppClient &client, const messenger::NewRoom &room, QString *problem)
    {
        std::optional<QString> address;
        client.createRoom(room, [&](const QString &r, const QString &p) {
            address = r;
            *problem = p;
        });
        waitFor([&] { return address.has_value(); });
        return address.value_or(QString());
    }

private slots:
    void theAccountsBookmarksAreOnesWhereverTheyAreKept()
    {
        auto ann = signedIn(0);
        QVERIFY(ann);
        const auto store = ann->groupChats().bookmarks().store();
        // Both Prosody (mod_bookmarks) and ejabberd (mod_private with PEP) keep the two kinds
        // in step and say so.
        qInfo("bookmarks kept as %s",
            store == xmpp::RoomBookmarks::Store::Pep ? "XEP-0402" : "XEP-0048");
        QVERIFY(store == xmpp::RoomBookmarks::Store::Pep
            || store == xmpp::RoomBookmarks::Store::Private);

        messenger::RoomBookmark team;
        team.address = QStringLiteral("team@conference.localhost");
        team.name = QStringLiteral("The Team");
        team.nick = QStringLiteral("annie");
        team.autojoin = true;
        // Unset means no answer yet; an empty string means the bookmark was kept without a
        // problem.
        std::optional<QString> done;
        ann->keepRoomBookmark(team, [&](const QString &problem) { done = problem; });
        QVERIFY(waitFor([&] { return done.has_value(); }));
        QCOMPARE(*done, QString());
        // No wait here: by the time the callback reports success, the client's own list must
        // already have the room.
        QVERIFY(keeps(*ann, team.address));

        // Another client of the account, a plain one, reads what we kept.
        Plain phone(account(0), QStringLiteral("phone"));
        QVERIFY(phone.connected());
        // For the record: what the server says the account offers.
        const QString offered = phone.ask(QStringLiteral(
            "<iq type='get' to='%1'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>")
                                              .arg(account(0).jid));
        // These lines just go to the log. No check depends on them, as servers differ in what they
        // offer.
        for (const char *feature :
            { "urn:xmpp:bookmarks:1#compat", "http://jabber.org/protocol/pubsub#config-node-max",
                "http://jabber.org/protocol/pubsub#publish-options" })
            qInfo("account offers %s: %s", feature,
                offered.contains(QLatin1String(feature)) ? "yes" : "no");
        // Reads from the place the client says it uses, so the check does not lean on the server's
        // copying between the two kinds.
        const QString seen
            = phone.ask(store == xmpp::RoomBookmarks::Store::Pep ? PubSubGet : PrivateGet);
        QVERIFY2(seen.contains(QLatin1String("team@conference.localhost")), qPrintable(seen));
        QVERIFY2(seen.contains(QLatin1String("The Team")), qPrintable(seen));
        QVERIFY(seen.contains(QLatin1String("annie")));
        // The older kind is kept in step with the newer where the server says it does.
        if (store == xmpp::RoomBookmarks::Store::Pep) {
            const QString legacy = phone.ask(PrivateGet);
            QVERIFY2(
                legacy.contains(QLatin1String("team@conference.localhost")), qPrintable(legacy));
        }

        // And what it keeps, we see: at once through PEP, at the next sign-in otherwise.
        const QString theirs = QStringLiteral("theirs@conference.localhost");
        QString written;
        // Publishing adds one item, with the room's address as its id, and leaves the team's item
        // alone. The options ask for the item to be stored and the node to be open to listed
        // contacts alone.
        if (store == xmpp::RoomBookmarks::Store::Pep) {
            written = phone.ask(QStringLiteral(
                "<iq type='set'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                "<publish node='urn:xmpp:bookmarks:1'><item id='%1'><conference "
                "xmlns='urn:xmpp:bookmarks:1' name='Theirs' autojoin='false'><nick>ann2</nick>"
                "</conference></item></publish><publish-options><x xmlns='jabber:x:data' "
                "type='submit'><field var='FORM_TYPE' type='hidden'><value>"
                "http://jabber.org/protocol/pubsub#publish-options</value></field>"
                "<field var='pubsub#persist_items'><value>true</value></field>"
                "<field var='pubsub#access_model'><value>whitelist</value></field>"
                "</x></publish-options></pubsub></iq>")
                                    .arg(theirs));
        } else {
            // Private storage is replaced as a whole, so the team has to be written again beside
            // the new room; without it the check further down that the team is still kept would
            // fail.
            written = phone.ask(QStringLiteral(
                "<iq type='set'><query xmlns='jabber:iq:private'><storage "
                "xmlns='storage:bookmarks'>"
                "<conference jid='team@conference.localhost' name='The Team' autojoin='true'>"
                "<nick>annie</nick></conference><conference jid='%1' "
                "name='Theirs'><nick>ann2</nick>"
                "</conference></storage></query></iq>")
                                    .arg(theirs));
            // Private storage sends no notice of changes, so the list has to be read afresh. The
            // new client signs in before the assignment destroys the old one.
            ann = signedIn(0);
            QVERIFY(ann);
        }
        // Checked for both stores. An error, or the empty text that stands for no answer, fails
        // here and shows what came back.
        QVERIFY2(written.contains(QLatin1String("type=\"result\"")), qPrintable(written));
        // With PEP the notice travels separately from the answer to the phone and may arrive after
        // it, hence the wait.
        QVERIFY(waitFor([&] { return keeps(*ann, theirs); }));
        QCOMPARE(keptAs(*ann, theirs).name, QStringLiteral("Theirs"));
        QCOMPARE(keptAs(*ann, theirs).nick, QStringLiteral("ann2"));
        QVERIFY(keeps(*ann, team.address));

        // A room forgotten here is gone there too.
        done.reset();
        ann->dropRoomBookmark(team.address, [&](const QString &problem) { done = problem; });
        QVERIFY(waitFor([&] { return done.has_value(); }));
        QCOMPARE(*done, QString());
        QVERIFY(!keeps(*ann, team.address));
        const QString after
            = phone.ask(store == xmpp::RoomBookmarks::Store::Pep ? PubSubGet : PrivateGet);
        QVERIFY2(!after.contains(QLatin1String("team@conference.localhost")), qPrintable(after));
        // Also proves that an answer came: an empty text would pass the check above but not this
        // one.
        QVERIFY(after.contains(theirs));

        // A fresh sign-in reads the same list.
        auto again = signedIn(0);
        QVERIFY(again);
        QVERIFY(waitFor([&] { return keeps(*again, theirs); }));
        // Comes after the wait for the other room, when the list is known to have been read; on a
        // list not yet loaded the absence would mean nothing.
        QVERIFY(!keeps(*again, team.address));
    }

    void aContactCannotChangeOurBookmarks()
    {
        auto ann = signedIn(0);
        QVERIFY(ann);
        // Taken before bob sends anything, so that the last check covers changes to the whole list
        // and not just the one added room.
        const auto before = ann->roomBookmarks();
        Plain bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        // Bob dresses a message up as a change of our bookmarks.
        bob.raw.sendXml(QStringLiteral(
            "<message to='%1' type='headline'><event "
            "xmlns='http://jabber.org/protocol/pubsub#event'><items node='urn:xmpp:bookmarks:1'>"
            "<item id='trap@conference.localhost'><conference xmlns='urn:xmpp:bookmarks:1' "
            "name='Trap' autojoin='true'/></item></items></event></message>")
                            .arg(account(0).jid)
                            .toUtf8());
        // A text after it: once that has come, the message before it has been handled.
        QSignalSpy texts(ann.get(), &xmpp::XmppClient::textReceived);
        bob.raw.sendText(account(0).jid, QStringLiteral("after"));
        QVERIFY(waitFor([&] { return !texts.isEmpty(); }));
        QVERIFY(!keeps(*ann, QStringLiteral("trap@conference.localhost")));
        QCOMPARE(ann->roomBookmarks(), before);
    }

    void nothingWithoutSigningIn()
    {
        // Made but never signed in. Keeping a bookmark must then fail at once with an exception,
        // not through the callback.
        auto ann = XmppTestClient::make(account(0));
        bool refused = false;
        try {
            messenger::RoomBookmark b;
            b.address = QStringLiteral("team@conference.localhost");
            ann->keepRoomBookmark(b);
        } catch (const messenger::Failure &) {
            refused = true;
        }
        QVERIFY(refused);
        QVERIFY(ann->groupChatService().isEmpty());
    }

    void theServiceIsFoundAndARoomIsMade()
    {
        auto ann = signedIn(0);
        QVERIFY(ann);
        // The service is looked up after signing in, so its name may not be there yet when
        // signedIn returns.
        QVERIFY(waitFor([&] { return !ann->groupChatService().isEmpty(); }));
        QCOMPARE(ann->groupChatService(), QStringLiteral("conference.localhost"));

        messenger::NewRoom room;
        room.localPart = QStringLiteral("made-here");
        room.name = QStringLiteral("Made Here");
        room.persistent = true;
        QString problem;
        const QString address = made(*ann, room, &problem);
        QCOMPARE(problem, QString());
        QCOMPARE(address, QStringLiteral("made-here@conference.localhost"));

        // The room is there, named, and a plain client of bob's can join it.
        Plain bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        const QString info = bob.ask(QStringLiteral(
            "<iq type='get' to='%1'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>")
                                         .arg(address));
        QVERIFY2(info.contains(QLatin1String("type=\"result\"")), qPrintable(info));
        QVERIFY2(info.contains(QLatin1String("Made Here")), qPrintable(info));
        // The feature by which a room says that it stays when the last person leaves, as asked for
        // with persistent.
        QVERIFY2(info.contains(QLatin1String("muc_persistent")), qPrintable(info));

        // The same address again is somebody's room now: not taken over.
        const QString second = made(*ann, room, &problem);
        QVERIFY(second.isEmpty());
        QVERIFY2(problem.contains(QLatin1String("already")), qPrintable(problem));

        // A room of a random name, with the service's defaults.
        messenger::NewRoom plain;
        const QString random = made(*ann, plain, &problem);
        // The problem still held the refusal from before, so finding it empty also shows that this
        // request was answered.
        QCOMPARE(problem, QString());
        QVERIFY(random.startsWith(QLatin1String("room-")));
    }

    void theArchiveGivesBackWhatWasSaid()
    {
        auto ann = signedIn(0);
        QVERIFY(ann);
        QVERIFY(waitFor([&] { return !ann->groupChatService().isEmpty(); }));
        messenger::NewRoom room;
        room.localPart = QStringLiteral("archived");
        room.persistent = true;
        QString problem;
        const QString address = made(*ann, room, &problem);
        QCOMPARE(problem, QString());
        // Five seconds of slack, so that a text stamped slightly behind this machine's clock still
        // counts as later.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);

        Plain bob(account(1), QStringLiteral("desk"));
        QVERIFY(bob.connected());
        bob.raw.sendXml(QStringLiteral(
            "<presence to='%1/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>")
                            .arg(address)
                            .toUtf8());
        // Bob is in once the room answers him; then he speaks.
        QVERIFY(waitFor([&] {
            for (const QXmppPresence &p : bob.raw.presences) {
                // A room sends presence from its own address with the nick as the resource. Texts
                // sent before this arrives could be refused, as bob would not be in the room yet.
                if (p.from() == address + QStringLiteral("/bob"))
                    return true;
            }
            return false;
        }));
        for (int i = 1; i <= 5; ++i) {
            bob.raw.sendXml(
                QStringLiteral("<message to='%1' type='groupchat' id='m%2'><body>line %2</body>"
                               "<origin-id xmlns='urn:xmpp:sid:0' id='origin-%2'/></message>")
                    .arg(address)
                    .arg(i)
                    .toUtf8());
        }
        // The room echoes each to its sender once it has it.
        QVERIFY(waitFor([&] { return bob.raw.bodies.contains(QStringLiteral("line 5")); }));

        // Five texts in pages of two take three pages, 2 + 2 + 1, so the one answer has to be put
        // together from several requests.
        ann->groupChats().archive().setPageSize(2);
        std::optional<messenger::RoomArchive> archive;
        messenger::RoomArchiveQuery query;
        query.room = address;
        query.since = before;
        ann->fetchRoomArchive(query, [&](const messenger::RoomArchive &a) { archive = a; });
        QVERIFY(waitFor([&] { return archive.has_value(); }));
        QVERIFY2(archive->problem.isEmpty(), qPrintable(archive->problem));
        QVERIFY(archive->complete);
        QStringList bodies;
        for (const auto &text : archive->texts) {
            bodies << text.body;
            QCOMPARE(text.nick, QStringLiteral("bob"));
            QVERIFY(!text.stanzaId.isEmpty());
            QVERIFY(text.stamp.isValid());
        }
        // Oldest first, with no text lost or doubled where one page ends and the next begins.
        QCOMPARE(bodies, (QStringList { "line 1", "line 2", "line 3", "line 4", "line 5" }));
        // The origin id is the one bob gave; the stanza id is the archive's own, and it is the one
        // used below to continue from a text.
        QCOMPARE(archive->texts.at(0).originId, QStringLiteral("origin-1"));

        // What came after the second text: the last three. A cap of two ends it early.
        const QString secondId = archive->texts.at(1).stanzaId;
        archive.reset();
        // Clears the time limit, so that the id alone decides where the answer starts. The text
        // with that id is itself left out.
        query.since = QDateTime();
        query.afterId = secondId;
        ann->fetchRoomArchive(query, [&](const messenger::RoomArchive &a) { archive = a; });
        QVERIFY(waitFor([&] { return archive.has_value(); }));
        QVERIFY2(archive->problem.isEmpty(), qPrintable(archive->problem));
        bodies.clear();
        for (const auto &text : archive->texts)
            bodies << text.body;
        QCOMPARE(bodies, (QStringList { "line 3", "line 4", "line 5" }));
        archive.reset();
        // Still after the second text, so three would match. Two come back, and complete is false
        // because one remains.
        query.max = 2;
        ann->fetchRoomArchive(query, [&](const messenger::RoomArchive &a) { archive = a; });
        QVERIFY(waitFor([&] { return archive.has_value(); }));
        QCOMPARE(archive->texts.size(), 2);
        QVERIFY(!archive->complete);
    }
};

QTEST_MAIN(RoomsTest)
#include "tst_rooms.moc"
