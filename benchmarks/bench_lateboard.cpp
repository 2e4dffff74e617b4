// Late acceptance: the board of the inviter holds 10,000 shapes when the invitee says Yes; from
// the Yes (the invitee's board asks for what is drawn) until the last of them is on the invitee's
// board. Baseline: the same 10,000 commands streamed one by one from the inviter's board to the
// invitee's, both in session already, as if the invitee had watched them being drawn: from the
// first send to the last command drawn. Through a private Prosody, each board with the program's
// own client in a process of its own; afterwards the invitee's board is compared with the
// inviter's, pixel by pixel.
//
//   bench_lateboard                          both
//   bench_lateboard --only program|baseline  one of them
//   bench_lateboard --count N                N shapes (whole units of 50) instead of 10,000
//   bench_lateboard --invitee MODE ...       (helper) the invitee's side; MODE late or stream

#include "BareXmpp.h"
#include "BenchLink.h"
#include "BenchReport.h"
#include "BoardSketch.h"
#include "HelperProcess.h"
#include "PaintWatch.h"
#include "ProgramXmpp.h"
#include "ScriptedBoxes.h"

#include "blackboard/BoardWindow.h"
#include "blackboard/PictureExchange.h"
#include "blackboard/ShapeList.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>

namespace {

using bench::Program;
using blackboard::BoardSession;
using blackboard::BoardWindow;

constexpr int DefaultCount = 10000;
// Commands sent per turn of the event loop while streaming, as in the blackboard path.
constexpr int Chunk = 50;
// Both sides let their sign-in settle before the clock starts.
constexpr int SettleMs = 2000;
// Nothing new on the invitee's board for this long ends the wait.
constexpr int IdleTimeoutMs = 30000;
// The pen changes colour every so many units, so that the order of the shapes shows.
constexpr int UnitsPerColour = 25;

void settle(int ms = SettleMs)
{
    bench::runEventsFor(ms);
}

QString localPart(const bench::Account &account)
{
    return account.jid.section(QLatin1Char('@'), 0, 0);
}

// The sketch the inviter drew: whole units, the colour changed now and then.
void drawSketch(BoardWindow &board, int shapes)
{
    bench::BoardSketch sketch(board, 11);
    const int units = shapes / bench::BoardSketch::UnitShapes;
    for (int unit = 0; unit < units; ++unit) {
        if (unit % UnitsPerColour == 0) {
            const int hue = (unit / UnitsPerColour * 47) % 360;
            sketch.pickColor(QColor::fromHsv(hue, 255, 160));
        }
        sketch.drawUnit();
        QCoreApplication::processEvents();
    }
}

qint64 differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return qint64(std::max(a.width(), b.width())) * std::max(a.height(), b.height());
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            differing += (l[x] & 0xffffff) != (r[x] & 0xffffff);
    }
    return differing;
}

// ---- the invitee, in a process of its own

int runInvitee(const QString &mode, const bench::Account &self, const bench::Account &inviter,
    int count, const QString &imagePath)
{
    bench::endWithParent();
    bench::Orders orders;
    Program program(self);
    orders.answer("ready");
    if (orders.next(IdleTimeoutMs * 4) != "yes")
        return 1;

    // The board opens as it does on Yes, and has painted once.
    bench::BenchLink link(*program.client, inviter.jid);
    BoardWindow board(program.context, link);
    board.show();
    bench::PaintWatch(&board).waitForPaint();
    const bool late = mode == QLatin1String("late");
    const auto arrived
        = [&] { return board.session().catchup() == BoardSession::Catchup::Arrived; };
    qint64 done = 0;
    qint64 lastChange = bench::nowNs();
    // Connected after the board's own messenger object: this runs once the board has drawn.
    QObject::connect(program.client.get(), &messenger::Client::textReceived, [&] {
        lastChange = bench::nowNs();
        if (done != 0)
            return;
        if (late ? arrived() : board.drawingArea()->shapes().count() >= size_t(count))
            done = bench::nowNs();
    });
    const auto finished = [&] {
        return done != 0 || bench::nowNs() - lastChange > qint64(IdleTimeoutMs) * 1000000;
    };

    const qint64 yes = bench::nowNs();
    board.beginSession(BoardSession::Role::Invitee);
    if (!late) {
        // The inviter's board is empty: its answer comes at once, and then the stream.
        if (!bench::waitUntil(arrived, IdleTimeoutMs))
            qFatal("the inviter's answer did not come");
        orders.answer("shared");
    }
    bench::waitUntil(finished, IdleTimeoutMs * 4);
    if (done == 0)
        bench::note(QStringLiteral("the invitee's board holds %1 of %2 shapes")
                        .arg(board.drawingArea()->shapes().count())
                        .arg(count));
    if (!board.drawingArea()->image().save(imagePath, "PNG"))
        qFatal("the invitee's board could not be saved");
    if (!program.reporter.reasons.isEmpty())
        bench::note(QStringLiteral("invitee reported: ") + program.reporter.reasons.first());
    orders.answer(QByteArray("drawn ") + QByteArray::number(yes) + ' ' + QByteArray::number(done)
        + ' ' + QByteArray::number(qulonglong(board.drawingArea()->shapes().count())));
    // The inviter may still be sending; keep the connection until it is done.
    orders.next(IdleTimeoutMs * 4);
    return 0;
}

