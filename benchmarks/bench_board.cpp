// The blackboard path: freehand commands sent through `sendCommand` on one program and drawn by
// `applyCommand` on the other's board, against two bare QXmpp clients sending the same texts
// through the same server, plainly, with an id on each text as every real client sends it, and
// marked as the program marked board texts before (no-store, private). The receiving side runs
// in a process of its own, as it would on the peer's machine; both processes take their times
// from CLOCK_MONOTONIC. Between two copies of the program the commands of one turn travel in
// one text; the receivers find every command in it.
//
//   bench_board             5,000 commands (scenario 1)
//   bench_board --limited   one fast stroke of 500 points through a rate-limited server (2);
//                           with --tag NAME its figures are limited_NAME.* (another server)
//   bench_board --at-rest   300 single lines from each pair, each sent once the one before has
//                           been drawn and the connections are quiet again, as after a mouse
//                           release (one stroke at rest); the pairs take turns line by line

#include "BareXmpp.h"
#include "BenchLink.h"
#include "BenchReport.h"
#include "ProgramXmpp.h"

#include "blackboard/BoardWindow.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerObject.h"
#include "xmpp/TextEnvelope.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QXmlStreamWriter>

#include <QXmppLogger.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppUtils.h>

#include <QSslSocket>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Commands sent per turn of the event loop, so the socket drains while the stroke goes on.
constexpr int Chunk = 50;
// The receiver gives up this long after the last command it saw.
constexpr int IdleTimeoutMs = 30000;
// A stroke comes well after the sign-in: let what the sign-in sends and receives settle first,
// so a rate-limited server has not spent its allowance on it.
constexpr int SettleMs = 2000;

// At rest: between two strokes both sides have answered what the last one asked of them
// (stream management's acknowledgements).
constexpr int RestMs = 30;
// A stroke that has not been drawn after this long counts as lost.
constexpr int StrokeTimeoutMs = 5000;

void settle(int ms = SettleMs)
{
    bench::runEventsFor(ms);
}

enum class Mode { Stream, Limited, AtRest };

// A line, as the board sends it when the mouse is released; the index travels as its colour.
QString lineText(int index)
{
    return QStringLiteral("BB,2,%1,%2,%3,%4,%5")
        .arg(300 + (index % 40) * 150)
        .arg(300 + (index / 40) * 150)
        .arg(900 + (index % 40) * 150)
        .arg(600 + (index / 40) * 150)
        .arg(index);
}

QString commandText(int index)
{
    // The index travels as the colour, so the receiver can tell which command it drew.
    return QStringLiteral("BB,5,%1,%2,%3")
        .arg(300 + (index % 400) * 15)
        .arg(300 + (index / 400) * 15)
        .arg(index);
}

int indexOf(QStringView text)
{
    bool ok = false;
    const int index = text.mid(text.lastIndexOf(QLatin1Char(',')) + 1).toInt(&ok);
    return ok ? index : -1;
}

// The indexes (colours) of the commands a text holds: one, or every shape of a batch
// ("BB,M,5,x,y,c,2,x1,y1,x2,y2,c,...").
QVector<int> indexesIn(const QString &text)
{
    if (!text.startsWith(QLatin1String("BB,M,")))
        return { indexOf(text) };
    QVector<int> indexes;
    const QStringList fields = text.split(QLatin1Char(','));
    for (int at = 2; at < fields.size();) {
        const QString &kind = fields.at(at);
        const int count = kind == QLatin1String("5") ? 3 : kind == QLatin1String("3") ? 4 : 5;
        if (at + count >= fields.size())
            break;
        bool ok = false;
        const int index = fields.at(at + count).toInt(&ok);
        indexes.append(ok ? index : -1);
        at += count + 1;
    }
    return indexes;
}

// What one client writes to its socket: all of it, stream management and pings included.
class WireCount
{
public:
    explicit WireCount(QObject &client)
    {
        auto *stream = client.findChild<QXmppOutgoingClient *>();
        if (!stream || !stream->socket())
            qFatal("no stream to count the bytes of");
        QObject::connect(
            stream->socket(), &QIODevice::bytesWritten, &m_context, [this](qint64 bytes) {
                if (m_counting)
                    m_bytes += bytes;
            });
    }
    void start() { m_counting = true; }
    qint64 stop()
    {
        m_counting = false;
        return m_bytes;
    }

private:
    QObject m_context;
    bool m_counting = false;
    qint64 m_bytes = 0;
};

