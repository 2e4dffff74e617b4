// Opening a conversation from the history: a conversation window opened on a contact whose
// history holds 1,000 and 100,000 texts, from the call to its first paint with the last page
// shown. Baseline: the same query by hand through Qt SQL, its texts appended to a bare
// QPlainTextEdit shown in a window of the same size, to its first paint.
//
//   bench_history            both sizes
//   bench_history N          N texts only (for a profiler)

#include "PaintWatch.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "history/HistoryStore.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVariant>

#include <limits>

namespace {

const QString Account = QStringLiteral("ann@localhost");
const QString Bob = QStringLiteral("bob@localhost");
const QString Cat = QStringLiteral("cat@localhost");
// Opens timed at each size; the median counts.
constexpr int Opens = 15;

QString textFor(int index)
{
    return QStringLiteral("Text number %1 of a long acquaintance, of the usual length of a line.")
        .arg(index);
}

// A history file with `count` texts with Bob, each between two with Cat, as years of use would
// leave it: written by the store (which makes the table and its index), filled in one go.
void fill(const QString &path, int count)
{
    {
        history::HistoryStore store(path);
        if (!store.isKeeping())
            qFatal("the history cannot be made: %s", qPrintable(store.problem()));
    }
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        if (!db.open() || !db.transaction())
            qFatal("the history cannot be filled");
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO texts (account, contact, outgoing, at_ms, "
                                      "characters, body) VALUES (?, ?, ?, ?, ?, ?)"));
        const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 2 * 60000;
        for (int index = 0; index < count * 2; ++index) {
            const QString text = textFor(index);
            insert.addBindValue(Account);
            insert.addBindValue(index % 2 ? Bob : Cat);
            insert.addBindValue(index % 3 == 0 ? 1 : 0);
            insert.addBindValue(start + qint64(index) * 60000);
            insert.addBindValue(qlonglong(text.size()));
            insert.addBindValue(text.toUtf8());
            if (!insert.exec())
                qFatal("the history cannot be filled: %s", qPrintable(insert.lastError().text()));
        }
        insert = QSqlQuery();
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// The program: the client's conversation windows on a store that was opened at start, as the
// program's is; the window is made afresh each time.
double openProgram(const QString &path, const QString &lastText)
{
    history::HistoryStore store(path);
    store.setAccount(Account);
    conversations::ConversationWindows windows([](const QString &, const QString &) {},
        [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); },
        [](const QString &) { return QStringLiteral("Ann"); });
    windows.setHistory(&store);
    bench::PaintWatch paints;
    const qint64 start = bench::nowNs();
    const auto handle = windows.open(Bob);
    conversations::ConversationWindow *window = windows.window(Bob);
    paints.watch(window->view()->viewport());
    const qint64 painted = paints.waitForPaint();
    if (!window->history().contains(lastText))
        qFatal("the last text is not shown");
    return painted > 0 ? (painted - start) / 1e6 : -1;
}

// The same query by hand, each text appended to a bare text box.
double openBare(const QString &path)
{
    double result = -1;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("the bare connection cannot open the history");
        QPlainTextEdit view;
        view.setReadOnly(true);
        view.resize(460, 360);
        bench::PaintWatch paints(view.viewport());
        const qint64 start = bench::nowNs();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT id, outgoing, at_ms, characters, substr(body, 1, ?) "
                                     "FROM texts WHERE account = ? AND contact = ? AND id < ? "
                                     "ORDER BY id DESC LIMIT ?"));
        query.addBindValue(qlonglong(ui::ShownText::TextLimit) * 4);
        query.addBindValue(Account);
        query.addBindValue(Bob);
        query.addBindValue(std::numeric_limits<qint64>::max());
        query.addBindValue(conversations::ConversationWindows::PageSize);
        if (!query.exec())
            qFatal("the bare query failed");
        QStringList texts;
        while (query.next()) {
            const QByteArray body = query.value(4).toByteArray();
            texts.prepend(QString::fromUtf8(body.constData(), body.size()));
        }
        for (const QString &text : texts)
            view.appendPlainText(text);
        view.show();
        const qint64 painted = paints.waitForPaint();
        result = painted > 0 ? (painted - start) / 1e6 : -1;
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return result;
}

struct History
{
    int texts;
    QString path;
    QString lastText;
    QVector<double> program;
    QVector<double> bare;
};

// Every size and both sides in turn, so that what warms up as the process goes on (caches of
// glyphs and pages) and a change of the machine's load favour none of them.
void measure(QVector<History> &histories, const QString &folder)
{
    for (History &history : histories) {
        history.path = folder + QStringLiteral("/history-%1.sqlite").arg(history.texts);
        fill(history.path, history.texts);
        // Bob's texts are the odd ones.
        history.lastText = textFor(history.texts * 2 - 1);
    }
    for (int round = -1; round < Opens; ++round) {
        for (History &history : histories) {
            const double program = openProgram(history.path, history.lastText);
            const double bare = openBare(history.path);
            // The first round only warms up.
            if (round >= 0) {
                history.program.append(program);
                history.bare.append(bare);
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QVector<History> histories;
    if (argc > 1)
        histories.append({ QString::fromLocal8Bit(argv[1]).toInt(), {}, {}, {}, {} });
    else
        histories = { { 1000, {}, {}, {}, {} }, { 100000, {}, {}, {}, {} } };
    QTemporaryDir folder;
    measure(histories, folder.path());
    for (const History &history : histories) {
        const QByteArray size = QByteArray::number(history.texts);
        bench::figure(
            "history.program.open" + size + "_ms", bench::percentile(history.program, 0.5), "ms");
        bench::figure(
            "history.baseline.open" + size + "_ms", bench::percentile(history.bare, 0.5), "ms");
    }
    if (histories.size() == 2) {
        const auto growth = [](const QVector<double> &small, const QVector<double> &large) {
            return bench::percentile(large, 0.5) / bench::percentile(small, 0.5);
        };
        bench::figure("history.program.open_growth",
            growth(histories.at(0).program, histories.at(1).program), "x");
        bench::figure("history.baseline.open_growth",
            growth(histories.at(0).bare, histories.at(1).bare), "x");
    }
    return 0;
}
