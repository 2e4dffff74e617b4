/*
 * Feeds small pieces of XML to WrittenStanza::read and checks the name, type and to it finds in
 * the first start tag. Qt Test calls read_data first to fill a table, then calls read once for
 * each row. Each row is checked twice, against the values in the table and against readByQt, so
 * the expected results cannot drift from what QXmlStreamReader does.
 */
#include "xmpp/hooks/WrittenStanza.h"

#include <QBuffer>
#include <QTest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <QXmppMessage.h>
#include <QXmppPresence.h>

using xmpp::WrittenStanza;

namespace {

// What Qt's reader makes of the same start tag, read without namespaces.
WrittenStanza readByQt(const QByteArray &data)
{
    WrittenStanza stanza;
    QXmlStreamReader reader(data);
    // With namespaces on, the undeclared prefix in <x:message> would be an error. Off, it parses,
    // and name() still gives the part after the colon.
    reader.setNamespaceProcessing(false);
    // Stops right after the first start tag, so <message> with no end tag still counts. A syntax
    // error also makes atEnd() true and leaves a token that is not a start element, which is why
    // the next check returns an empty stanza.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) { }
    if (!reader.isStartElement())
        return stanza;
    const QString name = reader.name().toString();
    if (name != QLatin1String("message") && name != QLatin1String("presence")
        && name != QLatin1String("iq"))
        return stanza;
    stanza.name = name;
    stanza.type = reader.attributes().value(QLatin1String("type")).toString();
    stanza.to = reader.attributes().value(QLatin1String("to")).toString();
    return stanza;
}

template <typename Stanza> QByteArray written(const Stanza &stanza)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    stanza.toXml(&writer);
    return buffer.data();
}

} // namespace

// Stream management reads the start tag of every piece the stream writes: the usual form
// directly, anything else through Qt's reader, and both alike.
class WrittenStanzaTest : public QObject
{
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("to");
        // The parameter types turn the literals into QByteArray and QString, which must match the
        // columns above in type and order. A type or to left out is expected to be empty.
        const auto row = [](const char *title, const QByteArray &data, const QString &name,
                             const QString &type = QString(), const QString &to = QString()) {
            QTest::newRow(title) << data << name << type << to;
        };
        // As QXmpp writes them
        QXmppMessage message(QString(), QStringLiteral("dan@localhost/a&b"), QStringLiteral("hi"));
        message.setType(QXmppMessage::Chat);
        // The writer escapes the address as a&amp;b on the wire, and the expected value is the
        // unescaped a&b.
        row("a message", written(message), "message", "chat", "dan@localhost/a&b");
        QXmppMessage plain(QString(), QStringLiteral("dan@localhost"), QStringLiteral("x"));
        plain.setType(QXmppMessage::Chat);
        row("a message, no entity", written(plain), "message", "chat", "dan@localhost");
        QXmppPresence presence;
        row("a presence", written(presence), "presence");
        row("a request", "<r xmlns='urn:xmpp:sm:3'/>", QString());
        row("an answer", "<a xmlns='urn:xmpp:sm:3' h='42'/>", QString());
        row("an iq", "<iq id=\"1\" type=\"get\" to=\"x@y\"><query xmlns=\"q\"/></iq>", "iq", "get",
            "x@y");
        row("empty iq", "<iq type='result' to='x@y'/>", "iq", "result", "x@y");
        row("xml:lang", "<message xml:lang=\"en\" to=\"a@b\" type=\"chat\">", "message", "chat",
            "a@b");
        row("white space in the tag", "<presence\n to = 'a@b' \t type='unavailable' />", "presence",
            "unavailable", "a@b");
        row("no attributes", "<message>", "message");
        // Through the full reader
        row("an entity", "<message to='a@b/&amp;' type='chat'/>", "message", "chat", "a@b/&");
        row("a character reference", "<iq to='a&#64;b' type='set'/>", "iq", "set", "a@b");
        row("outside ASCII", "<message to='\xc3\xa9@b' type='chat'/>", "message", "chat",
            QString::fromUtf8("\xc3\xa9@b"));
        // XML turns a literal tab in an attribute value into a space, so a, tab, b is read as "a
        // b".
        row("a tab in a value", "<message to='a\tb' type='chat'/>", "message", "chat", "a b");
        row("a declaration first", "<?xml version='1.0'?><message to='a@b'/>", "message", QString(),
            "a@b");
        row("white space first", "  <presence type='probe'/>", "presence", "probe");
        row("the stream's header", "<stream:stream to='y' xmlns:stream='s'>", QString());
        row("not ended", "<message to='a@b' type='chat'", QString());
        row("a value not ended", "<message to='a@b", QString());
        row("twice the same", "<message to='a@b' to='c@d'/>", QString());
        // A repeated attribute makes the whole tag malformed even when it is id, which is not one
        // of the values returned.
        row("twice another", "<message id='1' id='2' to='a@b'/>", QString());
        row("no space between", "<message to='a@b'type='chat'/>", QString());
        // Starts with the letters of "message", so comparing only a prefix of the name would
        // wrongly accept it.
        row("a longer name", "<messages to='a@b'/>", QString());
        row("a prefixed name", "<x:message to='a@b'/>", "message", QString(), "a@b");
        row("a whitespace ping", " ", QString());
        row("nothing", "", QString());
    }

    void read()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, to);
        const WrittenStanza stanza = WrittenStanza::read(data);
        // A null and an empty QString compare equal here. A failed QCOMPARE returns at once, so
        // the later checks are skipped for that row.
        QCOMPARE(stanza.name, name);
        QCOMPARE(stanza.type, type);
        QCOMPARE(stanza.to, to);
        // And as Qt's reader reads it.
        const WrittenStanza byQt = readByQt(data);
        QCOMPARE(stanza.name, byQt.name);
        QCOMPARE(stanza.type, byQt.type);
        QCOMPARE(stanza.to, byQt.to);
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(WrittenStanzaTest)
#include "tst_writtenstanza.moc"
