/*
 * Checks that TextEnvelope::wrap packs a text and its header into a QXmppMessage from which unwrap
 * gets both back. Most tests send the message through overTheWire in between and compare what
 * arrives; two write the XML to a buffer and inspect its form instead. Messages put together by
 * hand stand for other clients and earlier versions, which wrap cannot produce. A function ending
 * in _data fills the table for the test of the same name, so column names and types must agree
 * between the two.
 */
#include "WireRoundTrip.h"

#include "messenger/MessageEnvelope.h"
#include "xmpp/TextEnvelope.h"

#include <QBuffer>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>
#include <QXmppElement.h>
#include <QXmppMessage.h>

#include <algorithm>

using namespace xmpp;

// Lets the enum be stored in a QVariant, which addColumn and QFETCH need. The macro specialises a
// Qt template and so has to stand at global scope, with the full name of the type.
Q_DECLARE_METATYPE(xmpp::TextEnvelope::Ids)

class TextEnvelopeTest : public QObject
{
    Q_OBJECT

private slots:
    // An XML parser turns a CR LF or a lone CR into LF when they are written as plain characters,
    // so the rows with a CR pass only if the exact text is protected in some way. The same goes
    // for markup and for white space at the ends, which must come back character for character.
    void textAndHeaderSurviveTheWire_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("hello");
        // An empty text is still a text: unwrap must return a value here, while the chat message
        // without a body in messagesWithoutTextAreNotTexts must give none.
        QTest::newRow("empty") << QString();
        QTest::newRow("cr lf") << QStringLiteral("\r\n");
        QTest::newRow("a cr lf b") << QStringLiteral("a\r\nb");
        QTest::newRow("spaces") << QStringLiteral("    ");
        QTest::newRow("markup") << QStringLiteral("<x>&amp;</x>");
        QTest::newRow("non-ASCII") << QStringLiteral("Ærø – 日本 \U0001F600");
        QTest::newRow("outer spaces") << QStringLiteral("  both ends  ");
        QTest::newRow("tab and lf") << QStringLiteral("a\tb\nc");
        QTest::newRow("lone cr") << QStringLiteral("a\rb");
        QTest::newRow("command") << QStringLiteral("BB,5,1200,975,255");
    }

    // Two texts with two headers each give four rows. The missing header matters as much as the
    // foreign one: it must come back empty and not be replaced by messageHeader().
    void headersOtherThanOursSurviveTheWire_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("text");
        for (const QString &text : { QStringLiteral("hi"), QStringLiteral("BB,5,1200,975,255") }) {
            QTest::addRow("none, %s", qPrintable(text)) << QString() << text;
            QTest::addRow("other, %s", qPrintable(text))
                << QStringLiteral("X-Other: 1\r\n\r\n") << text;
        }
    }

    void headersOtherThanOursSurviveTheWire()
    {
        QFETCH(QString, header);
        QFETCH(QString, text);
        // The last argument marks board traffic and is worked out from the text: false for "hi",
        // true for the BB command. A command may thus leave out its header only when that header
        // is messageHeader(); any other has to travel with it.
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(TextEnvelope::wrap(
            QStringLiteral("bob@localhost"), header, text, text.startsWith(QLatin1String("BB,")))));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->header, header);
        QCOMPARE(unwrapped->text, text);
    }

    void commandsTravelAsTheBodyAlone()
    {
        // A freehand stroke is hundreds of these: the body and the two marks that keep them out
        // of archives and carbon copies, nothing more; the header is ours all the same.
        const QXmppMessage message = TextEnvelope::wrap(QStringLiteral("bob@localhost"),
            messenger::messageHeader(), QStringLiteral("BB,5,1200,975,255"), true);
        // With no extension nothing in the message spells out the header, so unwrap has to supply
        // messageHeader() by itself. A bare body from another client gives an empty header
        // instead, so unwrap must tell the two apart by what else the message carries.
        QVERIFY(message.extensions().isEmpty());
        const QXmppMessage received = overTheWire(message);
        QVERIFY(received.hasHint(QXmppMessage::NoStore));
        QVERIFY(received.isPrivate());
        const auto unwrapped = TextEnvelope::unwrap(received);
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->header, messenger::messageHeader());
        QCOMPARE(unwrapped->text, QStringLiteral("BB,5,1200,975,255"));
    }

    // Every text carries an id to drop a copy by, no two alike: a UUID as the stanza's id and
    // again as the origin id, which an archive or another server keeps when it gives the stanza
    // an id of its own, and which earlier versions read; board traffic to a device as new as
    // this one a short id once, as the stanza's.
    void everyTextHasAnIdOfItsOwn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("board");
        QTest::addColumn<TextEnvelope::Ids>("ids");
        const auto shortOnce = TextEnvelope::Ids::ShortOnce;
        const auto uuidTwice = TextEnvelope::Ids::UuidTwice;
        QTest::newRow("board command") << QStringLiteral("BB,5,1200,975,255") << true << shortOnce;
        QTest::newRow("batch") << QStringLiteral("BB,M,5,1,2,3,5,4,5,6") << true << shortOnce;
        QTest::newRow("board session text")
            << QStringLiteral("END BLACKBOARD!!!") << true << shortOnce;
        // Same text and same board flag as the first row, with only the ids changed: the form of
        // the id follows the argument, not the text.
        QTest::newRow("board command to an older copy")
            << QStringLiteral("BB,5,1200,975,255") << true << uuidTwice;
        QTest::newRow("conversation text") << QStringLiteral("hello") << false << uuidTwice;
    }

    // Wraps the same arguments 2000 times, so nothing but the id can make one message differ from
    // the next. The length and form of the id are checked in each round, the uniqueness once at
    // the end.
    void everyTextHasAnIdOfItsOwn()
    {
        QFETCH(QString, text);
        QFETCH(bool, board);
        QFETCH(TextEnvelope::Ids, ids);
        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QXmppMessage message = TextEnvelope::wrap(
                QStringLiteral("bob@localhost/desk"), messenger::messageHeader(), text, board, ids);
            const QXmppMessage received = overTheWire(message);
            QCOMPARE(received.id(), message.id());
            if (ids == TextEnvelope::Ids::ShortOnce) {
                QCOMPARE(message.id().size(), TextEnvelope::ShortIdLength);
                // isLetterOrNumber() alone would also accept letters such as é; the bound of 0x80
                // leaves ASCII letters and digits, which take one byte each in UTF-8 and need no
                // escaping in XML.
                for (const QChar c : message.id())
                    QVERIFY(c.isLetterOrNumber() && c.unicode() < 0x80);
                QVERIFY(received.originId().isEmpty());
            } else {
                // A UUID without braces is 32 hex digits and 4 hyphens, 36 characters; with braces
                // it would be 38.
                QCOMPARE(message.id().size(), 36);
                QCOMPARE(received.originId(), message.id());
            }
            seen.insert(message.id());
        }
        // A set keeps equal ids once, so a single repetition would leave 1999 or fewer.
        QCOMPARE(seen.size(), 2000);
    }

    // A short id is said once: in the stanza alone, not again as an origin id.
    void aShortIdIsSaidOnce()
    {
        const QXmppMessage message
            = TextEnvelope::wrap(QStringLiteral("bob@localhost/desk"), messenger::messageHeader(),
                QStringLiteral("BB,5,1200,975,255"), true, TextEnvelope::Ids::ShortOnce);
        QBuffer buffer;
        // The writer needs an open device; without this the buffer would stay empty.
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        message.toXml(&writer);
        // Counts in the raw bytes, so a second copy of the id is found wherever it stands. Latin-1
        // loses nothing, as a short id is pure ASCII.
        QCOMPARE(buffer.data().count(message.id().toLatin1()), 1);
        QVERIFY(!buffer.data().contains("origin-id"));
    }

    // A server's parser holds a stanza back until a whole start tag has come in, so a long text
    // in one attribute can stall the sender's stream; character data is taken in pieces.
    void longTextsTravelAsCharacterData()
    {
        // Six characters 20000 times make 120000, far beyond the limit of 100 below, so the text
        // cannot hide in an attribute, whether plain or encoded.
        const QString text = QStringLiteral("line\r\n").repeated(20000);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        TextEnvelope::wrap(QStringLiteral("bob@localhost"), QStringLiteral("X-Other: 1"), text)
            .toXml(&writer);
        QXmlStreamReader reader(buffer.data());
        int longestAttribute = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement) {
                // The reader reports namespace declarations separately, so the length of a
                // namespace does not count here.
                for (const QXmlStreamAttribute &attribute : reader.attributes())
                    longestAttribute = std::max(longestAttribute, int(attribute.value().size()));
            }
        }
        // atEnd() is also true after a parse error. Without this check, XML that breaks off early
        // would pass with whatever attributes had been seen by then.
        QVERIFY(!reader.hasError());
        QVERIFY2(longestAttribute < 100, qPrintable(QString::number(longestAttribute)));
    }

    // What earlier versions sent: the header and the exact text in attributes of the element.
    void earlierVersionsAreRead_data()
    {
        QTest::addColumn<QString>("headerAttribute");
        QTest::addColumn<QString>("bodyAttribute");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("text");
        // Base64 over UTF-8 keeps line ends intact in an attribute, where a parser would turn a
        // literal CR or LF into a space: "a\r\nb" becomes "YQ0KYg==".
        const auto base64 = [](const QString &text) { return QString(text.toUtf8().toBase64()); };
        // Empty columns leave the attributes out. A missing header attribute means
        // messageHeader(), and a missing body attribute means that the message's own body is the
        // exact text.
        QTest::newRow("ours, exact body")
            << QString() << QString() << messenger::messageHeader() << QStringLiteral("the body");
        QTest::newRow("ours, cr lf") << QString() << base64("a\r\nb") << messenger::messageHeader()
                                     << QStringLiteral("a\r\nb");
        // A hyphen says that there was no header, which a missing attribute cannot say, since that
        // stands for ours.
        QTest::newRow("no header")
            << QStringLiteral("-") << base64("  x  ") << QString() << QStringLiteral("  x  ");
        QTest::newRow("other header") << base64("X-Other: 1") << QString()
                                      << QStringLiteral("X-Other: 1") << QStringLiteral("the body");
    }

    void earlierVersionsAreRead()
    {
        QFETCH(QString, headerAttribute);
        QFETCH(QString, bodyAttribute);
        QFETCH(QString, header);
        QFETCH(QString, text);
        // Built by hand, since wrap puts the text in character data. The body differs from the
        // encoded texts in the table, so the result shows which of the two unwrap used.
        QXmppMessage message(
            QString(), QStringLiteral("bob@localhost"), QStringLiteral("the body"));
        message.setType(QXmppMessage::Chat);
        QXmppElement element;
        element.setTagName(QStringLiteral("text"));
        element.setAttribute(QStringLiteral("xmlns"), TextEnvelope::Namespace);
        // Left out rather than set to an empty value, because the absence itself carries a
        // meaning.
        if (!headerAttribute.isEmpty())
            element.setAttribute(QStringLiteral("header"), headerAttribute);
        if (!bodyAttribute.isEmpty())
            element.setAttribute(QStringLiteral("body"), bodyAttribute);
        message.setExtensions({ element });
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->header, header);
        QCOMPARE(unwrapped->text, text);
    }

    void textAndHeaderSurviveTheWire()
    {
        QFETCH(QString, text);
        const QXmppMessage received = overTheWire(
            TextEnvelope::wrap(QStringLiteral("bob@localhost"), messenger::messageHeader(), text));
        const auto unwrapped = TextEnvelope::unwrap(received);
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, text);
        QCOMPARE(unwrapped->header, messenger::messageHeader());
    }

    // Looks at the plain body without unwrap, as a client that knows nothing of the envelope
    // would.
    void bodyIsReadableForOtherClients()
    {
        const QXmppMessage message = TextEnvelope::wrap(
            QStringLiteral("bob@localhost"), QString(), QStringLiteral("hi there"));
        QCOMPARE(message.type(), QXmppMessage::Chat);
        QCOMPARE(message.to(), QStringLiteral("bob@localhost"));
        QCOMPARE(overTheWire(message).body(), QStringLiteral("hi there"));
    }

    // The message has no element of ours, so the text comes from the body and the header stays
    // empty. messageHeader() would be wrong here: it is implied only by an envelope without a
    // header or by the marks of board traffic.
    void messagesOfOtherClientsUseTheBody()
    {
        QXmppMessage message(QStringLiteral("bob@localhost/x"), QStringLiteral("ann@localhost"),
            QStringLiteral("from elsewhere"));
        message.setType(QXmppMessage::Chat);
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, QStringLiteral("from elsewhere"));
        QCOMPARE(unwrapped->header, QString());
    }

    // The first row is a chat message with nothing to show. The other three do have a body, so it
    // is their type that must rule them out.
    void messagesWithoutTextAreNotTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("body");
        QTest::newRow("chat state only") << int(QXmppMessage::Chat) << QString();
        QTest::newRow("error") << int(QXmppMessage::Error) << QStringLiteral("bounced");
        QTest::newRow("group chat") << int(QXmppMessage::GroupChat) << QStringLiteral("room");
        QTest::newRow("headline") << int(QXmppMessage::Headline) << QStringLiteral("news");
    }

    void messagesWithoutTextAreNotTexts()
    {
        QFETCH(int, type);
        QFETCH(QString, body);
        QXmppMessage message(
            QStringLiteral("bob@localhost/x"), QStringLiteral("ann@localhost"), body);
        // The type travels through the table as an int, which needs no metatype declaration, and
        // is turned back here.
        message.setType(static_cast<QXmppMessage::Type>(type));
        QVERIFY(!TextEnvelope::unwrap(overTheWire(message)));
    }

    void brokenEnvelopeFallsBackToBody()
    {
        QXmppMessage message = TextEnvelope::wrap(
            QStringLiteral("bob@localhost"), QString(), QStringLiteral("body text"));
        // Taking the first extension relies on wrap having added an element, as it has for this
        // call; a board command with messageHeader() has none. The list is a copy, so it must be
        // set on the message again after the change.
        auto extensions = message.extensions();
        QXmppElement broken;
        broken.setTagName(QStringLiteral("body"));
        // Neither the exclamation marks nor the spaces belong to the base64 alphabet.
        // QByteArray::fromBase64 skips such characters by default and would yield bytes without
        // meaning, so unwrap has to notice the damage and take the body.
        broken.setValue(QStringLiteral("!!not base64!!"));
        extensions[0].appendChild(broken);
        message.setExtensions(extensions);
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, QStringLiteral("body text"));
    }

    void charactersXmlCannotCarryTravelInTheEnvelopeOnly()
    {
        // XML 1.0 allows only tab, LF and CR below 0x20, so neither the bell (0x07) nor the NUL
        // can be written, even as a character reference.
        const QString text = QStringLiteral("bell\a and nul") + QChar(0) + QStringLiteral("!");
        const QXmppMessage message
            = TextEnvelope::wrap(QStringLiteral("bob@localhost"), QString(), text);
        // The body just drops the two characters, so the exact text compared below can come only
        // from the envelope.
        QCOMPARE(message.body(), QStringLiteral("bell and nul!"));
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, text);
    }

    // What a conversation's text asks for comes across with it, and the text is still one
    // text; a message that only carries a receipt, a marker or a chat state is none.
    void whatAConversationTextAsksForSurvivesTheWire()
    {
        QXmppMessage sent = TextEnvelope::wrap(QStringLiteral("bob@localhost/gajim"),
            messenger::messageHeader(), QStringLiteral("hi"));
        // These are set after wrap and add to the message beside the envelope; unwrap must still
        // find the text among them.
        sent.setReceiptRequested(true);
        sent.setMarkable(true);
        sent.setReplaceId(QStringLiteral("first"));
        sent.setState(QXmppMessage::Active);
        const QXmppMessage received = overTheWire(sent);
        QVERIFY(received.isReceiptRequested());
        QVERIFY(received.isMarkable());
        QCOMPARE(received.replaceId(), QStringLiteral("first"));
        QCOMPARE(received.state(), QXmppMessage::Active);
        // A receipt or marker sent in answer names the message by this id, so it has to arrive
        // unchanged.
        QCOMPARE(received.id(), sent.id());
        const auto text = TextEnvelope::unwrap(received);
        QVERIFY(text);
        QCOMPARE(text->text, QStringLiteral("hi"));
    }

    // The numbers only choose the branch in the test below: 0 a receipt, 1 a displayed marker, 2 a
    // chat state.
    void signalsAloneAreNoText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("receipt") << 0;
        QTest::newRow("displayed") << 1;
        QTest::newRow("composing") << 2;
    }

    void signalsAloneAreNoText()
    {
        QFETCH(int, kind);
        QXmppMessage sent;
        sent.setTo(QStringLiteral("bob@localhost/gajim"));
        sent.setType(QXmppMessage::Chat);
        if (kind == 0)
            sent.setReceiptId(QStringLiteral("t1"));
        else if (kind == 1) {
            sent.setMarker(QXmppMessage::Displayed);
            sent.setMarkerId(QStringLiteral("t1"));
        } else
            sent.setState(QXmppMessage::Composing);
        const QXmppMessage received = overTheWire(sent);
        QVERIFY(!TextEnvelope::unwrap(received));
        // Checks that the signal itself arrived. Otherwise a message that lost everything on the
        // way would also count as having no text.
        if (kind == 0)
            QCOMPARE(received.receiptId(), QStringLiteral("t1"));
        if (kind == 1) {
            QCOMPARE(received.marker(), QXmppMessage::Displayed);
            QCOMPARE(received.markedId(), QStringLiteral("t1"));
        }
        if (kind == 2)
            QCOMPARE(received.state(), QXmppMessage::Composing);
    }
};

QTEST_MAIN(TextEnvelopeTest)
#include "tst_textenvelope.moc"
