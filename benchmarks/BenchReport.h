#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <signal.h>
#include <sys/prctl.h>

// What every benchmark program shares: one clock that all processes of a run agree on, and one
// way of handing figures to scripts/bench (a JSON line per figure on stdout).
namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process on this machine, so a time
// taken in a sender can be compared with one taken in a receiver.
inline qint64 nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// For a helper process: it ends when the process that started it ends, even by a crash.
inline void endWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

inline void figure(const char *id, double value, const char *unit)
{
    std::printf("{\"id\": \"%s\", \"value\": %.6g, \"unit\": \"%s\"}\n", id, value, unit);
    std::fflush(stdout);
}

inline void note(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The value below which `fraction` of the samples lie (nearest rank).
inline double percentile(QVector<double> samples, double fraction)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    int rank = int(fraction * samples.size() + 0.5) - 1;
    rank = std::clamp(rank, 0, int(samples.size()) - 1);
    return samples.at(rank);
}

inline double mean(const QVector<double> &samples, int from, int count)
{
    double sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += samples.at(i);
    return count > 0 ? sum / count : 0;
}

// Private memory of this process in kB: the pages only it has written to, which is what the
// program itself adds to the machine (shared libraries are counted once for all programs).
inline double privateDirtyKb(const QString &proc = QStringLiteral("/proc/self"))
{
    QFile file(proc + QStringLiteral("/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    double total = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Private_Dirty:"))
            total += line.mid(14).trimmed().split(' ').value(0).toDouble();
    }
    return total;
}

inline double residentKb(const QString &proc = QStringLiteral("/proc/self"))
{
    QFile file(proc + QStringLiteral("/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

} // namespace bench
