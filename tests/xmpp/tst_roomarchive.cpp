/*
 * Runs RoomArchive against a ScriptedLink, which records each request and lets the test answer it
 * by index, so no server takes part. A test calls fetch with a callback, reads the queryid out of
 * the recorded request, feeds archived messages carrying that id to handleMessage, and only then
 * answers the request with a fin. The order matters: the fin closes the page, and either the next
 * request goes out or the callback runs. Most tests store the callback's argument in a
 * std::optional, so an empty one means that the query is still running. The helpers at the top
 * build the server's side of the XML.
 */
#include "ScriptedLink.h"

#include "xmpp/RoomArchive.h"

#include <QTest>

#include <optional>

using messenger::RoomArchiveQuery;
using xmpp::RoomArchive;

namespace {

// In lower case, as requests are addressed: the first test asks for the same room with capitals
// and expects this form.
const QString Room = QStringLiteral("team@conference.localhost");

// The queryid of request `index`.
QString queryIdOf(const ScriptedLink &link, int index)
{
    const QString xml = link.requests.at(index).xml;
    // The 9 is the length of queryid=" with its quote, so the value starts at `at` and runs to the
    // next quote. Found at 20 in queryid="ab", it gives 29, and mid() takes the 2 characters up to
    // the quote at 31.
    const int at = int(xml.indexOf(QLatin1String("queryid=\""))) + 9;
    return xml.mid(at, xml.indexOf(QLatin1Char('"'), at) - at);
}

// `from` is the sender of the outer message only; the forwarded one is from Room and `nick`
// whatever is passed. A test can thus change who delivers a text without changing what the text
// claims. Without `origin` there is no origin-id element at all.
QString result(const QString &queryId, const QString &id, const QString &nick, const QString &body,
    const QString &from = Room, const QString &origin = QString())
{
    // Every text has the same stamp, so the order the tests expect follows from pages and arrival,
    // not from time. The single arg() call fills in all places in one pass, so a % in a body would
    // not be taken for another place.
    return QStringLiteral(
        "<message from='%1' to='ann@localhost/desk'><result xmlns='urn:xmpp:mam:2' queryid='%2' "
        "id='%3'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
        "stamp='2027-01-02T10:00:00Z'/><message type='groupchat' from='%4/%5'><body>%6</body>%7"
        "</message></forwarded></result></message>")
        .arg(from, queryId, id, Room, nick, body,
            origin.isEmpty()
                ? QString()
                : QStringLiteral("<origin-id xmlns='urn:xmpp:sid:0' id='%1'/>").arg(origin));
}

// Ends a page read forwards. `last` is the id the next page is asked to start after, unless
// `complete` says that there is none.
QString fin(const QString &last, bool complete)
{
    return QStringLiteral("<iq type='result'><fin xmlns='urn:xmpp:mam:2' complete='%1'><set "
                          "xmlns='http://jabber.org/protocol/rsm'><last>%2</last></set></fin></iq>")
        .arg(complete ? QStringLiteral("true") : QStringLiteral("false"), last);
}

// The end of a page read backwards, which says where it began.
QString finBefore(const QString &first, bool complete)
{
    // Only <first> is given: going backwards, the next request asks for what lies before that id.
    return QStringLiteral(
        "<iq type='result'><fin xmlns='urn:xmpp:mam:2' complete='%1'><set "
        "xmlns='http://jabber.org/protocol/rsm'><first>%2</first></set></fin></iq>")
        .arg(complete ? QStringLiteral("true") : QStringLiteral("false"), first);
}

} // namespace

