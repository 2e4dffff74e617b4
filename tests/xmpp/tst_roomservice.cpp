/*
 * Drives the search for a room service and the making of a room, with each server answer written
 * by hand and given to a request by its index. The search asks the server for its items, asks the
 * likely ones what they are, and settles on the first listed that hosts rooms. Making a room is a
 * chain: ask whether the address is in use, join it, wait for the user's own presence saying the
 * room is new, submit the configuration, then report. The tests break that chain at various steps
 * or answer out of order, so an index must match the order of sending. They share constants and
 * stanza builders but no objects.
 */
#include "ScriptedLink.h"

#include "xmpp/RoomCreation.h"
#include "xmpp/RoomService.h"

#include <QSignalSpy>
#include <QTest>

using xmpp::RoomCreation;
using xmpp::RoomService;

namespace {

const QString Service = QStringLiteral("conference.localhost");

// A disco#items answer that keeps the order of the addresses, which matters because the first
// suitable one wins. They are inserted unescaped, so they must not hold XML special characters.
QString items(const QStringList &jids)
{
    QString inside;
    for (const QString &jid : jids)
        inside += QStringLiteral("<item jid='%1'/>").arg(jid);
    return QStringLiteral("<iq type='result'><query "
                          "xmlns='http://jabber.org/protocol/disco#items'>%1</query></iq>")
        .arg(inside);
}

// A disco#info answer with one identity and one feature. The three values are filled in by a
// single arg() call, so a %1 inside one of them would not be replaced again.
QString info(const QString &category, const QString &type, const QString &feature)
{
    return QStringLiteral("<iq type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
                          "<identity category='%1' type='%2'/><feature var='%3'/></query></iq>")
        .arg(category, type, feature);
}

const QString Muc = QStringLiteral("http://jabber.org/protocol/muc");
const QString Result = QStringLiteral("<iq type='result'/>");

// The error type is "cancel" for every condition, so what the code makes of an error here must
// come from the condition. The second argument names the stanza: "iq" for a failed request,
// "presence" for a refused join.
QString error(const QString &condition, const QString &stanza = QStringLiteral("iq"))
{
    return QStringLiteral("<%2 type='error'><error type='cancel'><%1 "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></%2>")
        .arg(condition, stanza);
}

// A presence with one status element per code. Whose it is depends on the address and codes given:
// some tests pass another occupant or another room to see it ignored.
QString selfPresence(const QString &from, const QStringList &codes)
{
    QString statuses;
    for (const QString &code : codes)
        statuses += QStringLiteral("<status code='%1'/>").arg(code);
    return QStringLiteral("<presence from='%1'><x xmlns='http://jabber.org/protocol/muc#user'>"
                          "<item affiliation='owner' role='moderator'/>%2</x></presence>")
        .arg(from, statuses);
}

} // namespace

// The group chat service of the user's server, found by disco, and new rooms made on it.
class RoomServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void theServiceIsTheFirstConferenceTheServerLists()
    {
        ScriptedLink link;
        RoomService service(link);
        QSignalSpy discovered(&service, &RoomService::discovered);
        service.discover();
        QCOMPARE(link.requests.at(0).to, QStringLiteral("localhost"));
        QVERIFY(link.requests.at(0).xml.contains(QLatin1String("disco#items")));
        // Five items are listed and three are asked: upload is request 1, first is 2 and the
        // conference is 3. With the items request itself that makes 4.
        link.answer(0,
            items({ QStringLiteral("upload.localhost"), QStringLiteral("bob@localhost"),
                QStringLiteral("proxy.localhost/x"), QStringLiteral("first.localhost"), Service }));
        // A user and a resource are no services.
        QCOMPARE(link.requests.size(), 4);
        QCOMPARE(link.requests.at(3).to, Service);
        // Answered in the wrong order on purpose: the last listed comes first, and it is a proper
        // room service.
        link.answer(3, info(QStringLiteral("conference"), QStringLiteral("text"), Muc));
        link.answer(1,
            info(QStringLiteral("store"), QStringLiteral("file"),
                QStringLiteral("urn:xmpp:http:upload:0")));
        // first.localhost is listed before the conference and still silent, so announcing the
        // conference now could be wrong.
        QCOMPARE(discovered.size(), 0);
        // The first listed wins, whatever answers first; an IRC gateway is no room service.
        link.answer(2, info(QStringLiteral("conference"), QStringLiteral("irc"), Muc));
        // With the gateway ruled out nothing ahead of the conference is open, and the signal comes
        // exactly once.
        QCOMPARE(discovered.size(), 1);
        QCOMPARE(service.jid(), Service);
        QCOMPARE(discovered.at(0).at(0).toString(), Service);
    }

