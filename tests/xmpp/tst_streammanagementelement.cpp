/*
 * Feeds StreamManagementElement::read raw bytes and checks whether an element comes out and, if
 * so, its name and one attribute. Qt Test runs read_data() first, then read() once for each row.
 * The rows for refused input leave name and value empty, as read() returns before it fetches them.
 */
#include "xmpp/hooks/StreamManagementElement.h"

#include <QTest>

using xmpp::StreamManagementElement;

// The elements of stream management are read the same whichever way they are written: the
// usual form directly, the rest through the full XML reader.
class StreamManagementElementTest : public QObject
{
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("h"); // the attribute h, or id for enabled
        const auto row = [](const char *title, const QByteArray &bytes, bool read,
                             const QString &name = QString(), const QString &h = QString()) {
            QTest::newRow(title) << bytes << read << name << h;
        };
        // As servers write them
        row("request", "<r xmlns='urn:xmpp:sm:3'/>", true, "r");
        row("answer", "<a xmlns='urn:xmpp:sm:3' h='42'/>", true, "a", "42");
        row("answer, double quotes", "<a h=\"7\" xmlns=\"urn:xmpp:sm:3\" />", true, "a", "7");
        row("white space around", " \n<a\txmlns = 'urn:xmpp:sm:3'\r\nh='3'  />\n ", true, "a", "3");
        row("enabled", "<enabled xmlns='urn:xmpp:sm:3' id='some-long-id' resume='true'/>", true,
            "enabled", "some-long-id");
        // Through the full reader, with the same result
        row("an entity in a value", "<a xmlns='urn:xmpp:sm:3' h='&#52;2'/>", true, "a", "42");
        row("end tag", "<a xmlns='urn:xmpp:sm:3' h='5'></a>", true, "a", "5");
        row("a child",
            "<failed xmlns='urn:xmpp:sm:3' h='1'><item-not-found "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>",
            true, "failed", "1");
        // The expected name is the local one: sm:a must come back as a, recognised by the
        // namespace its prefix is bound to.
        row("prefixed", "<sm:a xmlns:sm='urn:xmpp:sm:3' h='9'/>", true, "a", "9");
        // The bytes c3 a9 are é in UTF-8, so the id must be decoded to three characters, not five.
        row("a value outside ASCII", "<enabled xmlns='urn:xmpp:sm:3' id='\xc3\xa9t\xc3\xa9'/>",
            true, "enabled", QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
        // Not ours, or not XML
        row("no namespace", "<a h='1'/>", false);
        row("another namespace", "<a xmlns='urn:xmpp:sm:2' h='1'/>", false);
        // Declaring xmlns:sm binds that prefix alone; the unprefixed a stays in no namespace.
        row("namespace of the prefix only", "<a xmlns:sm='urn:xmpp:sm:3' h='1'/>", false);
        row("attribute twice", "<a xmlns='urn:xmpp:sm:3' h='1' h='2'/>", false);
        row("unquoted value", "<a xmlns='urn:xmpp:sm:3' h=1/>", false);
        row("no space between attributes", "<a xmlns='urn:xmpp:sm:3'h='1'/>", false);
        row("unterminated", "<a xmlns='urn:xmpp:sm:3' h='1'", false);
        row("tags that do not match", "<a xmlns='urn:xmpp:sm:3' h='1'></r>", false);
        row("bytes after it", "<r xmlns='urn:xmpp:sm:3'/>x", false);
        row("empty", "", false);
    }

    void read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, read);
        const std::optional<StreamManagementElement> element = StreamManagementElement::read(bytes);
        // Compared before the early return, so a row that expects an element fails here when none
        // is read.
        QCOMPARE(element.has_value(), read);
        if (!element)
            return;
        QFETCH(QString, name);
        QFETCH(QString, h);
        QCOMPARE(element->name, name);
        // A request has no h; its expected value is a null QString, which compares equal to an
        // empty one.
        const QLatin1String key(name == QLatin1String("enabled") ? "id" : "h");
        QCOMPARE(element->attribute(key), h);
        // The namespace declaration must not be handed out as an ordinary attribute.
        QVERIFY(element->attribute(QLatin1String("xmlns")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(StreamManagementElementTest)
#include "tst_streammanagementelement.moc"
