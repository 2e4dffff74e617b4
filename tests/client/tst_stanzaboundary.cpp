// Where a stream of XMPP bytes ends between stanzas, however the network cuts it.

#include "client/StanzaBoundary.h"

#include <QTest>

using client::StanzaBoundary;

namespace {

const QByteArray Header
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
        const QByteArray stream = Header + stanzas;
        const QVector<qsizetype> ends = endsOf(stream);
        QCOMPARE(ends.size(), count + 1); // the header is one
        QCOMPARE(ends.first(), Header.size());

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
            if (cut >= Header.size()) {
                QVERIFY2(between == onlySpaceSinceLastEnd(stream, cut, ends),
                    qPrintable(QString::number(cut)));
            }
        }
    }

    void streamOpenedAgainIsTheTopLevel()
    {
        StanzaBoundary boundary;
        boundary.feed(Header + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        QVERIFY(boundary.atBoundary());
        // After STARTTLS or sign-in the server opens the stream again, unclosed.
        boundary.feed(Header);
        QVERIFY(boundary.atBoundary());
        boundary.feed("<message><body>x<!-- </body></message> -->");
        QVERIFY(!boundary.atBoundary());
        boundary.feed("</body></message>");
        QVERIFY(boundary.atBoundary());
        boundary.feed("</stream:stream>");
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
