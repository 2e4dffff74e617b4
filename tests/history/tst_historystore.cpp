/*
 * Exercises a history of conversations kept in an SQLite file, both through the store itself and
 * through the windows that show it. Windows made by windowsOn() pass what is delivered or sent to
 * the store and read it back page by page; a restart is played by destroying one store and opening
 * another on the same path. The store writes the texts of one turn of the event loop together, so
 * a test that reads the file past the store first lets the loop run or closes the store. One
 * temporary directory serves all tests: the ordinary file in it is removed before each test, while
 * the large one for the searches is made once and kept. The program has its own main(), because
 * the time zone must be set before the application starts.
 */
#include "EventTurns.h"
#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "history/HistoryStore.h"
#include "ui/ShownText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

using conversations::ConversationWindow;
using conversations::ConversationWindows;
using history::HistoryStore;

namespace {

// The contact of most tests; windowsOn() shows her as "ann", the part before the @.
const QString Ann = QStringLiteral("ann@x");

// A local time on one fixed day, `minute` minutes past nine, so at(2) is 09:02. The minute must be
// 0 to 59, or the QTime is not valid; tests that need more times add seconds to at(0).
QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 3, 1), QTime(9, minute));
}

// The first callback does nothing, the second names a contact by the part before the @, and the
// third names the user "me"; headings such as "ann says:" and "me says:" in the tests come from
// these. The windows are given a pointer to the store, so callers declare the store first and it
// is destroyed last.
std::unique_ptr<ConversationWindows> windowsOn(HistoryStore &store, const QDateTime &now)
{
    auto windows = std::make_unique<ConversationWindows>([](const QString &, const QString &) {},
        [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); },
        [](const QString &) { return QStringLiteral("me"); });
    windows->setHistory(&store);
    // The clock holds a copy of `now`, so time stands still until a test sets another clock.
    windows->setClock([now] { return now; });
    return windows;
}

