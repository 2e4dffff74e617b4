// The server's work for a flood over TLS: 5,000 texts from 50 senders (bare QXmpp clients in a
// process of their own, 100 texts each, in turns), through a Prosody that requires STARTTLS,
// into the program (its history on) and into a bare QXmppClient with stream management on.
// What is measured is Prosody's CPU time (from /proc/PID/stat of the server, whose id
// scripts/bench hands on in VANTRY_BENCH_SERVER_PID) from the start of the flood until every
// text is kept, and that time itself.
//
//   bench_tlsflood                 three rounds of the bare receiver and the program, in turns
//   bench_tlsflood --only NAME     one flood into one of them: bare or program, for a profiler
//   bench_tlsflood --send ...      the senders' side (started by the receiving side)

#include "HelperProcess.h"
#include "ProgramXmpp.h"
#include "StallProbe.h"

#include "conversations/ConversationWindows.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <QXmppMessage.h>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int Senders = 50;
constexpr int Texts = 5000;
constexpr int FloodTimeoutMs = 120000;
// After sign-in, before the flood: the senders' presences and what the sign-in brought are
// handled by then.
constexpr int SettleMs = 1500;
// After the last text is kept: what the server still does for the flood (the last
// confirmations) is counted too.
constexpr int TrailMs = 500;

