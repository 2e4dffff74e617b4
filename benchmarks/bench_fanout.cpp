// The chat group's fan-out: one line to 200 online contacts (200 real accounts), time until all
// 200 have it, against a bare QXmpp client sending the same line to the same 200. The 200 are
// bare clients in a process of their own; both processes take their times from CLOCK_MONOTONIC.

#include "BareXmpp.h"
#include "BenchReport.h"
#include "ProgramXmpp.h"

#include "chat/ChatGroupWindow.h"
#include "messenger/ContactCollection.h"
#include "messenger/MessengerApi.h"

#include <QApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>

#include <QXmppMessage.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int Contacts = 200;
constexpr int RoundCount = 5;
// A line that has not reached everyone this long after it first arrived somewhere is reported
// as it is.
constexpr int LineTimeoutMs = 20000;

// Both processes build the account names here, for i from 1 to Contacts, so they agree on c0001 to
// c0200.
QString receiverName(int i)
{
    return QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0'));
}

// ---- the 200 receivers

int receiveAll()
{
    bench::endWithParent();
    std::vector<std::unique_ptr<QXmppClient>> clients;
    struct Line
    {
        // Numbers of the receivers that have the line. As a set it counts a receiver once, even if
        // a message is delivered to it twice.
        QSet<int> got;
        qint64 first = 0;
        qint64 last = 0;
        // Set when the line is reported, whether complete or timed out, so that it is reported
        // once and later arrivals are ignored.
        bool printed = false;
    };
    // Keyed by the message text, so every line sent must have a text of its own.
    QHash<QString, Line> lines;
    // Writes one compact JSON object per line, the form Receivers::reached() reads. JSON numbers
    // are doubles, which hold whole nanoseconds exactly up to 2^53, about 104 days on the clock.
    auto print = [](const QString &body, const Line &line) {
        std::printf("%s\n",
            QJsonDocument(QJsonObject { { QStringLiteral("body"), body },
                              { QStringLiteral("count"), line.got.size() },
                              { QStringLiteral("last_ns"), double(line.last) } })
                .toJson(QJsonDocument::Compact)
                .constData());
        // Standard output is a pipe here and therefore block-buffered; without the flush the
        // sender would wait for a report still sitting in the buffer.
        std::fflush(stdout);
    };
    for (int i = 1; i <= Contacts; ++i) {
        clients.push_back(std::make_unique<QXmppClient>());
        // i is captured by value because it changes with the loop. The rest is captured by
        // reference, which holds because this function stays in exec() while messages arrive.
        QObject::connect(clients.back().get(), &QXmppClient::messageReceived,
            [&, i](const QXmppMessage &message) {
                if (message.body().isEmpty())
                    return;
                Line &line = lines[message.body()];
                if (line.printed || line.got.contains(i))
                    return;
                const qint64 now = bench::nowNs();
                // Must come before the insert below, since an empty set is what marks the first
                // arrival.
                if (line.got.isEmpty())
                    line.first = now;
                line.got.insert(i);
                line.last = now;
                if (line.got.size() == Contacts) {
                    line.printed = true;
                    print(message.body(), line);
                }
            });
        // Only starts connecting. All clients connect side by side, and the wait below covers them
        // together.
        clients.back()->connectToServer(
            bench::bareConfiguration(bench::serverAccount(receiverName(i))));
    }
    const bool connected = bench::waitUntil(
        [&] {
            for (const auto &client : clients) {
                if (!client->isConnected())
                    return false;
            }
            return true;
        },
        120000);
    if (!connected)
        qFatal("not every receiver could connect");
    // The first line on standard output, which the Receivers constructor waits for. Its limit of
    // 150 s is longer than the 120 s allowed for connecting above, so a failure shows up here
    // first.
    std::printf("ready\n");
    std::fflush(stdout);

    QTimer timeouts;
    QObject::connect(&timeouts, &QTimer::timeout, [&] {
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            // The cast comes before the multiplication because 20000 * 1000000 is 2e10, too large
            // for a 32-bit int.
            if (!it->printed && bench::nowNs() - it->first > qint64(LineTimeoutMs) * 1000000) {
                it->printed = true;
                print(it.key(), *it);
            }
        }
    });
    // Checking every 200 ms can delay the report of an incomplete line a little, but not falsify
    // it: last was stored when the message arrived.
    timeouts.start(200);
    // Until the sender ends this process.
    return QCoreApplication::exec();
}

// ---- the sender

class Receivers
{
public:
    Receivers()
    {
        // Errors of the child go straight to this process's standard error, while its standard
        // output stays a pipe that carries only the protocol.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same executable again; main() sees the argument and takes the receiving role.
        m_process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--receive") });
        if (!readLine(150000).startsWith("ready"))
            qFatal("the receivers did not get ready");
    }
    ~Receivers()
    {
        // The child sits in an event loop with no exit of its own, so it is killed, then waited
        // for before the QProcess is destroyed.
        m_process.kill();
        m_process.waitForFinished();
    }

