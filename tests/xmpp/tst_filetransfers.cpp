/*
 * Checks how offered files are received: the name they are saved under, how much a download may
 * write, and which route the bytes may take. Most tests call static functions of the transfer
 * classes with hand-written stanzas or tables, and none of them connects to a server. The route is
 * covered in steps: a proxy's reply yields its address, a list of such proxies filters the stream
 * hosts a sender offers, and the sender's domain and program decide whether SOCKS5 stays in an
 * offer. One test builds the real client to check that the filters stand before QXmpp's transfer
 * manager, without which they would come too late.
 */
#include "Controls.h"
#include "transfers/DownloadFile.h"
#include "transfers/FileTransferWindow.h"
#include "xmpp/BytestreamProxies.h"
#include "xmpp/ContactDirectory.h"
#include "xmpp/FileTransfers.h"
#include "xmpp/NamespacedXml.h"
#include "xmpp/hooks/IqRequests.h"
#include "xmpp/hooks/StreamHostFilter.h"
#include "xmpp/hooks/StreamMethodChoice.h"

#include <QXmppByteStreamIq.h>
#include <QXmppClient.h>
#include <QXmppRosterManager.h>
#include <QXmppTransferManager.h>

#include "ui/BidiIsolation.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QTest>

using transfers::DownloadFile;
using xmpp::BytestreamProxies;
using xmpp::FileTransfers;
using xmpp::StreamHostFilter;
using xmpp::StreamMethodChoice;

// Lets the refusal travel as a test column; addColumn and QFETCH need the type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(DownloadFile::Refusal)

namespace {

// Parsed with namespaces, because several rows differ in nothing but an element's xmlns, such as a
// roster query in place of a bytestreams one.
QDomDocument parsed(const QString &xml)
{
    QDomDocument document;
    xmpp::parseNamespaced(document, xml);
    return document;
}

// The stream methods a stream-initiation offer names, as QXmpp reads them.
QStringList methodsOf(const QDomElement &offer)
{
    QStringList methods;
    // firstChildElement() on a null element gives another null element, so an offer that lacks one
    // of these levels ends as an empty list.
    const QDomElement field = offer.firstChildElement(QStringLiteral("si"))
                                  .firstChildElement(QStringLiteral("feature"))
                                  .firstChildElement(QStringLiteral("x"))
                                  .firstChildElement(QStringLiteral("field"));
    for (QDomElement option = field.firstChildElement(QStringLiteral("option")); !option.isNull();
         option = option.nextSiblingElement(QStringLiteral("option")))
        methods << option.firstChildElement(QStringLiteral("value")).text();
    return methods;
}

// The methods are written in the order given, which the rows about order rely on. The defaults
// make a proper file offer; `type` and `profile` are changed one at a time for stanzas that must
// not be held.
QString siOffer(const QStringList &methods, const QString &type = QStringLiteral("set"),
    const QString &profile = QStringLiteral("http://jabber.org/protocol/si/profile/file-transfer"))
{
    QString options;
    for (const QString &method : methods)
        options += QStringLiteral("<option><value>%1</value></option>").arg(method);
    return QStringLiteral("<iq type='%1' id='o1' from='ann@example.org/psi'><si "
                          "xmlns='http://jabber.org/protocol/si' id='s1' profile='%2'><file "
                          "xmlns='http://jabber.org/protocol/si/profile/file-transfer' "
                          "name='a.txt' size='3'/><feature "
                          "xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' "
                          "type='form'><field var='stream-method' type='list-single'>%3</field>"
                          "</x></feature></si></iq>")
        .arg(type, profile, options);
}

// Both serve as option values in an offer; this one is also the namespace of the stream host
// query.
const QString SocksNs = QStringLiteral("http://jabber.org/protocol/bytestreams");
const QString InBandNs = QStringLiteral("http://jabber.org/protocol/ibb");

// "jid host port" of each stream host in a bytestreams query, as QXmpp reads them.
QStringList streamHostsOf(const QDomElement &iq)
{
    QXmppByteStreamIq query;
    query.parse(iq);
    QStringList hosts;
    // A named const copy, so the loop neither detaches the list nor runs over a temporary.
    const auto found = query.streamHosts();
    for (const auto &host : found)
        hosts << QStringLiteral("%1 %2 %3").arg(host.jid(), host.host()).arg(host.port());
    return hosts;
}

} // namespace