QString senderName(int index)
{
    return QStringLiteral("s%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

QString textFor(int sender, int index)
{
    return QStringLiteral("TLS flood text %1 of sender %2, a sentence of a chat line's length.")
        .arg(index)
        .arg(sender);
}

bool isFloodText(const QString &text)
{
    return text.startsWith(QLatin1String("TLS flood text "));
}

// The CPU time the server has used so far, user and system, in ns.
qint64 serverCpuNs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000000000 / sysconf(_SC_CLK_TCK);
}

// ---- the senders' process

int send()
{
    bench::endWithParent();
    bench::Orders orders;
    std::vector<std::unique_ptr<QXmppClient>> clients;
    for (int i = 0; i < Senders; ++i) {
        clients.push_back(std::make_unique<QXmppClient>());
        clients.back()->connectToServer(
            bench::bareConfiguration(bench::serverAccount(senderName(i))));
    }
    const bool all = bench::waitUntil(
        [&] {
            for (const auto &client : clients) {
                if (!client->isConnected())
                    return false;
            }
            return true;
        },
        60000);
    if (!all)
        qFatal("the senders could not all connect");
    orders.answer("ready");
    for (;;) {
        const QByteArray order = orders.next(FloodTimeoutMs * 4);
        if (!order.startsWith("go "))
            return 0;
        const QString to = QString::fromUtf8(order.mid(3)) + QStringLiteral("@localhost");
        // In turns, one text of each sender, so that the receiver sees 50 conversations at once.
        for (int index = 0; index < Texts / Senders; ++index) {
            for (int i = 0; i < Senders; ++i) {
                QXmppMessage message(QString(), to, textFor(i, index));
                message.setType(QXmppMessage::Chat);
                clients[size_t(i)]->sendPacket(message);
            }
            QCoreApplication::processEvents();
        }
        orders.answer("sent");
    }
}

// ---- the receiving side

struct Outcome
{
    double serverCpuPerTextUs = 0;
    double keptMs = 0;
    double receiverCpuPerTextUs = 0;
    int lost = 0;
};

class Flood
{
public:
    explicit Flood(bench::HelperProcess &senders)
        : m_senders(senders)
        , m_serverPid(qEnvironmentVariableIntValue("VANTRY_BENCH_SERVER_PID"))
    {
        if (serverCpuNs(m_serverPid) < 0)
            qFatal("VANTRY_BENCH_SERVER_PID names no server; run this through scripts/bench");
    }

    Outcome run(const QString &receiver, const std::function<int()> &kept)
    {
        bench::runEventsFor(SettleMs);
        Outcome outcome;
        const qint64 serverBefore = serverCpuNs(m_serverPid);
        const qint64 cpuBefore = bench::cpuNs();
        const qint64 start = bench::nowNs();
        m_senders.write("go " + receiver.section(QLatin1Char('@'), 0, 0).toUtf8());
        // Until every text is kept, or nothing more has come for a while.
        int last = -1;
        qint64 lastChange = bench::nowNs();
        bench::waitUntil(
            [&] {
                const int now = kept();
                if (now != last) {
                    last = now;
                    lastChange = bench::nowNs();
                }
                return now >= Texts || bench::nowNs() - lastChange > qint64(15) * 1000000000;
            },
            FloodTimeoutMs);
        outcome.keptMs = (bench::nowNs() - start) / 1e6;
        outcome.lost = Texts - kept();
        if (outcome.lost > 0)
            bench::note(QStringLiteral("only %1 of %2 texts were kept").arg(kept()).arg(Texts));
        bench::runEventsFor(TrailMs);
        outcome.serverCpuPerTextUs = (serverCpuNs(m_serverPid) - serverBefore) / 1000.0 / Texts;
        outcome.receiverCpuPerTextUs = (bench::cpuNs() - cpuBefore) / 1000.0 / Texts;
        if (m_senders.expect("sent", 30000).isEmpty())
            qFatal("the senders did not finish");
        return outcome;
    }

private:
    bench::HelperProcess &m_senders;
    qint64 m_serverPid;
};

Outcome receiveBare(bench::HelperProcess &senders, const bench::Account &self)
{
    Flood flood(senders);
    QXmppClient client;
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setUndoRedoEnabled(false);
    view.resize(460, 360);
    view.show();
    int shown = 0;
    QObject::connect(&client, &QXmppClient::messageReceived, [&](const QXmppMessage &message) {
        if (!isFloodText(message.body()))
            return;
        view.appendPlainText(message.body());
        ++shown;
    });
    if (!bench::connectBare(client, self))
        qFatal("the bare receiver could not connect");
    return flood.run(self.jid, [&] { return shown; });
}

int keptTexts(const QString &path)
{
    int kept = -1;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM texts")) && query.next())
                kept = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return kept;
}

Outcome receiveProgram(bench::HelperProcess &senders, const bench::Account &self)
{
    Flood flood(senders);
    bench::Program program(self, bench::Program::Scripted, bench::Program::NotSignedIn);
    xmpp::XmppClient &client = *program.client;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.sqlite"));
    client.keepHistoryIn(path);
    program.signInOrEnd();
    // A text is kept (into the history) as it reaches the windows.
    int received = 0;
    QObject::connect(&client, &messenger::Client::textReceived,
        [&](const QString &, const QString &, const QString &text) {
            if (isFloodText(text))
                ++received;
        });
    Outcome outcome = flood.run(self.jid, [&] { return received; });
    // Each handler runs before its text is kept: counted once the turn has ended.
    bench::runEventsFor(100);
    const int kept = keptTexts(path);
    if (kept != Texts)
        bench::note(QStringLiteral("the history kept %1 of %2 texts").arg(kept).arg(Texts));
    outcome.lost = std::max(outcome.lost, Texts - kept);
    return outcome;
}

Outcome medianOf(const QVector<Outcome> &outcomes)
{
    QVector<double> server;
    QVector<double> kept;
    QVector<double> receiver;
    Outcome result;
    for (const Outcome &outcome : outcomes) {
        server.append(outcome.serverCpuPerTextUs);
        kept.append(outcome.keptMs);
        receiver.append(outcome.receiverCpuPerTextUs);
        result.lost = std::max(result.lost, outcome.lost);
    }
    result.serverCpuPerTextUs = bench::percentile(server, 0.5);
    result.keptMs = bench::percentile(kept, 0.5);
    result.receiverCpuPerTextUs = bench::percentile(receiver, 0.5);
    return result;
}

void report(const QByteArray &prefix, const Outcome &outcome)
{
    bench::figure(prefix + ".server_cpu_us", outcome.serverCpuPerTextUs, "us");
    bench::figure(prefix + ".kept_ms", outcome.keptMs, "ms");
    bench::figure(prefix + ".cpu_us", outcome.receiverCpuPerTextUs, "us");
    bench::figure(prefix + ".lost", outcome.lost, "");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("send"), QStringLiteral("the senders' side") },
        { QStringLiteral("only"), QStringLiteral("bare or program"),
            QStringLiteral("receiver") } });
    parser.process(application);
    if (parser.isSet(QStringLiteral("send")))
        return send();

    const QString only = parser.value(QStringLiteral("only"));
    bench::HelperProcess senders({ QStringLiteral("--send") });
    if (senders.expect("ready", 90000).isEmpty())
        qFatal("the senders did not get ready");
    // A receiving account for each flood, so nothing left over from one reaches the next; the
    // bare receiver and the program take turns, in an order that changes every round.
    constexpr int Rounds = 3;
    QVector<Outcome> bare;
    QVector<Outcome> program;
    for (int round = 0; round < Rounds; ++round) {
        const auto account = [&](int which) {
            return bench::serverAccount(QStringLiteral("rcv%1").arg(round * 2 + which + 1));
        };
        const bool bareFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isBare = (turn == 0) == bareFirst;
            if (isBare && (only.isEmpty() || only == QLatin1String("bare")))
                bare.append(receiveBare(senders, account(0)));
            if (!isBare && (only.isEmpty() || only == QLatin1String("program")))
                program.append(receiveProgram(senders, account(1)));
        }
        if (!only.isEmpty())
            break;
    }
    if (!bare.isEmpty())
        report("tlsflood.baseline", medianOf(bare));
    if (!program.isEmpty())
        report("tlsflood.program", medianOf(program));
    senders.write("done");
    return 0;
}
