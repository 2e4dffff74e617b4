#pragma once

#include "BenchReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// Reports the time from the spawn of this process (VANTRY_BENCH_SPAWNED_NS, set by scripts/bench
// just before it starts the program) to the end of the first paint of `window`, then quits.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget *window, const char *id)
        : m_id(id)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After the paint pass this event belongs to, children and flush included.
            QTimer::singleShot(0, [this] {
                const qint64 spawned = qEnvironmentVariable("VANTRY_BENCH_SPAWNED_NS").toLongLong();
                if (spawned > 0)
                    bench::figure(m_id, (bench::nowNs() - spawned) / 1e6, "ms");
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    const char *m_id;
    bool m_seen = false;
};