// ---- the inviter

struct Outcome
{
    double ms = 0;
    int lost = 0;
    qint64 differing = 0;
    int texts = 0;
};

class Invitee
{
public:
    Invitee(const QString &mode, const bench::Account &self, const bench::Account &inviter,
        int count, const QString &imagePath)
        : m_imagePath(imagePath)
        , m_helper({ QStringLiteral("--invitee"), mode, QStringLiteral("--as"), localPart(self),
              QStringLiteral("--from"), localPart(inviter), QStringLiteral("--count"),
              QString::number(count), QStringLiteral("--image"), imagePath })
    {
        if (m_helper.expect("ready", 60000).isEmpty())
            qFatal("the invitee did not get ready");
    }

    void sayYes() { m_helper.write("yes"); }
    void waitShared()
    {
        if (m_helper.expect("shared", IdleTimeoutMs * 2).isEmpty())
            qFatal("the invitee's board did not get into the session");
    }

    // When the invitee said Yes, when its board was complete (0 when it was not) and the shapes
    // it holds.
    struct Drawn
    {
        qint64 yes = 0;
        qint64 done = 0;
        int shapes = 0;
        QImage image;
    };
    Drawn waitDrawn()
    {
        const QList<QByteArray> fields = m_helper.expect("drawn ", IdleTimeoutMs * 5).split(' ');
        if (fields.size() != 4)
            qFatal("the invitee did not tell what it drew");
        Drawn drawn { fields.at(1).toLongLong(), fields.at(2).toLongLong(), fields.at(3).toInt(),
            QImage(m_imagePath) };
        m_helper.write("done");
        return drawn;
    }

private:
    QString m_imagePath;
    bench::HelperProcess m_helper;
};

Outcome runLate(
    const bench::Account &self, const bench::Account &peer, int count, const QString &imagePath)
{
    Invitee invitee(QStringLiteral("late"), peer, self, count, imagePath);
    Program program(self);
    // Drawn before the board is shared, as on a board kept open after an earlier session.
    bench::BenchLink link(*program.client, QString());
    BoardWindow board(program.context, link);
    board.show();
    drawSketch(board, count);
    if (board.drawingArea()->shapes().count() != size_t(count))
        qFatal("the inviter's board holds %zu shapes", board.drawingArea()->shapes().count());
    // The main window sets the peer and begins the session when it invites.
    link.setPeer(peer.jid);
    board.beginSession(BoardSession::Role::Inviter);
    settle();

    invitee.sayYes();
    const Invitee::Drawn drawn = invitee.waitDrawn();
    Outcome outcome;
    outcome.ms = drawn.done > 0 ? (drawn.done - drawn.yes) / 1e6 : 0;
    outcome.lost = count - drawn.shapes;
    outcome.differing = differingPixels(drawn.image, board.drawingArea()->image());
    outcome.texts = blackboard::PictureExchange::texts(
        board.drawingArea()->shapes(), board.session().nextOwn())
                        .size();
    if (!program.reporter.reasons.isEmpty())
        bench::note(QStringLiteral("inviter reported: ") + program.reporter.reasons.first());
    return outcome;
}

// The commands of the sketch, as the inviter's board holds them, and the picture they make.
struct Reference
{
    QStringList commands;
    QImage image;
};

