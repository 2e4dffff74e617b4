/*
 * Checks that RosterPushParts::split cuts a large roster push into smaller pushes and returns an
 * empty list for other stanzas. Each test is a pair: the _data method builds stanzas with push(),
 * and the method of the same name runs once per row. The splitting test reads the whole stanza and
 * then each part with read(), gathers what the parts say and compares it with the whole. The other
 * test needs no parsing, as it only expects the empty list.
 */
#include "xmpp/NamespacedXml.h"
#include "xmpp/hooks/RosterPushParts.h"

#include <QDomDocument>
#include <QTest>

using namespace xmpp;

namespace {

const QString RosterNamespace = QStringLiteral("jabber:iq:roster");

// A roster push of `count` items, each as `item` makes it.
QByteArray push(const QByteArray &start, int count, const std::function<QByteArray(int)> &item,
    const QByteArray &end)
{
    QByteArray stanza = start;
    for (int i = 0; i < count; ++i)
        stanza += item(i);
    // Both ends are taken as they are, so a caller can leave out a closing tag or pass an empty
    // start to get bare items.
    return stanza + end;
}

QByteArray plainItem(int i)
{
    // 51 to 54 bytes for the numbers used here, so 5000 items come to about 269 kB and 20 items to
    // about 1 kB.
    return "<item jid='user" + QByteArray::number(i) + "@example.org' subscription='both'/>";
}

struct Push
{
    QString id;
    QString from;
    QString ver;
    QStringList jids;
    // The groups of all items in one flat list, in document order.
    QStringList groups;
};

// What a push says, as QXmpp's parser sees it; an empty id when it is not a push.
Push read(const QByteArray &stanza)
{
    QDomDocument document;
    if (!parseNamespaced(document, stanza))
        return {};
    const QDomElement iq = document.documentElement();
    // Skips text nodes, so white space around the query does not matter.
    const QDomElement query = iq.firstChildElement();
    if (iq.tagName() != QLatin1String("iq") || iq.attribute(QStringLiteral("type")) != "set"
        || query.localName() != QLatin1String("query") || query.namespaceURI() != RosterNamespace
        || !query.nextSiblingElement().isNull())
        return {};
    // Keeps the order of the fields in Push, as the values are matched by position.
    Push result { iq.attribute(QStringLiteral("id")), iq.attribute(QStringLiteral("from")),
        query.attribute(QStringLiteral("ver")), {}, {} };
    for (QDomElement item = query.firstChildElement(); !item.isNull();
         item = item.nextSiblingElement()) {
        result.jids << item.attribute(QStringLiteral("jid"));
        for (QDomElement group = item.firstChildElement(); !group.isNull();
             group = group.nextSiblingElement())
            result.groups << group.text();
    }
    return result;
}

} // namespace

class RosterPushPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void aLargePushBecomesPushesOfItsItems_data()
    {
        QTest::addColumn<QByteArray>("stanza");
        QTest::newRow("plain") << push("<iq type='set' id='push'><query xmlns='jabber:iq:roster'>",
            5000, plainItem, "</query></iq>");
        // The '>' inside a quoted name and the closing tags inside CDATA are plain data here; a
        // cut made at either would break the item.
        QTest::newRow("from, version, groups, white space") << push(
            "\n<iq from='ann@localhost' type=\"set\" id='p2'>\n  <query "
            "xmlns='jabber:iq:roster' ver='v7'>\n",
            3000,
            [](int i) {
                return "    <item jid='u" + QByteArray::number(i)
                    + "@example.org' name='a > b'><group>Friends</group>"
                      "<group><![CDATA[</item></query>]]></group></item>\n";
            },
            "  </query>\n</iq>\n");
        // Each part has to declare the prefix r again, or read() would not find the query in the
        // roster namespace.
        QTest::newRow("prefixed") << push(
            "<iq type='set' id='p3'><r:query xmlns:r='jabber:iq:roster'>", 5000,
            [](int i) {
                return "<r:item jid='user" + QByteArray::number(i)
                    + "@example.org' subscription='none'/>";
            },
            "</r:query></iq>");
    }

    // Every part is a push of its own with the push's id, sender and version; together they
    // hold every item once, in order, each part a small share of the whole.
    void aLargePushBecomesPushesOfItsItems()
    {
        QFETCH(QByteArray, stanza);
        const Push whole = read(stanza);
        QVERIFY(!whole.id.isEmpty());
        const QList<QByteArray> parts = RosterPushParts::split(stanza, 4096);
        // A floor only: at under 8192 bytes a part, the 269 kB of the plain row already need at
        // least 33.
        QVERIFY(parts.size() > 10);
        QStringList jids;
        QStringList groups;
        for (const QByteArray &part : parts) {
            // Twice the 4096 given to split, so a part may run past that size, but not without
            // bound.
            QVERIFY2(part.size() < 8192, qPrintable(QString::number(part.size())));
            const Push push = read(part);
            // Also shows that the part is a well-formed push, since read() gives an empty id for
            // anything else and whole.id is not empty.
            QCOMPARE(push.id, whole.id);
            QCOMPARE(push.from, whole.from);
            QCOMPARE(push.ver, whole.ver);
            QVERIFY(!push.jids.isEmpty());
            jids << push.jids;
            groups << push.groups;
        }
        // Compared as ordered lists, so a lost, doubled or moved item fails.
        QCOMPARE(jids, whole.jids);
        QCOMPARE(groups, whole.groups);
    }

    void whatIsNoLargePushStaysWhole_data()
    {
        QTest::addColumn<QByteArray>("stanza");
        const QByteArray end = "</query></iq>";
        // Long enough to be split by size alone; the type, and in the next two rows the namespace
        // and the outer tag, must prevent it.
        QTest::newRow("roster result") << push(
            "<iq type='result' id='r'><query xmlns='jabber:iq:roster'>", 5000, plainItem, end);
        QTest::newRow("other namespace") << push(
            "<iq type='set' id='x'><query xmlns='jabber:iq:private'>", 5000, plainItem, end);
        QTest::newRow("not an iq")
            << push("<message type='set' id='x'><query xmlns='jabber:iq:roster'>", 5000, plainItem,
                   "</query></message>");
        QTest::newRow("one item") << push(
            "<iq type='set' id='p'><query xmlns='jabber:iq:roster'>", 1, plainItem, end);
        QTest::newRow("items that fit one part")
            << push("<iq type='set' id='p'><query xmlns='jabber:iq:roster'>", 20, plainItem, end);
        QTest::newRow("something after the query")
            << push("<iq type='set' id='p'><query xmlns='jabber:iq:roster'>", 5000, plainItem,
                   "</query><x xmlns='urn:other'/></iq>");
        // The inner push() has an empty start and numbers its items from 0 again, giving two
        // queries of 2500 items in one iq.
        QTest::newRow("a second query after the first")
            << push("<iq type='set' id='p'><query xmlns='jabber:iq:roster'>", 2500, plainItem,
                   "</query>text<query xmlns='jabber:iq:roster'>"
                       + push("", 2500, plainItem, "</query></iq>"));
        QTest::newRow("something before the query")
            << push("<iq type='set' id='p'><x xmlns='urn:other'/><query xmlns='jabber:iq:roster'>",
                   5000, plainItem, end);
        QTest::newRow("empty query")
            << QByteArray("<iq type='set' id='p'><query xmlns='jabber:iq:roster'/></iq>");
        // No xmlns:r stands in the stanza, so the prefix is bound to no namespace.
        QTest::newRow("prefix declared elsewhere")
            << push("<iq type='set' id='p'><r:query>", 5000, plainItem, "</r:query></iq>");
        // The iq is never closed.
        QTest::newRow("broken end") << push(
            "<iq type='set' id='p'><query xmlns='jabber:iq:roster'>", 5000, plainItem, "</query>");
    }

    void whatIsNoLargePushStaysWhole()
    {
        QFETCH(QByteArray, stanza);
        // An empty list, not a list holding the stanza, is the sign that nothing was split.
        QCOMPARE(RosterPushParts::split(stanza, 4096), QList<QByteArray>());
    }
};

QTEST_MAIN(RosterPushPartsTest)
#include "tst_rosterpushparts.moc"