using bench::BenchLink;

// ---- the receiving process

// When the receiving process last began to read a socket: the start of a text's way in, for
// the bare client and the program alike (both read on the socket's notifier).
class ReadWatch : public QObject
{
public:
    ReadWatch() { QCoreApplication::instance()->installEventFilter(this); }
    qint64 last() const { return m_last; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct) {
            auto *notifier = qobject_cast<QSocketNotifier *>(watched);
            if (notifier && notifier->type() == QSocketNotifier::Read)
                m_last = bench::nowNs();
        }
        return false;
    }

private:
    qint64 m_last = 0;
};

class Arrivals
{
public:
    // With `echo`, each arrival is also told at once, so that the sender can wait for it.
    explicit Arrivals(int count, bool echo = false)
        : m_count(count)
        , m_echo(echo)
    { }

    void seen(const QString &text)
    {
        const qint64 now = bench::nowNs();
        for (const int index : indexesIn(text)) {
            if (index < 0 || index >= m_count || m_times.contains(index))
                continue;
            m_times.insert(index, now);
            m_readAt.insert(index, m_watch.last());
            m_parsedAt.insert(index, m_parsed);
            m_last = now;
            if (m_echo) {
                std::printf("drawn %d\n", index);
                std::fflush(stdout);
            }
        }
    }

    // QXmpp tells its loggers of what it received once it has parsed it, before it handles it.
    void watchParsing(QXmppClient &client)
    {
        auto *stream = client.findChild<QXmppOutgoingClient *>();
        if (!stream)
            qFatal("no stream to watch");
        QObject::connect(stream, &QXmppLoggable::logMessage, &m_context,
            [this](QXmppLogger::MessageType type, const QString &) {
                if (type == QXmppLogger::ReceivedMessage)
                    m_parsed = bench::nowNs();
            });
    }

    bool complete() const { return m_times.size() == m_count; }
    bool idle() const
    {
        return m_last > 0 && bench::nowNs() - m_last > qint64(IdleTimeoutMs) * 1000000;
    }

    void print() const
    {
        QJsonArray list;
        for (auto it = m_times.begin(); it != m_times.end(); ++it)
            list.append(QJsonArray { it.key(), double(it.value()), double(m_readAt.value(it.key())),
                double(m_parsedAt.value(it.key())) });
        std::printf("%s\n",
            QJsonDocument(QJsonObject { { QStringLiteral("arrivals"), list } })
                .toJson(QJsonDocument::Compact)
                .constData());
        std::fflush(stdout);
    }

private:
    int m_count;
    bool m_echo;
    QHash<int, qint64> m_times;
    QHash<int, qint64> m_readAt;
    QHash<int, qint64> m_parsedAt;
    qint64 m_last = 0;
    qint64 m_parsed = 0;
    ReadWatch m_watch;
    QObject m_context;
};

void waitForArrivals(Arrivals &arrivals)
{
    std::printf("ready\n");
    std::fflush(stdout);
    // Nothing at all for a long time also ends the wait.
    const qint64 start = bench::nowNs();
    bench::waitUntil(
        [&] {
            return arrivals.complete() || arrivals.idle()
                || bench::nowNs() - start > qint64(IdleTimeoutMs) * 4 * 1000000;
        },
        IdleTimeoutMs * 4);
    arrivals.print();
}

int receiveBare(const bench::Account &self, int count, bool echo)
{
    QXmppClient client;
    Arrivals arrivals(count, echo);
    arrivals.watchParsing(client);
    QObject::connect(&client, &QXmppClient::messageReceived, [&](const QXmppMessage &message) {
        if (message.body().startsWith(QLatin1String("BB")))
            arrivals.seen(message.body());
    });
    if (!bench::connectBare(client, self))
        qFatal("the bare receiver could not connect");
    waitForArrivals(arrivals);
    return 0;
}

int receiveProgram(const bench::Account &self, const bench::Account &peer, int count, bool echo)
{
    bench::Program program(self);
    BenchLink link(*program.client, peer.jid);
    blackboard::BoardWindow board(program.context, link);
    board.show();
    Arrivals arrivals(count, echo);
    if (auto *xmpp = program.client->findChild<QXmppClient *>())
        arrivals.watchParsing(*xmpp);
    // Connected after the board's own messenger object, so this runs once the board has drawn.
    QObject::connect(program.client.get(), &messenger::Client::textReceived,
        [&](const QString &, const QString &, const QString &text) { arrivals.seen(text); });
    waitForArrivals(arrivals);
    if (!program.reporter.reasons.isEmpty())
        bench::note(QStringLiteral("receiver reported: ") + program.reporter.reasons.first());
    return 0;
}