Reference drawReference(int count)
{
    ScriptedContext scripted;
    scripted.client.setRecord(ScriptedClient::Record::Nothing);
    bench::BenchLink link(scripted.client, QString());
    BoardWindow board(scripted.context, link);
    board.show();
    drawSketch(board, count);
    const blackboard::ShapeList &shapes = board.drawingArea()->shapes();
    Reference reference;
    for (size_t i = 0; i < shapes.count(); ++i)
        reference.commands.append(shapes.at(i).command.toText());
    reference.image = board.drawingArea()->image();
    return reference;
}

Outcome runStream(const bench::Account &self, const bench::Account &peer,
    const Reference &reference, const QString &imagePath)
{
    const int count = reference.commands.size();
    Invitee invitee(QStringLiteral("stream"), peer, self, count, imagePath);
    Program program(self);
    bench::BenchLink link(*program.client, peer.jid);
    BoardWindow board(program.context, link);
    board.show();
    board.beginSession(BoardSession::Role::Inviter);
    invitee.sayYes();
    invitee.waitShared();
    settle();

    const qint64 start = bench::nowNs();
    for (int index = 0; index < count; ++index) {
        board.sendCommand(reference.commands.at(index));
        if ((index + 1) % Chunk == 0)
            QCoreApplication::processEvents();
    }
    const Invitee::Drawn drawn = invitee.waitDrawn();
    Outcome outcome;
    outcome.ms = drawn.done > 0 ? (drawn.done - start) / 1e6 : 0;
    outcome.lost = count - drawn.shapes;
    outcome.differing = differingPixels(drawn.image, reference.image);
    outcome.texts = count;
    if (!program.reporter.reasons.isEmpty())
        bench::note(QStringLiteral("inviter reported: ") + program.reporter.reasons.first());
    return outcome;
}

void report(const QByteArray &prefix, const Outcome &outcome)
{
    if (outcome.ms > 0)
        bench::figure(prefix + ".ms", outcome.ms, "ms");
    bench::figure(prefix + ".lost", outcome.lost, "");
    bench::figure(prefix + ".differing", double(outcome.differing), "");
    bench::figure(prefix + ".texts", outcome.texts, "");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        { { QStringLiteral("invitee"), QStringLiteral("invitee's side"), QStringLiteral("mode") },
            { QStringLiteral("as"), QStringLiteral("account"), QStringLiteral("name") },
            { QStringLiteral("from"), QStringLiteral("inviter"), QStringLiteral("name") },
            { QStringLiteral("count"), QStringLiteral("shapes"), QStringLiteral("n") },
            { QStringLiteral("image"), QStringLiteral("where the invitee's board goes"),
                QStringLiteral("path") },
            { QStringLiteral("only"), QStringLiteral("baseline or program"),
                QStringLiteral("side") } });
    parser.process(application);
    const int count = parser.isSet(QStringLiteral("count"))
        ? parser.value(QStringLiteral("count")).toInt() / bench::BoardSketch::UnitShapes
            * bench::BoardSketch::UnitShapes
        : DefaultCount;

    if (parser.isSet(QStringLiteral("invitee"))) {
        return runInvitee(parser.value(QStringLiteral("invitee")),
            bench::serverAccount(parser.value(QStringLiteral("as"))),
            bench::serverAccount(parser.value(QStringLiteral("from"))), count,
            parser.value(QStringLiteral("image")));
    }

    QTemporaryDir folder;
    if (!folder.isValid())
        qFatal("no folder for the invitee's board");
    const QString only = parser.value(QStringLiteral("only"));
    // Different accounts for the two, so nothing left over from one reaches the other.
    if (only != QLatin1String("program")) {
        const Reference reference = drawReference(count);
        report("late.baseline",
            runStream(bench::serverAccount(QStringLiteral("ann")),
                bench::serverAccount(QStringLiteral("bob")), reference,
                folder.filePath(QStringLiteral("stream.png"))));
    }
    if (only != QLatin1String("baseline")) {
        report("late.program",
            runLate(bench::serverAccount(QStringLiteral("cat")),
                bench::serverAccount(QStringLiteral("dan")), count,
                folder.filePath(QStringLiteral("late.png"))));
    }
    return 0;
}
