#pragma once

#include <QPointer>
#include <QString>
#include <QVector>

#include <utility>

class QMessageBox;

namespace messenger {
class Failure;
}

namespace ui {

// Where a failed command ends up when its handler does not handle the failure itself.
class FailureReporter
{
public:
    virtual ~FailureReporter() = default;
    virtual void report(const QString &reason) = 0;
};

// Tells the user in one box that does not block. Failures that come while the box is still up
// are added to it instead of opening more boxes, a line each, and one that repeats the line
// before it counts on that line: a failing freehand stroke gives one box with one line.
class QtFailureReporter : public FailureReporter
{
public:
    void report(const QString &reason) override;

private:
    struct Line
    {
        QString reason;
        int times;
    };
    QString text() const;

    QPointer<QMessageBox> m_box;
    QVector<Line> m_lines; // what the open box says
};

// Runs one handler body; a client failure skips the rest of it and goes to the reporter.
template <typename Body> void runReported(FailureReporter &reporter, Body &&body);

} // namespace ui

#include "messenger/Failure.h"

template <typename Body> void ui::runReported(FailureReporter &reporter, Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const messenger::Failure &failure) {
        reporter.report(failure.reason());
    }
}