    // The cap keeps one long list from turning into a flood of requests. The 1 added to it is the
    // items request.
    void aServerListingThousandsHasAFewAsked()
    {
        ScriptedLink link;
        RoomService service(link);
        service.discover();
        QStringList many;
        for (int i = 0; i < 1000; ++i)
            many << QStringLiteral("s%1.localhost").arg(i);
        link.answer(0, items(many));
        QCOMPARE(link.requests.size(), 1 + RoomService::MaxItemsAsked);
    }

    void whatDoesNotAnswerInTimeDoesNotCount()
    {
        ScriptedLink link;
        RoomService service(link);
        // Short so that the test is quick; QTRY_COMPARE below runs the event loop until the timer
        // has fired.
        service.setTimeout(50);
        QSignalSpy discovered(&service, &RoomService::discovered);
        service.discover();
        // silent.localhost becomes request 1 and is left open, while the service behind it in the
        // list, request 2, answers.
        link.answer(0, items({ QStringLiteral("silent.localhost"), Service }));
        link.answer(2, info(QStringLiteral("conference"), QStringLiteral("text"), Muc));
        // The silent one is listed first and so holds up the choice. When the time is over it
        // counts as unsuitable, and the service that did answer is taken.
        QTRY_COMPARE(discovered.size(), 1);
        QCOMPARE(service.jid(), Service);
        QVERIFY(!service.isDiscovering());
        // A broken answer, later, changes nothing.
        link.answer(1, QStringLiteral("<iq type='result'><nonsense/></iq>"));
        // The search is over, so neither the late answer nor its unreadable content may bring a
        // second signal.
        QCOMPARE(discovered.size(), 1);
    }

    void aServerWithoutRoomsHasNoService()
    {
        ScriptedLink link;
        RoomService service(link);
        QSignalSpy discovered(&service, &RoomService::discovered);
        service.discover();
        link.answer(0, error(QStringLiteral("service-unavailable")));
        // The signal comes for a failure too, with an empty address, so whoever waits for it
        // learns that the search has ended.
        QCOMPARE(discovered.size(), 1);
        QVERIFY(service.jid().isEmpty());
    }