// ---- the sending process

struct Outcome
{
    QVector<qint64> sent;
    QHash<int, qint64> arrived;
    // At rest: when the sender's socket had written each text, and when the receiver began to
    // read the socket it came on.
    QVector<qint64> written;
    QVector<qint64> handed;
    QHash<int, qint64> readAt;
    QHash<int, qint64> parsedAt;
    qint64 wireBytes = 0; // what the sender wrote from the first command until all had come
};

// How a bare sender marks its texts.
enum class Marks {
    Plain, // nothing but the body: no real client can drop a copy of such a text
    Id, // an id, as every real client gives its texts
    Hinted, // no-store and private, as the program marked board texts before
};

class Receiver
{
public:
    Receiver(
        const QString &kind, const QString &self, const QString &peer, int count, bool echo = false)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // VANTRY_BENCH_WRAP runs the receiver under a tool, e.g. "valgrind --tool=callgrind".
        QStringList command
            = qEnvironmentVariable("VANTRY_BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command.append(QCoreApplication::applicationFilePath());
        m_process.start(command.takeFirst(),
            command
                + QStringList { QStringLiteral("--receive"), kind, QStringLiteral("--as"), self,
                    QStringLiteral("--from"), peer, QStringLiteral("--count"),
                    QString::number(count) }
                + (echo ? QStringList { QStringLiteral("--echo") } : QStringList()));
        if (!readLine(60000).startsWith("ready"))
            qFatal("the receiver did not get ready");
    }

