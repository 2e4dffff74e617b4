// Reading a room's presences and messages: every refusal of a join by its condition, the cuts of
// what a room may send, ids only the room may set, and mentions as words of their own.

#include "messenger/CodePoints.h"
#include "xmpp/NamespacedXml.h"
#include "xmpp/RoomStanzas.h"

#include <QTest>
#include <QXmppPresence.h>

#include <QXmlStreamWriter>

using messenger::GroupChat::JoinError;
using namespace xmpp;

namespace {

// Puts the stanza inside a stream element, so that it inherits the jabber:client namespace as it
// would on a real connection. The document comes from the caller and is kept there, because the
// element returned is a handle into its tree.
QDomElement parsed(QDomDocument &document, const QString &xml)
{
    // XML that does not parse gives a null element, so a typing error in a test shows up as a
    // stanza that cannot be read.
    if (!parseNamespaced(
            document, QStringLiteral("<stream xmlns='jabber:client'>%1</stream>").arg(xml)))
        return QDomElement();
    return document.documentElement().firstChildElement();
}

// The XML a stanza would be sent as. The writer puts UTF-8 into the byte array, so it is decoded
// as such.
QString written(const QXmppStanza &stanza)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    stanza.toXml(&writer);
    return QString::fromUtf8(xml);
}

} // namespace

