/*
 * Drives transfer windows from running to finished and checks what the user can then do, and
 * checks how a set of such windows decides which to close. The tests act as the transfer
 * themselves: setFinished() stands for its end, and buttons are clicked in code. Opening a file
 * goes through a replaceable function, so no real program starts and the requested URLs can be
 * compared. In the tests of the set, a QPointer to each window turns null when that window is
 * deleted, which tells a deleted window from a hidden one.
 */
#include "Controls.h"
#include "transfers/FileTransferWindow.h"
#include "transfers/FileTransferWindows.h"

#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using transfers::FileTransferWindow;
using transfers::FileTransferWindows;

namespace {

// A received file in a private folder of its own.
struct SavedFile
{
    // Must stay declared before path: members are initialised in declaration order, and path is
    // built from this folder. Its destructor removes the folder with the file in it.
    QTemporaryDir folder;
    QString path;

    SavedFile()
        : path(folder.filePath(QStringLiteral("plan (2).pdf")))
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4");
    }
};

// What the window asked the desktop to open, instead of opening it.
struct Desktop
{
    QList<QUrl> asked;
    bool opens = true;

    // The returned function keeps a pointer to this object, so the Desktop has to outlive the
    // clicks that call it.
    FileTransferWindow::UrlOpener opener()
    {
        // A request is recorded before the result is given, so a refused one counts too: with
        // opens false, one click still leaves one entry in asked.
        return [this](const QUrl &url) {
            asked.append(url);
            return opens;
        };
    }
};

// The letter after the first ampersand, in lower case so that keys differing only in case count as
// the same: "Show in &Folder" has it at 8 and gives 'f'. Without an ampersand, or with one at the
// very end, the result is a null QChar.
QChar accessKey(const QPushButton *button)
{
    const QString text = button->text();
    const int amp = text.indexOf(QLatin1Char('&'));
    return amp >= 0 && amp + 1 < text.size() ? text.at(amp + 1).toLower() : QChar();
}

std::unique_ptr<FileTransferWindow> finishedWindow(const QString &title, bool show = true)
{
    auto window = std::make_unique<FileTransferWindow>(title);
    if (show)
        window->show();
    window->setFinished(true, title + QStringLiteral(" was sent to Bob."));
    return window;
}

} // namespace