    ~Receiver()
    {
        // It ends by itself once it has answered; a tool it runs under writes its results then.
        if (!m_process.waitForFinished(60000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // Whether the receiver told that it drew `index` within `timeoutMs`.
    bool waitDrawn(int index, int timeoutMs)
    {
        const QByteArray wanted = "drawn " + QByteArray::number(index);
        const qint64 until = bench::nowNs() + qint64(timeoutMs) * 1000000;
        while (bench::nowNs() < until) {
            const QByteArray line = readLine(int((until - bench::nowNs()) / 1000000) + 1).trimmed();
            if (line == wanted)
                return true;
            if (line.isEmpty() && m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    QHash<int, qint64> arrivals(
        QHash<int, qint64> *readAt = nullptr, QHash<int, qint64> *parsedAt = nullptr)
    {
        QHash<int, qint64> result;
        QByteArray line = readLine(IdleTimeoutMs * 5);
        while (line.startsWith("drawn "))
            line = readLine(IdleTimeoutMs * 5);
        const QJsonArray list
            = QJsonDocument::fromJson(line).object().value(QStringLiteral("arrivals")).toArray();
        for (const auto &item : list) {
            const QJsonArray pair = item.toArray();
            result.insert(pair.at(0).toInt(), qint64(pair.at(1).toDouble()));
            if (readAt)
                readAt->insert(pair.at(0).toInt(), qint64(pair.at(2).toDouble()));
            if (parsedAt)
                parsedAt->insert(pair.at(0).toInt(), qint64(pair.at(3).toDouble()));
        }
        return result;
    }

private:
    QByteArray readLine(int timeoutMs)
    {
        bench::waitUntil(
            [&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            timeoutMs);
        return m_process.readLine();
    }

    QProcess m_process;
};

template <typename Send> QVector<qint64> sendAll(int count, Send &&send)
{
    QVector<qint64> sent(count);
    for (int index = 0; index < count; ++index) {
        sent[index] = bench::nowNs();
        send(commandText(index));
        if ((index + 1) % Chunk == 0)
            QCoreApplication::processEvents();
    }
    return sent;
}

QXmppMessage bareMessage(const QString &to, const QString &text, Marks marks)
{
    QXmppMessage message(QString(), to, text);
    message.setType(QXmppMessage::Chat);
    if (marks == Marks::Id)
        message.setId(QXmppUtils::generateStanzaUuid());
    if (marks == Marks::Hinted) {
        message.addHint(QXmppMessage::NoStore);
        message.setPrivate(true);
    }
    return message;
}

void sendBare(QXmppClient &client, const bench::Account &peer, const QString &text, Marks marks)
{
    client.sendPacket(bareMessage(peer.jid, text, marks));
}

QString nameOf(const bench::Account &account)
{
    return account.jid.section(QLatin1Char('@'), 0, 0);
}

Outcome runBaseline(const bench::Account &self, const bench::Account &peer, int count, Marks marks)
{
    Receiver receiver(QStringLiteral("bare"), nameOf(peer), nameOf(self), count);
    QXmppClient client;
    if (!bench::connectBare(client, self))
        qFatal("the bare sender could not connect");
    settle();
    WireCount wire(client);
    Outcome outcome;
    wire.start();
    outcome.sent
        = sendAll(count, [&](const QString &text) { sendBare(client, peer, text, marks); });
    // Keep the connection serving the socket until the receiver has answered.
    outcome.arrived = receiver.arrivals();
    outcome.wireBytes = wire.stop();
    return outcome;
}

// The program's sending side: its client signed in and a board to send from.
struct SendingProgram
{
    explicit SendingProgram(const bench::Account &self, const bench::Account &peer)
        : program(self)
        , link(*program.client, peer.jid)
        , board(program.context, link)
    {
        board.show();
    }

    ~SendingProgram()
    {
        if (!program.reporter.reasons.isEmpty())
            bench::note(QStringLiteral("sender reported: ") + program.reporter.reasons.first());
    }

    bench::Program program;
    BenchLink link;
    blackboard::BoardWindow board;
};

Outcome runProgram(const bench::Account &self, const bench::Account &peer, int count)
{
    Receiver receiver(QStringLiteral("program"), nameOf(peer), nameOf(self), count);
    SendingProgram sending(self, peer);
    settle();
    WireCount wire(*sending.program.client);
    Outcome outcome;
    wire.start();
    outcome.sent = sendAll(count, [&](const QString &text) { sending.board.sendCommand(text); });
    outcome.arrived = receiver.arrivals();
    outcome.wireBytes = wire.stop();
    return outcome;
}

// One pair at rest: its receiving process, and how its sender sends one text.
struct RestingPair
{
    QByteArray name;
    std::unique_ptr<Receiver> receiver;
    std::function<void(const QString &)> send;
    Outcome outcome;
    // The sender's socket, whose first write after a send tells when the text left.
    QIODevice *socket = nullptr;
    QXmppOutgoingClient *stream = nullptr;
};

QIODevice *socketOf(QObject &client)
{
    auto *stream = client.findChild<QXmppOutgoingClient *>();
    if (!stream || !stream->socket())
        qFatal("no stream to watch");
    return stream->socket();
}

// At rest, the pairs take turns, one stroke each in an order that moves round by one every
// stroke: whatever else the machine does at the time moves them all alike. Each stroke goes
// once the one before (of whichever pair) has been drawn and the connections are quiet again.
void runAtRest(std::vector<RestingPair> &pairs, int count)
{
    settle();
    const auto n = pairs.size();
    for (int index = 0; index < count; ++index) {
        for (size_t k = 0; k < n; ++k) {
            RestingPair &pair = pairs[(static_cast<size_t>(index) + k) % n];
            settle(RestMs);
            qint64 written = 0;
            qint64 handed = 0;
            const QMetaObject::Connection handing
                = QObject::connect(pair.stream, &QXmppLoggable::logMessage,
                    [&handed](QXmppLogger::MessageType type, const QString &) {
                        if (handed == 0 && type == QXmppLogger::SentMessage)
                            handed = bench::nowNs();
                    });
            const QMetaObject::Connection watch
                = QObject::connect(pair.socket, &QIODevice::bytesWritten, [&written] {
                      if (written == 0)
                          written = bench::nowNs();
                  });
            pair.outcome.sent.append(bench::nowNs());
            pair.send(lineText(index));
            pair.receiver->waitDrawn(index, StrokeTimeoutMs);
            QObject::disconnect(watch);
            QObject::disconnect(handing);
            pair.outcome.written.append(written);
            pair.outcome.handed.append(handed);
        }
    }
    for (RestingPair &pair : pairs)
        pair.outcome.arrived
            = pair.receiver->arrivals(&pair.outcome.readAt, &pair.outcome.parsedAt);
}

// Where a stroke's time at rest goes: in the sender until its socket has written the text, in
// the receiver from the read of its socket until drawn, and between the two (the kernel, the
// server and the receiver's wake-up). Medians, µs.
void reportStages(const QByteArray &prefix, const Outcome &outcome)
{
    QVector<double> sending, between, receiving, handing, parsing;
    for (auto it = outcome.arrived.begin(); it != outcome.arrived.end(); ++it) {
        const int index = it.key();
        const qint64 written = outcome.written.value(index);
        const qint64 readAt = outcome.readAt.value(index);
        if (written == 0 || readAt == 0 || readAt < written || it.value() < readAt)
            continue;
        sending.append((written - outcome.sent.at(index)) / 1e3);
        if (outcome.handed.value(index) > 0)
            handing.append((outcome.handed.value(index) - outcome.sent.at(index)) / 1e3);
        between.append((readAt - written) / 1e3);
        receiving.append((it.value() - readAt) / 1e3);
        const qint64 parsedAt = outcome.parsedAt.value(index);
        if (parsedAt >= readAt && parsedAt <= it.value())
            parsing.append((parsedAt - readAt) / 1e3);
    }
    if (sending.isEmpty())
        return;
    bench::figure(prefix + ".send_us", bench::percentile(sending, 0.50), "us");
    if (!handing.isEmpty())
        bench::figure(prefix + ".handed_us", bench::percentile(handing, 0.50), "us");
    bench::figure(prefix + ".between_us", bench::percentile(between, 0.50), "us");
    bench::figure(prefix + ".receive_us", bench::percentile(receiving, 0.50), "us");
    if (!parsing.isEmpty())
        bench::figure(prefix + ".parsed_us", bench::percentile(parsing, 0.50), "us");
}

// What one command costs on the wire from the sender, as the rate limit counts it.
double stanzaBytes(const QXmppMessage &message)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    message.toXml(&writer);
    return buffer.data().size();
}

void reportStanzas(const QString &to)
{
    bench::figure("limited.baseline.stanza_bytes",
        stanzaBytes(bareMessage(to, commandText(1234), Marks::Plain)), "B");
    bench::figure("limited.ided.stanza_bytes",
        stanzaBytes(bareMessage(to, commandText(1234), Marks::Id)), "B");
    bench::figure("limited.program.stanza_bytes",
        stanzaBytes(xmpp::TextEnvelope::wrap(to, messenger::messageHeader(), commandText(1234),
            /*transient=*/true, xmpp::TextEnvelope::Ids::ShortOnce)),
        "B");
}

void report(const QByteArray &prefix, const Outcome &outcome, Mode mode)
{
    const int count = outcome.sent.size();
    QVector<double> latencies;
    qint64 last = 0;
    for (auto it = outcome.arrived.begin(); it != outcome.arrived.end(); ++it) {
        latencies.append((it.value() - outcome.sent.at(it.key())) / 1e6);
        last = std::max(last, it.value());
    }
    const double spanS = last > 0 ? (last - outcome.sent.first()) / 1e9 : 0;
    bench::figure(prefix + ".lost", count - outcome.arrived.size(), "");
    if (mode != Mode::AtRest && count > 0)
        bench::figure(prefix + ".bytes_per_point", double(outcome.wireBytes) / count, "B");
    if (mode == Mode::Limited) {
        bench::figure(prefix + ".stroke_s", spanS, "s");
        return;
    }
    if (spanS > 0 && mode == Mode::Stream)
        bench::figure(prefix + ".throughput", outcome.arrived.size() / spanS, "1/s");
    bench::figure(prefix + ".p50_ms", bench::percentile(latencies, 0.50), "ms");
    bench::figure(prefix + ".p99_ms", bench::percentile(latencies, 0.99), "ms");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("limited"), QStringLiteral("one stroke of 500 points") },
        { QStringLiteral("at-rest"), QStringLiteral("single lines, one at a time") },
        { QStringLiteral("echo"), QStringLiteral("receiving side tells each arrival") },
        { QStringLiteral("receive"), QStringLiteral("receiving side"), QStringLiteral("kind") },
        { QStringLiteral("as"), QStringLiteral("account"), QStringLiteral("name") },
        { QStringLiteral("from"), QStringLiteral("peer"), QStringLiteral("name") },
        { QStringLiteral("count"), QStringLiteral("commands"), QStringLiteral("n") },
        { QStringLiteral("only"), QStringLiteral("baseline or program"), QStringLiteral("side") },
        { QStringLiteral("tag"), QStringLiteral("the scenario's name after limited_"),
            QStringLiteral("name") } });
    parser.process(application);

    if (parser.isSet(QStringLiteral("receive"))) {
        bench::endWithParent();
        const auto self = bench::serverAccount(parser.value(QStringLiteral("as")));
        const auto peer = bench::serverAccount(parser.value(QStringLiteral("from")));
        const int count = parser.value(QStringLiteral("count")).toInt();
        const bool echo = parser.isSet(QStringLiteral("echo"));
        if (parser.value(QStringLiteral("receive")) == QLatin1String("bare"))
            return receiveBare(self, count, echo);
        return receiveProgram(self, peer, count, echo);
    }

    const Mode mode = parser.isSet(QStringLiteral("limited")) ? Mode::Limited
        : parser.isSet(QStringLiteral("at-rest"))             ? Mode::AtRest
                                                              : Mode::Stream;
    const int count = parser.isSet(QStringLiteral("count"))
        ? parser.value(QStringLiteral("count")).toInt()
        : mode == Mode::Limited ? 500
        : mode == Mode::AtRest  ? 300
                                : 5000;
    const QString only = parser.value(QStringLiteral("only"));
    const QByteArray tag = parser.value(QStringLiteral("tag")).toLatin1();
    QByteArray scenario = mode == Mode::Limited ? "limited"
        : mode == Mode::AtRest                  ? "stroke"
                                                : "board";
    if (mode == Mode::Limited && !tag.isEmpty())
        scenario += "_" + tag;
    if (mode == Mode::Limited && tag.isEmpty())
        reportStanzas(bench::serverAccount(QStringLiteral("dan")).jid);
    // Different accounts for each pair, so nothing left over from one reaches another.
    const auto account
        = [](const char *name) { return bench::serverAccount(QString::fromLatin1(name)); };
    const bool baselines = only != QLatin1String("program");
    const bool programs = only != QLatin1String("baseline");
    if (mode == Mode::AtRest) {
        std::vector<RestingPair> pairs;
        // A pair of `self` sending to `peer`, whose receiving process is of `kind`.
        const auto resting
            = [&](const char *name, const QString &kind, const char *self, const char *peer) {
                  return RestingPair { name,
                      std::make_unique<Receiver>(kind, QString::fromLatin1(peer),
                          QString::fromLatin1(self), count, /*echo=*/true),
                      {}, {} };
              };
        const auto barePair
            = [&](const char *name, const char *self, const char *peer, Marks marks) {
                  RestingPair pair = resting(name, QStringLiteral("bare"), self, peer);
                  auto client = std::make_shared<QXmppClient>();
                  if (!bench::connectBare(*client, account(self)))
                      qFatal("the bare sender could not connect");
                  pair.send = [client, to = account(peer), marks](
                                  const QString &text) { sendBare(*client, to, text, marks); };
                  pair.socket = socketOf(*client);
                  pair.stream = client->findChild<QXmppOutgoingClient *>();
                  return pair;
              };
        if (baselines) {
            pairs.push_back(barePair("baseline", "ann", "bob", Marks::Plain));
            pairs.push_back(barePair("hinted", "eve", "fay", Marks::Hinted));
            pairs.push_back(barePair("ided", "gus", "hal", Marks::Id));
        }
        std::unique_ptr<SendingProgram> sending;
        if (programs) {
            RestingPair pair = resting("program", QStringLiteral("program"), "cat", "dan");
            sending = std::make_unique<SendingProgram>(account("cat"), account("dan"));
            pair.send
                = [board = &sending->board](const QString &text) { board->sendCommand(text); };
            pair.socket = socketOf(*sending->program.client);
            pair.stream = sending->program.client->findChild<QXmppOutgoingClient *>();
            pairs.push_back(std::move(pair));
        }
        runAtRest(pairs, count);
        for (const RestingPair &pair : pairs) {
            report(scenario + "." + pair.name, pair.outcome, mode);
            reportStages(scenario + "." + pair.name, pair.outcome);
        }
        return 0;
    }
    if (baselines) {
        const Outcome baseline = runBaseline(account("ann"), account("bob"), count, Marks::Plain);
        report(scenario + ".baseline", baseline, mode);
        if (mode != Mode::Limited) {
            const Outcome hinted
                = runBaseline(account("eve"), account("fay"), count, Marks::Hinted);
            report(scenario + ".hinted", hinted, mode);
            const Outcome ided = runBaseline(account("gus"), account("hal"), count, Marks::Id);
            report(scenario + ".ided", ided, mode);
        }
    }
    if (programs) {
        const Outcome program = runProgram(account("cat"), account("dan"), count);
        report(scenario + ".program", program, mode);
    }
    return 0;
}
