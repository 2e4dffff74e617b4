// The long board: one's own last shape taken back (Undo, Ctrl+Z) on a board of 100 and of
// 100,000 shapes, from the undo to the board painted without it; and the same undo as the peer's
// board sees it, from the undo text handed to that board to its paint. Then the private memory
// of a board holding 100,000 shapes, and after 200,000 drawn (the list folded past its limit),
// each in a process of its own.
//
// No server: what is timed is the boards' own work. The texts between the two boards go through
// an in-memory client, handed over once the sending board is done, as they would arrive.
//
//   bench_longboard                     everything
//   bench_longboard --undo N            the undo on a board of N shapes only (for a profiler)
//   bench_longboard --memory KIND       (helper) one board's memory; KIND is sketch or lines

#include "BenchLink.h"
#include "BenchReport.h"
#include "BoardSketch.h"
#include "PaintWatch.h"
#include "ScriptedBoxes.h"

#include "blackboard/BoardWindow.h"
#include "blackboard/ShapeList.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QProcess>

#include <memory>

namespace {

const QString Me = QStringLiteral("ann@localhost");
const QString Peer = QStringLiteral("bob@localhost");

// Undos timed on each board size; the median counts.
constexpr int Undos = 101;
constexpr int SmallBoard = 100;
constexpr int LongBoard = 100000;

using blackboard::BoardWindow;

// One user's side: an in-memory client, the main window's part and the board window.
struct Side
{
    Side(const QString &self, const QString &peer)
        : link(client, peer)
    {
        // A long run sends hundreds of thousands of texts: none is kept.
        client.setRecord(ScriptedClient::Record::Nothing);
        client.putContact(self, self.section(QLatin1Char('@'), 0, 0), 2);
        client.putContact(peer, peer.section(QLatin1Char('@'), 0, 0), 2);
        board = std::make_unique<BoardWindow>(scripted.context, link);
        board->show();
    }

    blackboard::ShapeList &shapes() const { return board->drawingArea()->shapes(); }

    ScriptedContext scripted;
    ScriptedClient &client = scripted.client;
    RecordingReporter &reporter = scripted.reporter;
    bench::BenchLink link;
    std::unique_ptr<BoardWindow> board;
};

// Two boards in one session whose texts reach each other when they are handed over.
class BoardPair
{
public:
    BoardPair()
        : mine(Me, Peer)
        , theirs(Peer, Me)
    {
        mine.client.whenSent = [this](const ScriptedClient::SentText &sent) {
            m_toTheirs.append({ sent.header, sent.text });
        };
        theirs.client.whenSent = [this](const ScriptedClient::SentText &sent) {
            m_toMine.append({ sent.header, sent.text });
        };
        mine.board->beginSession(blackboard::BoardSession::Role::Inviter);
        theirs.board->beginSession(blackboard::BoardSession::Role::Invitee);
        handOver();
    }

    // Hands every text sent so far to the other board, until none is left.
    void handOver()
    {
        while (!m_toTheirs.isEmpty() || !m_toMine.isEmpty()) {
            const auto toTheirs = std::exchange(m_toTheirs, {});
            for (const Text &text : toTheirs)
                theirs.client.raiseTextReceived(Me, text.header, text.body);
            const auto toMine = std::exchange(m_toMine, {});
            for (const Text &text : toMine)
                mine.client.raiseTextReceived(Peer, text.header, text.body);
        }
    }

    bool waiting() const { return !m_toTheirs.isEmpty(); }

    Side mine;
    Side theirs;

private:
    struct Text
    {
        QString header;
        QString body;
    };
    QVector<Text> m_toTheirs;
    QVector<Text> m_toMine;
};

struct UndoTimes
{
    // Until painted.
    double ownMs = 0;
    double peerMs = 0;
    // The handling alone: the undo's handler, the undo text's handler.
    double ownHandlerMs = 0;
    double peerHandlerMs = 0;
};

// A pair of boards with `shapes` drawn on mine (the peer's board draws them as they come), on
// which Undo of my newest shape, a stroke, is timed again and again; the stroke is drawn anew
// after each.
class UndoBench
{
public:
    explicit UndoBench(int shapes)
        : m_shapes(shapes)
        , m_sketch(*m_pair.mine.board)
    {
        const int units = shapes / bench::BoardSketch::UnitShapes;
        for (int unit = 0; unit < units; ++unit) {
            m_sketch.drawUnit();
            m_pair.handOver();
            QCoreApplication::processEvents();
        }
        if (m_pair.mine.shapes().count() != size_t(shapes)
            || m_pair.theirs.shapes().count() != size_t(shapes))
            qFatal("the boards hold %zu and %zu shapes, not %d", m_pair.mine.shapes().count(),
                m_pair.theirs.shapes().count(), shapes);
        m_undo = m_pair.mine.board->findChild<QAction *>(QStringLiteral("UndoAction"));
        if (!m_undo)
            qFatal("the board has no undo");
        m_mine.watch(m_pair.mine.board->drawingArea());
        m_theirs.watch(m_pair.theirs.board->drawingArea());
    }

