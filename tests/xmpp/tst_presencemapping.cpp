/*
 * Checks the mapping between the program's integer states and XMPP presences in both directions.
 * presenceFor() builds a presence from a state and a nick, overTheWire() gives the presence as
 * received, and stateOf() and nickOf() read the two values back. Several states share one show, so
 * a marker in the presence has to tell them apart. Presences without that marker are read by type
 * and show alone, and the remaining tests cover the nick and which states may be set.
 */
#include "WireRoundTrip.h"

#include "messenger/StateCode.h"
#include "xmpp/PresenceMapping.h"

#include <QTest>
#include <QXmlStreamWriter>
#include <QXmppElement.h>
#include <QXmppPresence.h>

using namespace xmpp;
using namespace messenger;

class PresenceMappingTest : public QObject
{
    Q_OBJECT

private slots:
    // Busy and on the phone both go out as DND, be right back and away both as Away. A mapping
    // that read the show alone would fail one row of each pair.
    void everyStateComesBackExactly_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("show");
        QTest::newRow("online") << StateCode::Online << int(QXmppPresence::Online);
        QTest::newRow("busy") << StateCode::Busy << int(QXmppPresence::DND);
        QTest::newRow("be right back") << StateCode::BeRightBack << int(QXmppPresence::Away);
        QTest::newRow("away") << StateCode::Away << int(QXmppPresence::Away);
        QTest::newRow("on the phone") << StateCode::OnThePhone << int(QXmppPresence::DND);
        // A bare XA reads as Away in the foreign rows further down, so this state survives only
        // through what presenceFor() adds to the show.
        QTest::newRow("out to lunch") << StateCode::OutToLunch << int(QXmppPresence::XA);
    }

    void everyStateComesBackExactly()
    {
        QFETCH(int, state);
        QFETCH(int, show);
        const QXmppPresence received
            = overTheWire(PresenceMapping::presenceFor(state, QStringLiteral("Ann")));
        QCOMPARE(int(received.availableStatusType()), show);
        QCOMPARE(PresenceMapping::stateOf(received), state);
        QCOMPARE(PresenceMapping::nickOf(received), std::optional<QString>(QStringLiteral("Ann")));
    }

    // Clients that don't know the marker can display only the show and this text, so the finer
    // state has to be spelled out in words.
    void otherClientsSeeShowAndText()
    {
        const QXmppPresence brb = PresenceMapping::presenceFor(StateCode::BeRightBack, QString());
        QCOMPARE(brb.statusText(), QStringLiteral("Be Right Back"));
        QCOMPARE(PresenceMapping::presenceFor(StateCode::OnThePhone, QString()).statusText(),
            QStringLiteral("On The Phone"));
        QCOMPARE(PresenceMapping::presenceFor(StateCode::OutToLunch, QString()).statusText(),
            QStringLiteral("Out To Lunch"));
    }

    void foreignPresencesMapByShow_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("show");
        QTest::addColumn<int>("state");
        // The type outranks the show: the show says Online here, yet the state must be Offline.
        QTest::newRow("unavailable")
            << int(QXmppPresence::Unavailable) << int(QXmppPresence::Online) << StateCode::Offline;
        QTest::newRow("available")
            << int(QXmppPresence::Available) << int(QXmppPresence::Online) << StateCode::Online;
        QTest::newRow("chat") << int(QXmppPresence::Available) << int(QXmppPresence::Chat)
                              << StateCode::Online;
        QTest::newRow("dnd") << int(QXmppPresence::Available) << int(QXmppPresence::DND)
                             << StateCode::Busy;
        QTest::newRow("away") << int(QXmppPresence::Available) << int(QXmppPresence::Away)
                              << StateCode::Away;
        QTest::newRow("xa") << int(QXmppPresence::Available) << int(QXmppPresence::XA)
                            << StateCode::Away;
    }

    void foreignPresencesMapByShow()
    {
        QFETCH(int, type);
        QFETCH(int, show);
        QFETCH(int, state);
        QXmppPresence presence(static_cast<QXmppPresence::Type>(type));
        presence.setAvailableStatusType(static_cast<QXmppPresence::AvailableStatusType>(show));
        QCOMPARE(PresenceMapping::stateOf(overTheWire(presence)), state);
        // No value at all means the sender said nothing about a nick, which differs from an empty
        // nick, where the sender says there is none.
        QVERIFY(!PresenceMapping::nickOf(overTheWire(presence)));
    }

    void markerThatDisagreesWithShowIsIgnored()
    {
        // "On The Phone" marker on an away presence: trust the show.
        QXmppPresence presence = PresenceMapping::presenceFor(StateCode::OnThePhone, QString());
        // Only the show changes, so the marker for on the phone stays in the presence. That state
        // goes with DND, not Away, so the two contradict each other and the result is plain Away.
        presence.setAvailableStatusType(QXmppPresence::Away);
        QCOMPARE(PresenceMapping::stateOf(overTheWire(presence)), StateCode::Away);
    }

    void emptyNickSaysThereIsNone()
    {
        const QXmppPresence sent = PresenceMapping::presenceFor(StateCode::Online, QString());
        // No empty element goes out: the program's capabilities say what its silence means.
        QByteArray xml;
        QXmlStreamWriter writer(&xml);
        sent.toXml(&writer);
        // The search covers the raw bytes, so an element name or a namespace containing the word
        // would fail it too.
        QVERIFY(!xml.contains("nick"));
        // The expected value is an optional holding an empty string, not an empty optional. The
        // two compare unequal, so a result of "nothing said" would fail here.
        QCOMPARE(PresenceMapping::nickOf(overTheWire(sent)), std::optional<QString>(QString()));

        // Another client's empty element says the same.
        QXmppPresence foreign;
        QXmppElement nick;
        nick.setTagName(QStringLiteral("nick"));
        // An XMPP extension is identified by its element name together with its namespace, so the
        // tag name alone would not make this a nick.
        nick.setAttribute(QStringLiteral("xmlns"), PresenceMapping::NickNamespace);
        foreign.setExtensions({ nick });
        QCOMPARE(PresenceMapping::nickOf(overTheWire(foreign)), std::optional<QString>(QString()));
    }

    void nickComesBackExactly()
    {
        // The outer spaces and the tab would vanish if either direction trimmed or simplified the
        // text.
        const QString nick = QStringLiteral("  Ann\t ");
        const QXmppPresence received
            = overTheWire(PresenceMapping::presenceFor(StateCode::Online, nick));
        QCOMPARE(PresenceMapping::nickOf(received), std::optional<QString>(nick));
    }

    void settableStates()
    {
        // The settable states are separate numbers, not a range: 2 and 6 pass, while 3, which lies
        // between them, must be refused.
        for (int state : { 2, 6, 10, 14, 34, 50, 66 })
            QVERIFY(PresenceMapping::isSettableState(state));
        for (int state : { 0, 1, 3, 1024, -1 })
            QVERIFY(!PresenceMapping::isSettableState(state));
    }
};

QTEST_MAIN(PresenceMappingTest)
#include "tst_presencemapping.moc"
