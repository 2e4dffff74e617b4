// Drawing commands: parse, and parse + draw on the board's image, against a naive parse with
// QString::split and a bare QPainter on an image of the same size.

#include "BenchReport.h"

#include "blackboard/DrawCommand.h"
#include "blackboard/DrawingArea.h"
#include "ui/Twips.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>

using blackboard::DrawCommand;
using blackboard::DrawingArea;

namespace {

// Google Benchmark 1.8 (Debian 13) calls a run that failed or was skipped `skipped`; 1.7
// (Debian 12) called it `error_occurred`.
template <typename Run> auto failed(const Run &run, int) -> decltype(bool(run.skipped))
{
    return bool(run.skipped);
}
template <typename Run> auto failed(const Run &run, long) -> decltype(bool(run.error_occurred))
{
    return run.error_occurred;
}
template <typename Run> bool failed(const Run &run)
{
    // Passing 0, an int, makes the int overload the better match when both are viable. If Run has
    // no member named skipped, that overload drops out of resolution, 0 converts to long, and the
    // error_occurred version is chosen.
    return failed(run, 0);
}

// The board's size in twips, as the board window builds it.
constexpr int BoardWidth = 6375;
constexpr int BoardHeight = 5055;

// A freehand stroke is most of what travels; the other shapes come now and then.
const QStringList &mix()
{
    // Built once, on the first call, and shared by the four benchmarks. Each of them calls mix()
    // before its timed loop, so building the 64 texts is not measured.
    static const QStringList texts = [] {
        QStringList list;
        for (int i = 0; i < 60; ++i) {
            // The points stay on the board: the last one, i = 59, is at 300 + 59 * 75 = 4725 and
            // 900 + 59 * 40 = 3260, inside 6375 by 5055.
            list.append(QStringLiteral("BB,5,%1,%2,16711680").arg(300 + i * 75).arg(900 + i * 40));
        }
        list.append(QStringLiteral("BB,2,240,360,1200,975,255"));
        list.append(QStringLiteral("BB,3,2400,2400,615.5,65280"));
        list.append(QStringLiteral("BB,4,1500,1200,4200,3300,0"));
        list.append(QStringLiteral("BB,2,6000,300,120,4800,16711935"));
        return list;
    }();
    return texts;
}

void BM_Parse(benchmark::State &state)
{
    const QStringList &texts = mix();
    int i = 0;
    for (auto _ : state) {
        // The parsed value is handed to DoNotOptimize, because a result nobody reads could let the
        // compiler drop the work being timed.
        auto parsed = DrawCommand::parse(texts.at(i));
        benchmark::DoNotOptimize(parsed);
        if (++i == texts.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

void BM_ParseAndDraw(benchmark::State &state)
{
    // Made outside the loop, so its construction is not timed. Drawings from successive iterations
    // pile up on the same image.
    DrawingArea area(BoardWidth, BoardHeight);
    const QStringList &texts = mix();
    int i = 0;
    for (auto _ : state) {
        const auto parsed = DrawCommand::parse(texts.at(i));
        // A text that gives no command is not drawn but still counts as an item, since the rate is
        // taken from the iterations.
        if (parsed.hasCommand())
            area.draw(parsed.command);
        if (++i == texts.size())
            i = 0;
    }
    benchmark::DoNotOptimize(area.image().constBits());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndDraw);

struct NaiveCommand
{
    int kind = 0;
    float numbers[5] = {};
    qint32 color = 0;
};

// Splits the whole text and converts by position, checking nothing. QStringList::value() gives an
// empty string past the end and toInt() or toFloat() turns that into 0, so a short text yields
// zeros instead of an out-of-range access.
NaiveCommand naiveParse(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    NaiveCommand command;
    command.kind = fields.value(1).toInt();
    // The kind decides how many numbers stand before the colour. For "BB,5,300,900,16711680" there
    // are 2, so the colour is field 2 + 2 = 4; for "BB,3,2400,2400,615.5,65280" there are 3, so it
    // is field 5.
    const int numbers = command.kind == 5 ? 2 : command.kind == 3 ? 3 : 4;
    for (int n = 0; n < numbers; ++n)
        command.numbers[n] = fields.value(2 + n).toFloat();
    command.color = fields.value(2 + numbers).toInt();
    return command;
}

void BM_NaiveParse(benchmark::State &state)
{
    const QStringList &texts = mix();
    int i = 0;
    for (auto _ : state) {
        auto command = naiveParse(texts.at(i));
        benchmark::DoNotOptimize(command);
        if (++i == texts.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NaiveParse);

void BM_NaiveParseAndPaint(benchmark::State &state)
{
    QImage image(twips::size(BoardWidth, BoardHeight), QImage::Format_RGB32);
    image.fill(Qt::white);
    const QStringList &texts = mix();
    int i = 0;
    for (auto _ : state) {
        const NaiveCommand c = naiveParse(texts.at(i));
        // Constructed and destroyed in every iteration, so starting and ending a painter is part
        // of the measured cost. The previous one must be gone first, as an image takes one active
        // painter at a time.
        QPainter painter(&image);
        // Red sits in the lowest byte and blue in the third, the reverse of QRgb. So 255 is red,
        // 65280 is green and 16711680 (0xFF0000) is blue.
        painter.setPen(QColor(c.color & 0xff, (c.color >> 8) & 0xff, (c.color >> 16) & 0xff));
        const auto px = [](float t) { return t / twips::PerPixel; };
        switch (c.kind) {
        case 2:
            painter.drawLine(QPointF(px(c.numbers[0]), px(c.numbers[1])),
                QPointF(px(c.numbers[2]), px(c.numbers[3])));
            break;
        case 3:
            // The third number serves as both radii, which makes the ellipse a circle around the
            // first two.
            painter.drawEllipse(
                QPointF(px(c.numbers[0]), px(c.numbers[1])), px(c.numbers[2]), px(c.numbers[2]));
            break;
        case 4:
            // The numbers are two opposite corners, not a corner and a size: 1500,1200,4200,3300
            // is 2700 twips wide and 2100 high.
            painter.drawRect(QRectF(QPointF(px(c.numbers[0]), px(c.numbers[1])),
                QPointF(px(c.numbers[2]), px(c.numbers[3]))));
            break;
        case 5:
            painter.drawPoint(QPointF(px(c.numbers[0]), px(c.numbers[1])));
            break;
        }
        if (++i == texts.size())
            i = 0;
    }
    benchmark::DoNotOptimize(image.constBits());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NaiveParseAndPaint);

// Prints Google Benchmark's table on stderr and the rates as scripts/bench reads them.
class FigureReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Keys must equal the registered function names. A name that is not here, such as an
        // aggregate with a suffix like BM_Parse_mean, appears in the table but gives no figure.
        static const std::map<std::string, const char *> ids {
            { "BM_Parse", "commands.program.parse_per_s" },
            { "BM_ParseAndDraw", "commands.program.draw_per_s" },
            { "BM_NaiveParse", "commands.baseline.parse_per_s" },
            { "BM_NaiveParseAndPaint", "commands.baseline.draw_per_s" },
        };
        for (const Run &run : runs) {
            const auto id = ids.find(run.benchmark_name());
            // This counter exists because each benchmark calls SetItemsProcessed; without that
            // call the lookup fails and no rate is printed.
            const auto rate = run.counters.find("items_per_second");
            if (id != ids.end() && rate != run.counters.end() && !failed(run))
                bench::figure(id->second, rate->second.value, "1/s");
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // The drawing area is a widget, so it needs an application; it is never shown.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    // ConsoleReporter would otherwise write its table to standard output.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
