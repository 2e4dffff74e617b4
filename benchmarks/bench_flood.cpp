// A flood of texts from one contact: 5,000 texts sent as fast as a bare QXmpp client can send
// them, through the server, into the program's conversation window with that contact. The
// receiver is this process; the sender runs in a process of its own.
//
//   bench_flood                    the three receivers: a bare QXmppClient appending each body
//                                  to a bare QPlainTextEdit (the baseline), then three rounds of
//                                  the program with its history off and with it on, in turns
//   bench_flood --only NAME        one of them: bare, program, history, or writes (the history
//                                  writes alone, without a server), for a profiler
//   bench_flood --count N          N texts instead of 5,000
//
// The history write row also has a baseline of its own: the same texts kept through
// HistoryStore::add against bare Qt SQL inserts into the same table (the store makes it), in the
// same transactions.

#include "HelperProcess.h"
#include "PaintWatch.h"
#include "ProgramXmpp.h"
#include "StallProbe.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "history/HistoryStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QVariant>

#include <QXmppMessage.h>

#include <functional>

namespace {

// Sent per turn of the sender's event loop, so its socket drains while it sends.
constexpr int Chunk = 50;
// What the receiver waits for the whole flood at most.
constexpr int FloodTimeoutMs = 120000;
// The receiver gives up this long after the last text it saw.
constexpr qint64 IdleGiveUpNs = qint64(15) * 1000000000;
// After sign-in, before the flood: what the sign-in brought is handled by then.
constexpr int SettleMs = 1000;

QString textFor(int index)
{
    return QStringLiteral("Flood text number %1, a sentence of the usual length of a chat line.")
        .arg(index);
}

int indexIn(const QString &text)
{
    static const QString prefix = QStringLiteral("Flood text number ");
    if (!text.startsWith(prefix))
        return -1;
    const int end = text.indexOf(QLatin1Char(','), prefix.size());
    bool ok = false;
    const int index = text.mid(prefix.size(), end - prefix.size()).toInt(&ok);
    return ok ? index : -1;
}

// ---- the sending process

int send(const bench::Account &self, const bench::Account &to, int count)
{
    bench::endWithParent();
    bench::Orders orders;
    QXmppClient client;
    if (!bench::connectBare(client, self))
        qFatal("the sender could not connect");
    orders.answer("ready");
    if (orders.next(FloodTimeoutMs) != "go")
        return 1;
    for (int index = 0; index < count; ++index) {
        QXmppMessage message(QString(), to.jid, textFor(index));
        message.setType(QXmppMessage::Chat);
        client.sendPacket(message);
        if ((index + 1) % Chunk == 0)
            QCoreApplication::processEvents();
    }
    orders.answer("sent");
    // Serve the connection until the receiver is done with it.
    orders.next(FloodTimeoutMs * 2);
    return 0;
}

// ---- the receiving side

struct Outcome
{
    double cpuPerTextUs = 0;
    double longestStallMs = 0;
    int lost = 0;
};

// Runs one flood into `receiver`: `shown()` counts the texts on the screen, `painted()` says
// whether the window painted since the last call.
class Flood
{
public:
    Flood(const bench::Account &sender, const bench::Account &receiver, int count)
        : m_count(count)
        , m_sender({ QStringLiteral("--send"), QStringLiteral("--as"), localPart(sender),
              QStringLiteral("--to"), localPart(receiver), QStringLiteral("--count"),
              QString::number(count) })
    {
        if (m_sender.expect("ready", 60000).isEmpty())
            qFatal("the sender did not get ready");
    }

    Outcome run(const std::function<int()> &shown, const std::function<bool()> &painted)
    {
        bench::runEventsFor(SettleMs);
        bench::StallProbe probe;
        probe.start();
        const qint64 cpuBefore = bench::cpuNs();
        m_sender.write("go");
        // Until every text is shown, or nothing more has come for a while.
        int lastShown = -1;
        qint64 lastChange = bench::nowNs();
        const bool all = bench::waitUntil(
            [&] {
                const int now = shown();
                if (now != lastShown) {
                    lastShown = now;
                    lastChange = bench::nowNs();
                }
                return now >= m_count || bench::nowNs() - lastChange > IdleGiveUpNs;
            },
            FloodTimeoutMs);
        if (!all || shown() < m_count)
            bench::note(QStringLiteral("only %1 of %2 texts were shown").arg(shown()).arg(m_count));
        // Until the window has painted what it shows.
        painted();
        bench::waitUntil(painted, 2000);
        Outcome outcome;
        outcome.cpuPerTextUs = (bench::cpuNs() - cpuBefore) / 1000.0 / m_count;
        outcome.longestStallMs = probe.longestMs();
        probe.stop();
        outcome.lost = m_count - shown();
        m_sender.write("done");
        return outcome;
    }

private:
    static QString localPart(const bench::Account &account)
    {
        return account.jid.section(QLatin1Char('@'), 0, 0);
    }

