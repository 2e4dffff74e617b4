// Received texts appended to the chat group transcript, against the same lines appended to a
// bare QPlainTextEdit. Each line is timed with the event processing that shows it, as a text
// arriving from the network would be.

#include "BareTranscript.h"
#include "BenchReport.h"
#include "ScriptedBoxes.h"

#include "chat/ChatGroupWindow.h"

#include <QApplication>
#include <QPlainTextEdit>

namespace {

// 10,000 unless the command line asks for fewer (for a profiler).
int Lines = 10000;
// Lines averaged for "the first" and "the last" line; single lines take microseconds and the
// machine is shared.
constexpr int Block = 200;

const QString Ann = QStringLiteral("ann@example.org");

QString lineText(int i)
{
    return QStringLiteral("Line %1 of a long evening, with a few words to wrap and show").arg(i);
}

template <typename Append> QVector<double> timeLines(Append &&append)
{
    QVector<double> perLine;
    perLine.reserve(Lines);
    for (int i = 0; i < Lines; ++i) {
        const qint64 start = bench::nowNs();
        append(i);
        QCoreApplication::processEvents();
        perLine.append((bench::nowNs() - start) / 1000.0);
    }
    return perLine;
}

void report(const char *who, const QVector<double> &perLine)
{
    const double first = bench::mean(perLine, 0, Block);
    const double last = bench::mean(perLine, Lines - Block, Block);
    const QByteArray prefix = QByteArray("transcript.") + who;
    bench::figure(prefix + ".first_us", first, "us");
    bench::figure(prefix + ".last_us", last, "us");
    bench::figure(prefix + ".growth", last / first, "x");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc > 1)
        Lines = std::max(2 * Block, QString::fromLocal8Bit(argv[1]).toInt());

    // "program" or "baseline" runs one side only (for a profiler).
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    if (only != QLatin1String("baseline")) {
        ScriptedContext scripted;
        scripted.client.putContact(Ann, QStringLiteral("Ann"), messenger::StateCode::Online);
        chat::ChatGroupWindow window(scripted.context);
        window.show();
        QCoreApplication::processEvents();
        const auto perLine
            = timeLines([&](int i) { scripted.client.raiseTextReceived(Ann, lineText(i)); });
        if (!window.transcriptText().endsWith(lineText(Lines - 1) + QLatin1String("\r\n")))
            qFatal("the chat group lost lines");
        report("program", perLine);
    }

    if (only != QLatin1String("program")) {
        bench::BareTranscript transcript;
        QPlainTextEdit *bare = transcript.box;
        QCoreApplication::processEvents();
        const auto perLine = timeLines(
            [&](int i) { bare->appendPlainText(QStringLiteral("Ann:---- ") + lineText(i)); });
        report("baseline", perLine);
    }
    return 0;
}
