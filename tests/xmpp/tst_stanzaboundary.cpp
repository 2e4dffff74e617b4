// Where a stream of XMPP bytes ends between stanzas, however the network cuts it.

#include "xmpp/hooks/StanzaBoundary.h"

#include <QTest>

using xmpp::StanzaBoundary;

namespace {

const QByteArray textHeader
    = QByteArrayLiteral("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                        "xmlns:stream='http://etherx.jabber.org/streams' id='a>b' version='1.0'>");

// Offsets just past each stanza of `stream`, found by feeding it in one piece.
QVector<qsizetype> endsOf(const QByteArray &stream)
{
    StanzaBoundary boundary;
    QVector<qsizetype> ends;
    boundary.feed(stream.constData(), stream.size(), &ends);
    return ends;
}

} // namespace

class StanzaBoundaryTest : public QObject
{
    Q_OBJECT

private slots:
    void stanzaEnds_data()
    {
        QTest::addColumn<QByteArray>("stanzas");
        QTest::addColumn<int>("count");
        QTest::newRow("messages") << QByteArrayLiteral("<message to='b@x'><body>hi</body></message>"
                                                       "<message><body>a &gt; b</body></message>")
                                  << 2;
        QTest::newRow("'>' and quotes in attributes and text") << QByteArrayLiteral(
            "<message id='x>y' type=\"a'b\"><body>it's > \"so\"</body>"
            "</message>") << 1;
        QTest::newRow("self-closing, nested") << QByteArrayLiteral(
            "<r xmlns='urn:xmpp:sm:3'/><iq><query><item a='1'/></query>"
            "</iq><a h='3' />") << 3;
        QTest::newRow("CDATA with tags inside") << QByteArrayLiteral(
            "<message><body><![CDATA[<b>]]]></body></message>"
            "<message/>") << 2;
        QTest::newRow("white space between stanzas")
            << QByteArrayLiteral(" <presence/>\n\n<presence/> ") << 2;
        QTest::newRow("UTF-8 text")
            << QByteArray("<message><body>\xc3\xa9\xe2\x82\xac</body></message>") << 1;
    }

    // Cut anywhere, the stream is between stanzas exactly at the ends found in one piece.
    void stanzaEnds()
    {
        QFETCH(QByteArray, stanzas);
        QFETCH(int, count);
        const QByteArray stream = textHeader + stanzas;
        const QVector<qsizetype> ends = endsOf(stream);
        QCOMPARE(ends.size(), count + 1); // the header is one
        QCOMPARE(ends.first(), textHeader.size());

        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            StanzaBoundary boundary;
            QVector<qsizetype> first;
            QVector<qsizetype> second;
            boundary.feed(stream.constData(), cut, &first);
            const bool between = boundary.atBoundary();
            boundary.feed(stream.constData() + cut, stream.size() - cut, &second);
            for (qsizetype &end : second)
                end += cut;
            QCOMPARE(first + second, ends);
            QVERIFY(boundary.atBoundary());
            // Before the stream is open, between its XML declaration and its header, does
            // not matter: nothing is held back there.
            if (cut >= textHeader.size()) {
                QVERIFY2(between == onlySpaceSinceLastEnd(stream, cut, ends),
                    qPrintable(QString::number(cut)));
            }
        }
    }

    void streamOpenedAgainIsTheTopLevel()
    {
        StanzaBoundary boundary;
        boundary.feed(textHeader + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        QVERIFY(boundary.atBoundary());
        // After STARTTLS or sign-in the server opens the stream again, unclosed.
        boundary.feed(textHeader);
        QVERIFY(boundary.atBoundary());
        boundary.feed("<message><body>x<!-- </body></message> -->");
        QVERIFY(!boundary.atBoundary());
        boundary.feed("</body></message>");
        QVERIFY(boundary.atBoundary());
        boundary.feed("</stream:stream>");
        QVERIFY(boundary.atBoundary());
    }

    // Bytes that cannot be XML stop the reading at once, wherever they stand.
    void bytesThatCannotBeXml_data()
    {
        QTest::addColumn<QByteArray>("stanzas");
        QTest::addColumn<bool>("xml");
        const auto in
            = [](const QByteArray &text) { return "<message><body>" + text + "</body></message>"; };
        QTest::newRow("NUL in a body") << in(QByteArray("a\0b", 3)) << false;
        QTest::newRow("NUL between stanzas") << QByteArray("<presence/>\0", 12) << false;
        QTest::newRow("bell in an attribute") << QByteArray("<message id='\a'/>") << false;
        QTest::newRow("form feed") << in("\f") << false;
        QTest::newRow("broken UTF-8") << in("\xc3(") << false;
        QTest::newRow("overlong UTF-8") << in("\xc0\xaf") << false;
        QTest::newRow("UTF-8 surrogate") << in("\xed\xa0\x80") << false;
        QTest::newRow("beyond U+10FFFF") << in("\xf4\x90\x80\x80") << false;
        QTest::newRow("U+FFFE") << in("\xef\xbf\xbe") << false;
        QTest::newRow("document type")
            << QByteArray("<!DOCTYPE x [<!ENTITY a 'b'>]><presence/>") << false;
        QTest::newRow("tab, line ends, UTF-8") << in("\t\r\n\xc3\xa9\xf0\x9f\x98\x80") << true;
        QTest::newRow("comment and CDATA") << in("<!-- c --><![CDATA[<x>]]>") << true;
    }

    void bytesThatCannotBeXml()
    {
        QFETCH(QByteArray, stanzas);
        QFETCH(bool, xml);
        const QByteArray stream = textHeader + stanzas + "<presence/>";
        StanzaBoundary boundary;
        QVector<qsizetype> ends;
        boundary.feed(stream.constData(), stream.size(), &ends);
        QCOMPARE(boundary.problem() == StanzaBoundary::Problem::None, xml);
        // Nothing after the first bad byte counts: the stanza after it never ends.
        QCOMPARE(ends.size() == 3, xml);
    }

    void stanzasTooDeepAreMarked_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("tooDeep");
        QTest::newRow("as deep as allowed") << xmpp::StreamLimits::Depth << false;
        QTest::newRow("one more") << xmpp::StreamLimits::Depth + 1 << true;
        QTest::newRow("30,000") << 30000 << true;
    }

