// Invitations to a room, against a scripted server: how they go depends on the room (direct to
// an open one; members first, then direct, where the user is owner or admin of a members-only
// one; through the room where they are neither), a refusal or no answer sends none, and a room
// made is handed over with the user's own presence in it.

#include "ScriptedLink.h"

#include "xmpp/RoomCreation.h"
#include "xmpp/RoomInvitations.h"

#include <QTest>
#include <QXmppMessage.h>

#include <optional>

using xmpp::RoomInvitations;

namespace {

// The bare address that every request and direct invitation below is checked against. The last
// test arrives at the same one from the local part "lunch" and the service "conference.localhost".
const QString Room = QStringLiteral("lunch@conference.localhost");
const QString Bob = QStringLiteral("bob@localhost");
const QString Cat = QStringLiteral("cat@localhost");

// A disco#info answer of a room. The muc_membersonly feature is the one difference between the two
// kinds: for an open room %1 is filled with an empty string, so the feature is simply absent.
QString info(bool membersOnly)
{
    return QStringLiteral("<iq type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
                          "<identity category='conference' type='text'/>"
                          "<feature var='http://jabber.org/protocol/muc'/>%1</query></iq>")
        .arg(membersOnly ? QStringLiteral("<feature var='muc_membersonly'/>") : QString());
}

// Answers a request for one of the room's affiliation lists. The items say "admin" whichever list
// was asked for; the owners' list is answered empty in these tests, so the fixed word fits. No
// addresses give a query without items.
QString list(const QStringList &jids)
{
    QString items;
    for (const QString &jid : jids)
        items += QStringLiteral("<item affiliation='admin' jid='%1'/>").arg(jid);
    return QStringLiteral("<iq type='result'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                          "%1</query></iq>")
        .arg(items);
}

// The refusal given to the request that makes members.
const QString Forbidden
    = QStringLiteral("<iq type='error'><error type='auth'><forbidden "
                     "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");

// The XML of what was sent, as it goes.
QString xmlOf(const QXmppMessage &message)
{
    QString text;
    QXmlStreamWriter writer(&text);
    message.toXml(&writer);
    return text;
}

// Collects what an invitation leads to. Both callbacks capture this, so a Sent must stay where it
// is for as long as they may run: the tests declare it before the RoomInvitations, which is
// therefore destroyed first.
struct Sent
{
    QList<QXmppMessage> messages;
    // Three states: no value while nothing was reported, an empty string for success, and a text
    // for a problem. Comparing it with QString() therefore fails both on a problem and on a
    // callback that never ran.
    std::optional<QString> done;
    RoomInvitations::Send send()
    {
        return [this](const QXmppMessage &message) { messages.append(message); };
    }
    messenger::RoomDone answer()
    {
        return [this](const QString &problem) { done = problem; };
    }
};

} // namespace

// Every slot builds its own link and objects, so the slots share no state and can run alone.
// Requests are answered by their index in link.requests, which is the order they were sent in.
class RoomInvitationsTest : public QObject
{
    Q_OBJECT

private slots:
    void anOpenRoomGetsDirectInvitations()
    {
        ScriptedLink link;
        Sent sent;
        RoomInvitations invitations(link, sent.send());
        QVERIFY(invitations
                    .invite(Room, { Bob, Cat }, QStringLiteral("Pizza"), QStringLiteral("owner"),
                        QStringLiteral("pw"), sent.answer())
                    .isEmpty());
        // Whether the room is open is not known yet, so the room itself is asked first and nothing
        // goes out until it answers.
        QCOMPARE(link.requests.size(), 1);
        QCOMPARE(link.requests.at(0).to, Room);
        QVERIFY(sent.messages.isEmpty());
        link.answer(0, info(false));
        QCOMPARE(sent.done, QString());
        QCOMPARE(sent.messages.size(), 2);
        QCOMPARE(sent.messages.at(0).to(), Bob);
        QCOMPARE(sent.messages.at(1).to(), Cat);
        for (const QXmppMessage &message : std::as_const(sent.messages)) {
            QCOMPARE(message.mucInvitationJid(), Room);
            QCOMPARE(message.mucInvitationReason(), QStringLiteral("Pizza"));
            // The contact could not get in without the password the user joined with.
            QCOMPARE(message.mucInvitationPassword(), QStringLiteral("pw"));
            // The invitation travels in its own element, with no text beside it.
            QVERIFY(message.body().isEmpty());
        }
        // Nobody is made a member of an open room.
        QCOMPARE(link.requests.size(), 1);
    }

