/*
 * Sends texts and headers through TextEnvelope::wrap, then overTheWire, then TextEnvelope::unwrap,
 * and compares what comes out with what went in. Further tests hand unwrap messages that wrap did
 * not make, or whose envelope was damaged, to pin down when the plain body is used and when there
 * is no text at all. The tests share no state; QTest feeds a slot from the _data slot of the same
 * name.
 */
#include "WireRoundTrip.h"

#include "client/TextEnvelope.h"
#include "messenger/MessageEnvelope.h"

#include <QTest>
#include <QXmppMessage.h>

using namespace client;

class TextEnvelopeTest : public QObject
{
    Q_OBJECT

private slots:
    // An XML parser turns a raw CR LF or a lone CR into LF, so the rows with CR come back exact
    // only if the text does not rest on the body alone.
    void textAndHeaderSurviveTheWire_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("hello");
        // QString() compares equal to an empty string, so this row asks for a result that holds an
        // empty text, not for a missing result.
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

    void headersOtherThanOursSurviveTheWire_data()
    {
        QTest::addColumn<QString>("header");
        QTest::newRow("none") << QString();
        // The header's closing blank line is part of the value and has to come back too.
        QTest::newRow("other") << QStringLiteral("X-Other: 1\r\n\r\n");
    }

    void headersOtherThanOursSurviveTheWire()
    {
        QFETCH(QString, header);
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(
            TextEnvelope::wrap(QStringLiteral("bob@localhost"), header, QStringLiteral("hi"))));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->header, header);
        QCOMPARE(unwrapped->text, QStringLiteral("hi"));
    }

    // The "command" row of textAndHeaderSurviveTheWire sends this same text and header, so unwrap
    // has to restore both from a marker that carries neither.
    void commandsTravelWithoutCopies()
    {
        // A freehand stroke is hundreds of these: nothing but the body and the marker.
        const QXmppMessage message = TextEnvelope::wrap(QStringLiteral("bob@localhost"),
            messenger::messageHeader(), QStringLiteral("BB,5,1200,975,255"));
        QCOMPARE(message.extensions().size(), 1);
        // The namespace is listed among the attributes, so the test names the two that must be
        // absent instead of expecting none.
        QVERIFY(message.extensions().at(0).attributeNames().contains(QStringLiteral("xmlns")));
        QVERIFY(!message.extensions().at(0).attributeNames().contains(QStringLiteral("header")));
        QVERIFY(!message.extensions().at(0).attributeNames().contains(QStringLiteral("body")));
    }

    void textAndHeaderSurviveTheWire()
    {
        QFETCH(QString, text);
        const QXmppMessage received = overTheWire(
            TextEnvelope::wrap(QStringLiteral("bob@localhost"), messenger::messageHeader(), text));
        const auto unwrapped = TextEnvelope::unwrap(received);
        // QVERIFY leaves the slot when it fails, so the lines below never dereference an empty
        // result.
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, text);
        QCOMPARE(unwrapped->header, messenger::messageHeader());
    }

    void bodyIsReadableForOtherClients()
    {
        const QXmppMessage message = TextEnvelope::wrap(
            QStringLiteral("bob@localhost"), QString(), QStringLiteral("hi there"));
        QCOMPARE(message.type(), QXmppMessage::Chat);
        QCOMPARE(message.to(), QStringLiteral("bob@localhost"));
        QCOMPARE(overTheWire(message).body(), QStringLiteral("hi there"));
    }

    void messagesOfOtherClientsUseTheBody()
    {
        // The constructor takes sender, recipient and body, and adds no envelope.
        QXmppMessage message(QStringLiteral("bob@localhost/x"), QStringLiteral("ann@localhost"),
            QStringLiteral("from elsewhere"));
        message.setType(QXmppMessage::Chat);
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, QStringLiteral("from elsewhere"));
        // Without an envelope the header stays empty; it does not become messageHeader().
        QCOMPARE(unwrapped->header, QString());
    }

    // The first row has the right type but no body; the other three have a body and are refused
    // for their type.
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
        message.setType(static_cast<QXmppMessage::Type>(type));
        QVERIFY(!TextEnvelope::unwrap(overTheWire(message)));
    }

    void brokenEnvelopeFallsBackToBody()
    {
        QXmppMessage message = TextEnvelope::wrap(
            QStringLiteral("bob@localhost"), QString(), QStringLiteral("body text"));
        // extensions() returns a copy, so the damaged attribute reaches the message only through
        // setExtensions.
        auto extensions = message.extensions();
        extensions[0].setAttribute(QStringLiteral("body"), QStringLiteral("!!not base64!!"));
        message.setExtensions(extensions);
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, QStringLiteral("body text"));
    }

    void charactersXmlCannotCarryTravelInTheEnvelopeOnly()
    {
        // XML 1.0 allows neither U+0007 nor U+0000. The text has 15 characters and the body 13, so
        // the two dropped ones can come back only from the envelope.
        const QString text = QStringLiteral("bell\a and nul") + QChar(0) + QStringLiteral("!");
        const QXmppMessage message
            = TextEnvelope::wrap(QStringLiteral("bob@localhost"), QString(), text);
        QCOMPARE(message.body(), QStringLiteral("bell and nul!"));
        const auto unwrapped = TextEnvelope::unwrap(overTheWire(message));
        QVERIFY(unwrapped);
        QCOMPARE(unwrapped->text, text);
    }
};

QTEST_MAIN(TextEnvelopeTest)
#include "tst_textenvelope.moc"
