#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

// For checks that nothing more happens, without waiting a fixed time: lets the event loop come
// round `turns` times. A turn ends with a zero timer started at its beginning, which fires after
// everything queued before it (posted and window-system events, zero timers, deferred deletes);
// what those queue in turn runs in the next turn. False if a turn did not end within a few
// seconds (something keeps the loop busy).
[[nodiscard]] inline bool eventLoopCameRound(int turns = 3)
{
    for (int turn = 0; turn < turns; ++turn) {
        QObject barrier; // takes the timer with it if the turn never ends
        bool reached = false;
        QTimer::singleShot(0, &barrier, [&reached] { reached = true; });
        const QDeadlineTimer deadline(5000);
        while (!reached && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (!reached)
            return false;
    }
    return true;
}