// A room's archive: what came since a text or a time, page after page up to a cap, only from
// the room itself and only what answers our query.
class RoomArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void pagesAreReadUntilTheArchiveHasNoMore()
    {
        ScriptedLink link;
        RoomArchive archive(link);
        archive.setPageSize(2);
        std::optional<messenger::RoomArchive> answer;
        RoomArchiveQuery query;
        // The capitals are deliberate: the request must go to the lower-case address, and messages
        // from that address must still count as this room's.
        query.room = QStringLiteral("Team@Conference.localhost");
        query.afterId = QStringLiteral("id-0");
        // An empty return means that the query was taken and a request is out; a refused one
        // returns something else, as in badQueriesAreRefused.
        QVERIFY(
            archive.fetch(query, [&](const messenger::RoomArchive &a) { answer = a; }).isEmpty());
        QCOMPARE(link.requests.size(), 1);
        QCOMPARE(link.requests.at(0).to, Room);
        QCOMPARE(link.requests.at(0).type, QStringLiteral("set"));
        QVERIFY(link.requests.at(0).xml.contains(QLatin1String("<max>2</max>")));
        QVERIFY(link.requests.at(0).xml.contains(QLatin1String("<after>id-0</after>")));
        const QString q = queryIdOf(link, 0);
        QVERIFY(!q.isEmpty());
        // True means that the message was an archive result and has been dealt with, not that its
        // text was kept.
        QVERIFY(archive.handleMessage(link.element(result(q, "id-1", "bob", "one", Room, "o-1"))));
        QVERIFY(archive.handleMessage(link.element(result(q, "id-2", "cat", "two"))));
        link.answer(0, fin(QStringLiteral("id-2"), false));
        // The page ended but the archive did not, so the callback must wait. The next request has
        // gone out within answer() itself, starting after id-2.
        QVERIFY(!answer);
        QCOMPARE(link.requests.size(), 2);
        QVERIFY(link.requests.at(1).xml.contains(QLatin1String("<after>id-2</after>")));
        // One queryid serves all pages of a query, which is why the result for the second page can
        // be built with `q` again.
        QCOMPARE(queryIdOf(link, 1), q);
        QVERIFY(archive.handleMessage(link.element(result(q, "id-3", "bob", "three"))));
        link.answer(1, fin(QStringLiteral("id-3"), true));
        QVERIFY(answer);
        QVERIFY(answer->problem.isEmpty());
        QVERIFY(answer->complete);
        QCOMPARE(answer->texts.size(), 3);
        QCOMPARE(answer->texts.at(0).nick, QStringLiteral("bob"));
        QCOMPARE(answer->texts.at(0).body, QStringLiteral("one"));
        QCOMPARE(answer->texts.at(0).stanzaId, QStringLiteral("id-1"));
        QCOMPARE(answer->texts.at(0).originId, QStringLiteral("o-1"));
        QCOMPARE(answer->texts.at(0).stamp,
            QDateTime::fromString(QStringLiteral("2027-01-02T10:00:00Z"), Qt::ISODate));
        QCOMPARE(answer->texts.at(2).body, QStringLiteral("three"));
    }

    void aTimeAsksFromThen()
    {
        ScriptedLink link;
        RoomArchive archive(link);
        RoomArchiveQuery query;
        query.room = Room;
        query.since = QDateTime::fromString(QStringLiteral("2027-01-01T08:30:00Z"), Qt::ISODate);
        QVERIFY(archive.fetch(query, [](const messenger::RoomArchive &) {}).isEmpty());
        const QString xml = link.requests.at(0).xml;
        QVERIFY(xml.contains(
            QLatin1String("<field var=\"start\"><value>2027-01-01T08:30:00Z</value>")));
        QVERIFY(xml.contains(QLatin1String("<value>urn:xmpp:mam:2</value>")));
        // With no afterId set, the time alone bounds the query.
        QVERIFY(!xml.contains(QLatin1String("<after>")));
    }

    void onlyTheRoomsOwnAnswersToOurQueryCount()
    {
        ScriptedLink link;
        RoomArchive archive(link);
        std::optional<messenger::RoomArchive> answer;
        RoomArchiveQuery query;
        query.room = Room;
        query.afterId = QStringLiteral("id-0");
        archive.fetch(query, [&](const messenger::RoomArchive &a) { answer = a; });
        const QString q = queryIdOf(link, 0);
        // A participant, another room, a stranger and another query: all taken, none kept.
        QVERIFY(archive.handleMessage(link.element(result(q, "x1", "bob", "a", Room + "/bob"))));
        // Here and in the next one the forwarded message still claims to be from the room, so the
        // outer sender alone must decide.
        QVERIFY(archive.handleMessage(link.element(
            result(q, "x2", "bob", "b", QStringLiteral("other@conference.localhost")))));
        QVERIFY(archive.handleMessage(
            link.element(result(q, "x3", "bob", "c", QStringLiteral("mallory@localhost")))));
        QVERIFY(archive.handleMessage(
            link.element(result(QStringLiteral("not-ours"), "x4", "bob", "d"))));
        // A private text, should a room keep one: never a room's text.
        QVERIFY(
            archive.handleMessage(link.element(QString(result(q, "x5", "bob", "private"))
                                                   .replace("type='groupchat'", "type='chat'"))));
        QVERIFY(archive.handleMessage(link.element(result(q, "id-1", "bob", "kept"))));
        // A live message holds no archive result, so it is left to whoever handles ordinary room
        // texts.
        QVERIFY(!archive.handleMessage(link.element(
            QStringLiteral("<message from='%1/bob' type='groupchat'><body>live</body></message>")
                .arg(Room))));
        link.answer(0, fin(QStringLiteral("id-1"), true));
        QVERIFY(answer);
        QCOMPARE(answer->texts.size(), 1);
        QCOMPARE(answer->texts.at(0).body, QStringLiteral("kept"));
    }

    // Read newest first, the archive goes back page by page, within the time asked, until the
    // text the gap starts after; a cap leaves out the oldest.
    void newestFirstGoesBackToTheGapsStart_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("complete");
        // The first page brings four and five, the second two and three. Text two is the one named
        // by afterId: it is left out, and reaching it makes the answer complete although neither
        // fin says so.
        QTest::newRow("down to the text") << 10 << QStringList { "three", "four", "five" } << true;
        // The first page already holds the 2 texts allowed, so no second request goes out. Three
        // was never reached, hence not complete.
        QTest::newRow("the cap") << 2 << QStringList { "four", "five" } << false;
    }

    void newestFirstGoesBackToTheGapsStart()
    {
        QFETCH(int, max);
        QFETCH(QStringList, texts);
        QFETCH(bool, complete);
        ScriptedLink link;
        RoomArchive archive(link);
        archive.setPageSize(2);
        std::optional<messenger::RoomArchive> answer;
        RoomArchiveQuery query;
        query.room = Room;
        query.afterId = QStringLiteral("id-2");
        query.since = QDateTime::fromString(QStringLiteral("2027-01-01T08:30:00Z"), Qt::ISODate);
        query.max = max;
        query.newestFirst = true;
        archive.fetch(query, [&](const messenger::RoomArchive &a) { answer = a; });
        const QString start
            = QStringLiteral("<field var=\"start\"><value>2027-01-01T08:30:00Z</value>");
        QVERIFY(link.requests.at(0).xml.contains(start));
        // An empty <before/> asks for the last page of the archive. The afterId is not sent; it is
        // recognised among the results instead.
        QVERIFY(link.requests.at(0).xml.contains(QLatin1String("<before/>")));
        QVERIFY(!link.requests.at(0).xml.contains(QLatin1String("<after>")));
        const QString q = queryIdOf(link, 0);
        archive.handleMessage(link.element(result(q, "id-4", "bob", "four")));
        archive.handleMessage(link.element(result(q, "id-5", "cat", "five")));
        link.answer(0, finBefore(QStringLiteral("id-4"), false));
        // Only the row with the higher cap gets here; the other has its answer after one page.
        if (link.requests.size() == 2) {
            QVERIFY(link.requests.at(1).xml.contains(start));
            // The id comes from <first> of the page before.
            QVERIFY(link.requests.at(1).xml.contains(QLatin1String("<before>id-4</before>")));
            archive.handleMessage(link.element(result(q, "id-2", "bob", "two")));
            archive.handleMessage(link.element(result(q, "id-3", "cat", "three")));
            link.answer(1, finBefore(QStringLiteral("id-2"), false));
        }
        QVERIFY(answer);
        QVERIFY(answer->problem.isEmpty());
        QCOMPARE(answer->complete, complete);
        QStringList bodies;
        for (const messenger::RoomArchiveText &text : answer->texts)
            bodies << text.body;
        // Oldest first even when read backwards: each page arrives in that order, and the older
        // page goes in front of the newer.
        QCOMPARE(bodies, texts);
        // No third page was asked for once id-2 turned up.
        QCOMPARE(link.unanswered(), 0);
    }

    void theCapEndsIt()
    {
        ScriptedLink link;
        RoomArchive archive(link);
        archive.setPageSize(2);
        std::optional<messenger::RoomArchive> answer;
        RoomArchiveQuery query;
        query.room = Room;
        query.afterId = QStringLiteral("id-0");
        query.max = 3;
        archive.fetch(query, [&](const messenger::RoomArchive &a) { answer = a; });
        const QString q = queryIdOf(link, 0);
        // A server that sends more than a page: the rest is not kept.
        for (int i = 1; i <= 5; ++i)
            archive.handleMessage(
                link.element(result(q, QStringLiteral("id-%1").arg(i), "bob", "t")));
        link.answer(0, fin(QStringLiteral("id-2"), false));
        QCOMPARE(link.requests.size(), 2);
        // Of the 5 texts sent, 2 were kept, one page's worth. The cap of 3 leaves 3 - 2 = 1, which
        // is less than the page size and so becomes the new maximum.
        QVERIFY(link.requests.at(1).xml.contains(QLatin1String("<max>1</max>")));
        for (int i = 3; i <= 4; ++i)
            archive.handleMessage(
                link.element(result(q, QStringLiteral("id-%1").arg(i), "bob", "t")));
        // The server has more, but the cap is reached: the query ends without a third request, not
        // complete and yet without a problem.
        link.answer(1, fin(QStringLiteral("id-4"), false));
        QVERIFY(answer);
        QCOMPARE(answer->texts.size(), 3);
        QVERIFY(!answer->complete);
        QVERIFY(answer->problem.isEmpty());
        QCOMPARE(link.requests.size(), 2);
    }

    // Each row is what becomes of the second request, and a piece of the problem text expected for
    // it.
    void aFailureKeepsWhatCameBeforeIt_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no archive") << "<iq type='error'><error type='cancel'><service-unavailable "
                                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"
                                    << "does not offer";
        QTest::newRow("no fin") << "<iq type='result'/>"
                                << "made no sense";
        QTest::newRow("no answer") << ""
                                   << "in time";
    }

    void aFailureKeepsWhatCameBeforeIt()
    {
        QFETCH(QString, answer);
        QFETCH(QString, problem);
        ScriptedLink link;
        RoomArchive archive(link);
        // One text fills a page, so the first page succeeds and the failure falls on the second.
        archive.setPageSize(1);
        archive.setTimeout(50);
        std::optional<messenger::RoomArchive> got;
        RoomArchiveQuery query;
        query.room = Room;
        query.afterId = QStringLiteral("id-0");
        archive.fetch(query, [&](const messenger::RoomArchive &a) { got = a; });
        const QString q = queryIdOf(link, 0);
        archive.handleMessage(link.element(result(q, "id-1", "bob", "first")));
        link.answer(0, fin(QStringLiteral("id-1"), false));
        QCOMPARE(link.requests.size(), 2);
        // The row without an answer leaves the request open, so that the timeout set above ends
        // the query.
        if (!answer.isEmpty())
            link.answer(1, answer);
        // Waits with the event loop running, which the timeout needs in order to fire.
        QTRY_VERIFY(got);
        QVERIFY2(got->problem.contains(problem), qPrintable(got->problem));
        QVERIFY(!got->complete);
        QCOMPARE(got->texts.size(), 1);
        QCOMPARE(got->texts.at(0).body, QStringLiteral("first"));
    }

    // Only an address with a name before the @ and no resource after it is accepted as a room.
    void badQueriesAreRefused_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("asked");
        QTest::newRow("a room") << Room << true;
        QTest::newRow("a participant") << Room + "/bob" << false;
        QTest::newRow("a service") << "conference.localhost" << false;
        QTest::newRow("nothing") << "" << false;
    }

    void badQueriesAreRefused()
    {
        QFETCH(QString, room);
        QFETCH(bool, asked);
        ScriptedLink link;
        RoomArchive archive(link);
        RoomArchiveQuery query;
        query.room = room;
        QCOMPARE(archive.fetch(query, [](const messenger::RoomArchive &) {}).isEmpty(), asked);
        // A refused query must not reach the link at all.
        QCOMPARE(link.requests.size(), asked ? 1 : 0);
    }

    void aLostConnectionEndsEveryQuery()
    {
        ScriptedLink link;
        RoomArchive archive(link);
        int answers = 0;
        RoomArchiveQuery query;
        query.room = Room;
        // Counts only answers that report a problem, so a query that ended as if all were well
        // would leave the count short.
        archive.fetch(query,
            [&](const messenger::RoomArchive &a) { answers += a.problem.isEmpty() ? 0 : 1; });
        archive.fetch(query,
            [&](const messenger::RoomArchive &a) { answers += a.problem.isEmpty() ? 0 : 1; });
        // Both queries are running at once, and both callbacks must have run by the time this
        // returns: the count is checked without waiting.
        archive.connectionGone();
        QCOMPARE(answers, 2);
        link.answer(0, fin(QString(), true));
        QCOMPARE(answers, 2);
    }
};

// Needs no display, but still gives the event loop that timeouts and QTRY_VERIFY rely on.
QTEST_GUILESS_MAIN(RoomArchiveTest)
#include "tst_roomarchive.moc"