    // Both affiliations may change the member list, so they must take the same path.
    void aMembersOnlyRoomOfOursMakesThemMembersFirst_data()
    {
        QTest::addColumn<QString>("affiliation");
        QTest::newRow("owner") << "owner";
        QTest::newRow("admin") << "admin";
    }
    void aMembersOnlyRoomOfOursMakesThemMembersFirst()
    {
        QFETCH(QString, affiliation);
        ScriptedLink link;
        Sent sent;
        RoomInvitations invitations(link, sent.send());
        QVERIFY(
            invitations.invite(Room, { Bob, Cat }, QString(), affiliation, QString(), sent.answer())
                .isEmpty());
        // This one answer brings two requests at once: 1 for the owners and 2 for the admins.
        link.answer(0, info(true));
        // The owners' and admins' lists first: Cat is an admin, and stays one.
        QCOMPARE(link.requests.size(), 3);
        QVERIFY(link.requests.at(1).xml.contains(QLatin1String("affiliation=\"owner\"")));
        QVERIFY(link.requests.at(2).xml.contains(QLatin1String("affiliation=\"admin\"")));
        // One list alone is not enough. The count stays at 3 until the second is in, since
        // somebody in it could otherwise be made a plain member.
        link.answer(1, list({}));
        QCOMPARE(link.requests.size(), 3);
        // The list names Cat with a resource while the invitation has the bare address. They must
        // still be matched, or "cat@localhost/phone" would not be recognised as cat@localhost.
        link.answer(2, list({ Cat + QStringLiteral("/phone") }));
        QCOMPARE(link.requests.size(), 4);
        const ScriptedLink::Request &members = link.requests.at(3);
        QCOMPARE(members.to, Room);
        QCOMPARE(members.type, QStringLiteral("set"));
        QVERIFY2(members.xml.contains(QLatin1String("http://jabber.org/protocol/muc#admin")),
            qPrintable(members.xml));
        QVERIFY2(
            members.xml.contains(QStringLiteral("jid=\"%1\"").arg(Bob)), qPrintable(members.xml));
        QVERIFY2(!members.xml.contains(Cat), qPrintable(members.xml));
        QVERIFY(members.xml.contains(QLatin1String("affiliation=\"member\"")));
        // An invitation sent before the room accepts the new members could reach Bob while he is
        // still kept out.
        QVERIFY(sent.messages.isEmpty());
        link.answer(3, QStringLiteral("<iq type='result'/>"));
        QCOMPARE(sent.done, QString());
        // Cat was left out of the member request but is invited all the same, so there are two
        // messages for one new member.
        QCOMPARE(sent.messages.size(), 2);
        QCOMPARE(sent.messages.at(0).mucInvitationJid(), Room);
        QVERIFY(sent.messages.at(0).mucInvitationReason().isEmpty());
    }

    void aRefusedMembershipSendsNone()
    {
        ScriptedLink link;
        Sent sent;
        RoomInvitations invitations(link, sent.send());
        invitations.invite(
            Room, { Bob }, QString(), QStringLiteral("owner"), QString(), sent.answer());
        // The same four steps as above: info, owners, admins, then the member request, which is
        // the one refused here.
        link.answer(0, info(true));
        link.answer(1, list({}));
        link.answer(2, list({}));
        link.answer(3, Forbidden);
        // The value is checked before it is looked into, as reading an empty optional is
        // undefined.
        QVERIFY(sent.done && !sent.done->isEmpty());
        QVERIFY2(sent.done->contains(QLatin1String("members")), qPrintable(*sent.done));
        QVERIFY(sent.messages.isEmpty());
    }

