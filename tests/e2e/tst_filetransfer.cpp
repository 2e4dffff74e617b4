// Files between two of our clients, and from a hostile peer, through a private Prosody.

#include "FailureOf.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "client/FileTransferWindow.h"
#include "client/FileTransfers.h"
#include "messenger/Failure.h"
#include "messenger/MessengerApi.h"
#include "messenger/StateCode.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppRosterManager.h>
#include <QXmppTransferManager.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace messenger;
using client::FileTransfers;
using client::FileTransferWindow;
using client::XmppClient;

namespace {

QByteArray randomBytes(int size)
{
    QByteArray content(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(
        reinterpret_cast<quint32 *>(content.data()), size / int(sizeof(quint32)));
    return content;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every file under `root`, hidden ones too, relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

// Clicks Cancel in the next transfer window of `transfers` once its bytes are under way.
void cancelOnceUnderWay(FileTransfers &transfers)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &transfers, &FileTransfers::windowOpened, [connection](FileTransferWindow *window) {
            QObject::disconnect(*connection);
            auto *bar = window->findChild<QProgressBar *>();
            QObject::connect(bar, &QProgressBar::valueChanged, window, [window](int value) {
                if (value > 0 && !window->isFinished())
                    window->button()->click();
            });
        });
}

// A client that is not our program, signed in as `account`, offering files to `to`.
class HostilePeer
{
public:
    HostilePeer(const TestServer::Account &account, const QString &to,
        QXmppTransferJob::Methods methods = QXmppTransferJob::AnyMethod)
        : m_to(to)
        , m_manager(new QXmppTransferManager)
    {
        m_client.addExtension(m_manager);
        m_manager->setProxy(QStringLiteral("proxy.localhost"));
        m_manager->setProxyOnly(true);
        m_manager->setSupportedMethods(methods);
        QXmppConfiguration config;
        config.setJid(account.jid + QStringLiteral("/hostile"));
        config.setPassword(account.password);
        config.setHost(account.host);
        config.setPort(account.port);
        config.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
        config.setAutoReconnectionEnabled(false);
        m_client.connectToServer(config);
    }
    ~HostilePeer()
    {
        m_client.disconnectFromServer();
        // QXmpp leaves its jobs, and the devices they read, to whoever started them.
        qDeleteAll(m_jobs);
        qDeleteAll(m_devices);
    }

    // True once `to` is seen online.
    bool ready()
    {
        auto *roster = m_client.findExtension<QXmppRosterManager>();
        QDeadlineTimer deadline(30000);
        while (roster->getResources(m_to).isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
        return !roster->getResources(m_to).isEmpty();
    }

    // Offers `content` as `name` of `size` bytes.
    bool offer(const QString &name, const QByteArray &content, qint64 size)
    {
        auto *device = new QBuffer;
        m_devices.append(device);
        device->setData(content);
        if (!device->open(QIODevice::ReadOnly))
            return false;
        QXmppTransferFileInfo info;
        info.setName(name);
        info.setSize(size);
        const QString resource
            = m_client.findExtension<QXmppRosterManager>()->getResources(m_to).first();
        QXmppTransferJob *job
            = m_manager->sendFile(m_to + QLatin1Char('/') + resource, device, info);
        m_jobs.append(job);
        return job;
    }

private:
    QString m_to;
    QXmppClient m_client;
    QXmppTransferManager *m_manager;
    QList<QPointer<QXmppTransferJob>> m_jobs;
    QList<QPointer<QBuffer>> m_devices;
};

} // namespace

class FileTransferTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> m_server;
    QTemporaryDir m_root;
    QTemporaryDir m_config;
    TestServer::Account ann() const { return m_server->accounts().at(0); }
    TestServer::Account bob() const { return m_server->accounts().at(1); }

    QString downloads() const { return m_root.filePath(QStringLiteral("home/a/b/Downloads")); }