    // Waits for the report on `body`: how many got it and when the last one did.
    std::pair<int, qint64> reached(const QString &body)
    {
        // Reports on other texts are read and dropped, so a late report on an earlier round cannot
        // be taken for this one.
        for (;;) {
            // Twice the line timeout, because the child starts counting at the first arrival,
            // which is later than the send. A line that arrives nowhere is never reported, and the
            // wait then ends in { 0, 0 }.
            const QByteArray line = readLine(LineTimeoutMs * 2);
            if (line.isEmpty())
                return { 0, 0 };
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("body")).toString() == body)
                return { object.value(QStringLiteral("count")).toInt(),
                    qint64(object.value(QStringLiteral("last_ns")).toDouble()) };
        }
    }

private:
    QByteArray readLine(int timeoutMs)
    {
        // Also stops when the child has exited, so a crash does not cost the full timeout.
        bench::waitUntil(
            [&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            timeoutMs);
        return m_process.readLine();
    }

    QProcess m_process;
};

struct Rounds
{
    // Holds no entry for a round that reached nobody, so it can be shorter than sendMs.
    QVector<double> allMs;
    // Spent in the sending process before the last message was handed to the socket.
    QVector<double> sendMs;
    // The worst single round, not a sum: rounds reaching 200, 197 and 199 give 3.
    int lost = 0;
};

template <typename Send> Rounds runRounds(Receivers &receivers, const char *who, Send &&send)
{
    Rounds rounds;
    for (int round = 0; round < RoundCount; ++round) {
        const QString body
            = QStringLiteral("%1 line %2 for everyone online").arg(QLatin1String(who)).arg(round);
        const qint64 start = bench::nowNs();
        send(body);
        // Taken as soon as send() returns, before waiting for the report, so delivery time stays
        // out of it.
        rounds.sendMs.append((bench::nowNs() - start) / 1e6);
        const auto [count, last] = receivers.reached(body);
        rounds.lost = std::max(rounds.lost, Contacts - count);
        // With a count of 0, last is 0 as well, and the difference would be a large negative time.
        if (count > 0)
            rounds.allMs.append((last - start) / 1e6);
    }
    return rounds;
}

void report(const char *who, const Rounds &rounds)
{
    const QByteArray prefix = QByteArray("fanout.") + who;
    bench::figure(prefix + ".all_ms", bench::percentile(rounds.allMs, 0.5), "ms");
    bench::figure(prefix + ".send_ms", bench::percentile(rounds.sendMs, 0.5), "ms");
    bench::figure(prefix + ".lost", rounds.lost, "");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--receive")))
        return receiveAll();

    // Constructed first because it returns only once all receivers are connected; a line sent
    // earlier could miss some of them.
    Receivers receivers;
    const bench::Account ann = bench::serverAccount(QStringLiteral("ann"));
    QStringList recipients;
    for (int i = 1; i <= Contacts; ++i)
        recipients.append(bench::serverAccount(receiverName(i)).jid);

    {
        QXmppClient bare;
        if (!bench::connectBare(bare, ann))
            qFatal("the bare sender could not connect");
        const Rounds rounds = runRounds(receivers, "baseline", [&](const QString &body) {
            for (const QString &to : recipients) {
                // The sender address is left empty, as an XMPP server fills it in from the
                // session.
                QXmppMessage message(QString(), to, body);
                message.setType(QXmppMessage::Chat);
                bare.sendPacket(message);
            }
        });
        report("baseline", rounds);
        bare.disconnectFromServer();
        // Disconnecting is asynchronous, and the program signs in next with the same account.
        // Waiting up to 5 s lets the bare session end before that.
        bench::waitUntil([&] { return bare.state() == QXmppClient::DisconnectedState; }, 5000);
    }

    {
        bench::Program program(ann);
        xmpp::XmppClient &client = *program.client;
        // The chat group sends to the contacts it sees online: wait until it sees all of them.
        const bool allOnline = bench::waitUntil(
            [&] {
                for (const QString &to : recipients) {
                    try {
                        // Contacts may not be known yet right after signing in. A Failure
                        // therefore counts as not online so far, and the check is repeated until
                        // the 60 s are over.
                        if (client.userState(to) == messenger::StateCode::Offline)
                            return false;
                    } catch (const messenger::Failure &) {
                        return false;
                    }
                }
                return true;
            },
            60000);
        // The measurement goes ahead regardless; contacts that do not get the line show up in the
        // lost figure.
        if (!allOnline)
            bench::note(QStringLiteral("not every contact was seen online"));
        chat::ChatGroupWindow window(program.context);
        window.show();
        auto *line = window.findChild<QLineEdit *>(QStringLiteral("Text1"));
        auto *send = window.findChild<QPushButton *>(QStringLiteral("Command1"));
        const Rounds rounds = runRounds(receivers, "program", [&](const QString &body) {
            line->setText(body);
            // click() runs the connected slots before it returns, so the send time includes the
            // window's own handling.
            send->click();
        });
        report("program", rounds);
        if (!program.reporter.reasons.isEmpty())
            bench::note(
                QStringLiteral("the program reported: ") + program.reporter.reasons.first());
    }
    return 0;
}