// Each slot with a _data twin runs once per row on this same object, and there is no init() to
// reset anything. Whatever a test changes therefore has to be local to it.
class FileTransfersTest : public QObject
{
    Q_OBJECT

private slots:
    void offeredNamesBecomePlainFileNames_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        // Just the part after the last slash counts, so a name cannot climb out of the download
        // folder.
        QTest::newRow("folders") << "../../etc/passwd"
                                 << "passwd";
        // The leading dot goes as well; otherwise the received file would be hidden, or take the
        // name of a settings file.
        QTest::newRow("absolute") << "/home/ann/.bashrc"
                                  << "bashrc";
        // A backslash separates folders here on every system, also where it is an ordinary
        // character in a file name.
        QTest::newRow("windows folders") << "C:\\Users\\x\\evil.exe"
                                         << "evil.exe";
        // Nothing is left after the last slash, so the fallback name is used, as it is for names
        // made of dots and for an empty one.
        QTest::newRow("trailing slash") << "folder/"
                                        << "received file";
        QTest::newRow("dots only") << ".."
                                   << "received file";
        QTest::newRow("empty") << ""
                               << "received file";
        // Such characters are removed, not replaced: newline, tab and DEL vanish and the letters
        // around them close up.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x7f.txt") << "abc.txt";
        // With the override left in, "photo", U+202E, "gpj.exe" would be shown as "photoexe.jpg",
        // a program that looks like a picture.
        QTest::newRow("bidi override") << QStringLiteral("photo\u202Egpj.exe") << "photogpj.exe";
        QTest::newRow("characters other systems forbid") << "a:b*c?d\"e<f>g|h.txt"
                                                         << "abcdefgh.txt";
        // Cut back until neither a dot nor a space ends the name; removing one of the two kinds
        // once would leave "name.txt." or similar.
        QTest::newRow("trailing dots and spaces") << "name.txt. . "
                                                  << "name.txt";
        QTest::newRow("spaces and non-ASCII") << " Grüße 2.txt "
                                              << "Grüße 2.txt";
        // 195 letters and the five characters of ".jpeg" make 200: the stem is shortened to make
        // room for the extension.
        QTest::newRow("long, extension kept")
            << QString(1000, QLatin1Char('a')) + QStringLiteral(".jpeg")
            << QString(195, QLatin1Char('a')) + QStringLiteral(".jpeg");
        QTest::newRow("long, no extension")
            << QString(1000, QLatin1Char('a')) << QString(200, QLatin1Char('a'));
        // 200 bytes of UTF-8, never half a character.
        QTest::newRow("long, two-byte characters") << QString(300, QChar(0xE9))
                + QStringLiteral(".txt") << QString(98, QChar(0xE9)) + QStringLiteral(".txt");
        // An ending of 300 letters does not count as an extension, so the name is cut at its end
        // like one without: "a." and 198 letters make 200.
        QTest::newRow("long extension is not kept")
            << QStringLiteral("a.") + QString(300, QLatin1Char('b'))
            << QStringLiteral("a.") + QString(198, QLatin1Char('b'));
    }

    void offeredNamesBecomePlainFileNames()
    {
        QFETCH(QString, offered);
        QFETCH(QString, safe);
        QCOMPARE(FileTransfers::safeFileName(offered), safe);
        // The limit is in bytes, not characters. In the two-byte row 98 × 2 bytes and the 4 of
        // ".txt" make exactly 200, in a name of 102 characters.
        QVERIFY(FileTransfers::safeFileName(offered).toUtf8().size() <= 200);
    }

    void takenNamesGetANumber()
    {
        QTemporaryDir dir;
        const QDir folder(dir.path());
        QCOMPARE(FileTransfers::freeFilePath(folder, "a.txt"), folder.filePath("a.txt"));
        // The temporary QFile creates an empty file and closes it at the end of the statement; the
        // file itself stays and holds the name.
        QFile(folder.filePath("a.txt")).open(QIODevice::WriteOnly);
        QFile(folder.filePath("a (2).txt")).open(QIODevice::WriteOnly);
        // Numbers start at 2 and the first free one is taken: "a.txt" and "a (2).txt" exist, so 3
        // is next.
        QCOMPARE(FileTransfers::freeFilePath(folder, "a.txt"), folder.filePath("a (3).txt"));
        // A link that leads nowhere still holds its name.
        QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath("b")));
        // QFile::exists() follows links and would report this name as free, so freeFilePath() has
        // to look at the link itself.
        QCOMPARE(FileTransfers::freeFilePath(folder, "b"), folder.filePath("b (2)"));
        QVERIFY(folder.mkdir("c.d"));
        // A folder holds its name just as a file does. The number goes before the last dot, here
        // too.
        QCOMPARE(FileTransfers::freeFilePath(folder, "c.d"), folder.filePath("c (2).d"));
    }

    void transferWindowCancelsWhileRunningAndClosesWhenDone()
    {
        // The markup in the text is there for the next check: names come from the other side and
        // must appear as typed, not as formatting.
        transfers::FileTransferWindow window(QStringLiteral("Receiving <b>x</b> from <i>Ann</i>"));
        window.show();
        QCOMPARE(control<QLabel>(window, "text")->textFormat(), Qt::PlainText);
        QSignalSpy cancelled(&window, &transfers::FileTransferWindow::cancelRequested);
        // While the transfer runs, the button asks for a cancel through the signal; the window
        // does not decide by itself that the transfer is over.
        window.button()->click();
        QCOMPARE(cancelled.size(), 1);
        // Closing a running transfer's window stops the transfer too.
        window.close();
        QCOMPARE(cancelled.size(), 2);

        // The close above hid the window, so it is shown again; otherwise the visibility check
        // after the last click would prove nothing.
        window.show();
        window.setFinished(false, QStringLiteral("You cancelled the transfer of x."));
        QCOMPARE(window.text(), QStringLiteral("You cancelled the transfer of x."));
        QCOMPARE(window.button()->text(), QStringLiteral("Close"));
        window.button()->click();
        QVERIFY(!window.isVisible());
        // Still 2: once the transfer is finished, neither the button nor the closing it causes may
        // ask for another cancel.
        QCOMPARE(cancelled.size(), 2);
    }

    // What a download takes, on a disk that has `free` bytes beyond the margin (-1: unknown)
    // and fills with what the download writes.
    void downloadTakesNoMoreThanAllowedNorTheDisk_data()
    {
        QTest::addColumn<qint64>("allowed");
        QTest::addColumn<qint64>("free");
        // Bytes in one write() call, while `chunks` is the number of calls. Their product is what
        // the sender tries to deliver, `taken` what must end up in the file.
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<qint64>("taken");
        QTest::addColumn<DownloadFile::Refusal>("refusal");
        const qint64 plenty = 64 * 1024 * 1024;
        // 4 × 2500 is exactly 10000, so reaching the allowed size is not yet going past it.
        QTest::newRow("within the allowed size")
            << qint64(10000) << plenty << 2500 << 4 << qint64(10000) << DownloadFile::Refusal::None;
        // Two chunks make 8192. The third would reach 12288, past 10000, and is refused whole; the
        // 1808 bytes that would still fit are not written.
        QTest::newRow("past the allowed size")
            << qint64(10000) << plenty << 4096 << 3 << qint64(8192)
            << DownloadFile::Refusal::PastAllowedSize;
        // The second chunk would reach 8192, a single byte over 8191, so only the first stays.
        QTest::newRow("one byte past the allowed size") << qint64(
            8191) << plenty << 4096 << 2 << qint64(4096) << DownloadFile::Refusal::PastAllowedSize;
        // The same sum with the disk as the limit: after 8192 bytes 1808 are left above the
        // margin, too few for the next 4096.
        QTest::newRow("disk nearly full") << plenty << qint64(10000) << 4096 << 3 << qint64(8192)
                                          << DownloadFile::Refusal::DiskFull;
        QTest::newRow("disk full from the start")
            << plenty << qint64(0) << 4096 << 3 << qint64(0) << DownloadFile::Refusal::DiskFull;
        // When the free space can't be told, the download goes on, and all 3 × 4096 = 12288 bytes
        // are taken.
        QTest::newRow("free space unknown")
            << plenty << qint64(-1) << 4096 << 3 << qint64(12288) << DownloadFile::Refusal::None;
    }

    void downloadTakesNoMoreThanAllowedNorTheDisk()
    {
        QFETCH(qint64, allowed);
        QFETCH(qint64, free);
        QFETCH(int, chunk);
        QFETCH(int, chunks);
        QFETCH(qint64, taken);
        QFETCH(DownloadFile::Refusal, refusal);
        QTemporaryDir dir;
        const qint64 margin = 1024 * 1024;
        // The callback needs the download's written(), yet is passed to its constructor. The
        // pointer bridges that; it is set right after construction, before anything is written.
        DownloadFile *file = nullptr;
        DownloadFile download(
            dir.path(), allowed,
            [&](const QString &folder) -> qint64 {
                // Any folder but the download's own counts as full, so asking about the wrong disk
                // fails the rows that expect data.
                if (folder != dir.path())
                    return 0;
                // Plays a disk that fills as the download writes. With `free` at 10000 and 8192
                // bytes written, it reports the margin plus 1808.
                return free < 0 ? -1 : margin + free - file->written();
            },
            margin);
        file = &download;
        QSignalSpy refused(&download, &DownloadFile::refused);
        QVERIFY(download.open(QIODevice::WriteOnly));
        const QByteArray data(chunk, 'x');
        for (int i = 0; i < chunks; ++i)
            download.write(data);
        // Closed before the file is measured, so that data still in a buffer is counted in its
        // size on disk.
        download.close();

        QCOMPARE(download.written(), taken);
        QCOMPARE(download.refusal(), refusal);
        // One signal per download, not one per refused write: in "disk full from the start" all
        // three writes fail and a single signal is expected.
        QCOMPARE(refused.size(), refusal == DownloadFile::Refusal::None ? 0 : 1);
        // Hidden, in the folder, holding exactly what was taken.
        const QFileInfo info(download.filePath());
        QCOMPARE(info.absolutePath(), QDir(dir.path()).absolutePath());
        QVERIFY(info.fileName().startsWith(QLatin1Char('.')));
        QCOMPARE(info.size(), taken);
    }

    void downloadNoticesAnotherProgramFillingTheDisk()
    {
        QTemporaryDir dir;
        const qint64 margin = 1024 * 1024;
        const int chunk = 64 * 1024;
        // Captured by reference, so raising it later changes what the callback reports in the
        // middle of the download.
        qint64 takenByOthers = 0;
        DownloadFile *file = nullptr;
        DownloadFile download(
            dir.path(), 1024 * 1024 * 1024,
            [&](const QString &) {
                return margin + 64 * 1024 * 1024 - takenByOthers - file->written();
            },
            margin);
        file = &download;
        QVERIFY(download.open(QIODevice::WriteOnly));
        const QByteArray data(chunk, 'x');
        // Eight chunks of 64 KiB, 512 KiB in all, while the disk still has plenty of room; each
        // must be taken whole.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(download.write(data), qint64(chunk));
        // Someone else leaves 100 kB beyond the margin.
        takenByOthers = 64 * 1024 * 1024 - download.written() - 100 * 1000;
        // From here the disk has 100000 bytes above the margin, room for one more chunk of 65536
        // but not for two. The second condition merely ends the loop if the refusal never comes.
        while (download.refusal() == DownloadFile::Refusal::None
            && download.written() < 4 * DownloadFile::RecheckEvery)
            download.write(data);
        QCOMPARE(download.refusal(), DownloadFile::Refusal::DiskFull);
        // The free space need not be asked for at every write, so the refusal may come late, but
        // by no more than RecheckEvery bytes after the disk filled up.
        QVERIFY2(download.written() <= 8 * chunk + DownloadFile::RecheckEvery,
            qPrintable(QString::number(download.written())));
    }

    void streamHostOffersKeepOnlyOurProxies_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QStringList>("kept");
        // %1 and %2 are filled by each row with the address the sender claims; the expected values
        // show that this address is ignored.
        const QString proxy = QStringLiteral("<streamhost jid='proxy.example.org' host='%1' "
                                             "port='%2'/>");
        QTest::newRow("our proxy, at the address it gave us")
            << proxy.arg("203.0.113.9").arg(1080)
            << QStringList { "proxy.example.org 192.0.2.1 7777" };
        QTest::newRow("our proxy's name, at another address")
            << proxy.arg("10.0.0.1").arg(22) << QStringList { "proxy.example.org 192.0.2.1 7777" };
        QTest::newRow("our proxy, without an address")
            << QStringLiteral("<streamhost jid='proxy.example.org'/>")
            << QStringList { "proxy.example.org 192.0.2.1 7777" };
        // A direct connection to the sender is dropped as well: no stream host stays unless it is
        // one of our proxies.
        QTest::newRow("the sender itself, directly") << QStringLiteral(
            "<streamhost jid='ann@example.org/desk' host='192.168.1.5' "
            "port='1234'/>") << QStringList();
        QTest::newRow("another contact") << QStringLiteral(
            "<streamhost jid='cat@example.org/desk' host='192.168.1.6' "
            "port='1080'/>") << QStringList();
        QTest::newRow("another server's proxy") << QStringLiteral(
            "<streamhost jid='proxy.example.net' host='198.51.100.7' "
            "port='7777'/>") << QStringList();
        // The relay comes first because the sender named it first, although the list in the test
        // has the other proxy first.
        QTest::newRow("several, in the sender's order")
            << QStringLiteral("<streamhost jid='ann@example.org/desk' host='127.0.0.1' "
                              "port='1'/><streamhost jid='relay.example.org' host='x' "
                              "port='2'/><streamhost jid='proxy.example.org' host='y' port='3'/>")
            << QStringList { "relay.example.org 192.0.2.2 8888",
                   "proxy.example.org 192.0.2.1 7777" };
        // Both entries would turn into the same address, so the second is left out.
        QTest::newRow("named twice") << proxy.arg("a").arg(1) + proxy.arg("b").arg(2)
                                     << QStringList { "proxy.example.org 192.0.2.1 7777" };
        // Case does not matter when matching, but the jid is kept as the sender spelled it; only
        // host and port are replaced.
        QTest::newRow("spelled in capitals")
            << QStringLiteral("<streamhost jid='Proxy.Example.Org' host='a' port='1'/>")
            << QStringList { "Proxy.Example.Org 192.0.2.1 7777" };
        // The relay is known by two names, its component and its node. Either one matches, and the
        // jid stays the one the sender used.
        QTest::newRow("a node of our proxy")
            << QStringLiteral("<streamhost jid='relay.example.org/n1' host='a' port='1'/>")
            << QStringList { "relay.example.org/n1 192.0.2.2 8888" };
        QTest::newRow("the component of a node")
            << QStringLiteral("<streamhost jid='relay.example.org' host='a' port='1'/>")
            << QStringList { "relay.example.org 192.0.2.2 8888" };
        QTest::newRow("a node we do not know")
            << QStringLiteral("<streamhost jid='relay.example.org/n2' host='a' port='1'/>")
            << QStringList();
        // This proxy's own jid has no resource, so one added by the sender makes it a different,
        // unknown address.
        QTest::newRow("our proxy's name with a resource")
            << QStringLiteral("<streamhost jid='proxy.example.org/x' host='a' port='1'/>")
            << QStringList();
        QString many;
        for (int i = 0; i < 10000; ++i)
            many += QStringLiteral("<streamhost jid='ann@example.org/%1' host='a' port='1'/>")
                        .arg(i);
        // Our proxy is entry 10001 and is not found, while the next row finds it as the first of
        // as many. So a long offer is not refused outright, but it is not read to its end either,
        // which bounds the work a sender can cause.
        QTest::newRow("thousands, our proxy last") << many + proxy.arg("a").arg(1) << QStringList();
        QTest::newRow("our proxy, then thousands")
            << proxy.arg("a").arg(1) + many << QStringList { "proxy.example.org 192.0.2.1 7777" };
        QTest::newRow("none") << QString() << QStringList();
    }

    void streamHostOffersKeepOnlyOurProxies()
    {
        QFETCH(QString, offered);
        QFETCH(QStringList, kept);
        // Each entry holds the component, the jid it gave for itself, then host and port. The
        // first two differ only for a node of a cluster.
        const QVector<BytestreamProxies::Proxy> trusted {
            { QStringLiteral("proxy.example.org"), QStringLiteral("proxy.example.org"),
                QStringLiteral("192.0.2.1"), 7777 },
            // A node of a cluster.
            { QStringLiteral("relay.example.org"), QStringLiteral("relay.example.org/n1"),
                QStringLiteral("192.0.2.2"), 8888 },
        };
        const QDomDocument document
            = parsed(QStringLiteral("<iq xmlns='jabber:client' type='set' id='s5b1' "
                                    "from='ann@example.org/desk' to='bob@example.org/home'>"
                                    "<query xmlns='http://jabber.org/protocol/bytestreams' "
                                    "sid='abc' mode='tcp'>%1</query></iq>")
                         .arg(offered));
        const QDomElement offer = document.documentElement();
        QVERIFY(StreamHostFilter::isStreamHostOffer(offer));
        const QDomElement filtered = StreamHostFilter::onlyTrusted(offer, trusted);
        QCOMPARE(streamHostsOf(filtered), kept);
        // Everything else as it came, so QXmpp still finds the transfer and answers its sender.
        QVERIFY(QXmppByteStreamIq::isByteStreamIq(filtered));
        // Read back through QXmpp's own parser: the id and sender are needed for the answer, the
        // sid to find the transfer.
        QXmppByteStreamIq query;
        query.parse(filtered);
        QCOMPARE(query.id(), QStringLiteral("s5b1"));
        QCOMPARE(query.from(), QStringLiteral("ann@example.org/desk"));
        QCOMPARE(query.sid(), QStringLiteral("abc"));
        QCOMPARE(query.type(), QXmppIq::Set);
        // Nothing trusted, nothing kept.
        QCOMPARE(streamHostsOf(StreamHostFilter::onlyTrusted(offer, {})), QStringList());
    }

    void onlyStreamHostOffersAreFiltered_data()
    {
        QTest::addColumn<QString>("stanza");
        QTest::addColumn<bool>("offer");
        // The same query goes into several rows, so that only the type of the iq, or the name of
        // the outer element, can make the difference.
        const QString query = QStringLiteral("<query xmlns='http://jabber.org/protocol/"
                                             "bytestreams' sid='abc'/>");
        QTest::newRow("offer") << "<iq type='set'>" + query + "</iq>" << true;
        // An answer carries the same query element as an offer; filtering it would disturb
        // transfers in which we are the sender.
        QTest::newRow("our own answer") << "<iq type='result'>" + query + "</iq>" << false;
        QTest::newRow("an error") << "<iq type='error'>" + query + "</iq>" << false;
        QTest::newRow("another query")
            << "<iq type='set'><query xmlns='jabber:iq:roster'/></iq>" << false;
        QTest::newRow("a message") << "<message type='set'>" + query + "</message>" << false;
    }

    void onlyStreamHostOffersAreFiltered()
    {
        QFETCH(QString, stanza);
        QFETCH(bool, offer);
        QCOMPARE(StreamHostFilter::isStreamHostOffer(parsed(stanza).documentElement()), offer);
    }

    // Held until the sender is known, then handed on with SOCKS5 or without: only offers of
    // both methods, the only ones where there is a choice.
    void offersOfBothMethodsWaitForTheChoice_data()
    {
        QTest::addColumn<QString>("stanza");
        QTest::addColumn<bool>("held");
        // Read in held rows only; the others leave it empty.
        QTest::addColumn<QStringList>("withoutSocks");
        const QString bogus = QStringLiteral("urn:example:bogus");
        QTest::newRow("both") << siOffer({ SocksNs, InBandNs }) << true << QStringList { InBandNs };
        QTest::newRow("both, in-band first")
            << siOffer({ InBandNs, SocksNs }) << true << QStringList { InBandNs };
        // A method this program does not know is kept, in its place; only SOCKS5 is taken out.
        QTest::newRow("both and another")
            << siOffer({ bogus, SocksNs, InBandNs }) << true << QStringList { bogus, InBandNs };
        // Every mention has to go: one left behind would still let SOCKS5 be picked.
        QTest::newRow("SOCKS5 named twice")
            << siOffer({ SocksNs, InBandNs, SocksNs }) << true << QStringList { InBandNs };
        // Without SOCKS5 this offer would name no method at all, so there is nothing to choose and
        // it is not held.
        QTest::newRow("SOCKS5 only") << siOffer({ SocksNs }) << false << QStringList();
        QTest::newRow("in-band only") << siOffer({ InBandNs }) << false << QStringList();
        QTest::newRow("none") << siOffer({}) << false << QStringList();
        QTest::newRow("an answer")
            << siOffer({ SocksNs, InBandNs }, QStringLiteral("result")) << false << QStringList();
        QTest::newRow("another profile") << siOffer({ SocksNs, InBandNs }, QStringLiteral("set"),
            bogus) << false << QStringList();
        QTest::newRow("a message")
            << QStringLiteral("<message><body>hi</body></message>") << false << QStringList();
    }

    void offersOfBothMethodsWaitForTheChoice()
    {
        QFETCH(QString, stanza);
        QFETCH(bool, held);
        QFETCH(QStringList, withoutSocks);
        const QDomDocument document = parsed(stanza);
        QCOMPARE(StreamMethodChoice::offersBoth(document.documentElement()), held);
        // The rewriting is checked only for offers that were held, the ones it is meant for.
        if (!held)
            return;
        // Copies of a QDomElement share one node, so the options have to be removed from a deep
        // clone. Removing them through a plain copy would change the held offer too, and it could
        // no longer be handed on with SOCKS5.
        const QDomElement rewritten = StreamMethodChoice::withoutSocks(document.documentElement());
        QCOMPARE(methodsOf(rewritten), withoutSocks);
        // The offer itself is left as it came, and the rest of it is kept.
        QVERIFY(methodsOf(document.documentElement()).contains(SocksNs));
        QCOMPARE(rewritten.attribute(QStringLiteral("id")), QStringLiteral("o1"));
        QCOMPARE(rewritten.firstChildElement(QStringLiteral("si"))
                     .firstChildElement(QStringLiteral("file"))
                     .attribute(QStringLiteral("name")),
            QStringLiteral("a.txt"));
    }

    // Only a copy of this program on our own server names our server's proxy.
    void socksOnlyForOurProgramOnOurServer_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("socks");
        const QString ours = QStringLiteral("Vantry Messenger");
        QTest::newRow("our program on our server")
            << "ann@example.org/desk" << true << QStringList { ours } << true;
        QTest::newRow("domain in capitals")
            << "ann@Example.ORG/desk" << true << QStringList { ours } << true;
        // One matching name among several identities is enough, wherever it stands in the list.
        QTest::newRow("among other identities")
            << "ann@example.org/desk" << true << QStringList { "Bot", ours } << true;
        QTest::newRow("our program on another server")
            << "ann@example.net/desk" << true << QStringList { ours } << false;
        // The domains must be equal; a test for a common ending would let "sub.example.org" pass
        // as "example.org".
        QTest::newRow("a server on our domain's subdomain")
            << "ann@sub.example.org/desk" << true << QStringList { ours } << false;
        QTest::newRow("Psi") << "ann@example.org/psi" << true << QStringList { "Psi" } << false;
        // The name is compared whole, not by its beginning.
        QTest::newRow("a name that only begins like ours")
            << "ann@example.org/desk" << true << QStringList { ours + " (fork)" } << false;
        QTest::newRow("no identity") << "ann@example.org/desk" << true << QStringList() << false;
        // A sender that never answered counts as another program, which leaves the transfer
        // in-band.
        QTest::newRow("no answer") << "ann@example.org/desk" << false << QStringList() << false;
    }

    void socksOnlyForOurProgramOnOurServer()
    {
        QFETCH(QString, from);
        QFETCH(bool, answered);
        QFETCH(QStringList, names);
        QFETCH(bool, socks);
        xmpp::PeerFeatures::Features features;
        features.answered = answered;
        features.clientNames = names;
        // Our own domain is passed in, so the check needs neither a client nor a login.
        QCOMPARE(
            FileTransfers::namesOurProxy(from, QStringLiteral("example.org"), features), socks);
    }

    void streamHostFilterRunsBeforeTheTransferManager()
    {
        QXmppClient xmpp;
        // The local variable `xmpp` hides the namespace of that name, but a name before :: is
        // looked up among namespaces and types only, so this still compiles. The client owns the
        // extension once it is inserted.
        auto *iq = new xmpp::IqRequests;
        xmpp.insertExtension(0, iq);
        xmpp::ContactDirectory directory(xmpp, *xmpp.findExtension<QXmppRosterManager>());
        // Building this object is all the test does to get the filters and the transfer manager
        // registered. It borrows the client, the directory and the iq extension, so it is declared
        // last and destroyed first.
        FileTransfers transfers(xmpp, directory, *iq);
        const auto extensions = xmpp.extensions();
        int filter = -1;
        int choice = -1;
        int manager = -1;
        // QXmpp offers a stanza to its extensions in list order and stops at the first that
        // handles it, so a smaller index means seeing it earlier.
        for (int i = 0; i < extensions.size(); ++i) {
            if (qobject_cast<StreamHostFilter *>(extensions.at(i)))
                filter = i;
            if (qobject_cast<StreamMethodChoice *>(extensions.at(i)))
                choice = i;
            if (qobject_cast<QXmppTransferManager *>(extensions.at(i)))
                manager = i;
        }
        // Has to be checked by itself: a filter that is absent stays at -1, and any manager index
        // would be larger. The manager needs no such check, being required to be above an index of
        // 0 or more.
        QVERIFY(filter >= 0);
        QVERIFY(manager > filter);
        QVERIFY(choice >= 0);
        QVERIFY(manager > choice);
    }

    void proxiesTellTheirOwnAddress_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("reply");
        // Component, jid, host and port, separated by spaces; empty where the reply must give no
        // address.
        QTest::addColumn<QString>("address");
        const QString proxy = QStringLiteral("proxy.example.org");
        const QString result = QStringLiteral("<iq type='result'><query "
                                              "xmlns='http://jabber.org/protocol/bytestreams'>%1"
                                              "</query></iq>");
        QTest::newRow("its address")
            << proxy
            << result.arg("<streamhost jid='proxy.example.org' host='192.0.2.1' port='7777'/>")
            << "proxy.example.org proxy.example.org 192.0.2.1 7777";
        // The first entry belongs to someone else and is passed over; the search goes on to the
        // one that matches the proxy asked.
        QTest::newRow("after another's")
            << proxy
            << result.arg("<streamhost jid='other.example.org' host='10.0.0.1' port='1'/>"
                          "<streamhost jid='proxy.example.org' host='192.0.2.1' port='7777'/>")
            << "proxy.example.org proxy.example.org 192.0.2.1 7777";
        // A component may answer with one of its nodes. The jid is then the node's, while the
        // component stays the address that was asked.
        QTest::newRow("one of its nodes")
            << proxy
            << result.arg("<streamhost jid='proxy.example.org/n1' host='192.0.2.1' port='7777'/>")
            << "proxy.example.org proxy.example.org/n1 192.0.2.1 7777";
        // Here the node was asked directly, and the component is its address without the resource.
        QTest::newRow("a node asked itself")
            << "proxy.example.org/n2"
            << result.arg("<streamhost jid='proxy.example.org/n2' host='192.0.2.3' port='7777'/>")
            << "proxy.example.org proxy.example.org/n2 192.0.2.3 7777";
        // A component speaks for its nodes, but one node does not speak for another.
        QTest::newRow("a node naming another")
            << "proxy.example.org/n2"
            << result.arg("<streamhost jid='proxy.example.org/n1' host='192.0.2.1' port='7777'/>")
            << "";
        QTest::newRow("only another's")
            << proxy << result.arg("<streamhost jid='other.example.org' host='10.0.0.1' port='1'/>")
            << "";
        QTest::newRow("another's node")
            << proxy
            << result.arg("<streamhost jid='other.example.org/n1' host='10.0.0.1' port='1'/>")
            << "";
        QTest::newRow("no host") << proxy
                                 << result.arg("<streamhost jid='proxy.example.org' port='7777'/>")
                                 << "";
        QTest::newRow("port 0")
            << proxy
            << result.arg("<streamhost jid='proxy.example.org' host='192.0.2.1' port='0'/>") << "";
        // Cut down to 16 bits, 70000 would become 70000 - 65536 = 4464, a valid-looking but wrong
        // port, so the range has to be checked before the number is narrowed.
        QTest::newRow("port too large")
            << proxy
            << result.arg("<streamhost jid='proxy.example.org' host='192.0.2.1' port='70000'/>")
            << "";
        QTest::newRow("port not a number")
            << proxy
            << result.arg("<streamhost jid='proxy.example.org' host='192.0.2.1' port='x'/>") << "";
        // An error can carry the query along, with a complete stream host in it; the type of the
        // iq decides before the content does.
        QTest::newRow("an error")
            << proxy
            << QStringLiteral("<iq type='error'><query "
                              "xmlns='http://jabber.org/protocol/bytestreams'><streamhost "
                              "jid='proxy.example.org' host='192.0.2.1' port='7777'/></query>"
                              "</iq>")
            << "";
        // The stream host is complete here as well; only the namespace of the query gives the
        // reply away.
        QTest::newRow("another query")
            << proxy
            << QStringLiteral("<iq type='result'><query xmlns='jabber:iq:version'><streamhost "
                              "jid='proxy.example.org' host='192.0.2.1' port='7777'/></query>"
                              "</iq>")
            << "";
    }

    void proxiesTellTheirOwnAddress()
    {
        QFETCH(QString, asked);
        QFETCH(QString, reply);
        QFETCH(QString, address);
        const BytestreamProxies::Proxy proxy
            = BytestreamProxies::ownAddress(asked, parsed(reply).documentElement());
        // An empty host is how ownAddress() says that it found nothing. Such a result is compared
        // as an empty string, whatever its other fields hold.
        QCOMPARE(proxy.host.isEmpty() ? QString()
                                      : QStringLiteral("%1 %2 %3 %4")
                                            .arg(proxy.component, proxy.jid, proxy.host)
                                            .arg(proxy.port),
            address);
    }

    // The sender's name, address and file name are the sender's words, each isolated: an
    // override a name never ends cannot turn "report.pdf" into "fdp.troper".
    void offerTextSaysWhatIsTaken_data()
    {
        // 0 means that the sender gave no size; the text then names the limit instead.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const QString ann = QStringLiteral("Ann");
        // Brackets and quotes stay outside the isolated parts, so they keep their place whatever
        // the parts contain.
        const QString sender = ui::isolated(ann) + " (" + ui::isolated("ann@example.org") + ")";
        const QString file = QStringLiteral("\"") + ui::isolated("report.pdf") + "\"";
        // 3 × 1024 × 1024 bytes are shown as 3.00 MiB: units of 1024, with two decimals.
        QTest::newRow("sized") << qint64(3 * 1024 * 1024) << qint64(3 * 1024 * 1024) << ann
                               << sender + " wants to send you the file " + file + " (3.00 MiB).";
        QTest::newRow("no size") << qint64(0) << FileTransfers::DefaultUnsizedLimit << ann
                                 << sender + " wants to send you the file " + file
                + " without saying how large it is; at most 100 MiB of it will be taken.";
        // U+202E turns the direction of the text after it and is not ended here. Isolated, it
        // stops at the end of the name, and the address and file name read as usual.
        const QString override = QStringLiteral("Eve\u202E");
        QTest::newRow("name ending in an override")
            << qint64(1024) << qint64(1024) << override
            << ui::isolated(override) + " (" + ui::isolated("ann@example.org")
                + ") wants to send you the file " + file + " (1.00 KiB).";
    }

    void offerTextSaysWhatIsTaken()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(QString, name);
        QFETCH(QString, text);
        // The expected texts have a decimal point, which the system's locale might replace by a
        // comma. The setting holds for the whole process and is not put back, so tests added after
        // this one run under it too.
        QLocale::setDefault(QLocale::c());
        const FileTransfers::Offer offer { QStringLiteral("ann@example.org"), name,
            QStringLiteral("report.pdf"), size, limit };
        QCOMPARE(FileTransfers::offerText(offer), text);
    }
};

// In a build with the widgets module this main creates a QApplication, without which the transfer
// window could not be made.
QTEST_MAIN(FileTransfersTest)
#include "tst_filetransfers.moc"