// Qt Test runs the private slots as tests. One ending in _data is not a test itself: it fills the
// table from which the slot of the same name runs once per row.
class TestFileTransferWindow : public QObject
{
    Q_OBJECT

private slots:
    // Offering the buttons takes both success and a path. The second row has success alone, the
    // third a path alone, so neither is enough by itself.
    void openAndShowInFolderOnlyForADoneReceivedFile_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("withPath");
        QTest::addColumn<bool>("offered");
        QTest::newRow("received and saved") << true << true << true;
        QTest::newRow("sent") << true << false << false;
        QTest::newRow("failed") << false << true << false;
    }

    void openAndShowInFolderOnlyForADoneReceivedFile()
    {
        QFETCH(bool, succeeded);
        QFETCH(bool, withPath);
        QFETCH(bool, offered);
        SavedFile saved;
        Desktop desktop;
        FileTransferWindow window(QStringLiteral("Receiving plan.pdf from Bob (bob@example.org)"));
        window.setUrlOpener(desktop.opener());
        // Without this, isVisible() would be false for the buttons whatever their own state, since
        // a child is visible only inside a shown window.
        window.show();
        auto *open = control<QPushButton>(window, "open");
        auto *folder = control<QPushButton>(window, "showInFolder");
        QVERIFY(!open->isVisible());
        QVERIFY(!folder->isVisible());

        // A null path is how the window learns that there is no local file to offer, as after
        // sending.
        window.setFinished(
            succeeded, QStringLiteral("plan.pdf was saved."), withPath ? saved.path : QString());
        QCOMPARE(open->isVisible(), offered);
        QCOMPARE(folder->isVisible(), offered);
        QCOMPARE(window.openButton(), open);
        QCOMPARE(window.showInFolderButton(), folder);
        if (!offered) {
            // A click that reaches a hidden button anyway opens nothing.
            open->click();
            folder->click();
            QVERIFY(desktop.asked.isEmpty());
            return;
        }
        open->click();
        QCOMPARE(desktop.asked, QList<QUrl> { QUrl::fromLocalFile(saved.path) });
        QVERIFY(desktop.asked.first().isLocalFile());
        folder->click();
        QCOMPARE(desktop.asked.size(), 2);
        // The second request names the folder, not the file. The first entry is still in the list,
        // so this one is at index 1.
        QCOMPARE(
            desktop.asked.at(1), QUrl::fromLocalFile(QDir(saved.folder.path()).absolutePath()));
        QVERIFY(window.isVisible());
    }

    void everyControlHasAnAccessibleNameAndAccessKeysDiffer()
    {
        SavedFile saved;
        FileTransferWindow window(QStringLiteral("Receiving plan.pdf from Bob (bob@example.org)"));
        window.setUrlOpener(Desktop().opener());
        window.show();
        QVERIFY(!control<QLabel>(window, "text")->accessibleName().isEmpty());
        QVERIFY(!control<QProgressBar>(window, "progress")->accessibleName().isEmpty());
        // Kept for the comparison after the end: the same button stays in place and only changes
        // its meaning.
        const QString cancelName = control<QPushButton>(window, "cancel")->accessibleName();
        QVERIFY(!cancelName.isEmpty());
        window.setFinished(true, QStringLiteral("plan.pdf was saved."), saved.path);
        // The button that cancelled now closes, and says so.
        QVERIFY(control<QPushButton>(window, "cancel")->accessibleName() != cancelName);
        auto *open = control<QPushButton>(window, "open");
        auto *folder = control<QPushButton>(window, "showInFolder");
        QVERIFY(!open->accessibleName().isEmpty());
        QVERIFY(!folder->accessibleName().isEmpty());
        QVERIFY(open->accessibleName() != folder->accessibleName());
        // Both must have a key before the two are compared: one null key and one real one would
        // also count as different.
        QVERIFY(!accessKey(open).isNull());
        QVERIFY(!accessKey(folder).isNull());
        QVERIFY(accessKey(open) != accessKey(folder));
        QCOMPARE(window.button()->text(), QStringLiteral("Close"));
    }

    void openSaysWhatWentWrong_data()
    {
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("says");
        // The two rows fail at different points. Here the desktop is asked once and refuses; in
        // the next row it would agree, but the missing file is noticed first and it is asked zero
        // times.
        QTest::newRow("no program for it") << false << false << 1 << "No program could open";
        QTest::newRow("moved away") << true << true << 0 << "is no longer there";
    }

    void openSaysWhatWentWrong()
    {
        QFETCH(bool, desktopOpens);
        QFETCH(bool, fileGone);
        QFETCH(int, asked);
        QFETCH(QString, says);
        SavedFile saved;
        Desktop desktop;
        desktop.opens = desktopOpens;
        FileTransferWindow window(QStringLiteral("Receiving plan.pdf from Bob (bob@example.org)"));
        window.setUrlOpener(desktop.opener());
        window.show();
        window.setFinished(true, QStringLiteral("plan.pdf was saved."), saved.path);
        // Removed only after the window has been given the path, so the loss has to be noticed at
        // the click, not at the end of the transfer.
        if (fileGone)
            QVERIFY(QFile::remove(saved.path));
        window.openButton()->click();
        QCOMPARE(desktop.asked.size(), asked);
        QVERIFY2(window.text().contains(says), qPrintable(window.text()));
        // The message shows the path as the platform writes it, with backslashes on Windows, so
        // the expected text is converted in the same way.
        QVERIFY(window.text().contains(QDir::toNativeSeparators(saved.path)));
    }

    void escapeClosesAFinishedWindowOnly_data()
    {
        QTest::addColumn<bool>("finished");
        QTest::newRow("running") << false;
        QTest::newRow("finished") << true;
    }

    void escapeClosesAFinishedWindowOnly()
    {
        QFETCH(bool, finished);
        FileTransferWindow window(QStringLiteral("Receiving plan.pdf from Bob (bob@example.org)"));
        window.show();
        // Watches from before the end of the transfer, so a cancel request sent at any later step
        // would be counted.
        QSignalSpy cancelled(&window, &FileTransferWindow::cancelRequested);
        // Ends as a failure on purpose: a window whose transfer failed is finished too, and Escape
        // has to close it.
        if (finished)
            window.setFinished(false, QStringLiteral("Bob cancelled it."));
        // Where the key goes: the control with the focus, which leaves Escape to its window.
        window.button()->setFocus();
        QTest::keyClick(window.button(), Qt::Key_Escape);
        QCOMPARE(window.isVisible(), !finished);
        QCOMPARE(cancelled.size(), 0);
        // Says that a finished window implies the finished row: in the running row Escape must not
        // have ended the transfer either.
        QVERIFY(!window.isFinished() || finished);
    }

    void finishedWindowsAreBoundedAndRunningOnesStay()
    {
        FileTransferWindows pile;
        QList<QPointer<FileTransferWindow>> running;
        // The running windows are added first and so are the oldest in the set. If age alone
        // decided, they would be the first to go.
        for (int i = 0; i < 4; ++i) {
            auto *window = new FileTransferWindow(QStringLiteral("Sending run%1").arg(i));
            window->show();
            pile.add(window, QStringLiteral("run%1").arg(i));
            running.append(window);
        }
        QList<QPointer<FileTransferWindow>> done;
        const int extra = 2;
        for (int i = 0; i < FileTransferWindows::MaxFinished + extra; ++i) {
            auto *window = new FileTransferWindow(QStringLiteral("Sending done%1").arg(i));
            window->show();
            // Added while still running and finished afterwards, so the set has to react to the
            // end of a transfer and not just to add().
            pile.add(window, QStringLiteral("done%1").arg(i));
            window->setFinished(true, QStringLiteral("done%1 was sent.").arg(i));
            done.append(window);
        }
        // The oldest finished ones went, the newest stayed; no running window was touched.
        for (int i = 0; i < done.size(); ++i) {
            // Deletion may need the event loop, so this waits. With extra at 2, the windows at 0
            // and 1 must go and those from 2 on must stay.
            QTRY_COMPARE(done.at(i).isNull(), i < extra);
            if (done.at(i))
                QVERIFY(done.at(i)->isVisible());
        }
        for (const auto &window : running) {
            QVERIFY(window);
            QVERIFY(window->isVisible());
        }
        QCOMPARE(pile.windows().size(), running.size() + FileTransferWindows::MaxFinished);

        // A window the user closed makes room: nothing else goes for the next one.
        done.last()->close();
        QTRY_VERIFY(done.last().isNull());
        auto *another = new FileTransferWindow(QStringLiteral("Sending another"));
        another->show();
        pile.add(another, QStringLiteral("another"));
        another->setFinished(true, QStringLiteral("another was sent."));
        // One window was closed by hand and one was added, so exactly MaxFinished finished ones
        // remain and none has to give way. The loop leaves out the last entry, the one closed by
        // hand.
        for (int i = extra; i + 1 < done.size(); ++i)
            QVERIFY(done.at(i) && done.at(i)->isVisible());

        // They all go with the set.
        QPointer<FileTransferWindow> kept = another;
        pile.closeAll();
        // Checked without waiting: closeAll() has to have deleted the windows by the time it
        // returns, running ones included.
        QVERIFY(kept.isNull());
        for (const auto &window : running)
            QVERIFY(window.isNull());
    }

    void aNewTransferOfTheSameFileReplacesItsFinishedWindow()
    {
        FileTransferWindows pile;
        const QString key = QStringLiteral("in\nbob@example.org\nplan.pdf");
        QPointer<FileTransferWindow> first = new FileTransferWindow(QStringLiteral("first"));
        first->show();
        pile.add(first, key);
        // While it runs, another transfer of the same file does not close it.
        QPointer<FileTransferWindow> second = new FileTransferWindow(QStringLiteral("second"));
        second->show();
        pile.add(second, key);
        QVERIFY(first && first->isVisible());

        first->setFinished(true, QStringLiteral("plan.pdf was saved."));
        // release() takes the window out of its unique_ptr, which would otherwise delete it at the
        // end of this statement. Unlike the others, this window is already finished when it is
        // added.
        QPointer<FileTransferWindow> other = finishedWindow(QStringLiteral("other")).release();
        pile.add(other, QStringLiteral("in\nbob@example.org\nother.pdf"));
        QPointer<FileTransferWindow> third = new FileTransferWindow(QStringLiteral("third"));
        third->show();
        // Three windows are candidates here, and one qualifies: first has the same key and is
        // finished. The second shares the key but still runs; other is finished but has another
        // key.
        pile.add(third, key);
        QTRY_VERIFY(first.isNull());
        QVERIFY(second && second->isVisible());
        QVERIFY(other && other->isVisible());
        QVERIFY(third && third->isVisible());
    }
};

QTEST_MAIN(TestFileTransferWindow)
#include "tst_filetransferwindow.moc"