    // The name and the persistence are set independently, and the first row sets neither, which
    // leaves the form without fields.
    void aRoomIsMadeJoinedAndConfigured_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("persistent");
        QTest::newRow("the defaults") << QString() << false;
        QTest::newRow("a name") << "Our Team" << false;
        QTest::newRow("kept") << QString() << true;
    }

    void aRoomIsMadeJoinedAndConfigured()
    {
        QFETCH(QString, name);
        QFETCH(bool, persistent);
        ScriptedLink link;
        RoomCreation creation(link);
        messenger::NewRoom room;
        room.localPart = QStringLiteral("Team");
        room.nick = QStringLiteral("ann");
        room.name = name;
        room.persistent = persistent;
        QString made;
        // An empty problem means success, so the variable starts with a text. Otherwise a callback
        // that never ran would look like a room well made.
        QString problem = QStringLiteral("not yet");
        QVERIFY(creation
                    .create(Service, room,
                        [&](const QString &r, const QString &p) {
                            made = r;
                            problem = p;
                        })
                    .isEmpty());
        const QString address = QStringLiteral("team@") + Service;
        QCOMPARE(link.requests.at(0).to, address);
        QVERIFY(link.requests.at(0).xml.contains(QLatin1String("disco#info")));
        // This error is the good answer: there is no such room, so the address is free to be
        // joined.
        link.answer(0, error(QStringLiteral("item-not-found")));
        QCOMPARE(link.presences.size(), 1);
        QCOMPARE(link.presences.at(0).to, address + QStringLiteral("/ann"));
        QVERIFY(link.presences.at(0).xml.contains(
            QLatin1String("xmlns=\"http://jabber.org/protocol/muc\"")));
        QVERIFY(!link.presences.at(0).unavailable);
        // Presences of others and of other rooms do not move it on.
        creation.handlePresence(
            link.element(selfPresence(address + QStringLiteral("/bob"), { "201" })));
        creation.handlePresence(
            link.element(selfPresence(QStringLiteral("x@conference.localhost/ann"), { "201" })));
        QCOMPARE(link.requests.size(), 1);
        // The right room and nickname, with 110 for the user's own presence and 201 for a new
        // room: now the configuration goes out.
        creation.handlePresence(
            link.element(selfPresence(address + QStringLiteral("/ann"), { "110", "201" })));
        QCOMPARE(link.requests.size(), 2);
        QCOMPARE(link.requests.at(1).to, address);
        QCOMPARE(link.requests.at(1).type, QStringLiteral("set"));
        const QString xml = link.requests.at(1).xml;
        QVERIFY(xml.contains(QLatin1String("http://jabber.org/protocol/muc#owner")));
        QVERIFY(xml.contains(QLatin1String("type=\"submit\"")));
        // A field is sent for what the user chose and left out otherwise, so the service's own
        // default stands.
        QCOMPARE(xml.contains(QLatin1String("muc#roomconfig_roomname")), !name.isEmpty());
        if (!name.isEmpty())
            QVERIFY(xml.contains(QStringLiteral("<value>%1</value>").arg(name)));
        QCOMPARE(xml.contains(QLatin1String("muc#roomconfig_persistentroom")), persistent);
        // With neither choice made, the submitted form has no field at all. That is how the
        // multi-user chat protocol accepts the default configuration and opens the room to others.
        QCOMPARE(xml.contains(QLatin1String("<field")), persistent || !name.isEmpty());
        // The configuration is sent but not yet accepted, so nothing may be reported.
        QCOMPARE(problem, QStringLiteral("not yet"));
        link.answer(1, Result);
        QCOMPARE(made, address);
        QVERIFY(problem.isEmpty());
        // The single presence is the join; a second one would be the user leaving.
        QCOMPARE(link.presences.size(), 1); // still in it
    }

    void aRoomThatIsThereIsNotTakenOver()
    {
        ScriptedLink link;
        RoomCreation creation(link);
        messenger::NewRoom room;
        room.localPart = QStringLiteral("team");
        room.nick = QStringLiteral("ann");
        QString problem;
        creation.create(Service, room, [&](const QString &, const QString &p) { problem = p; });
        // An info result instead of an error means the room exists. The attempt ends before any
        // join, so the user never shows up in a room of others.
        link.answer(0, info(QStringLiteral("conference"), QStringLiteral("text"), Muc));
        QVERIFY(problem.contains(QLatin1String("already")));
        QVERIFY(link.presences.isEmpty());
    }

    void aRoomMadeByAnotherMeanwhileIsLeft()
    {
        ScriptedLink link;
        RoomCreation creation(link);
        messenger::NewRoom room;
        room.localPart = QStringLiteral("team");
        room.nick = QStringLiteral("ann");
        QString problem;
        creation.create(Service, room, [&](const QString &, const QString &p) { problem = p; });
        link.answer(0, error(QStringLiteral("item-not-found")));
        // Code 110 without 201: the user is in, but the room was there already. Someone made it
        // between the info answer and the join.
        creation.handlePresence(
            link.element(selfPresence(QStringLiteral("team@conference.localhost/ann"), { "110" })));
        QVERIFY(problem.contains(QLatin1String("already")));
        // The join had gone through, so it must be undone: the second presence is the unavailable
        // one.
        QCOMPARE(link.presences.size(), 2);
        QVERIFY(link.presences.at(1).unavailable);
        // No configuration was sent, since the room belongs to someone else.
        QCOMPARE(link.requests.size(), 1);
    }

    // The second column is a part of the message, not the whole, so the wording around it may
    // change. An unknown condition must appear in it by its name.
    void aRefusedJoinSaysWhy_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("said");
        QTest::newRow("nickname taken") << "conflict"
                                        << "nickname ann is taken";
        QTest::newRow("not allowed") << "not-allowed"
                                     << "does not let you make rooms";
        QTest::newRow("other") << "internal-server-error"
                               << "internal-server-error";
    }

    void aRefusedJoinSaysWhy()
    {
        QFETCH(QString, condition);
        QFETCH(QString, said);
        ScriptedLink link;
        RoomCreation creation(link);
        messenger::NewRoom room;
        room.localPart = QStringLiteral("team");
        room.nick = QStringLiteral("ann");
        QString problem;
        creation.create(Service, room, [&](const QString &, const QString &p) { problem = p; });
        link.answer(0, error(QStringLiteral("item-not-found")));
        QDomElement refusal = link.element(error(condition, QStringLiteral("presence")));
        // The builder writes no sender, but a presence is matched by its address. Without this the
        // refusal would be ignored like one from another room.
        refusal.setAttribute(
            QStringLiteral("from"), QStringLiteral("team@conference.localhost/ann"));
        creation.handlePresence(refusal);
        QVERIFY2(problem.contains(said), qPrintable(problem));
        QCOMPARE(link.requests.size(), 1);
    }

    void aRoomThatNeverComesIsGivenUp()
    {
        ScriptedLink link;
        RoomCreation creation(link);
        creation.setTimeout(50);
        messenger::NewRoom room;
        room.nick = QStringLiteral("ann");
        // Starts with a text so that the empty address checked below is known to come from the
        // callback.
        QString made = QStringLiteral("not yet");
        QString problem;
        QVERIFY(creation
                    .create(Service, room,
                        [&](const QString &r, const QString &p) {
                            made = r;
                            problem = p;
                        })
                    .isEmpty());
        // No local part given: a random one.
        QVERIFY(link.requests.at(0).to.startsWith(QLatin1String("room-")));
        QVERIFY(link.requests.at(0).to.endsWith(QLatin1Char('@') + Service));
        // The address is free and the join goes out, but no presence is ever fed in, so the
        // timeout has to end it.
        link.answer(0, error(QStringLiteral("item-not-found")));
        QTRY_VERIFY(!problem.isEmpty());
        QVERIFY(made.isEmpty());
        QVERIFY(problem.contains(QLatin1String("in time")));
        // It leaves what it may have joined.
        QCOMPARE(link.presences.size(), 2);
        QVERIFY(link.presences.at(1).unavailable);
    }

    // The one good row shows that the others fail because of the single value each of them
    // changes.
    void badRoomsAreRefused_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("localPart");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<bool>("made");
        QTest::newRow("fine") << Service << "team"
                              << "ann" << true;
        QTest::newRow("no service") << ""
                                    << "team"
                                    << "ann" << false;
        QTest::newRow("an address") << Service << "team@else"
                                    << "ann" << false;
        QTest::newRow("a slash") << Service << "te/am"
                                 << "ann" << false;
        QTest::newRow("a space") << Service << "te am"
                                 << "ann" << false;
        // One character more than a hundred.
        QTest::newRow("too long") << Service << QString(101, 'a') << "ann" << false;
        // A nickname of a single space counts as none.
        QTest::newRow("no nick") << Service << "team"
                                 << " " << false;
        QTest::newRow("long nick") << Service << "team" << QString(300, 'n') << false;
    }

    void badRoomsAreRefused()
    {
        QFETCH(QString, service);
        QFETCH(QString, localPart);
        QFETCH(QString, nick);
        QFETCH(bool, made);
        ScriptedLink link;
        RoomCreation creation(link);
        messenger::NewRoom room;
        room.localPart = localPart;
        room.nick = nick;
        // create() returns an empty string when it has started and the problem otherwise, so
        // emptiness is compared with the "made" column.
        QCOMPARE(creation.create(service, room, [](const QString &, const QString &) {}).isEmpty(),
            made);
        // A bad room is refused before anything is sent; the good one gets as far as its info
        // request.
        QCOMPARE(link.requests.size(), made ? 1 : 0);
    }

    // A generator seeded anew with the same value on each call would give equal names and fail
    // here.
    void randomNamesDiffer()
    {
        const QString a = RoomCreation::randomLocalPart();
        QCOMPARE(a.size(), 15);
        QVERIFY(a != RoomCreation::randomLocalPart());
    }
};

// The timeouts need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(RoomServiceTest)
#include "tst_roomservice.moc"
