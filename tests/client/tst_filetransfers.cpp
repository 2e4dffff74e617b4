/*
 * Checks how a received file gets its name on disk and how a transfer's window reacts to its user.
 * safeFileName reduces an offered name to a plain one of at most 200 UTF-8 bytes, and freeFilePath
 * finds a path in a folder that nothing holds yet. The last test works a FileTransferWindow
 * through clicks and counts its signals.
 */
#include "client/FileTransferWindow.h"
#include "client/FileTransfers.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using client::FileTransfers;

class FileTransfersTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the function of the same name without "_data" once per row; the column names
    // must match those in QFETCH.
    void offeredNamesBecomePlainFileNames_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("folders") << "../../etc/passwd"
                                 << "passwd";
        // The leading dot goes too, so the saved file is not a hidden one on Unix.
        QTest::newRow("absolute") << "/home/ann/.bashrc"
                                  << "bashrc";
        // A backslash separates folders on every system, even where it is legal in a name.
        QTest::newRow("windows folders") << "C:\\Users\\x\\evil.exe"
                                         << "evil.exe";
        // Nothing follows the last slash, so the fixed fallback name is used, as for names that
        // are empty or only dots.
        QTest::newRow("trailing slash") << "folder/"
                                        << "received file";
        QTest::newRow("dots only") << ".."
                                   << "received file";
        QTest::newRow("empty") << ""
                               << "received file";
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x7f.txt") << "abc.txt";
        // U+202E shows what follows it from right to left: this name would look like
        // "photoexe.jpg" while being an .exe.
        QTest::newRow("bidi override") << QStringLiteral("photo\u202Egpj.exe") << "photogpj.exe";
        QTest::newRow("characters other systems forbid") << "a:b*c?d\"e<f>g|h.txt"
                                                         << "abcdefgh.txt";
        QTest::newRow("trailing dots and spaces") << "name.txt. . "
                                                  << "name.txt";
        QTest::newRow("spaces and non-ASCII") << " Grüße 2.txt "
                                              << "Grüße 2.txt";
        // The stem is cut to make room for the extension: 195 + 5 bytes make 200.
        QTest::newRow("long, extension kept")
            << QString(1000, QLatin1Char('a')) + QStringLiteral(".jpeg")
            << QString(195, QLatin1Char('a')) + QStringLiteral(".jpeg");
        QTest::newRow("long, no extension")
            << QString(1000, QLatin1Char('a')) << QString(200, QLatin1Char('a'));
        // 200 bytes of UTF-8, never half a character.
        QTest::newRow("long, two-byte characters") << QString(300, QChar(0xE9))
                + QStringLiteral(".txt") << QString(98, QChar(0xE9)) + QStringLiteral(".txt");
        // This extension alone exceeds the limit, so the name is simply cut at its end: 2 + 198
        // bytes.
        QTest::newRow("long extension is not kept")
            << QStringLiteral("a.") + QString(300, QLatin1Char('b'))
            << QStringLiteral("a.") + QString(198, QLatin1Char('b'));
    }

    void offeredNamesBecomePlainFileNames()
    {
        QFETCH(QString, offered);
        QFETCH(QString, safe);
        QCOMPARE(FileTransfers::safeFileName(offered), safe);
        // The limit counts bytes, not QChars: 98 two-byte characters and ".txt" make 196 + 4.
        QVERIFY(FileTransfers::safeFileName(offered).toUtf8().size() <= 200);
    }

    void takenNamesGetANumber()
    {
        QTemporaryDir dir;
        const QDir folder(dir.path());
        QCOMPARE(FileTransfers::freeFilePath(folder, "a.txt"), folder.filePath("a.txt"));
        // Opening for writing creates the empty file, which stays after the temporary QFile
        // closes.
        QFile(folder.filePath("a.txt")).open(QIODevice::WriteOnly);
        QFile(folder.filePath("a (2).txt")).open(QIODevice::WriteOnly);
        QCOMPARE(FileTransfers::freeFilePath(folder, "a.txt"), folder.filePath("a (3).txt"));
        // A link that leads nowhere still holds its name.
        QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath("b")));
        // QFile::exists follows links and would report "b" as free. Without an extension the
        // number goes at the end.
        QCOMPARE(FileTransfers::freeFilePath(folder, "b"), folder.filePath("b (2)"));
        // A folder holds its name as a file does, and the number goes before the extension.
        QVERIFY(folder.mkdir("c.d"));
        QCOMPARE(FileTransfers::freeFilePath(folder, "c.d"), folder.filePath("c (2).d"));
    }

    void transferWindowCancelsWhileRunningAndClosesWhenDone()
    {
        client::FileTransferWindow window(QStringLiteral("Receiving <b>x</b> from <i>Ann</i>"));
        window.show();
        // QLabel's default, Qt::AutoText, could render tags that come from a file or contact name.
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("text"))->textFormat(), Qt::PlainText);
        QSignalSpy cancelled(&window, &client::FileTransferWindow::cancelRequested);
        window.button()->click();
        QCOMPARE(cancelled.size(), 1);
        // Closing a running transfer's window stops the transfer too.
        window.close();
        QCOMPARE(cancelled.size(), 2);

        // Shown again so that the isVisible check below proves that the button closes the window.
        window.show();
        window.setFinished(false, QStringLiteral("You cancelled the transfer of x."));
        QCOMPARE(window.text(), QStringLiteral("You cancelled the transfer of x."));
        QCOMPARE(window.button()->text(), QStringLiteral("Close"));
        window.button()->click();
        QVERIFY(!window.isVisible());
        // Once finished, closing no longer asks to cancel, so the count stays at 2.
        QCOMPARE(cancelled.size(), 2);
    }
};

QTEST_MAIN(FileTransfersTest)
#include "tst_filetransfers.moc"
