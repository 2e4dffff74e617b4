// Where texts go when a contact is signed in on several devices, and which copies of the
// account's own texts are believed.

#include "xmpp/BoardRouting.h"
#include "xmpp/Carbons.h"
#include "xmpp/NamespacedXml.h"

#include <QDomDocument>
#include <QTest>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>

using namespace xmpp;

namespace {

// The bare address. Rows that expect a certain device append "/phone" or "/desk", so an expected
// value equal to Bob means that no device was picked.
const QString Bob = QStringLiteral("bob@example.org");
const QString Invitation = QStringLiteral("START BLACKBOARD!!!");

// One step of a session as the program here sees it: a text from `resource` of Bob ("in"), or
// a text of ours to Bob ("out"), or a device of Bob's going offline ("gone").
struct Step
{
    // Compared with "in" and "out" alone; whatever else stands here, a misspelling included, is
    // played as a device going offline.
    QString kind;
    // Empty in the "out" steps, where routing picks the device, and in an "in" step that comes
    // from the bare address.
    QString resource;
    QString text;
};

} // namespace

// QTest keeps column values by meta-type, so addColumn and QFETCH need this one declared. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QVector<Step>)

class DeviceRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    // `expected` lists, for each step, "taken"/"dropped" for a text in, the address for a
    // text out, "-" for the rest.
    void aBoardSessionBindsToOneDevice_data()
    {
        QTest::addColumn<QVector<Step>>("steps");
        QTest::addColumn<QStringList>("expected");
        const QString phone = Bob + QStringLiteral("/phone");
        const QString desk = Bob + QStringLiteral("/desk");
        // Invitation and first board line go to the bare address, as no device has answered yet.
        // The desk's "BB,8,1" binds the session: the same board line now goes to the desk and the
        // phone's is dropped. The decline still reaches the desk, and the "hello" after it goes to
        // the bare address again.
        QTest::newRow("we invite, the desk answers")
            << QVector<Step> { { "out", {}, Invitation }, { "out", {}, "BB,2,1,1,9,9,0" },
                   { "in", "desk", "BB,8,1" }, { "out", {}, "BB,2,1,1,9,9,0" },
                   { "in", "phone", "BB,2,5,5,6,6,255" }, { "in", "desk", "BB,2,5,5,6,6,0" },
                   { "out", {}, "DECLINE BLACKBOARD!!!" }, { "out", {}, "hello" } }
            << QStringList { Bob, Bob, "taken", desk, "dropped", "taken", desk, Bob };
        // An invitation that comes in binds as an answer does: the desk's line is dropped, and our
        // own "BB,8,1" goes to the phone.
        QTest::newRow("the phone invites us") << QVector<Step> { { "in", "phone", Invitation },
            { "in", "desk", "BB,2,1,1,2,2,0" }, { "out", {}, "BB,8,1" } }
                                              << QStringList { "taken", "dropped", phone };
        // The second invitation goes to the bare address although the desk was bound, so another
        // device can answer it. The phone does, and is bound in its turn.
        QTest::newRow("a new invitation unbinds") << QVector<Step> { { "in", "desk", "BB,8,1" },
            { "out", {}, Invitation }, { "in", "phone", "BB,8,1" },
            { "out", {}, "BB,2,1,1,2,2,0" } } << QStringList { "taken", Bob, "taken", phone };
        // The phone leaving changes nothing while the desk is bound. Once the desk leaves, texts
        // go to the bare address until the next board line, here the phone's, binds again.
        QTest::newRow("the device goes offline")
            << QVector<Step> { { "in", "desk", "BB,8,1" }, { "gone", "phone", {} },
                   { "out", {}, "BB,9,R" }, { "gone", "desk", {} }, { "out", {}, "BB,9,R" },
                   { "in", "phone", "BB,8,1" }, { "out", {}, "BB,9,R" } }
            << QStringList { "taken", "-", desk, "-", Bob, "taken", phone };
        // Texts of the session that come from the bare address (a server's own echo) or are no
        // board traffic go through as ever.
        QTest::newRow("ordinary texts are not the session's")
            << QVector<Step> { { "in", "desk", "BB,8,1" }, { "in", "phone", "hi from the phone" },
                   { "in", {}, "BB,2,1,1,2,2,0" } }
            << QStringList { "taken", "taken", "taken" };
    }
    void aBoardSessionBindsToOneDevice()
    {
        QFETCH(QVector<Step>, steps);
        QFETCH(QStringList, expected);
        // One object lives through the whole row, since what a step gives depends on the steps
        // before it.
        BoardRouting routing;
        QStringList got;
        for (const Step &step : steps) {
            if (step.kind == QLatin1String("in")) {
                got << (routing.accepts(Bob, step.resource, step.text) ? "taken" : "dropped");
            } else if (step.kind == QLatin1String("out")) {
                // More than a lookup: this is the one call made for a text of ours, so it is here
                // that our own invitation has to drop the binding. In the same way accepts() is
                // what binds a device.
                got << routing.addressFor(Bob, step.text);
            } else {
                routing.resourceGone(Bob, step.resource);
                got << "-";
            }
        }
        // Compared as whole lists, so `expected` needs one entry for each step, and the index of
        // the first difference is the number of the failing step, counted from 0.
        QCOMPARE(got, expected);
    }

    void aConversationLocksToTheDeviceThatLastWrote()
    {
        ConversationLocks locks;
        QCOMPARE(locks.addressFor(Bob), Bob);
        locks.wrote(Bob, QStringLiteral("phone"));
        QCOMPARE(locks.addressFor(Bob), Bob + QStringLiteral("/phone"));
        // Unlike a board session, which drops the other device's board lines, a conversation
        // simply moves to whichever device wrote last.
        locks.wrote(Bob, QStringLiteral("desk"));
        QCOMPARE(locks.addressFor(Bob), Bob + QStringLiteral("/desk"));
        // The desk holds the lock by now, so the phone going offline must leave it alone.
        locks.resourceGone(Bob, QStringLiteral("phone"));
        QCOMPARE(locks.addressFor(Bob), Bob + QStringLiteral("/desk"));
        locks.resourceGone(Bob, QStringLiteral("desk"));
        QCOMPARE(locks.addressFor(Bob), Bob);
        locks.wrote(Bob, QStringLiteral("desk"));
        // A text without a resource names no device, so it clears the lock instead of leaving the
        // desk in place.
        locks.wrote(Bob, QString());
        QCOMPARE(locks.addressFor(Bob), Bob);
    }

    // Anybody can wrap a message in a carbon element: only the account's own server is
    // believed, and a forged copy reaches no one, QXmpp's own handling included.
    void onlyCopiesFromTheOwnAccountAreBelieved_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("carbon");
        // Direction, the other party and the body, joined by colons; empty where the copy must not
        // be passed on.
        QTest::addColumn<QString>("copied");
        QTest::newRow("sent by another device") << "ann@example.org"
                                                << "sent"
                                                << "sent:bob@example.org:hello";
        QTest::newRow("received by another device") << "ann@example.org"
                                                    << "received"
                                                    << "received:bob@example.org:hello";
        QTest::newRow("the server, other case") << "Ann@Example.org"
                                                << "sent"
                                                << "sent:bob@example.org:hello";
        QTest::newRow("a contact") << "bob@example.org"
                                   << "received"
                                   << "";
        // Carbons come from the account's bare address. A full address, even one of our own
        // account, is another client and not the server.
        QTest::newRow("a device of ours") << "ann@example.org/phone"
                                          << "sent"
                                          << "";
        // A missing sender is not read as the account itself, so the copy is refused like a
        // stranger's.
        QTest::newRow("no sender") << ""
                                   << "received"
                                   << "";
    }
    void onlyCopiesFromTheOwnAccountAreBelieved()
    {
        QFETCH(QString, from);
        QFETCH(QString, carbon);
        QFETCH(QString, copied);
        QXmppClient xmpp;
        QXmppConfiguration config;
        // The client never connects; this is the one place where the test says whose account it
        // is, and so which sender may be believed.
        config.setJid(QStringLiteral("ann@example.org/desk"));
        xmpp.configuration() = config;
        QStringList copies;
        auto *carbons = new Carbons([&](const QXmppMessage &message, bool sent) {
            copies << QStringLiteral("%1:%2:%3")
                          .arg(sent ? "sent" : "received", sent ? message.to() : message.from(),
                              message.body());
        });
        // The client takes ownership here and becomes the client the extension belongs to, so this
        // has to come before handleStanza().
        xmpp.addExtension(carbons);
        // An empty `from` leaves the whole attribute out, which is not the same stanza as one with
        // from=''.
        const QString fromAttribute
            = from.isEmpty() ? QString() : QStringLiteral(" from='%1'").arg(from);
        // Just the opening tag; the template below adds the body and the closing tag. The parties
        // swap with the direction: our phone to Bob when sent, Bob to our phone when received.
        const QString inner = carbon == QLatin1String("sent")
            ? QStringLiteral("<message from='ann@example.org/phone' to='bob@example.org'>")
            : QStringLiteral("<message from='bob@example.org' to='ann@example.org/phone'>");
        QDomDocument stanza;
        QVERIFY(parseNamespaced(stanza,
            QStringLiteral("<message xmlns='jabber:client'%1 to='ann@example.org/desk'>"
                           "<%2 xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
                           "%3<body>hello</body></message></forwarded></%2></message>")
                .arg(fromAttribute, carbon, inner)));
        // True in the forged rows too: a handled stanza is offered to no later extension, so
        // returning false would let QXmpp go on with the forgery.
        QVERIFY(carbons->handleStanza(stanza.documentElement()));
        QCOMPARE(copies.join(QString()), copied);
    }
};

QTEST_MAIN(DeviceRoutingTest)
#include "tst_devicerouting.moc"
