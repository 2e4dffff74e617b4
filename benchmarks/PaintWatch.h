#pragma once

#include "BareXmpp.h"
#include "BenchReport.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// When a widget has painted: the time right after the paint pass in which it was painted (its
// children and the flush to the screen included), as FirstPaint.h takes it for start-up.
namespace bench {

class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *widget = nullptr)
    {
        if (widget)
            watch(widget);
    }

    void watch(QWidget *widget)
    {
        if (m_watched == widget)
            return;
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = widget;
        widget->installEventFilter(this);
    }

    // Forgets the paints so far.
    void reset() { m_paintedAt = 0; }
    // 0 until the widget has painted since the last reset().
    qint64 paintedAt() const { return m_paintedAt; }
    // Whether it painted since the last call.
    bool takePainted() { return std::exchange(m_paintedAt, 0) != 0; }

    // Runs the event loop until the widget has painted; the time after that paint, or 0.
    qint64 waitForPaint(int timeoutMs = 5000)
    {
        waitUntil([this] { return m_paintedAt != 0; }, timeoutMs);
        return m_paintedAt;
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_pending) {
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                m_pending = false;
                m_paintedAt = nowNs();
            });
        }
        return false;
    }

private:
    QPointer<QWidget> m_watched;
    bool m_pending = false;
    qint64 m_paintedAt = 0;
};

} // namespace bench