    int m_count;
    bench::HelperProcess m_sender;
};

Outcome receiveBare(const bench::Account &sender, const bench::Account &self, int count)
{
    Flood flood(sender, self, count);
    QXmppClient client;
    // The same size as the program's conversation window.
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setUndoRedoEnabled(false);
    view.resize(460, 360);
    view.show();
    bench::PaintWatch paints(view.viewport());
    int shown = 0;
    QObject::connect(&client, &QXmppClient::messageReceived, [&](const QXmppMessage &message) {
        if (indexIn(message.body()) < 0)
            return;
        view.appendPlainText(message.body());
        ++shown;
    });
    if (!bench::connectBare(client, self))
        qFatal("the bare receiver could not connect");
    return flood.run([&] { return shown; }, [&] { return paints.takePainted(); });
}

int keptTexts(const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
    db.setDatabaseName(path);
    int kept = -1;
    if (db.open()) {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("SELECT COUNT(*) FROM texts")) && query.next())
            kept = query.value(0).toInt();
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return kept;
}

Outcome receiveProgram(
    const bench::Account &sender, const bench::Account &self, int count, bool history)
{
    Flood flood(sender, self, count);
    bench::Program program(self, bench::Program::Scripted, bench::Program::NotSignedIn);
    xmpp::XmppClient &client = *program.client;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.sqlite"));
    if (history)
        client.keepHistoryIn(path);
    program.signInOrEnd();
    bench::PaintWatch paints;
    const QString lastText = textFor(count - 1);
    const auto window = [&] { return client.conversationWindows().window(sender.jid); };
    // Counted as the texts reach the window; checked against what it shows at the end.
    int received = 0;
    QObject::connect(&client, &messenger::Client::textReceived,
        [&](const QString &, const QString &, const QString &text) {
            if (indexIn(text) >= 0)
                ++received;
        });
    Outcome outcome = flood.run(
        [&] {
            conversations::ConversationWindow *w = window();
            if (received < count || !w)
                return std::min(received, count - 1);
            paints.watch(w->view()->viewport());
            const bool onScreen
                = w->isVisible() && w->view()->document()->lastBlock().text() == lastText;
            return onScreen ? count : count - 1;
        },
        [&] { return paints.takePainted(); });
    // What the window shows and what the history kept, text by text.
    int shown = 0;
    if (conversations::ConversationWindow *w = window()) {
        for (const QString &line : w->history().split(QLatin1Char('\n')))
            shown += indexIn(line) >= 0 ? 1 : 0;
    }
    outcome.lost = count - shown;
    if (history) {
        const int kept = keptTexts(path);
        if (kept != count)
            bench::note(QStringLiteral("the history kept %1 of %2 texts").arg(kept).arg(count));
        outcome.lost = std::max(outcome.lost, count - kept);
    }
    return outcome;
}

// Over floods into the same kind of receiver: the median CPU and stall, and the most lost.
Outcome medianOf(const QVector<Outcome> &outcomes)
{
    QVector<double> cpu;
    QVector<double> stalls;
    Outcome result;
    for (const Outcome &outcome : outcomes) {
        cpu.append(outcome.cpuPerTextUs);
        stalls.append(outcome.longestStallMs);
        result.lost = std::max(result.lost, outcome.lost);
    }
    result.cpuPerTextUs = bench::percentile(cpu, 0.5);
    result.longestStallMs = bench::percentile(stalls, 0.5);
    return result;
}

void report(const QByteArray &prefix, const Outcome &outcome)
{
    bench::figure(prefix + ".cpu_us", outcome.cpuPerTextUs, "us");
    bench::figure(prefix + ".stall_ms", outcome.longestStallMs, "ms");
    bench::figure(prefix + ".lost", outcome.lost, "");
}

// ---- keeping the texts, without the rest of the flood

// The texts of a flood go into the history as they come, several per turn of the event loop;
// both sides keep them in the same turns of `perTurn` texts.
constexpr int PerTurn = 50;
// Whether the store keeps the texts of one turn in one transaction (else one per text).
constexpr bool TransactionPerTurn = true;