// The functions tested take an element or plain values and return a result, so there is no link,
// no signal and no waiting here.
class RoomStanzasTest : public QObject
{
    Q_OBJECT

private slots:
    // The enum goes through the table as an int and is cast back for the comparison, so a failure
    // prints both numbers.
    void refusalsByCondition_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<int>("error");
        QTest::newRow("no such room") << "item-not-found" << int(JoinError::NotFound);
        QTest::newRow("banned") << "forbidden" << int(JoinError::Banned);
        QTest::newRow("nickname taken") << "conflict" << int(JoinError::NicknameTaken);
        QTest::newRow("password") << "not-authorized" << int(JoinError::Password);
        QTest::newRow("members only") << "registration-required" << int(JoinError::MembersOnly);
        QTest::newRow("full") << "service-unavailable" << int(JoinError::Full);
        // A condition without an error of its own falls to Other instead of being dropped.
        QTest::newRow("anything else") << "not-allowed" << int(JoinError::Other);
    }
    void refusalsByCondition()
    {
        QFETCH(QString, condition);
        QFETCH(int, error);
        QDomDocument document;
        // The error type is the same in every row, so the condition alone decides. The text
        // element shares the condition's namespace and must be taken as the explanation, not as a
        // condition.
        const auto presence = RoomStanzas::readPresence(parsed(document,
            QStringLiteral("<presence from='Room@muc.example.org/me' type='error'><error "
                           "type='cancel'><%1 xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
                           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>why</text></error>"
                           "</presence>")
                .arg(condition)));
        QVERIFY(presence);
        QVERIFY(presence->isError);
        // "Room@" comes back as "room@": addresses are lowered, so one room written in two ways
        // stays one room.
        QCOMPARE(presence->room, QStringLiteral("room@muc.example.org"));
        QCOMPARE(presence->nick, QStringLiteral("me"));
        QCOMPARE(int(presence->error), error);
        QCOMPARE(presence->errorText, QStringLiteral("why"));
    }

    void anOccupantsPresence()
    {
        QDomDocument document;
        const auto presence = RoomStanzas::readPresence(parsed(document,
            QStringLiteral("<presence from='room@muc.example.org/bob'><show>away</show>"
                           "<x xmlns='http://jabber.org/protocol/muc#user'><item "
                           "affiliation='owner' role='moderator'/><status code='110'/>"
                           "<status code='201'/></x></presence>")));
        QVERIFY(presence);
        // A presence without a type attribute means the occupant is there; "away" is a state, not
        // an absence.
        QVERIFY(presence->available);
        QVERIFY(presence->isSelf());
        // Every status code is kept, in the order it was sent. Code 110 is the one that marks a
        // presence as the user's own.
        QCOMPARE(presence->codes, (QList<int> { 110, 201 }));
        QCOMPARE(presence->occupant.role, QStringLiteral("moderator"));
        QCOMPARE(presence->occupant.affiliation, QStringLiteral("owner"));
        QCOMPARE(presence->occupant.state, 34); // Away
    }

    // A nickname, a subject and a reason are cut to what a window shows; a room address that is
    // no address is not read at all.
    void whatARoomSendsIsCut()
    {
        QDomDocument document;
        // Much longer than the limit, as is the reason below with its 9000 characters.
        const QString nick(5000, QLatin1Char('n'));
        const auto presence = RoomStanzas::readPresence(parsed(document,
            QStringLiteral("<presence from='room@muc.example.org/%1'><x "
                           "xmlns='http://jabber.org/protocol/muc#user'><item role='participant'>"
                           "<reason>%2</reason></item></x></presence>")
                .arg(nick, QString(9000, QLatin1Char('r')))));
        QVERIFY(presence);
        // The size equals the limit exactly: a name too long is shortened, and the presence is
        // still read. Refusing it would leave an occupant out of the list.
        QCOMPARE(presence->nick.size(), RoomStanzas::MaxNickLength);
        QCOMPARE(presence->reason.size(), RoomStanzas::MaxReasonLength);
        QDomDocument other;
        const auto message = RoomStanzas::readMessage(parsed(other,
            QStringLiteral("<message from='room@muc.example.org' type='groupchat'><subject>%1"
                           "</subject></message>")
                .arg(QString(50000, QLatin1Char('s')))));
        QVERIFY(message);
        // A subject without a body is a change of the room's topic, and the flag tells it from a
        // message that has none.
        QVERIFY(message->hasSubject);
        QCOMPARE(message->subject.size(), RoomStanzas::MaxSubjectLength);
        QDomDocument third;
        QVERIFY(
            !RoomStanzas::readPresence(parsed(third, QStringLiteral("<presence from='nobody'/>"))));
    }

    // Only the room's own stanza id counts; anyone may put one of their own into their text.
    void onlyTheRoomsStanzaIdCounts()
    {
        QDomDocument document;
        // Carries several extensions at once, so each must be found among the others. The
        // stanza-id claims to be set by an address that is not the room.
        const auto message = RoomStanzas::readMessage(parsed(document,
            QStringLiteral(
                "<message from='room@muc.example.org/bob' type='groupchat' id='m1'>"
                "<body>hi</body><stanza-id xmlns='urn:xmpp:sid:0' by='evil@example.org' "
                "id='forged'/><origin-id xmlns='urn:xmpp:sid:0' id='o1'/>"
                "<delay xmlns='urn:xmpp:delay' stamp='2026-12-01T10:00:00Z'/>"
                "<replace xmlns='urn:xmpp:message-correct:0' id='m0'/>"
                "<composing xmlns='http://jabber.org/protocol/chatstates'/></message>")));
        QVERIFY(message);
        // The forged id is passed over, but the message itself is still read.
        QCOMPARE(message->stanzaId, QString());
        // The origin id is by its nature the sender's own, so it is taken as it stands and says
        // nothing about the room.
        QCOMPARE(message->originId, QStringLiteral("o1"));
        QCOMPARE(message->id, QStringLiteral("m1"));
        QCOMPARE(message->replaceId, QStringLiteral("m0"));
        // 1 stands for the composing element in the message above.
        QCOMPARE(message->chatState, 1);
        // The stamp ends in Z, so it is read as UTC. QDateTime compares moments, which keeps the
        // test independent of the local time zone.
        QCOMPARE(message->delayedAt,
            QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate));
        QDomDocument own;
        const auto fromRoom = RoomStanzas::readMessage(parsed(own,
            QStringLiteral("<message from='room@muc.example.org/bob' type='groupchat'><body>hi"
                           "</body><stanza-id xmlns='urn:xmpp:sid:0' by='room@muc.example.org' "
                           "id='s1'/></message>")));
        QCOMPARE(fromRoom->stanzaId, QStringLiteral("s1"));
    }

    void aMediatedInvitation()
    {
        QDomDocument document;
        // The sender is the bare room and there is no type, unlike the group messages above, yet
        // the stanza must be read.
        const auto message = RoomStanzas::readMessage(parsed(document,
            QStringLiteral("<message from='room@muc.example.org'><x "
                           "xmlns='http://jabber.org/protocol/muc#user'><invite "
                           "from='bob@example.org/desk'><reason>come</reason></invite>"
                           "<password>secret</password></x></message>")));
        QVERIFY(message);
        // The room speaks for itself here, so there is no occupant to name.
        QVERIFY(message->nick.isEmpty());
        // The inviter is kept with the resource, as the room passed it on; a caller who wants the
        // contact has to cut "/desk" off.
        QCOMPARE(message->inviter, QStringLiteral("bob@example.org/desk"));
        QCOMPARE(message->inviteReason, QStringLiteral("come"));
    }

    // The join asks for the history since the last text, or for a number of texts; the password
    // goes only when there is one.
    void theJoin()
    {
        // A first join: no password, no time of a last text, and 50 as the number of texts wanted.
        const QString first = written(RoomStanzas::joinPresence(QStringLiteral("r@muc.example.org"),
            QStringLiteral("me"), QString(), QDateTime(), 50, QXmppPresence()));
        QVERIFY2(first.contains(QStringLiteral("to=\"r@muc.example.org/me\"")), qPrintable(first));
        // The string runs from the opening to the closing tag of x, so it also proves that history
        // is its sole child and has no "since".
        QVERIFY2(
            first.contains(QStringLiteral("<x xmlns=\"http://jabber.org/protocol/muc\"><history "
                                          "maxstanzas=\"50\"/></x>")),
            qPrintable(first));
        QVERIFY2(!first.contains(QStringLiteral("password")), qPrintable(first));
        // A return to the room: the time of the last text is known, and it goes into the request
        // although the number 50 is passed as well.
        const QString again = written(RoomStanzas::joinPresence(QStringLiteral("r@muc.example.org"),
            QStringLiteral("me"), QStringLiteral("pw"),
            QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate), 50,
            QXmppPresence()));
        // The expected text stops after the seconds, so the test does not depend on how the rest
        // of the time, such as the zone, is written.
        QVERIFY2(again.contains(QStringLiteral("since=\"2026-12-01T10:00:00")), qPrintable(again));
        QVERIFY2(again.contains(QStringLiteral("<password>pw</password>")), qPrintable(again));
    }

    void mentions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mentions");
        // The colon ends the word, so the usual way of addressing someone counts.
        QTest::newRow("at the start") << "Ann: look" << true;
        // Upper and lower case do not matter, and the exclamation mark ends the word just as the
        // colon does.
        QTest::newRow("another case") << "hey ann!" << true;
        // "Ann" is found but followed by an "a", so it is part of a longer name.
        QTest::newRow("inside a word") << "Annabel is here" << false;
        // The same from the other side: the "o" in front of "ann" rules it out.
        QTest::newRow("after a letter") << "Joann said" << false;
        // The match at position 0 fails because of the "a" after it, and the one at position 12
        // holds. A search that gave up at the first match would miss it.
        QTest::newRow("later on") << "Annabel and Ann" << true;
        QTest::newRow("not at all") << "nobody" << false;
    }
    void mentions()
    {
        QFETCH(QString, text);
        QFETCH(bool, mentions);
        // The name is qualified because the fetched bool hides the slot of the same name, and the
        // function meant is a third thing.
        QCOMPARE(RoomStanzas::mentions(text, QStringLiteral("Ann")), mentions);
    }
};

// Runs without an application object, as nothing here uses timers or an event loop.
QTEST_APPLESS_MAIN(RoomStanzasTest)
#include "tst_roomstanzas.moc"