// The whole body of every text kept, oldest first, read past the store.
QStringList storedBodies(const QString &path)
{
    QStringList bodies;
    {
        // The inner block ends the query and the connection object before removeDatabase() below.
        // Qt requires this order: a connection removed while still in use leaves its queries
        // without a valid database.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(path);
        // If the file cannot be opened the list stays empty, and the caller's comparison fails.
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT body FROM texts ORDER BY id"), db);
            while (query.next()) {
                // The bytes are decoded with their length given, so a text with a NUL in the
                // middle comes back whole and does not end there.
                const QByteArray body = query.value(0).toByteArray();
                bodies.append(QString::fromUtf8(body.constData(), body.size()));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return bodies;
}

// Whether the block `block` of the window's view lies within what the view shows.
bool inView(ConversationWindow *window, const QTextBlock &block)
{
    // The layout gives the block's place in the whole document, so the scroll position is taken
    // off to get its place in the viewport. A block at 500 with a height of 20, scrolled by 480,
    // lies from 20 to 40 and is in view if the viewport is at least 40 high. A block only partly
    // visible does not count.
    QTextBrowser *view = window->view();
    const QRectF where = view->document()->documentLayout()->blockBoundingRect(block);
    const int top = int(where.top()) - view->verticalScrollBar()->value();
    return top >= 0 && top + where.height() <= view->viewport()->height();
}

// The block of the window's view whose text is `text`.
QTextBlock blockOf(ConversationWindow *window, const QString &text)
{
    // Compares whole blocks from the top and returns the first that is equal, so "text 1" does not
    // find "text 10". An invalid block means there is none.
    for (QTextBlock block = window->view()->document()->begin(); block.isValid();
         block = block.next()) {
        if (block.text() == text)
            return block;
    }
    return QTextBlock();
}

// What `sql` reads from the file at `path` past the store: the first column of each row.
QStringList peek(const QString &path, const QString &sql)
{
    // Uses the same connection name as storedBodies(), which works because each removes its
    // connection before it returns. Values come as strings, so a version number reads as "4".
    QStringList values;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(sql, db);
            while (query.next())
                values.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return values;
}

// A file as version 3 of the program left it: a text from Ann, a file sent to her and a text
// from Bob corrected since it came.
void writeVersionThree(const QString &path, const QString &extra = QString())
{
    {
        // QVERIFY returns from the function it stands in, which is why this helper returns void. A
        // failure here ends the helper and marks the test failed, but does not itself leave the
        // calling test.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v3"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        const QStringList statements {
            QStringLiteral("PRAGMA journal_mode=WAL"),
            QStringLiteral("CREATE TABLE texts (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " account TEXT NOT NULL, contact TEXT NOT NULL,"
                           " outgoing INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
                           " characters INTEGER NOT NULL, body BLOB NOT NULL,"
                           " kind INTEGER NOT NULL DEFAULT 0, file_name TEXT, file_size INTEGER,"
                           " first_body BLOB)"),
            QStringLiteral("CREATE INDEX texts_by_conversation ON texts (account, contact, id)"),
            QStringLiteral("CREATE INDEX texts_by_account ON texts (account, id)"),
            QStringLiteral("INSERT INTO texts (account, contact, outgoing, at_ms, characters, "
                           "body) VALUES ('me@x', 'ann@x', 0, 1000, 3, CAST('old' AS BLOB))"),
            QStringLiteral("INSERT INTO texts (account, contact, outgoing, at_ms, characters, "
                           "body, kind, file_name, file_size) VALUES ('me@x', 'ann@x', 1, 2000, "
                           "15, CAST('https://x/y.bin' AS BLOB), 1, 'y.bin', 5)"),
            QStringLiteral("INSERT INTO texts (account, contact, outgoing, at_ms, characters, "
                           "body, first_body) VALUES ('me@x', 'bob@x', 0, 3000, 5, "
                           "CAST('hello' AS BLOB), CAST('helo' AS BLOB))"),
            QStringLiteral("PRAGMA user_version=3"),
        };
        // Run one at a time, since Qt's SQLite driver refuses several statements in one exec().
        for (const QString &statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        // One more statement from the caller, run when the file is otherwise complete; a test uses
        // it to put something in the migration's way.
        if (!extra.isEmpty())
            QVERIFY2(query.exec(extra), qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v3"));
}

} // namespace

// The slots share this one object and its directory, and no window or store outlives the test that
// made it. What one test leaves in the ordinary file is removed by init() before the next.
class HistoryStoreTest : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed at the end of main().
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("history.sqlite")); }
    // Has a name of its own, so that init() leaves it alone and the rows of the search test can
    // share it.
    QString largePath() const { return m_dir.filePath(QStringLiteral("large.sqlite")); }

    // 100,000 texts, every other one with Ann and Bob, as years of use leave them; a few hold
    // what the searches look for. Made once for all the rows that search it.
    void makeLargeHistory()
    {
        // Called for every row of the search test; only the first call finds no file and does the
        // work.
        if (QFile::exists(largePath()))
            return;
        HistoryStore store(largePath());
        QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
        // The key is the text's place in the history and also decides whose it is: even numbers go
        // to Ann, odd ones to Bob. 70001 is therefore Bob's, while 50000 and 10 are Ann's. "the
        // cat" is there as a near miss for the search for "e_c".
        const QHash<int, QString> special {
            { 10, QStringLiteral("Meet me at the caf\u00e9, NEEDLE in hand") },
            { 20, QStringLiteral("100% sure") },
            { 30, QStringLiteral("snake_case") },
            { 31, QStringLiteral("the cat") },
            { 40, QStringLiteral("C:\\temp") },
            { 50000, QStringLiteral("the needle is in the haystack") },
            { 70001, QStringLiteral("a needle for Bob") },
            { 99990, QStringLiteral("\u00dcber alles") },
            { 99991, QStringLiteral("\u00dcBERALL") },
        };
        store.setAccount(QStringLiteral("me@x"));
        for (int i = 0; i < 100000; ++i) {
            // Every other place gets the default line, which must contain none of the words
            // searched for. A single arg() fills both `%1`.
            const QString text = special.value(
                i, QStringLiteral("line %1 of the usual chatter, number %1").arg(i));
            // add() returns the new text's id, which is above 0, so a text that was not kept stops
            // the test here and does not surface later as a missing match.
            QVERIFY(store.add(i % 2 ? Bob : Ann, i % 3 == 0, at(0).addSecs(i), text) > 0);
        }
        // Another account's conversations are not this one's.
        store.setAccount(QStringLiteral("other@x"));
        QVERIFY(store.add(Ann, false, at(1), QStringLiteral("another account's needle")) > 0);
    }

    // Defined after the class, since a static QString that is not inline cannot get its value
    // here.
    static const QString Bob;

private slots:
    // Qt Test calls this before each test function and before each row of one that has data, so
    // every row starts without a history.
    void init()
    {
        QFile::remove(path());
        // The write-ahead log and its index go with the file; a log left from an earlier test must
        // not meet a new database of the same name. Removing a file that does not exist does no
        // harm.
        QFile::remove(path() + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
    }

    void aWindowOpenedByNewTextsShowsTheFirstOfThemAfterARestart_data()
    {
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("newTexts");
        QTest::newRow("a long history, one new text") << 300 << 1;
        // With 40 new texts the first and the last do not fit in the view together, so a window
        // that simply scrolled to its end would fail this row.
        QTest::newRow("a long history, a screen of new texts") << 300 << 40;
        QTest::newRow("no history") << 0 << 3;
    }

    // Fills the history with one store, then delivers new texts through windows on a second one.
    // The window that opens must mark where the new texts begin and show that place, and not the
    // end of the history.
    void aWindowOpenedByNewTextsShowsTheFirstOfThemAfterARestart()
    {
        QFETCH(int, kept);
        QFETCH(int, newTexts);
        {
            // This store closes at the end of the block, before the next one opens the same file:
            // that is the restart.
            HistoryStore store(path());
            store.setAccount(QStringLiteral("me@x"));
            for (int i = 0; i < kept; ++i)
                store.add(Ann, i % 2, at(1), QStringLiteral("old text %1").arg(i));
        }
        HistoryStore store(path());
        store.setAccount(QStringLiteral("me@x"));
        auto windows = windowsOn(store, at(5));
        // As the texts that waited on the server come in at the sign-in.
        for (int i = 0; i < newTexts; ++i)
            windows->deliver(Ann, QStringLiteral("new text %1").arg(i), [] {});
        // Built when it shows, after the texts of this turn.
        QTRY_VERIFY(windows->window(Ann));
        ConversationWindow *window = windows->window(Ann);
        // Being made and being shown are separate steps, so each is waited for.
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->hasUnreadMarker());
        // The marker stands before the first of the new texts, also in the row with no older ones.
        QCOMPARE(window->textAfterMarker(), QStringLiteral("new text 0"));
        // The marker and the first new text are in view, whatever the view's layout took.
        QTRY_VERIFY2(inView(window, blockOf(window, QStringLiteral("new text 0"))),
            qPrintable(
                QStringLiteral("%1 of %2, marker at %3, text at %4, viewport %5")
                    .arg(window->view()->verticalScrollBar()->value())
                    .arg(window->view()->verticalScrollBar()->maximum())
                    .arg(
                        window->view()
                            ->document()
                            ->documentLayout()
                            ->blockBoundingRect(
                                blockOf(window, QStringLiteral("new text 0")).previous().previous())
                            .top())
                    .arg(window->view()
                             ->document()
                             ->documentLayout()
                             ->blockBoundingRect(blockOf(window, QStringLiteral("new text 0")))
                             .top())
                    .arg(window->view()->viewport()->height())));
        // A new text takes three blocks here: the marker, the heading with the name, and the text.
        // With a single new text there is room for the heading as well, so it must be in view too.
        if (newTexts == 1)
            QVERIFY(inView(window, blockOf(window, QStringLiteral("new text 0")).previous()));
        // The marker is the window's, not the conversation's.
        QVERIFY(!window->history().contains(ConversationWindow::markerText()));
    }

    void aWindowOpenedByTheUserShowsTheNewestText()
    {
        {
            HistoryStore store(path());
            store.setAccount(QStringLiteral("me@x"));
            for (int i = 0; i < 300; ++i)
                store.add(Ann, false, at(1), QStringLiteral("old text %1").arg(i));
        }
        HistoryStore store(path());
        store.setAccount(QStringLiteral("me@x"));
        auto windows = windowsOn(store, at(5));
        // open() is the user's own way in: no text is new, so there is no marker and the view
        // belongs at the end.
        windows->open(Ann);
        ConversationWindow *window = windows->window(Ann);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!window->hasUnreadMarker());
        QTRY_VERIFY(inView(window, blockOf(window, QStringLiteral("old text 299"))));
        // This shows that the view really is scrolled to the end: if it were tall enough to hold
        // 40 texts, the check before would prove nothing.
        QVERIFY(!inView(window, blockOf(window, QStringLiteral("old text 260"))));
    }

    // Two texts received and one sent, each at its own minute, are read back by a second store,
    // first as entries and then as a window shows them.
    void textsSurviveARestartInOrderWithTheirTimes()
    {
        {
            HistoryStore store(path());
            store.setAccount(QStringLiteral("me@x"));
            QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
            auto windows = windowsOn(store, at(1));
            windows->deliver(Ann, QStringLiteral("first"), [] {});
            // Changes the clock between the texts, so that each gets a time that can be told from
            // the others'.
            windows->setClock([] { return at(2); });
            windows->sent(Ann, QStringLiteral("second"));
            windows->setClock([] { return at(3); });
            windows->deliver(Ann, QStringLiteral("third"), [] {});
        }
        HistoryStore store(path());
        store.setAccount(QStringLiteral("me@x"));
        // More is asked for than was kept, so the count of three also catches a text kept twice.
        // The entries of a page run from the oldest to the newest.
        const auto entries = store.page(Ann, 0, 10, 100);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).text, QStringLiteral("first"));
        QCOMPARE(entries.at(1).text, QStringLiteral("second"));
        QVERIFY(entries.at(1).outgoing && !entries.at(0).outgoing);
        QCOMPARE(entries.at(2).at, at(3));
        QCOMPARE(entries.at(0).at, at(1));

        // A window opened after the restart shows them, each with its time.
        auto windows = windowsOn(store, at(4));
        windows->open(Ann);
        const QString shown = windows->window(Ann)->history();
        // The time must come back as the local time it was given. main() sets a zone 5 hours 30
        // minutes ahead of UTC, so a time shown in UTC by mistake would read 03:31 and not 09:01.
        QVERIFY2(shown.contains(QStringLiteral("[2024-03-01 09:01] ann says:\nfirst")),
            qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("[2024-03-01 09:02] me says:\nsecond")));
        QVERIFY(shown.indexOf(QStringLiteral("first")) < shown.indexOf(QStringLiteral("third")));

        // Another account's conversation with the same contact is its own.
        store.setAccount(QStringLiteral("other@x"));
        QVERIFY(store.page(Ann, 0, 10, 100).isEmpty());
    }

    // A file shared as a link shows as a file again after a restart, with its Save link.
    void fileTextsSurviveARestartAsFiles()
    {
        const QString url = QStringLiteral("https://upload.x/abc/report.pdf");
        {
            HistoryStore store(path());
            store.setAccount(QStringLiteral("me@x"));
            auto windows = windowsOn(store, at(1));
            // The file received has the size 0 and the one sent has 2048, so the second is the one
            // whose size is checked after the restart.
            windows->deliverFile(Ann, { url, QStringLiteral("report.pdf"), 0 }, [] {});
            windows->sentFile(
                Ann, { QStringLiteral("https://upload.x/d/e.png"), QStringLiteral("e.png"), 2048 });
            // The same URL as the first file, this time as an ordinary text: the kind must come
            // from how it was delivered and not from what it looks like.
            windows->deliver(Ann, url, [] {});
        }
        HistoryStore store(path());
        store.setAccount(QStringLiteral("me@x"));
        const auto entries = store.page(Ann, 0, 10, 100);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).kind, HistoryStore::Kind::File);
        QCOMPARE(entries.at(0).text, url);
        QCOMPARE(entries.at(0).fileName, QStringLiteral("report.pdf"));
        QCOMPARE(entries.at(1).kind, HistoryStore::Kind::File);
        QCOMPARE(entries.at(1).fileSize, qint64(2048));
        QVERIFY(entries.at(1).outgoing);
        // The same URL typed as a text stays a text.
        QCOMPARE(entries.at(2).kind, HistoryStore::Kind::Text);

        auto windows = windowsOn(store, at(4));
        windows->open(Ann);
        ConversationWindow *window = windows->window(Ann);
        const QString shown = window->history();
        QVERIFY2(shown.contains(QStringLiteral("File: ")), qPrintable(shown));
        QVERIFY(
            shown.contains(QStringLiteral("report.pdf")) && shown.contains(QStringLiteral("Save")));
        QVERIFY(shown.contains(QStringLiteral("File sent: ")));
        // Emitting the view's signal takes the place of a mouse click. saveAnchor() makes the
        // link's address from the URL, and the second argument of saveRequested() must be that URL
        // again.
        QSignalSpy save(windows.get(), &ConversationWindows::saveRequested);
        emit window->view()->anchorClicked(ConversationWindow::saveAnchor(url));
        QCOMPARE(save.size(), 1);
        QCOMPARE(save.at(0).at(1).toString(), url);
    }

    // A file written before files were kept as files is taken as it is and keeps its texts.
    void aFileOfTheFirstVersionIsMigrated()
    {
        {
            QSqlDatabase db
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(path());
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The table of version 1 has no columns for a kind, a file's name or size, or a first
            // version.
            QVERIFY(query.exec(QStringLiteral(
                "CREATE TABLE texts (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL,"
                " contact TEXT NOT NULL, outgoing INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
                " characters INTEGER NOT NULL, body BLOB NOT NULL)")));
            // The body goes in without a CAST, so SQLite stores it as text although the column is
            // declared BLOB. It must still read back as "old".
            QVERIFY(query.exec(QStringLiteral("INSERT INTO texts (account, contact, outgoing, "
                                              "at_ms, characters, body) VALUES ('me@x', 'ann@x', "
                                              "0, 0, 3, 'old')")));
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=1")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        HistoryStore store(path());
        QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
        store.setAccount(QStringLiteral("me@x"));
        // Adding a file needs the columns that version 1 lacked, so this fails if the migration
        // only changed the version number.
        QVERIFY(store.add(Ann, false, at(2), QStringLiteral("https://x/y.bin"),
                    HistoryStore::Kind::File, QStringLiteral("y.bin"), 5)
            > 0);
        const auto entries = store.page(Ann, 0, 10, 100);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).text, QStringLiteral("old"));
        // A text from before there were kinds must count as an ordinary text.
        QCOMPARE(entries.at(0).kind, HistoryStore::Kind::Text);
        QCOMPARE(entries.at(1).kind, HistoryStore::Kind::File);
        QCOMPARE(entries.at(1).fileName, QStringLiteral("y.bin"));
    }

    // A text that comes again with the same id and the same text, from the same contact the
    // same way, is kept once, in the same run or after a restart; one that differs in any of
    // them is another text, and a text without an id is never the same as another.
    void aTextWithAnIdIsKeptOnce_data()
    {
        // The first four columns describe the text added first and the next four the one that
        // comes after it. `restart` opens a new store between the two, and `copy` says whether the
        // second must be taken for the first and refused.
        QTest::addColumn<QString>("contact");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("againContact");
        QTest::addColumn<bool>("againOutgoing");
        QTest::addColumn<QString>("againId");
        QTest::addColumn<QString>("againText");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("copy");
        const QString hi = QStringLiteral("hi");
        const QString o1 = QStringLiteral("o1");
        // 300 characters, to which the rows add one more. Ids cut to a shorter length would make
        // those ending in "a" and "b" the same.
        const QString longId(300, QLatin1Char('i'));
        QTest::newRow("the same text again")
            << Ann << false << o1 << hi << Ann << false << o1 << hi << false << true;
        QTest::newRow("the same text after a restart")
            << Ann << false << o1 << hi << Ann << false << o1 << hi << true << true;
        QTest::newRow("our own text again, after a restart")
            << Ann << true << o1 << hi << Ann << true << o1 << hi << true << true;
        QTest::newRow("the same id from two senders")
            << Ann << false << o1 << hi << Bob << false << o1 << hi << true << false;
        QTest::newRow("the same id both ways")
            << Ann << false << o1 << hi << Ann << true << o1 << hi << true << false;
        // Some clients count their stanzas' ids from the same start in every session.
        QTest::newRow("the same id with another text")
            << Ann << false << o1 << hi << Ann << false << o1 << QStringLiteral("hi!") << true
            << false;
        QTest::newRow("ids that differ in case") << Ann << false << o1 << hi << Ann << false
                                                 << QStringLiteral("O1") << hi << true << false;
        QTest::newRow("no id") << Ann << false << QString() << hi << Ann << false << QString() << hi
                               << true << false;
        // The same text without an id is kept again: the missing id matches nothing, even though
        // the rest is equal.
        QTest::newRow("an id, then none")
            << Ann << false << o1 << hi << Ann << false << QString() << hi << true << false;
        QTest::newRow("a long id again")
            << Ann << false << longId + QLatin1Char('a') << hi << Ann << false
            << longId + QLatin1Char('a') << hi << true << true;
        QTest::newRow("long ids that differ at their end")
            << Ann << false << longId + QLatin1Char('a') << hi << Ann << false
            << longId + QLatin1Char('b') << hi << true << false;
        // If this id were pasted into a statement, its quote would end the string and the
        // condition after it would be true for every row. One row checks that it still matches
        // itself, the next that it does not match "o1".
        const QString hostile = QStringLiteral("x' OR '1'='1");
        QTest::newRow("an id that reads like SQL")
            << Ann << false << hostile << hi << Ann << false << hostile << hi << true << true;
        QTest::newRow("an id like SQL is no other id")
            << Ann << false << o1 << hi << Ann << false << hostile << hi << true << false;
    }

    void aTextWithAnIdIsKeptOnce()
    {
        QFETCH(QString, contact);
        QFETCH(bool, outgoing);
        QFETCH(QString, id);
        QFETCH(QString, text);
        QFETCH(QString, againContact);
        QFETCH(bool, againOutgoing);
        QFETCH(QString, againId);
        QFETCH(QString, againText);
        QFETCH(bool, restart);
        QFETCH(bool, copy);
        // Held by pointer, so that the store can be closed and opened again in the middle of the
        // test.
        auto store = std::make_unique<HistoryStore>(path());
        QVERIFY2(store->isKeeping(), qPrintable(store->problem()));
        store->setAccount(QStringLiteral("me@x"));
        QVERIFY(!store->holds(contact, outgoing, id, text));
        QVERIFY(
            store->add(contact, outgoing, at(1), text, HistoryStore::Kind::Text, QString(), 0, id)
            > 0);
        // Even right after it was added, a text without an id is not reported as held.
        QCOMPARE(store->holds(contact, outgoing, id, text), !id.isEmpty());
        if (restart) {
            // The old store is closed before the new one is made. Assigning the new one directly
            // would open it while the old one still had the file.
            store.reset();
            store = std::make_unique<HistoryStore>(path());
            QVERIFY2(store->isKeeping(), qPrintable(store->problem()));
            store->setAccount(QStringLiteral("me@x"));
        }
        QCOMPARE(store->holds(againContact, againOutgoing, againId, againText), copy);
        // add() must agree with holds(): it returns 0 for a copy and keeps nothing, and otherwise
        // returns the new text's id.
        const qint64 again = store->add(againContact, againOutgoing, at(2), againText,
            HistoryStore::Kind::Text, QString(), 0, againId);
        QCOMPARE(again > 0, !copy);
        // A copy is no failure: the store goes on keeping.
        QVERIFY(store->isKeeping());
        // An ordinary text after the refused copy shows that the refusal did not stop the store.
        QVERIFY(store->add(Ann, false, at(3), QStringLiteral("after")) > 0);
        QCoreApplication::processEvents(); // the texts of this turn reach the file
        // What the file must hold in the end: for a copy of "hi" that is "hi" and "after"; for the
        // same words under another id it is "hi", "hi" and "after".
        QStringList expected { text };
        if (!copy)
            expected << againText;
        expected << QStringLiteral("after");
        QCOMPARE(storedBodies(path()), expected);
        // Another account's texts are not this one's.
        store->setAccount(QStringLiteral("other@x"));
        // The same contact, direction, id and text under another account are not found.
        QVERIFY(!store->holds(contact, outgoing, id, text));
    }

    // A file of version 3 becomes one of version 4 with every text, file and first version in
    // it as it was. Its texts have no ids, so none of them is ever taken for a new one.
    void aFileOfVersionThreeIsMigrated()
    {
        writeVersionThree(path());
        {
            HistoryStore store(path());
            QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
            store.setAccount(QStringLiteral("me@x"));
            const auto ann = store.page(Ann, 0, 10, 100);
            QCOMPARE(ann.size(), 2);
            QCOMPARE(ann.at(0).text, QStringLiteral("old"));
            QVERIFY(!ann.at(0).outgoing);
            // Times are kept in milliseconds since 1970, so the 1000 written into the old file
            // must come back unchanged.
            QCOMPARE(ann.at(0).at.toMSecsSinceEpoch(), qint64(1000));
            QCOMPARE(ann.at(1).kind, HistoryStore::Kind::File);
            QCOMPARE(ann.at(1).fileName, QStringLiteral("y.bin"));
            QCOMPARE(ann.at(1).fileSize, qint64(5));
            const auto bob = store.page(Bob, 0, 10, 100);
            QCOMPARE(bob.size(), 1);
            QCOMPARE(bob.first().text, QStringLiteral("hello"));
            QVERIFY(bob.first().edited);
            // Bob's text was corrected before the migration, and both versions must come through
            // it: "hello" is shown and "helo" is kept as the first.
            QCOMPARE(store.firstVersion(bob.first().id), QStringLiteral("helo"));
            // The words are the same as in the migrated text, but that one has no id, so the text
            // with the id "o1" is new and is kept beside it.
            QVERIFY(!store.holds(Ann, false, QStringLiteral("o1"), QStringLiteral("old")));
            QVERIFY(store.add(Ann, false, at(4), QStringLiteral("old"), HistoryStore::Kind::Text,
                        QString(), 0, QStringLiteral("o1"))
                > 0);
            QVERIFY(store.holds(Ann, false, QStringLiteral("o1"), QStringLiteral("old")));
        }
        // Read after the store has closed, so this is the version in the file itself.
        QCOMPARE(peek(path(), QStringLiteral("PRAGMA user_version")), QStringList { "4" });
        HistoryStore store(path());
        QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
        store.setAccount(QStringLiteral("me@x"));
        // Ann's two migrated texts and the one added since; a second opening must neither migrate
        // again nor lose the id.
        QCOMPARE(store.page(Ann, 0, 10, 100).size(), 3);
        QVERIFY(store.holds(Ann, false, QStringLiteral("o1"), QStringLiteral("old")));
        QCOMPARE(store.add(Ann, false, at(5), QStringLiteral("old"), HistoryStore::Kind::Text,
                     QString(), 0, QStringLiteral("o1")),
            qint64(0));
    }

    // The change to version 4 is one transaction: when a step of it fails, the file stays a
    // file of version 3 with every text in it, which the program still shows.
    void aMigrationThatFailsLeavesTheFileAsItWas()
    {
        // A table with the name of the index version 4 makes: its making fails, after the
        // columns were added.
        writeVersionThree(path(), QStringLiteral("CREATE TABLE texts_by_message_id (x)"));
        {
            HistoryStore store(path());
            // The store reports the failure by its state and its problem() and stays usable as an
            // object; the windows on it go on showing texts from memory.
            QVERIFY(!store.isKeeping());
            QVERIFY(!store.problem().isEmpty());
            auto windows = windowsOn(store, at(6));
            windows->deliver(Ann, QStringLiteral("still shown"), [] {});
            // Built when it shows, after the texts of this turn.
            QTRY_VERIFY(windows->window(Ann));
            QVERIFY(windows->window(Ann)->history().contains(QStringLiteral("still shown")));
        }
        QCOMPARE(peek(path(), QStringLiteral("PRAGMA user_version")), QStringList { "3" });
        const QStringList columns
            = peek(path(), QStringLiteral("SELECT name FROM pragma_table_info('texts')"));
        // peek() returns an empty list when its query fails, and the check that `message_id` is
        // absent would then pass for the wrong reason.
        QVERIFY(!columns.isEmpty());
        QVERIFY(!columns.contains(QStringLiteral("message_id")));
        QCOMPARE(storedBodies(path()),
            QStringList({ QStringLiteral("old"), QStringLiteral("https://x/y.bin"),
                QStringLiteral("hello") }));
    }

    // A corrected text shows its last version, marked edited, after a restart; the first is kept.
    // Only the text named, with that contact and that way, changes.
    void aCorrectionKeepsTheFirstVersion()
    {
        // Declared outside the block because the second store is asked about the same id: ids must
        // stay the same over a restart.
        qint64 id = 0;
        {
            HistoryStore store(path());
            store.setAccount(QStringLiteral("me@x"));
            id = store.add(Ann, false, at(1), QStringLiteral("helo"));
            QVERIFY(id > 0);
            // An id alone is not enough: the contact and the direction must fit as well, or
            // correct() returns false and changes nothing.
            QVERIFY(!store.correct(id, Bob, false, QStringLiteral("not Bob's")));
            QVERIFY(!store.correct(id, Ann, true, QStringLiteral("not ours")));
            QVERIFY(store.correct(id, Ann, false, QStringLiteral("hello")));
            // The second correction replaces "hello" but must not become the first version: what
            // is kept beside "hello!" is still "helo".
            QVERIFY(store.correct(id, Ann, false, QStringLiteral("hello!")));
            QTest::qWait(0); // the turn's transaction is committed
        }
        HistoryStore store(path());
        QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
        store.setAccount(QStringLiteral("me@x"));
        const auto entries = store.page(Ann, 0, 10, 100);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().text, QStringLiteral("hello!"));
        QVERIFY(entries.first().edited);
        QCOMPARE(store.firstVersion(id), QStringLiteral("helo"));
        QCOMPARE(store.fullText(id), QStringLiteral("hello!"));
        // A text that was never corrected has no first version, which is told by a null string.
        const qint64 other = store.add(Ann, false, at(2), QStringLiteral("as it came"));
        QVERIFY(store.firstVersion(other).isNull());
        QVERIFY(!store.page(Ann, 0, 10, 100).last().edited);
    }

    // The callback given to deliver() can open and close the window, which is how a text is
    // dismissed here. An ordinary text dismissed this way must stay in the conversation, while the
    // texts of a blackboard must not get into it by any way in.
    void dismissedTextsAndBoardTraffic()
    {
        HistoryStore store(path());
        auto windows = windowsOn(store, at(5));
        // The chat group dismisses the window for every text; the text stays in it.
        windows->deliver(Ann, QStringLiteral("to the group"), [&] { windows->open(Ann)->close(); });
        windows->deliver(
            Ann, QStringLiteral("BB,2,0,0,10,10,0"), [&] { windows->open(Ann)->close(); });
        windows->deliver(Ann, QStringLiteral("START BLACKBOARD!!!"), [] {});
        windows->sent(Ann, QStringLiteral("END BLACKBOARD!!!"));
        QCoreApplication::processEvents(); // the texts of this turn reach the file
        // Dismissed, the window did not show; the conversation has the text.
        QVERIFY(!windows->window(Ann) || !windows->window(Ann)->isVisible());
        // Opened by hand after the dismissal, the window has to show what was kept although it was
        // not on screen at the time.
        windows->open(Ann);
        ConversationWindow *window = windows->window(Ann);
        QVERIFY(window);
        QVERIFY(window->history().contains(QStringLiteral("ann says:\nto the group")));
        QVERIFY(!window->history().contains(QStringLiteral("BB,")));
        QVERIFY(!window->history().contains(QStringLiteral("END BLACKBOARD")));
        // A board's texts, the invitation included, are never shown or kept in a conversation.
        QVERIFY(!window->history().contains(QStringLiteral("START BLACKBOARD!!!")));
        // Of the four texts that went in, one is in the file.
        QCOMPARE(storedBodies(path()), QStringList { QStringLiteral("to the group") });
    }

    // `shownStart` is how the text must begin on the screen, and `cut` says whether a note about
    // the rest follows. The file must hold `text` itself in every row.
    void hostileTextsAreKeptWholeAndShownLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shownStart");
        QTest::addColumn<bool>("cut");
        QTest::newRow("markup") << QStringLiteral(
            "<b>bold</b> <img src=x> &amp; <a href='file:///etc'>x</a>")
                                << QStringLiteral(
                                       "<b>bold</b> <img src=x> &amp; <a href='file:///etc'>x</a>")
                                << false;
        // A control character is shown by its picture, whose code is 0x2400 plus its own: 7
        // becomes U+2407 and 0x1b becomes U+241B. U+FDD0 is no character at all in Unicode and is
        // shown as U+FFFD. The NUL must end neither the shown nor the kept text.
        QTest::newRow("control characters")
            << QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(7) + QStringLiteral("c")
                + QChar(0x1b) + QStringLiteral("[31m") + QChar(0xFDD0)
            << QStringLiteral("a\u2400b\u2407c\u241b[31m\uFFFD") << false;
        // A single line of 1,048,576 characters, of which the window shows only the first
        // TextLimit.
        QTest::newRow("1 MB, one line")
            << QString(1024 * 1024, QLatin1Char('x'))
            << QString(ui::ShownText::TextLimit, QLatin1Char('x')) << true;
    }

    // Each text is followed along three ways: shown as it arrives, read from the file past the
    // store, and shown again by new windows that take it from the history.
    void hostileTextsAreKeptWholeAndShownLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QString, shownStart);
        QFETCH(bool, cut);
        HistoryStore store(path());
        {
            auto windows = windowsOn(store, at(6));
            windows->deliver(Ann, text, [] {});
            QTRY_VERIFY(windows->window(Ann));
            const QString shown = windows->window(Ann)->history();
            QVERIFY(shown.contains(QStringLiteral("ann says:\n") + shownStart));
            // The note names how many characters are left out. For the short rows that number is
            // below zero, and no such note may appear.
            const QString note = ui::ShownText::moreNote(text.size() - ui::ShownText::TextLimit);
            QCOMPARE(shown.contains(note), cut);
            // Markup is not made into anything: the only links are web addresses.
            QVERIFY(!windows->window(Ann)->view()->document()->toHtml().contains(
                QStringLiteral("file:///etc\"")));
        }
        // The texts of one turn of the event loop reach the file when the loop comes round.
        QCoreApplication::processEvents();
        QCOMPARE(storedBodies(path()), QStringList { text });
        // Opened from the history, it is shown just as it was when it came.
        auto windows = windowsOn(store, at(7));
        windows->open(Ann);
        const QString shown = windows->window(Ann)->history();
        QVERIFY(shown.contains(QStringLiteral("ann says:\n") + shownStart));
        QCOMPARE(
            shown.contains(ui::ShownText::moreNote(text.size() - ui::ShownText::TextLimit)), cut);
        // The page is needed only for the id; fullText() must then give the whole text, including
        // what the window left out.
        QCOMPARE(store.fullText(store.page(Ann, 0, 1, 10).first().id), text);
    }

    // Long texts fill the write-ahead log past the point where it is copied into the file (on
    // the store's own thread): every one of them is kept whole, and the file is complete once
    // the store has closed.
    void textsBeyondTheLogsSizeAreKeptWhole()
    {
        QStringList texts;
        {
            HistoryStore store(path());
            QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
            // Four texts of 3 MiB, 12 MiB in all, each made of its own letter from "a" to "d", so
            // that a text cut short or mixed with another shows in the comparison.
            for (int i = 0; i < 4; ++i) {
                texts.append(QString(3 * 1024 * 1024, QChar(QLatin1Char('a' + i))));
                QVERIFY(store.add(Ann, false, at(i), texts.last()) > 0);
                QCoreApplication::processEvents(); // each in a turn of its own
            }
        }
        // SQLite removes the log when the last connection closes after copying it into the file,
        // so its absence shows that the store shut down in order.
        QVERIFY(!QFile::exists(path() + QStringLiteral("-wal")));
        QCOMPARE(storedBodies(path()), texts);
    }

    void searchFindsTextsInTheWholeHistory_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("found");
        // Listed from the newest to the oldest: places 70001, 50000 and 10 of the large history.
        // Without the first, which is Bob's, mid(1) is what a search in Ann's texts must find, and
        // mid(2) leaves the one with the accented letter.
        const QStringList needles { QStringLiteral("a needle for Bob"),
            QStringLiteral("the needle is in the haystack"),
            QStringLiteral("Meet me at the caf\u00e9, NEEDLE in hand") };
        // Every search is made twice, with one match to a call and with up to 100. Both must give
        // the same list, so paging may neither skip nor repeat a match.
        for (const int count : { 1, 100 }) {
            const QByteArray pages = count == 1 ? " (a match a call)" : " (all at once)";
            QTest::newRow("every contact, any case" + pages)
                << QStringLiteral("nEEdle") << QString() << count << needles;
            QTest::newRow("one contact" + pages)
                << QStringLiteral("needle") << Ann << count << QStringList(needles.mid(1));
            // SQLite by itself ignores case only for ASCII letters, so a search that relied on it
            // would miss both of these.
            QTest::newRow("letters beyond ASCII in any case" + pages)
                << QStringLiteral("\u00fcber") << QString() << count
                << QStringList { QStringLiteral("\u00dcBERALL"),
                       QStringLiteral("\u00dcber alles") };
            QTest::newRow("an accented letter as typed" + pages)
                << QStringLiteral("CAF\u00c9") << Ann << count << QStringList(needles.mid(2));
            QTest::newRow("percent is a character" + pages) << QStringLiteral(
                "0%") << QString() << count << QStringList { QStringLiteral("100% sure") };
            // As a LIKE pattern, "e_c" would also fit "the cat", where the space stands for the
            // underscore. Only "snake_case" contains it literally.
            QTest::newRow("underscore is a character" + pages) << QStringLiteral(
                "e_c") << QString() << count << QStringList { QStringLiteral("snake_case") };
            QTest::newRow("backslash is a character" + pages) << QStringLiteral(
                "\\t") << QString() << count << QStringList { QStringLiteral("C:\\temp") };
            QTest::newRow("SQL is a text" + pages)
                << QStringLiteral("'; DROP TABLE texts; --") << QString() << count << QStringList();
            // One letter longer than a word that is in the history, so a match of its beginning is
            // not enough.
            QTest::newRow("nowhere" + pages)
                << QStringLiteral("haystacks") << QString() << count << QStringList();
        }
    }

    void searchFindsTextsInTheWholeHistory()
    {
        QFETCH(QString, needle);
        QFETCH(QString, contact);
        QFETCH(int, count);
        QFETCH(QStringList, found);
        makeLargeHistory();
        HistoryStore store(largePath());
        store.setAccount(QStringLiteral("me@x"));
        QStringList matches;
        qint64 before = 0;
        int calls = 0;
        QElapsedTimer timer;
        timer.start();
        // A `before` of 0 starts at the newest text. Each call returns in nextBeforeId where the
        // next one goes on, and 0 there ends the search; the loop follows that value and not
        // whether a page had matches.
        do {
            const HistoryStore::Found page = store.search(contact, needle, before, count, 200);
            QVERIFY(page.matches.size() <= count);
            for (const HistoryStore::Match &match : page.matches) {
                QVERIFY(contact.isEmpty() || match.contact == contact);
                // Only texts older than the last stopping point may come, which rules out finding
                // one twice.
                QVERIFY(before == 0 || match.entry.id < before);
                matches.append(match.entry.text);
            }
            // The stopping point must move back at every call, or the loop would never end; the
            // limit of 1000 calls is a second stop.
            QVERIFY(page.nextBeforeId == 0 || before == 0 || page.nextBeforeId < before);
            before = page.nextBeforeId;
            QVERIFY(++calls < 1000);
        } while (before > 0);
        // For a look at the speed, not a check of it: the benchmarks time it.
        qInfo("%d calls, %lld ms over 100,000 texts", calls, timer.elapsed());
        QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
        // The order counts as well as the contents: the matches must come from the newest to the
        // oldest.
        QCOMPARE(matches, found);
    }

    void findBarFindsTextsOlderThanShownPageByPage()
    {
        HistoryStore store(path());
        store.setAccount(QStringLiteral("me@x"));
        const int total = 3000;
        for (int i = 0; i < total; ++i) {
            QString text = QStringLiteral("text %1").arg(i);
            // 2990 and 2995 are among the newest 50 texts, which is what a window loads at first.
            // 1000 lies far behind them and has to be fetched from the history.
            if (i == 1000 || i == 2990 || i == 2995)
                text += QStringLiteral(" with the Word in it");
            store.add(Ann, false, at(0).addSecs(i), text);
            // All of Bob's texts contain the word too, so a search that was not limited to the
            // window's contact would stop at one of them.
            store.add(Bob, false, at(0).addSecs(i), QStringLiteral("Bob's word %1").arg(i));
        }
        auto windows = windowsOn(store, at(50));
        windows->open(Ann);
        ConversationWindow *window = windows->window(Ann);
        QVERIFY(window);
        // The keys below need a window that is really on the screen, or the focus would not move
        // to the find line.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Makes sure that the oldest match is not loaded yet; otherwise the test would not show
        // that the search brings it in.
        QVERIFY(!window->history().contains(QStringLiteral("text 1000 ")));
        QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
        QLineEdit *line = window->findLine();
        QTRY_VERIFY(line->isVisible());
        QVERIFY(line->hasFocus());
        QTest::keyClicks(line, QStringLiteral("word"));
        const auto foundIn = [window] { return window->currentMatch().block().text(); };
        // Newest first, each selected and in view.
        for (const char *expected : { "text 2995 with the Word in it",
                 "text 2990 with the Word in it", "text 1000 with the Word in it" }) {
            // Each Return goes one match further back. The third must load older pages before it
            // can select anything.
            QTest::keyClick(line, Qt::Key_Return);
            QCOMPARE(foundIn(), QString::fromLatin1(expected));
            // The selection has the spelling of the text, "Word", and not that of the typed
            // "word".
            QCOMPARE(window->view()->textCursor().selectedText(), QStringLiteral("Word"));
            QVERIFY(inView(window, window->currentMatch().block()));
        }
        // Loaded only as far as the match: the texts before it are still in the history only.
        QVERIFY(window->history().contains(QStringLiteral("text 1000 with")));
        // The match may bring its own page with it, but text 949 is more than 50 before it and
        // must not have been loaded.
        QVERIFY(!window->history().contains(QStringLiteral("text 949\n")));
        // There is no older match. The call says so by returning false, and the last match stays
        // selected.
        QVERIFY(!window->findOlder());
        QCOMPARE(foundIn(), QStringLiteral("text 1000 with the Word in it"));
        QVERIFY(!window->view()->extraSelections().isEmpty());
        // Shift and Return go the other way, towards the newer matches.
        QTest::keyClick(line, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(foundIn(), QStringLiteral("text 2990 with the Word in it"));
        QVERIFY(!window->history().contains(QStringLiteral("Bob's")));
        // Escape closes the bar, and the typing goes on where it was.
        QTest::keyClick(line, Qt::Key_Escape);
        QVERIFY(!line->isVisible());
        // Closing the bar must also take away the highlighting that was there a moment ago.
        QVERIFY(window->view()->extraSelections().isEmpty());
        QTRY_VERIFY(window->input()->hasFocus());
    }

    void aConversationOpensAtAFoundText()
    {
        HistoryStore store(path());
        store.setAccount(QStringLiteral("me@x"));
        // The text looked for is the eighth of 300, far outside the newest 50, so the window has
        // to load back to it before it can show it.
        for (int i = 0; i < 300; ++i)
            store.add(Ann, false, at(0).addSecs(i),
                i == 7 ? QStringLiteral("where we met: the Old Mill")
                       : QStringLiteral("text %1").arg(i));
        const HistoryStore::Found found
            = store.search(QString(), QStringLiteral("old mill"), 0, 10, 80);
        QCOMPARE(found.matches.size(), 1);
        QCOMPARE(found.matches.first().contact, Ann);
        QCOMPARE(found.matches.first().entry.text, QStringLiteral("where we met: the Old Mill"));
        auto windows = windowsOn(store, at(50));
        // The id says where to go and the words say what to select there; they are also put into
        // the find line, just as they were given.
        windows->openAt(Ann, found.matches.first().entry.id, QStringLiteral("old mill"));
        ConversationWindow *window = windows->window(Ann);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Found without regard to case and selected in the text's own spelling.
        QCOMPARE(window->currentMatch().selectedText(), QStringLiteral("Old Mill"));
        QCOMPARE(window->findLine()->text(), QStringLiteral("old mill"));
        QTRY_VERIFY(inView(window, window->currentMatch().block()));
        // It stays there once the window has its size.
        QVERIFY(eventLoopCameRound());
        QVERIFY(inView(window, window->currentMatch().block()));
    }

    // Opening shows the newest page, and each time the view reaches the top the page before it is
    // added. Two such steps must bring in the whole history, the last one with fewer texts than a
    // page holds.
    void olderTextsComeWhenScrolledToTheTop()
    {
        HistoryStore store(path());
        QVERIFY2(store.isKeeping(), qPrintable(store.problem()));
        // Two full pages and five texts over. With 50 to a page that makes 105: the window opens
        // with 55 to 104, then gets 5 to 54, then 0 to 4.
        const int total = ConversationWindows::PageSize * 2 + 5;
        for (int i = 0; i < total; ++i)
            QVERIFY2(store.add(Ann, false, at(0).addSecs(i), QStringLiteral("text %1").arg(i)) > 0,
                qPrintable(store.problem()));
        auto windows = windowsOn(store, at(50));
        windows->open(Ann);
        ConversationWindow *window = windows->window(Ann);
        QVERIFY(!window->history().contains(QStringLiteral("text 54\n")));
        QVERIFY(window->history().contains(QStringLiteral("text 55")));
        for (int page = 0; page < 2; ++page) {
            QScrollBar *bar = window->view()->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            // A scroll bar tells of a change only when its value differs, so it is moved to the
            // bottom first; going to the top is then a change even if it already stood there.
            bar->setValue(bar->maximum());
            bar->setValue(bar->minimum());
        }
        const QString shown = window->history();
        QVERIFY(shown.startsWith(QStringLiteral("[2024-03-01 09:00] ann says:\ntext 0\n")));
        // Each text has one heading, so the count equals the total only if no text was left out or
        // loaded twice at the edge of a page.
        QCOMPARE(shown.count(QStringLiteral(" says:")), total);
    }

    void aDamagedFileGivesOneMessageAndTextsAreStillShown()
    {
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One byte repeated, without the header that an SQLite file begins with, so the file
            // cannot be opened as a database.
            file.write(QByteArray(8192, '\x5a'));
        }
        HistoryStore store(path());
        // The spy exists only after the store has been opened, so it counts what comes later; the
        // failure at the opening is read from problem().
        QSignalSpy failures(&store, &HistoryStore::failed);
        QVERIFY(!store.isKeeping());
        QVERIFY(store.problem().contains(path()));
        auto windows = windowsOn(store, at(8));
        windows->deliver(Ann, QStringLiteral("still shown"), [] {});
        // This text is dismissed as it comes. Since nothing is kept in the file, it can be in the
        // window below only if the conversation itself remembers it.
        windows->deliver(Ann, QStringLiteral("and this"), [&] { windows->open(Ann)->close(); });
        QTRY_VERIFY(windows->window(Ann));
        QVERIFY(windows->window(Ann)->history().contains(QStringLiteral("still shown")));
        QVERIFY(windows->window(Ann)->history().contains(QStringLiteral("and this")));
        QCOMPARE(failures.count(), 0); // it told once, when it opened
        // The damaged file is left as it was: it may still be saved by hand.
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(8192, '\x5a'));
    }

    void aLockedFileGivesOneMessageAndTextsAreStillShown()
    {
        {
            // Made and closed at once, to leave a proper history file behind for the other
            // connection to lock.
            HistoryStore first(path());
        } // a file in use
        QSqlDatabase other
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(path());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // Holds the file until the ROLLBACK below, so the store cannot write to it in the
        // meantime.
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        HistoryStore store(path());
        QSignalSpy failures(&store, &HistoryStore::failed);
        auto windows = windowsOn(store, at(9));
        for (int i = 0; i < 3; ++i)
            windows->deliver(Ann, QStringLiteral("locked out %1").arg(i), [] {});
        QVERIFY(!store.isKeeping());
        // The lock may be met at the opening, which sets problem(), or at a later write, which
        // emits failed(). Either will do, but one of them must happen.
        QVERIFY(failures.count() + (store.problem().isEmpty() ? 0 : 1) >= 1);
        // Three texts are delivered, and the failure may be signalled once at most, not once for
        // each.
        QVERIFY(failures.count() <= 1);
        QVERIFY(store.problem().contains(QStringLiteral("locked")));
        QTRY_VERIFY(windows->window(Ann));
        for (int i = 0; i < 3; ++i)
            QVERIFY(
                windows->window(Ann)->history().contains(QStringLiteral("locked out %1").arg(i)));
        // The order matters: the lock is given up, the query and then the connection object are
        // let go, and only then is the connection removed by its name.
        lock.exec(QStringLiteral("ROLLBACK"));
        lock = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }
};

// This runs before main(), and the name is used only by the tests, which start later.
const QString HistoryStoreTest::Bob = QStringLiteral("bob@x");

// Written out in place of QTEST_MAIN, so that the zone is set before anything asks for a local
// time. In this notation the sign is turned round: "IST-5:30" is 5 hours 30 minutes ahead of UTC.
int main(int argc, char **argv)
{
    // Away from UTC, so that a time kept or shown in the wrong zone shows: the texts' times are
    // local times, and the windows must show them as they were given.
    qputenv("TZ", "IST-5:30");
    QApplication app(argc, argv);
    // Gives fonts the same resolution on any screen, since several tests depend on how many lines
    // fit in a view.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    HistoryStoreTest test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_historystore.moc"