    // A plain member cannot change the member list, so the invitation is addressed to the room,
    // which passes it on.
    void aMembersOnlyRoomOfOthersPassesThemOn()
    {
        ScriptedLink link;
        Sent sent;
        RoomInvitations invitations(link, sent.send());
        invitations.invite(Room, { Bob }, QStringLiteral("Come <in>"), QStringLiteral("member"),
            QString(), sent.answer());
        link.answer(0, info(true));
        // Neither list is asked for and no membership is set: the info request remains the only
        // one.
        QCOMPARE(link.requests.size(), 1);
        QCOMPARE(sent.done, QString());
        QCOMPARE(sent.messages.size(), 1);
        const QXmppMessage &message = sent.messages.first();
        QCOMPARE(message.to(), Room);
        // This field belongs to direct invitations, so an empty one shows that the other form was
        // used.
        QVERIFY(message.mucInvitationJid().isEmpty());
        const QString xml = xmlOf(message);
        QVERIFY2(
            xml.contains(QLatin1String("http://jabber.org/protocol/muc#user")), qPrintable(xml));
        // The invited contact stands in the "to" of the invite element, not of the message. The
        // reason is plain text, so "Come <in>" must arrive escaped instead of opening an element.
        QVERIFY2(xml.contains(
                     QStringLiteral("<invite to=\"%1\"><reason>Come &lt;in&gt;</reason>").arg(Bob)),
            qPrintable(xml));
    }

    void noAnswerSendsNone()
    {
        ScriptedLink link;
        Sent sent;
        RoomInvitations invitations(link, sent.send());
        // Request 0 stays unanswered, so the timeout is what ends the wait. QTRY_VERIFY runs the
        // event loop meanwhile, which lets the timer fire.
        invitations.setTimeout(1);
        invitations.invite(
            Room, { Bob }, QString(), QStringLiteral("owner"), QString(), sent.answer());
        QTRY_VERIFY(sent.done.has_value());
        QVERIFY(!sent.done->isEmpty());
        // A late answer changes nothing.
        link.answer(0, info(false));
        // The late answer describes an open room, which would have sent Bob's invitation at once
        // had the attempt still been alive.
        QVERIFY(sent.messages.isEmpty());
    }

    // A problem known at once is the return value of invite(), and the callback is not run as
    // well. A caller thus hears of it once.
    void signedOutSendsNone()
    {
        ScriptedLink link;
        link.connected = false;
        Sent sent;
        RoomInvitations invitations(link, sent.send());
        QVERIFY(!invitations.invite(Room, { Bob }, QString(), QString(), QString(), sent.answer())
                     .isEmpty());
        QVERIFY(!sent.done);
    }

    void aRoomMadeIsHandedOverAfterItIsMade()
    {
        ScriptedLink link;
        xmpp::RoomCreation creation(link);
        QStringList order;
        std::optional<xmpp::RoomStanzas::Presence> self;
        // Both callbacks write into the same list, so their order can be checked and not just that
        // they ran.
        creation.setHandOver([&](const QString &room, const xmpp::RoomStanzas::Presence &p) {
            order << QStringLiteral("handed ") + room;
            self = p;
        });
        messenger::NewRoom room;
        room.localPart = QStringLiteral("lunch");
        room.nick = QStringLiteral("ann");
        creation.create(QStringLiteral("conference.localhost"), room,
            [&](const QString &r, const QString &) { order << QStringLiteral("made ") + r; });
        link.answer(0,
            QStringLiteral("<iq type='error'><error type='cancel'><item-not-found "
                           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
        // Code 110 marks the user's own presence and 201 a room newly created by this join. Both
        // arrive before the room is configured.
        creation.handlePresence(link.element(QStringLiteral(
            "<presence from='lunch@conference.localhost/ann'><x "
            "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' "
            "role='moderator'/><status code='110'/><status code='201'/></x></presence>")));
        // Joined is not yet made: neither callback may run until request 1, the configuration, is
        // accepted.
        QVERIFY(order.isEmpty());
        link.answer(1, QStringLiteral("<iq type='result'/>"));
        QCOMPARE(order, (QStringList { "made " + Room, "handed " + Room }));
        // The result that ends the creation has no presence in it, so the one handed over must
        // have been kept from the join.
        QVERIFY(self);
        QCOMPARE(self->nick, QStringLiteral("ann"));
        QCOMPARE(self->occupant.affiliation, QStringLiteral("owner"));
    }
};

// Creates the application object that the timer and QTRY_VERIFY need. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(RoomInvitationsTest)
#include "tst_roominvitations.moc"
