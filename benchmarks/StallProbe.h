#pragma once

#include "BenchReport.h"

#include <QTimer>

#include <algorithm>

// How long the event loop went without answering: a timer that asks to run every few
// milliseconds notes the longest gap between two of its runs. A user's key press or a repaint
// waits as long as that gap at worst, so the longest gap is the longest stall the user could feel.
namespace bench {

class StallProbe
{
public:
    static constexpr int TickMs = 2;

    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_longestNs = 0;
        m_last = nowNs();
        m_timer.start();
    }

    // The longest gap so far, the one still open included.
    double longestMs()
    {
        tick();
        return m_longestNs / 1e6;
    }

    void stop()
    {
        tick();
        m_timer.stop();
    }

private:
    void tick()
    {
        const qint64 now = nowNs();
        m_longestNs = std::max(m_longestNs, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
};

// CPU time of this process (all its threads), in nanoseconds.
inline qint64 cpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace bench
