/*
 * Drives RoomBookmarks against a scripted connection and checks both the stanzas it sends and the
 * list it ends up with. A test starts the bookmarks, feeds hand-written XML answers to the
 * recorded requests by index, then looks at the store chosen, the signals, the callbacks and the
 * next request. Indexes count from sign-in: request 0 asks for the account's features, request 1
 * reads the bookmarks, and the first change is request 2. The small builders at the top produce
 * the server's side of the talk, and startPep runs the usual sign-in for tests that begin with a
 * loaded list.
 */
#include "ScriptedLink.h"

#include "xmpp/RoomBookmarks.h"

#include <QSignalSpy>
#include <QTest>

using messenger::RoomBookmark;
using xmpp::RoomBookmarks;

// Declares the vector to Qt's meta-type system. The macro has to stand at global scope, so it
// cannot move into the unnamed namespace below.
Q_DECLARE_METATYPE(QVector<messenger::RoomBookmark>)

namespace {

// This feature decides the store: with it the bookmarks are read from PEP, without it from private
// storage.
const QString Compat = QStringLiteral("<feature var='urn:xmpp:bookmarks:1#compat'/>");
const QString NodeMax
    = QStringLiteral("<feature var='http://jabber.org/protocol/pubsub#config-node-max'/>");

// The features go in as raw XML beside the account identity, so a caller can also pass further
// identities. An empty string gives an account that offers nothing.
QString info(const QString &features)
{
    return QStringLiteral("<iq type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
                          "<identity category='account' type='registered'/>%1</query></iq>")
        .arg(features);
}

QString pepItems(const QString &items)
{
    return QStringLiteral("<iq type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                          "<items node='urn:xmpp:bookmarks:1'>%1</items></pubsub></iq>")
        .arg(items);
}

// The room's address travels only as the item id, and what is passed as inside becomes the
// conference's children unescaped. All four values are filled by one arg() call, so a percent sign
// with a digit in one of them is not taken for a placeholder.
QString pepItem(const QString &address, const QString &name, const QString &inside = QString(),
    bool autojoin = false)
{
    return QStringLiteral("<item id='%1'><conference xmlns='urn:xmpp:bookmarks:1' name='%2' "
                          "autojoin='%3'>%4</conference></item>")
        .arg(address, name, autojoin ? QStringLiteral("true") : QStringLiteral("false"), inside);
}

// The older format: one storage element holds all rooms, and each names its address in a jid
// attribute instead of an item id.
QString storage(const QString &inside)
{
    return QStringLiteral("<iq type='result'><query xmlns='jabber:iq:private'>"
                          "<storage xmlns='storage:bookmarks'>%1</storage></query></iq>")
        .arg(inside);
}

// The sender is a parameter because RoomBookmarks has to tell the account's own events from those
// of others.
QString pepEvent(const QString &from, const QString &inside)
{
    return QStringLiteral("<message from='%1' type='headline'><event "
                          "xmlns='http://jabber.org/protocol/pubsub#event'>%2</event></message>")
        .arg(from, inside);
}

// An empty result, which is how the server confirms a publish, a retract or a write to private
// storage.
const QString Result = QStringLiteral("<iq type='result'/>");

// The condition becomes the name of the element itself. The extra XML lands beside it, where
// pubsub puts its more specific conditions.
QString error(const QString &condition, const QString &extra = QString())
{
    return QStringLiteral("<iq type='error'><error type='cancel'><%1 "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>%2</error></iq>")
        .arg(condition, extra);
}

// Nick, password and autojoin keep their defaults, so a test that needs them sets them afterwards.
RoomBookmark bookmark(const QString &address, const QString &name = QString())
{
    RoomBookmark b;
    b.address = address;
    b.name = name;
    return b;
}

// Signs in as far as the bookmarks go: the account's features, then the items.
void startPep(ScriptedLink &link, RoomBookmarks &bookmarks, const QString &items,
    const QString &features = Compat)
{
    // Both sign-in requests stay in link.requests, so whatever a test triggers next is number 2. A
    // check that fails in here returns from this helper only; the calling test runs on.
    bookmarks.start();
    QCOMPARE(link.requests.size(), 1);
    QVERIFY(link.requests.at(0).xml.contains(QLatin1String("disco#info")));
    // The question goes to the account's bare address, the same one the event tests use as the
    // trusted sender.
    QCOMPARE(link.requests.at(0).to, QStringLiteral("ann@localhost"));
    link.answer(0, info(features));
    // The second request goes out while the first answer is being handled, so no event loop has to
    // run in between.
    QCOMPARE(link.requests.size(), 2);
    QVERIFY(
        link.requests.at(1).xml.contains(QLatin1String("<items node=\"urn:xmpp:bookmarks:1\"")));
    link.answer(1, pepItems(items));
    QVERIFY(bookmarks.isReady());
    QCOMPARE(bookmarks.store(), RoomBookmarks::Store::Pep);
}

} // namespace

// The rooms the user keeps: which bookmarks the account has, what is read of them and within
// which bounds, every change going out as the protocols say, and changes of other clients.
class RoomBookmarksTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this once before the tests. Registering the type at run time lets a QSignalSpy
    // record signal arguments of it.
    void initTestCase() { qRegisterMetaType<QVector<messenger::RoomBookmark>>(); }

    void pepBookmarksAreReadWhereTheAccountOffersThem()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        // Created before sign-in, so that the signal of the first load is counted too.
        QSignalSpy changed(&bookmarks, &RoomBookmarks::bookmarksChanged);
        startPep(link, bookmarks,
            pepItem(QStringLiteral("team@conference.localhost"), QStringLiteral("Team"),
                QStringLiteral("<nick>ann</nick><password>pw</password>"), true)
                + pepItem(QStringLiteral("Other@Conference.localhost"), QString()));
        // Two items arrived but one signal came: the list is announced as a whole, not room by
        // room.
        QCOMPARE(changed.size(), 1);
        const auto list = bookmarks.bookmarks();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).address, QStringLiteral("team@conference.localhost"));
        QCOMPARE(list.at(0).name, QStringLiteral("Team"));
        QCOMPARE(list.at(0).nick, QStringLiteral("ann"));
        QCOMPARE(list.at(0).password, QStringLiteral("pw"));
        QVERIFY(list.at(0).autojoin);
        QCOMPARE(list.at(1).address, QStringLiteral("other@conference.localhost"));
        QCOMPARE(list.at(1).shownName(), QStringLiteral("other@conference.localhost"));
        QVERIFY(!list.at(1).autojoin);
    }

    void noNodeYetIsNoBookmarksYet()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        QSignalSpy failed(&bookmarks, &RoomBookmarks::failed);
        bookmarks.start();
        link.answer(0, info(Compat));
        // An account that never kept a room has no node. That error therefore counts as an empty
        // list: the bookmarks are ready and failed stays silent.
        link.answer(1, error(QStringLiteral("item-not-found")));
        QVERIFY(bookmarks.isReady());
        QVERIFY(bookmarks.bookmarks().isEmpty());
        QCOMPARE(failed.size(), 0);
    }

    void privateStorageWithoutTheCompatFeature()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        bookmarks.start();
        // PEP alone is not enough: older clients of the account would not see the rooms.
        link.answer(0,
            info(QStringLiteral("<identity category='pubsub' type='pep'/>")
                + QStringLiteral("<feature var='http://jabber.org/protocol/pubsub#publish'/>")));
        // The store is settled by the features answer alone, before the answer to the first read
        // arrives.
        QCOMPARE(bookmarks.store(), RoomBookmarks::Store::Private);
        QVERIFY(link.requests.at(1).xml.contains(QLatin1String("jabber:iq:private")));
        QVERIFY(link.requests.at(1).xml.contains(QLatin1String("storage:bookmarks")));
        // Here autojoin is written as 1, the other spelling of a true XML boolean, while pepItem
        // writes the word. The url entry is no room, so one bookmark is listed.
        link.answer(1,
            storage(QStringLiteral("<conference jid='team@conference.localhost' name='Team' "
                                   "autojoin='1'><nick>ann</nick></conference>"
                                   "<url name='Site' url='https://example.org/'/>")));
        QVERIFY(bookmarks.isReady());
        QCOMPARE(bookmarks.bookmarks().size(), 1);
        QVERIFY(bookmarks.bookmarks().at(0).autojoin);
        QCOMPARE(bookmarks.bookmarks().at(0).nick, QStringLiteral("ann"));
    }

    void aServerWithoutEitherSaysSo()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        QSignalSpy failed(&bookmarks, &RoomBookmarks::failed);
        bookmarks.start();
        link.answer(0, info(QString()));
        // With no features the private storage is tried first, and only its refusal settles that
        // the server has neither. From then on the store is None and keep() returns its reason at
        // once.
        link.answer(1, error(QStringLiteral("service-unavailable")));
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(QLatin1String("does not offer")));
        QCOMPARE(bookmarks.store(), RoomBookmarks::Store::None);
        QVERIFY(!bookmarks.keep(bookmark(QStringLiteral("a@b.c"))).isEmpty());
    }

    void whatTheServerSendsIsBounded()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        QString items;
        // Rooms that are no rooms are not listed.
        items += pepItem(QStringLiteral("conference.localhost"), QStringLiteral("no local part"));
        items += pepItem(QStringLiteral("a@conference.localhost/res"), QStringLiteral("resource"));
        items += pepItem(QStringLiteral("a b@conference.localhost"), QStringLiteral("space"));
        // The id is a good address, but the payload is not a conference in the bookmarks
        // namespace, so the item is dropped.
        items += QStringLiteral("<item id='x@conference.localhost'><other xmlns='urn:x'/></item>");
        // On reading, an overlong name or nick is cut to its bound and the room stays, whereas
        // keep() refuses the same lengths. The 1000 characters have to exceed both bounds for the
        // size checks below to hold.
        items
            += pepItem(QStringLiteral("long@conference.localhost"), QString(1000, QLatin1Char('n')),
                QStringLiteral("<nick>%1</nick>").arg(QString(1000, QLatin1Char('k'))));
        // Together with the long one this makes MaxBookmarks + 101 good rooms, so 101 of them have
        // to be left out.
        for (int i = 0; i < RoomBookmarks::MaxBookmarks + 100; ++i)
            items += pepItem(QStringLiteral("room%1@conference.localhost").arg(i), QString());
        startPep(link, bookmarks, items);
        const auto list = bookmarks.bookmarks();
        // Exactly the bound: the four bad items before them do not use up places.
        QCOMPARE(list.size(), RoomBookmarks::MaxBookmarks);
        QCOMPARE(list.at(0).address, QStringLiteral("long@conference.localhost"));
        QCOMPARE(list.at(0).name.size(), RoomBookmarks::MaxNameLength);
        QCOMPARE(list.at(0).nick.size(), RoomBookmarks::MaxNickLength);
        // One more room than the bound is refused at once, and nothing goes out.
        const int sent = int(link.requests.size());
        QVERIFY(!bookmarks.keep(bookmark(QStringLiteral("more@conference.localhost"))).isEmpty());
        QCOMPARE(link.requests.size(), sent);
        // A room kept already may still be changed.
        QVERIFY(
            bookmarks.keep(bookmark(QStringLiteral("room1@conference.localhost"), "R")).isEmpty());
        // The address is already in the full list, so this replaces an entry instead of adding
        // one, and one publish goes out.
        QCOMPARE(link.requests.size(), sent + 1);
    }

    // QTest runs the test once for each row. The kept column says whether keep() takes the
    // bookmark, that is, returns an empty string.
    void badBookmarksAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<bool>("kept");
        const QString room = QStringLiteral("team@conference.localhost");
        QTest::newRow("a room") << room << "Team"
                                << "ann" << true;
        QTest::newRow("upper case is lowered") << "Team@Conference.Localhost"
                                               << ""
                                               << "" << true;
        QTest::newRow("no local part") << "conference.localhost"
                                       << ""
                                       << "" << false;
        // This is the address of one occupant of the room, not of the room itself.
        QTest::newRow("a resource") << room + "/ann"
                                    << ""
                                    << "" << false;
        QTest::newRow("empty") << ""
                               << ""
                               << "" << false;
        QTest::newRow("white space") << "te am@conference.localhost"
                                     << ""
                                     << "" << false;
        // One character over the bound. Unlike in an answer from the server, the name is refused
        // and not cut.
        QTest::newRow("long name")
            << room << QString(RoomBookmarks::MaxNameLength + 1, 'n') << "" << false;
        QTest::newRow("long nick")
            << room << "" << QString(RoomBookmarks::MaxNickLength + 1, 'k') << false;
        QTest::newRow("control in the name") << room << "a\x01b"
                                             << "" << false;
    }

    void badBookmarksAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QString, nick);
        QFETCH(bool, kept);
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        // Starts from an empty list, so neither an existing entry nor the bound on their number
        // can influence the outcome.
        startPep(link, bookmarks, QString());
        RoomBookmark b = bookmark(address, name);
        b.nick = nick;
        const QString problem = bookmarks.keep(b);
        QCOMPARE(problem.isEmpty(), kept);
        // Two requests come from sign-in. An accepted bookmark adds the publish as the third; a
        // refused one leaves it at two.
        QCOMPARE(link.requests.size(), kept ? 3 : 2);
        if (kept) {
            // The item id is the room's identity on the server, so the lowered form has to go out.
            // Otherwise Team@ and team@ would become two items.
            QVERIFY(link.requests.at(2).xml.contains(
                QStringLiteral("id=\"%1\"").arg(address.toLower())));
        }
    }

    // The maxItems column tells whether the publish options should ask for the largest node size,
    // which depends on the server announcing node-max.
    void aKeptRoomIsPublishedOnlyForTheAccount_data()
    {
        QTest::addColumn<QString>("features");
        QTest::addColumn<bool>("maxItems");
        QTest::newRow("compat only") << Compat << false;
        QTest::newRow("with node max") << Compat + NodeMax << true;
    }

    void aKeptRoomIsPublishedOnlyForTheAccount()
    {
        QFETCH(QString, features);
        QFETCH(bool, maxItems);
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, QString(), features);
        // Created after startPep, so the signal of the first load is not among those counted.
        QSignalSpy changed(&bookmarks, &RoomBookmarks::bookmarksChanged);
        RoomBookmark b
            = bookmark(QStringLiteral("team@conference.localhost"), QStringLiteral("Team"));
        b.nick = QStringLiteral("ann");
        b.autojoin = true;
        b.password = QStringLiteral("typed here");
        // A filler that the callback must overwrite: success is reported as an empty string, which
        // a fresh QString could not be told from.
        QString problem = QStringLiteral("not yet");
        QVERIFY(bookmarks.keep(b, [&](const QString &p) { problem = p; }).isEmpty());
        const QString xml = link.requests.at(2).xml;
        QCOMPARE(link.requests.at(2).type, QStringLiteral("set"));
        // No address means the account itself, whose own server handles the request.
        QVERIFY(link.requests.at(2).to.isEmpty());
        QVERIFY(xml.contains(QLatin1String("<publish node=\"urn:xmpp:bookmarks:1\"")));
        QVERIFY(xml.contains(QLatin1String("<item id=\"team@conference.localhost\"")));
        QVERIFY(xml.contains(QLatin1String("xmlns=\"urn:xmpp:bookmarks:1\"")));
        QVERIFY(xml.contains(QLatin1String("autojoin=\"true\"")));
        QVERIFY(xml.contains(QLatin1String("<nick>ann</nick>")));
        // The program puts no password on the server, where it would lie unencrypted.
        QVERIFY(!xml.contains(QLatin1String("password")));
        // The options go with the publish because the node may not exist yet: persist_items makes
        // the server store the items, and whitelist keeps the contacts from reading them.
        QVERIFY(xml.contains(QLatin1String("pubsub#publish-options")));
        QVERIFY(xml.contains(
            QLatin1String("<field var=\"pubsub#persist_items\"><value>true</value></field>")));
        QVERIFY(xml.contains(
            QLatin1String("<field var=\"pubsub#access_model\"><value>whitelist</value></field>")));
        QCOMPARE(xml.contains(QLatin1String("<field var=\"pubsub#max_items\"><value>max</value>")),
            maxItems);
        // Nothing is listed or announced when the request goes out. The list changes only once the
        // server has confirmed, so it never shows a room the server refused.
        QCOMPARE(changed.size(), 0);
        link.answer(2, Result);
        QCOMPARE(problem, QString());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(bookmarks.bookmarks().size(), 1);
        QCOMPARE(bookmarks.bookmarks().at(0).nick, QStringLiteral("ann"));
        // The password given to keep() is not held locally either; the entry matches what was
        // published.
        QVERIFY(bookmarks.bookmarks().at(0).password.isEmpty());
    }

    void whatOtherClientsPutThereStays()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        // The item carries two things the program does not write of its own accord: a password and
        // another client's extensions. A publish replaces the whole item, so leaving them out
        // would delete them.
        startPep(link, bookmarks,
            pepItem(QStringLiteral("team@conference.localhost"), QStringLiteral("Team"),
                QStringLiteral("<password>secret</password><extensions><state xmlns='urn:x:other' "
                               "minimized='yes'/></extensions>")));
        // The new bookmark has no password, so the one in the request below can only come from
        // what was read.
        RoomBookmark b
            = bookmark(QStringLiteral("team@conference.localhost"), QStringLiteral("Renamed"));
        QVERIFY(bookmarks.keep(b).isEmpty());
        const QString xml = link.requests.at(2).xml;
        QVERIFY(xml.contains(QLatin1String("name=\"Renamed\"")));
        QVERIFY(xml.contains(QLatin1String("<password>secret</password>")));
        QVERIFY(xml.contains(QLatin1String("<extensions>")));
        QVERIFY(xml.contains(QLatin1String("urn:x:other")));
        link.answer(2, Result);
        // The local entry keeps the password as well, although the caller passed none. Compare the
        // test above, where a password new to the server is dropped.
        QCOMPARE(bookmarks.bookmarks().at(0).password, QStringLiteral("secret"));
    }

    void aServerThatRefusesTheMaximumGetsTheBookmarkWithoutIt()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, QString(), Compat + NodeMax);
        QString problem = QStringLiteral("not yet");
        QVERIFY(bookmarks
                    .keep(bookmark(QStringLiteral("team@conference.localhost")),
                        [&](const QString &p) { problem = p; })
                    .isEmpty());
        // Conflict with precondition-not-met says that the publish options do not suit the node.
        // That pair leads to one more attempt without max_items.
        link.answer(2,
            error(QStringLiteral("conflict"),
                QStringLiteral("<precondition-not-met "
                               "xmlns='http://jabber.org/protocol/pubsub#errors'/>")));
        // Two sign-in requests, the refused publish and the retry. The caller does nothing for the
        // retry, and its callback ends with the retry's result.
        QCOMPARE(link.requests.size(), 4);
        QVERIFY(!link.requests.at(3).xml.contains(QLatin1String("pubsub#max_items")));
        link.answer(3, Result);
        QCOMPARE(problem, QString());
        QCOMPARE(bookmarks.bookmarks().size(), 1);
    }

    void aRefusedChangeSaysWhyAndChangesNothing()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, pepItem(QStringLiteral("team@conference.localhost"), "Team"));
        QString problem;
        QVERIFY(bookmarks
                    .drop(QStringLiteral("team@conference.localhost"),
                        [&](const QString &p) { problem = p; })
                    .isEmpty());
        QVERIFY(link.requests.at(2).xml.contains(
            QLatin1String("<retract node=\"urn:xmpp:bookmarks:1\"")));
        // With notify set the server tells the account's other clients, which then remove the room
        // as well.
        QVERIFY(link.requests.at(2).xml.contains(QLatin1String("notify=\"true\"")));
        link.answer(2, error(QStringLiteral("forbidden")));
        // The text has to name the room, as the answer comes later and the user may have changed
        // several rooms by then.
        QVERIFY(problem.contains(QLatin1String("team@conference.localhost")));
        QVERIFY(problem.contains(QLatin1String("does not allow")));
        QCOMPARE(bookmarks.bookmarks().size(), 1);
        // And the next change goes, and works.
        QVERIFY(bookmarks
                    .drop(QStringLiteral("team@conference.localhost"),
                        [&](const QString &p) { problem = p; })
                    .isEmpty());
        // A refused change must free the queue, or this fourth request would not have gone out.
        // The problem still held the first refusal's text, so its being empty shows that the
        // second callback ran.
        link.answer(3, Result);
        QCOMPARE(problem, QString());
        QVERIFY(bookmarks.bookmarks().isEmpty());
    }

    void changesGoOneAtATime()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, QString());
        QStringList done;
        // The callback takes its room by value, since it runs after the loop variable is gone; the
        // shared list is taken by reference.
        for (const QString &room :
            { QStringLiteral("a@c.localhost"), QStringLiteral("b@c.localhost") })
            bookmarks.keep(bookmark(room), [&done, room](const QString &) { done << room; });
        // Two sign-in requests and the first publish. The second room waits until the first is
        // answered, which then brings the count to four.
        QCOMPARE(link.requests.size(), 3);
        link.answer(2, Result);
        QCOMPARE(link.requests.size(), 4);
        link.answer(3, Result);
        QCOMPARE(done,
            (QStringList { QStringLiteral("a@c.localhost"), QStringLiteral("b@c.localhost") }));
        QCOMPARE(bookmarks.bookmarks().size(), 2);
    }

    void anotherClientsChangeShows()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, pepItem(QStringLiteral("team@conference.localhost"), "Team"));
        // Counts from here on, without the first load, so the numbers below are those of the
        // events alone.
        QSignalSpy changed(&bookmarks, &RoomBookmarks::bookmarksChanged);
        // A new room, from the account itself.
        QVERIFY(bookmarks.handleMessage(link.element(pepEvent(QStringLiteral("ann@localhost"),
            QStringLiteral("<items node='urn:xmpp:bookmarks:1'>")
                + pepItem(QStringLiteral("new@conference.localhost"), "New", "<nick>a</nick>", true)
                + QStringLiteral("</items>")))));
        // The event names only the new room and is merged into the list; team stays in first place
        // and the new one is appended.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(bookmarks.bookmarks().size(), 2);
        QCOMPARE(bookmarks.bookmarks().at(1).name, QStringLiteral("New"));
        QVERIFY(bookmarks.bookmarks().at(1).autojoin);
        // The same from somebody else is taken and believed not.
        QVERIFY(bookmarks.handleMessage(link.element(pepEvent(QStringLiteral("mallory@localhost"),
            QStringLiteral("<items node='urn:xmpp:bookmarks:1'><retract "
                           "id='team@conference.localhost'/></items>")))));
        // True from handleMessage means that the message is dealt with, not that it changed
        // anything. The sender is not the account, so list and signal count stay as they were.
        QCOMPARE(bookmarks.bookmarks().size(), 2);
        QCOMPARE(changed.size(), 1);
        // A room forgotten on the other client.
        QVERIFY(bookmarks.handleMessage(link.element(pepEvent(QStringLiteral("ann@localhost"),
            QStringLiteral("<items node='urn:xmpp:bookmarks:1'><retract "
                           "id='team@conference.localhost'/></items>")))));
        QCOMPARE(bookmarks.bookmarks().size(), 1);
        QCOMPARE(bookmarks.bookmarks().at(0).address, QStringLiteral("new@conference.localhost"));
        // Every room forgotten at once.
        QVERIFY(bookmarks.handleMessage(link.element(pepEvent(QStringLiteral("ann@localhost"),
            QStringLiteral("<purge node='urn:xmpp:bookmarks:1'/>")))));
        QVERIFY(bookmarks.bookmarks().isEmpty());
        // One signal each for the addition, the retract and the purge, and none for the stranger's
        // event.
        QCOMPARE(changed.size(), 3);
        // Another node's events are none of ours.
        QVERIFY(!bookmarks.handleMessage(link.element(pepEvent(QStringLiteral("ann@localhost"),
            QStringLiteral("<items node='urn:xmpp:avatar:metadata'><item id='x'/></items>")))));
    }

    void privateStorageIsReadAgainAndWrittenWhole()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        bookmarks.start();
        // No features, so everything from here on uses private storage.
        link.answer(0, info(QString()));
        link.answer(1,
            storage(QStringLiteral("<conference jid='team@conference.localhost' name='Team'/>")));
        QString problem = QStringLiteral("not yet");
        RoomBookmark b
            = bookmark(QStringLiteral("new@conference.localhost"), QStringLiteral("New"));
        b.autojoin = true;
        QVERIFY(bookmarks.keep(b, [&](const QString &p) { problem = p; }).isEmpty());
        // Private storage is replaced as a whole by each write. A change therefore reads it afresh
        // first, as writing from the list loaded at sign-in would wipe out what other clients
        // stored since.
        QCOMPARE(link.requests.at(2).type, QStringLiteral("get"));
        // Meanwhile another client added a room and a link.
        link.answer(2,
            storage(QStringLiteral("<conference jid='team@conference.localhost' name='Team'>"
                                   "<password>pw</password></conference>"
                                   "<conference jid='theirs@conference.localhost' name='Theirs'/>"
                                   "<url name='Site' url='https://example.org/'/>"
                                   "<conference jid='broken' name='not a room'/>")));
        QCOMPARE(link.requests.at(3).type, QStringLiteral("set"));
        const QString xml = link.requests.at(3).xml;
        // The write holds the fresh answer plus the new room: the password, the link and even the
        // entry that is no valid room go back, because leaving them out would delete them.
        QVERIFY(xml.contains(QLatin1String("jid=\"team@conference.localhost\"")));
        QVERIFY(xml.contains(QLatin1String("<password>pw</password>")));
        QVERIFY(xml.contains(QLatin1String("jid=\"theirs@conference.localhost\"")));
        QVERIFY(xml.contains(QLatin1String("jid=\"new@conference.localhost\"")));
        QVERIFY(xml.contains(QLatin1String("url=\"https://example.org/\"")));
        QVERIFY(xml.contains(QLatin1String("jid=\"broken\"")));
        link.answer(3, Result);
        QCOMPARE(problem, QString());
        // Team, theirs and the new room, in that order. The broken entry was written back but is
        // not listed.
        QCOMPARE(bookmarks.bookmarks().size(), 3);
        QCOMPARE(bookmarks.bookmarks().at(2).address, QStringLiteral("new@conference.localhost"));
    }

    void aServerThatSaysNothingInTimeIsTold()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        // Set before start(), so that it covers the reading of the items. Only that request is
        // left unanswered.
        bookmarks.setTimeout(50);
        QSignalSpy failed(&bookmarks, &RoomBookmarks::failed);
        bookmarks.start();
        link.answer(0, info(Compat));
        // The items never come.
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(QLatin1String("in time")));
        QVERIFY(!bookmarks.isReady());
        // A late answer is nobody's.
        link.answer(1, pepItems(pepItem(QStringLiteral("late@conference.localhost"), "Late")));
        QVERIFY(bookmarks.bookmarks().isEmpty());
        QVERIFY(!bookmarks.isReady());
    }

    void aChangeThatGetsNoAnswerFails()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, QString());
        // Shortened only after sign-in, so that it concerns the change alone.
        bookmarks.setTimeout(50);
        QString problem;
        QVERIFY(bookmarks
                    .keep(bookmark(QStringLiteral("team@conference.localhost")),
                        [&](const QString &p) { problem = p; })
                    .isEmpty());
        // Runs the event loop until the callback delivers a text. The problem starts empty, so any
        // text has come from there.
        QTRY_VERIFY(!problem.isEmpty());
        QVERIFY(problem.contains(QLatin1String("in time")));
        // Without a confirmation the room is not listed, even though the request did go out.
        QVERIFY(bookmarks.bookmarks().isEmpty());
    }

    void aLostConnectionFailsWhatWaits()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        startPep(link, bookmarks, QString());
        QStringList problems;
        // This one is sent at once, while the next waits in the queue behind it. Losing the
        // connection has to fail both.
        bookmarks.keep(
            bookmark(QStringLiteral("a@c.localhost")), [&](const QString &p) { problems << p; });
        bookmarks.keep(
            bookmark(QStringLiteral("b@c.localhost")), [&](const QString &p) { problems << p; });
        bookmarks.connectionGone();
        QCOMPARE(problems.size(), 2);
        QVERIFY(problems.at(0).contains(QLatin1String("connection")));
        // Answers the first publish after all. Its callback has run already and must not run
        // again, nor may the room appear.
        link.answer(2, Result);
        QCOMPARE(problems.size(), 2);
        QVERIFY(bookmarks.bookmarks().isEmpty());
    }

    void aBrokenAnswerListsNothingAndBreaksNothing()
    {
        ScriptedLink link;
        RoomBookmarks bookmarks(link);
        bookmarks.start();
        // A result without the expected query element. It must not stop the sign-in: a read still
        // follows, which is request 1.
        link.answer(0, QStringLiteral("<iq type='result'><nonsense/></iq>"));
        link.answer(1,
            QStringLiteral("<iq type='result'><pubsub xmlns='urn:wrong'><items "
                           "node='urn:xmpp:bookmarks:1'><item id='a@b.c'/></items></pubsub></iq>"));
        // A result that holds nothing readable counts as an empty list, not as a failure. The
        // item's address looks good, but its wrapper has the wrong namespace.
        QVERIFY(bookmarks.isReady());
        QVERIFY(bookmarks.bookmarks().isEmpty());
    }
};

// Runs without a GUI but with an event loop, which the timeouts need. The moc output has to be
// included after the class, since the class is declared in a source file.
QTEST_GUILESS_MAIN(RoomBookmarksTest)
#include "tst_roombookmarks.moc"