double historyStoreUs(const QString &path, int count)
{
    history::HistoryStore store(path);
    store.setAccount(QStringLiteral("ann@localhost"));
    const QDateTime at = QDateTime::currentDateTime();
    const qint64 start = bench::cpuNs();
    for (int index = 0; index < count; ++index) {
        store.add(QStringLiteral("bob@localhost"), false, at, textFor(index));
        if ((index + 1) % PerTurn == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return (bench::cpuNs() - start) / 1000.0 / count;
}

// The same table, the same settings and the same transactions as the program's store, with
// nothing around the inserts. `storesTable`: the store makes the table, with every column and
// index it has, and lets go of the file; else a plain table of the first version's columns
// with the one index a conversation is read by, to show what the others cost.
double bareSqlUs(const QString &path, int count, bool storesTable)
{
    double result = 0;
    if (storesTable)
        history::HistoryStore made(path);
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("the bare database could not be opened");
        QSqlQuery query(db);
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        if (!storesTable) {
            query.exec(QStringLiteral("CREATE TABLE texts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "account TEXT NOT NULL, contact TEXT NOT NULL, outgoing "
                                      "INTEGER NOT NULL, at_ms INTEGER NOT NULL, characters "
                                      "INTEGER NOT NULL, body BLOB NOT NULL)"));
            query.exec(QStringLiteral(
                "CREATE INDEX texts_by_conversation ON texts (account, contact, id)"));
        }
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO texts (account, contact, outgoing, at_ms, "
                                      "characters, body) VALUES (?, ?, ?, ?, ?, ?)"));
        // The time of each text, turned into the stored number as the store does it.
        const QDateTime at = QDateTime::currentDateTime();
        const qint64 start = bench::cpuNs();
        bool inTransaction = false;
        for (int index = 0; index < count; ++index) {
            if (TransactionPerTurn && !inTransaction)
                inTransaction = db.transaction();
            const QString text = textFor(index);
            insert.addBindValue(QStringLiteral("ann@localhost"));
            insert.addBindValue(QStringLiteral("bob@localhost"));
            insert.addBindValue(0);
            insert.addBindValue(at.toMSecsSinceEpoch());
            insert.addBindValue(qlonglong(text.size()));
            insert.addBindValue(text.toUtf8());
            insert.exec();
            if ((index + 1) % PerTurn == 0) {
                if (inTransaction)
                    db.commit();
                inTransaction = false;
            }
        }
        if (inTransaction)
            db.commit();
        result = (bench::cpuNs() - start) / 1000.0 / count;
        insert = QSqlQuery();
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return result;
}

void reportHistoryWrites(int count)
{
    QVector<double> store;
    QVector<double> bare;
    QVector<double> plain;
    // Alternately, so that a change of the machine's load moves all alike.
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir folder;
        store.append(historyStoreUs(folder.filePath(QStringLiteral("store.sqlite")), count));
        bare.append(bareSqlUs(folder.filePath(QStringLiteral("bare.sqlite")), count, true));
        plain.append(bareSqlUs(folder.filePath(QStringLiteral("plain.sqlite")), count, false));
    }
    bench::figure("history.program.add_us", bench::percentile(store, 0.5), "us");
    bench::figure("history.baseline.add_us", bench::percentile(bare, 0.5), "us");
    bench::figure("history.plain.add_us", bench::percentile(plain, 0.5), "us");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("send"), QStringLiteral("sending side") },
        { QStringLiteral("as"), QStringLiteral("account"), QStringLiteral("name") },
        { QStringLiteral("to"), QStringLiteral("receiver"), QStringLiteral("name") },
        { QStringLiteral("count"), QStringLiteral("texts"), QStringLiteral("n") },
        { QStringLiteral("only"), QStringLiteral("bare, program, history or writes"),
            QStringLiteral("receiver") } });
    parser.process(application);
    const int count = parser.isSet(QStringLiteral("count"))
        ? parser.value(QStringLiteral("count")).toInt()
        : 5000;

    if (parser.isSet(QStringLiteral("send"))) {
        return send(bench::serverAccount(parser.value(QStringLiteral("as"))),
            bench::serverAccount(parser.value(QStringLiteral("to"))), count);
    }

    const QString only = parser.value(QStringLiteral("only"));
    const auto wanted
        = [&](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    // A pair of accounts for each receiver, so nothing left over from one reaches the next.
    if (wanted("bare")) {
        report("flood.baseline",
            receiveBare(bench::serverAccount(QStringLiteral("bob")),
                bench::serverAccount(QStringLiteral("ann")), count));
    }
    // The program with its history off and with it on take turns, round by round, in an order
    // that changes every round: the history's cost is the difference of the two, and a change of
    // the machine's load between them would move it.
    struct Pair
    {
        const char *sender;
        const char *receiver;
    };
    constexpr int Rounds = 3;
    constexpr Pair Off[Rounds] = { { "dan", "cat" }, { "hal", "gus" }, { "lee", "kim" } };
    constexpr Pair On[Rounds] = { { "fay", "eve" }, { "jon", "ivy" }, { "ned", "max" } };
    const auto flood = [&](const Pair &pair, bool history) {
        return receiveProgram(bench::serverAccount(QLatin1String(pair.sender)),
            bench::serverAccount(QLatin1String(pair.receiver)), count, history);
    };
    QVector<Outcome> off;
    QVector<Outcome> on;
    for (int round = 0; round < Rounds; ++round) {
        const bool offFirst = round % 2 == 0;
        if (offFirst && wanted("program"))
            off.append(flood(Off[round], false));
        if (wanted("history"))
            on.append(flood(On[round], true));
        if (!offFirst && wanted("program"))
            off.append(flood(Off[round], false));
        // One flood of a kind is enough for a profiler.
        if (!only.isEmpty())
            break;
    }
    if (!off.isEmpty())
        report("flood.nohistory", medianOf(off));
    if (!on.isEmpty())
        report("flood.program", medianOf(on));
    if (wanted("writes"))
        reportHistoryWrites(count);
    return 0;
}