    // Ann and Bob signed in, each seeing the other online; Bob saves into downloads().
    bool pair(std::unique_ptr<XmppClient> &annClient, std::unique_ptr<XmppClient> &bobClient)
    {
        annClient = XmppTestClient::signedIn(ann());
        bobClient = XmppTestClient::signedIn(bob());
        if (!annClient || !bobClient)
            return false;
        bobClient->fileTransfers().setDownloadFolder(downloads());
        annClient->fileTransfers().setDownloadFolder(m_root.filePath(QStringLiteral("ann")));
        QDeadlineTimer deadline(10000);
        while (annClient->userState(bob().jid) != StateCode::Online && !deadline.hasExpired())
            QTest::qWait(10);
        return annClient->userState(bob().jid) == StateCode::Online;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid() && m_config.isValid());
        // Whatever takes the user's download folder finds a private one.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QVERIFY(writeFile(m_config.filePath(QStringLiteral("user-dirs.dirs")),
            "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads()) + "\"\n"));
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads());
        m_server = std::make_unique<TestServer>(2);
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    }

    void cleanupTestCase() { m_server.reset(); }

    void cleanup() { QVERIFY2(m_server->endSessions(), qPrintable(m_server->errorString())); }

    void init()
    {
        QDir(m_root.path()).removeRecursively();
        QVERIFY(QDir().mkpath(downloads()));
    }

    void fileArrivesByteForByte_data()
    {
        QTest::addColumn<bool>("inBand");
        QTest::newRow("through the server's proxy") << false;
        QTest::newRow("in-band") << true;
    }

    void fileArrivesByteForByte()
    {
        QFETCH(bool, inBand);
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        annClient->fileTransfers().setInBandOnly(inBand);
        // The user's own download folder.
        bobClient->fileTransfers().setDownloadFolder(QString());
        const QByteArray content = randomBytes(1024 * 1024);
        const QString path = m_root.filePath(QStringLiteral("report.bin"));
        QVERIFY(writeFile(path, content));

        QList<FileTransfers::Offer> offers;
        bobClient->fileTransfers().setOfferQuestion([&](const FileTransfers::Offer &offer) {
            offers << offer;
            return true;
        });
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);
        MessengerApi(*annClient).SendFile(bob().jid, path);

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers.at(0).from, ann().jid);
        QCOMPARE(offers.at(0).senderName, QStringLiteral("ann"));
        QCOMPARE(offers.at(0).fileName, QStringLiteral("report.bin"));
        QCOMPARE(offers.at(0).size, qint64(content.size()));
        const QString saved = QDir(downloads()).filePath(QStringLiteral("report.bin"));
        QCOMPARE(received.at(0).at(4).toString(), saved);
        QVERIFY(readFile(saved) == content);
        QCOMPARE(filesUnder(downloads()), QStringList(QStringLiteral("report.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QVERIFY2(sent.at(0).at(2).toBool(), qPrintable(sent.at(0).at(3).toString()));
    }

    void unreachableProxyFallsBackToInBand()
    {
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        QTRY_COMPARE(annClient->fileTransfers().proxy(), QStringLiteral("proxy.localhost"));
        // A stream host Bob cannot reach, as behind a firewall.
        annClient->fileTransfers().setProxy(QStringLiteral("nothing.localhost"));
        const QByteArray content = randomBytes(200 * 1024);
        const QString path = m_root.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(writeFile(path, content));
        int asked = 0;
        bobClient->fileTransfers().setOfferQuestion([&](const FileTransfers::Offer &) {
            ++asked;
            return true;
        });
        int windows = 0;
        connect(
            &bobClient->fileTransfers(), &FileTransfers::windowOpened, this, [&] { ++windows; });
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        QVERIFY(readFile(QDir(downloads()).filePath(QStringLiteral("photo.jpg"))) == content);
        QCOMPARE(filesUnder(downloads()), QStringList(QStringLiteral("photo.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QVERIFY2(sent.at(0).at(2).toBool(), qPrintable(sent.at(0).at(3).toString()));
        // One question and one window for the one file.
        QCOMPARE(asked, 1);
        QCOMPARE(windows, 1);
    }

    void refusedOffer()
    {
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        const QString path = m_root.filePath(QStringLiteral("note.txt"));
        QVERIFY(writeFile(path, "unwanted"));
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return false; });
        FileTransferWindow *window = nullptr;
        connect(&annClient->fileTransfers(), &FileTransfers::windowOpened, this,
            [&](FileTransferWindow *opened) { window = opened; });
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QVERIFY(!sent.at(0).at(2).toBool());
        QCOMPARE(sent.at(0).at(3).toString(), QStringLiteral("bob declined note.txt."));
        QVERIFY(window);
        QCOMPARE(window->text(), QStringLiteral("bob declined note.txt."));
        QCOMPARE(window->button()->text(), QStringLiteral("Close"));
        QCOMPARE(received.size(), 0);
        QCOMPARE(filesUnder(downloads()), QStringList());
    }

    void cancelledTransferLeavesNoFile_data()
    {
        QTest::addColumn<bool>("bySender");
        QTest::addColumn<bool>("inBand");
        QTest::newRow("sender, proxy") << true << false;
        QTest::newRow("receiver, proxy") << false << false;
        QTest::newRow("sender, in-band") << true << true;
        QTest::newRow("receiver, in-band") << false << true;
    }

    void cancelledTransferLeavesNoFile()
    {
        QFETCH(bool, bySender);
        QFETCH(bool, inBand);
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        annClient->fileTransfers().setInBandOnly(inBand);
        const QString path = m_root.filePath(QStringLiteral("big.bin"));
        QVERIFY(writeFile(path, randomBytes(8 * 1024 * 1024)));
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return true; });
        cancelOnceUnderWay(bySender ? annClient->fileTransfers() : bobClient->fileTransfers());
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QVERIFY(!sent.at(0).at(2).toBool());
        QVERIFY(!received.at(0).at(2).toBool());
        const QString cancelled = QStringLiteral("You cancelled the transfer of big.bin.");
        const QString broken = QStringLiteral("The transfer of big.bin did not complete: %1 "
                                              "cancelled it or the connection failed.");
        QCOMPARE(sent.at(0).at(3).toString(), bySender ? cancelled : broken.arg("bob"));
        QCOMPARE(received.at(0).at(3).toString(), bySender ? broken.arg("ann") : cancelled);
        QCOMPARE(received.at(0).at(4).toString(), QString());
        QCOMPARE(filesUnder(downloads()), QStringList());
    }

    void hostileNamesStayInTheDownloadFolder_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("parent folders") << "../../x"
                                        << "x";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        QTest::newRow("windows path") << "..\\..\\evil.bat"
                                      << "evil.bat";
        QTest::newRow("1000 characters") << QString(996, QLatin1Char('n')) + QStringLiteral(".txt")
                                         << QString(196, QLatin1Char('n')) + QStringLiteral(".txt");
        QTest::newRow("control characters") << QStringLiteral("a\x01"
                                                              "b\nc\x1b[31m\x7f.txt")
                                            << "abc[31m.txt";
        QTest::newRow("hidden") << ".hidden"
                                << "hidden";
        QTest::newRow("dots only") << ".."
                                   << "received file";
        QTest::newRow("right-to-left override")
            << QStringLiteral("invoice\u202Etxt.exe") << "invoicetxt.exe";
        QTest::newRow("existing name") << "existing.txt"
                                       << "existing (2).txt";
        QTest::newRow("temporary name") << ".vantry-download-AAAAAA.part"
                                        << "vantry-download-AAAAAA.part";
    }

    void hostileNamesStayInTheDownloadFolder()
    {
        QFETCH(QString, offered);
        QFETCH(QString, expected);
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        bobClient->fileTransfers().setDownloadFolder(downloads());
        QVERIFY(writeFile(QDir(downloads()).filePath(QStringLiteral("existing.txt")), "old"));
        QStringList offeredNames;
        bobClient->fileTransfers().setOfferQuestion([&](const FileTransfers::Offer &offer) {
            offeredNames << offer.fileName;
            return true;
        });
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        // A peer that is not our program: it offers whatever name it likes.
        HostilePeer peer(ann(), bob().jid);
        QVERIFY(peer.ready());
        const QByteArray content = randomBytes(64 * 1024);
        QVERIFY(peer.offer(offered, content, content.size()));

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        const QString expectedPath = QDir(downloads()).filePath(expected);
        QCOMPARE(received.at(0).at(4).toString(), expectedPath);
        QCOMPARE(QFileInfo(expectedPath).canonicalPath(), QDir(downloads()).canonicalPath());
        QVERIFY(readFile(expectedPath) == content);
        QCOMPARE(readFile(QDir(downloads()).filePath(QStringLiteral("existing.txt"))),
            QByteArray("old"));
        QCOMPARE(
            offeredNames, QStringList(expected == "existing (2).txt" ? "existing.txt" : expected));
        // Nothing anywhere but the two files in the download folder.
        QStringList expectedFiles { QStringLiteral("home/a/b/Downloads/existing.txt"),
            QStringLiteral("home/a/b/Downloads/") + expected };
        expectedFiles.sort();
        QCOMPARE(filesUnder(m_root.path()), expectedFiles);
    }

    void moreThanOfferedIsStopped()
    {
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        bobClient->fileTransfers().setDownloadFolder(downloads());
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return true; });
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);
        HostilePeer peer(ann(), bob().jid, QXmppTransferJob::InBandMethod);
        QVERIFY(peer.ready());
        QVERIFY(peer.offer(QStringLiteral("small.txt"), randomBytes(256 * 1024), 1000));

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QVERIFY(!received.at(0).at(2).toBool());
        QCOMPARE(received.at(0).at(3).toString(),
            QStringLiteral("The transfer of small.txt failed: more arrived than was offered."));
        QCOMPARE(filesUnder(downloads()), QStringList());
    }

    void sendFileWithoutNameAsksForOne()
    {
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        QStringList asked;
        annClient->fileTransfers().setFileChooser([&](const QString &contactName) {
            asked << contactName;
            return QString(); // cancelled
        });
        annClient->sendFile(bob().jid, QString());
        QCOMPARE(asked, QStringList(QStringLiteral("bob")));

        bobClient.reset();
        QTRY_COMPARE(annClient->userState(bob().jid), StateCode::Offline);
        QCOMPARE(failureOf([&] { annClient->sendFile(bob().jid, QString()); }),
            QStringLiteral("bob is not online."));
    }
};

QTEST_MAIN(FileTransferTest)
#include "tst_filetransfer.moc"