    void round()
    {
        // Both boards have painted what was pending, so the next paint is the one timed.
        bench::runEventsFor(5);
        m_mine.reset();
        m_theirs.reset();
        const qint64 undone = bench::nowNs();
        m_undo->trigger();
        m_ownHandler.append((bench::nowNs() - undone) / 1e6);
        const qint64 minePainted = m_mine.waitForPaint();
        if (!m_pair.waiting())
            qFatal("the undo sent nothing");
        m_theirs.reset();
        const qint64 handed = bench::nowNs();
        m_pair.handOver();
        m_peerHandler.append((bench::nowNs() - handed) / 1e6);
        const qint64 theirsPainted = m_theirs.waitForPaint();
        if (minePainted == 0 || theirsPainted == 0)
            qFatal("a board did not paint after the undo");
        m_own.append((minePainted - undone) / 1e6);
        m_peer.append((theirsPainted - handed) / 1e6);
        // The whole stroke went, on both boards.
        const auto left = size_t(m_shapes - bench::BoardSketch::StrokePoints);
        if (m_pair.mine.shapes().count() != left || m_pair.theirs.shapes().count() != left)
            qFatal("the undo did not take the stroke back on both boards");
        m_sketch.drawStroke();
        m_pair.handOver();
    }

    UndoTimes times() const
    {
        if (!m_pair.mine.reporter.reasons.isEmpty() || !m_pair.theirs.reporter.reasons.isEmpty())
            qFatal("a board reported a failure");
        return { bench::percentile(m_own, 0.5), bench::percentile(m_peer, 0.5),
            bench::percentile(m_ownHandler, 0.5), bench::percentile(m_peerHandler, 0.5) };
    }

private:
    int m_shapes;
    BoardPair m_pair;
    bench::BoardSketch m_sketch;
    QAction *m_undo = nullptr;
    bench::PaintWatch m_mine;
    bench::PaintWatch m_theirs;
    QVector<double> m_own;
    QVector<double> m_peer;
    QVector<double> m_ownHandler;
    QVector<double> m_peerHandler;
};

// ---- memory, in a process of its own

int measureMemory(const QString &kind)
{
    bench::endWithParent();
    Side side(Me, Peer); // what it sends goes nowhere
    side.board->beginSession(blackboard::BoardSession::Role::Inviter);
    bench::PaintWatch watch(side.board.get());
    watch.waitForPaint();
    bench::runEventsFor(100);
    const double before = bench::privateDirtyKb();
    bench::BoardSketch sketch(*side.board, 7);
    const auto draw = [&](int shapes) {
        if (kind == QLatin1String("lines"))
            sketch.drawLinesAcross(shapes);
        else
            sketch.drawUnits(shapes / bench::BoardSketch::UnitShapes);
        bench::runEventsFor(100);
    };
    const QByteArray prefix = "longboard." + kind.toLatin1();
    draw(LongBoard);
    if (side.shapes().count() != size_t(LongBoard) || side.shapes().baseHoldsShapes())
        qFatal("the board holds %zu shapes", side.shapes().count());
    bench::figure(prefix + ".memory100k_mb", (bench::privateDirtyKb() - before) / 1024, "MB");
    draw(LongBoard);
    if (!side.shapes().baseHoldsShapes())
        qFatal("the board did not fold");
    bench::figure(prefix + ".memory200k_mb", (bench::privateDirtyKb() - before) / 1024, "MB");
    return 0;
}

void runMemory(const QString &kind)
{
    // Its figures go straight to our stdout.
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--memory"), kind });
    if (!helper.waitForFinished(600000) || helper.exitCode() != 0)
        bench::note(QStringLiteral("the memory of %1 could not be measured").arg(kind));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("memory"), QStringLiteral("one board's memory"),
                            QStringLiteral("kind") },
        { QStringLiteral("undo"), QStringLiteral("the undo at one size"),
            QStringLiteral("shapes") } });
    parser.process(application);

    if (parser.isSet(QStringLiteral("memory")))
        return measureMemory(parser.value(QStringLiteral("memory")));

    if (parser.isSet(QStringLiteral("undo"))) {
        UndoBench bench(parser.value(QStringLiteral("undo")).toInt());
        for (int round = 0; round < Undos; ++round)
            bench.round();
        const UndoTimes times = bench.times();
        bench::figure("longboard.undo.own_ms", times.ownMs, "ms");
        bench::figure("longboard.undo.peer_ms", times.peerMs, "ms");
        bench::figure("longboard.undo.own_handler_ms", times.ownHandlerMs, "ms");
        bench::figure("longboard.undo.peer_handler_ms", times.peerHandlerMs, "ms");
        return 0;
    }

    {
        // In turn, so that the load of the machine moves both sizes alike.
        UndoBench smallBoard(SmallBoard);
        UndoBench longBoard(LongBoard);
        for (int round = 0; round < Undos; ++round) {
            smallBoard.round();
            longBoard.round();
        }
        const UndoTimes small = smallBoard.times();
        const UndoTimes large = longBoard.times();
        bench::figure("longboard.own.undo100_ms", small.ownMs, "ms");
        bench::figure("longboard.own.undo100k_ms", large.ownMs, "ms");
        bench::figure("longboard.own.undo_growth", large.ownMs / small.ownMs, "");
        bench::figure("longboard.peer.undo100_ms", small.peerMs, "ms");
        bench::figure("longboard.peer.undo100k_ms", large.peerMs, "ms");
        bench::figure("longboard.peer.undo_growth", large.peerMs / small.peerMs, "");
    }
    runMemory(QStringLiteral("sketch"));
    runMemory(QStringLiteral("lines"));
    return 0;
}