    void stanzasTooDeepAreMarked()
    {
        QFETCH(int, levels);
        QFETCH(bool, tooDeep);
        // The message itself is the first level.
        const QByteArray deep = "<message>" + QByteArray("<x>").repeated(levels - 1)
            + QByteArray("</x>").repeated(levels - 1) + "</message>";
        const QByteArray stream = textHeader + "<presence/>" + deep + "<presence/>";
        StanzaBoundary boundary;
        QVector<qsizetype> ends;
        QVector<qsizetype> deepEnds;
        boundary.feed(stream.constData(), stream.size(), &ends, &deepEnds);
        QCOMPARE(boundary.problem(), StanzaBoundary::Problem::None);
        QCOMPARE(ends.size(), 4);
        QCOMPARE(deepEnds, tooDeep ? QVector<qsizetype> { ends.at(2) } : QVector<qsizetype> {});
    }

    // A stanza that never ends is refused once it is longer than the limit, not kept for ever;
    // white space between stanzas is not a stanza.
    void stanzaLongerThanTheLimit()
    {
        StanzaBoundary boundary;
        boundary.feed(textHeader + "<message><body>");
        const QByteArray chunk(64 * 1024, 'x');
        qsizetype fed = 0;
        while (boundary.problem() == StanzaBoundary::Problem::None
            && fed <= xmpp::StreamLimits::StanzaBytes) {
            boundary.feed(chunk);
            fed += chunk.size();
        }
        QCOMPARE(boundary.problem(), StanzaBoundary::Problem::TooLarge);
        QVERIFY(fed >= xmpp::StreamLimits::StanzaBytes - 64 * 1024);

        StanzaBoundary spaces;
        spaces.feed(textHeader);
        const QByteArray blank(64 * 1024, ' ');
        for (qsizetype i = 0; i <= xmpp::StreamLimits::StanzaBytes / blank.size(); ++i)
            spaces.feed(blank);
        QCOMPARE(spaces.problem(), StanzaBoundary::Problem::None);
    }

    // A stanza longer than what is taken, that ends: it is named to be skipped, and what
    // follows it is read as ever.
    void stanzaTooLargeToTakeIsNamed()
    {
        StanzaBoundary boundary;
        boundary.feed(textHeader);
        QVector<qsizetype> ends;
        QVector<qsizetype> tooLarge;
        const QByteArray start = "<message from='bob@localhost/x'><body>";
        boundary.feed(start.constData(), start.size(), &ends, nullptr, nullptr, &tooLarge);
        const QByteArray chunk(64 * 1024, 'x');
        qsizetype fed = start.size();
        while (fed <= xmpp::StreamLimits::TakenBytes + chunk.size()) {
            boundary.feed(chunk.constData(), chunk.size(), &ends, nullptr, nullptr, &tooLarge);
            fed += chunk.size();
        }
        QCOMPARE(boundary.problem(), StanzaBoundary::Problem::None);
        QVERIFY(ends.isEmpty());
        const QByteArray rest = "</body></message><message><body>next</body></message>";
        boundary.feed(rest.constData(), rest.size(), &ends, nullptr, nullptr, &tooLarge);
        QCOMPARE(boundary.problem(), StanzaBoundary::Problem::None);
        QCOMPARE(ends, (QVector<qsizetype> { 17, rest.size() }));
        QCOMPARE(tooLarge, QVector<qsizetype> { 17 });
        QVERIFY(boundary.atBoundary());
    }

private:
    // True when only white space lies between the last stanza end before `cut` and `cut`.
    static bool onlySpaceSinceLastEnd(
        const QByteArray &stream, qsizetype cut, const QVector<qsizetype> &ends)
    {
        qsizetype last = 0;
        for (qsizetype end : ends) {
            if (end <= cut)
                last = end;
        }
        return stream.mid(last, cut - last).trimmed().isEmpty();
    }
};

QTEST_MAIN(StanzaBoundaryTest)
#include "tst_stanzaboundary.moc"
