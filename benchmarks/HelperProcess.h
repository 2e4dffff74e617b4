#pragma once

#include "BareXmpp.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

// Another copy of this benchmark program in a process of its own, playing the other side (a
// sender, a server), as it would run on another machine. It answers in lines on its stdout and
// takes orders in lines on its stdin; what it writes on stderr goes to ours.
namespace bench {

class HelperProcess
{
public:
    explicit HelperProcess(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), arguments);
        if (!m_process.waitForStarted(30000))
            qFatal("the helper process did not start");
    }

    ~HelperProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // The next line, without its end; empty when none came in time or the helper has ended.
    QByteArray readLine(int timeoutMs)
    {
        waitUntil(
            [&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            timeoutMs);
        return m_process.readLine().trimmed();
    }

    // Waits for a line that starts with `prefix`, skipping others; the line, or empty.
    QByteArray expect(const QByteArray &prefix, int timeoutMs)
    {
        const qint64 until = nowNs() + qint64(timeoutMs) * 1000000;
        while (nowNs() < until) {
            const QByteArray line = readLine(int((until - nowNs()) / 1000000) + 1);
            if (line.startsWith(prefix))
                return line;
            if (line.isEmpty() && m_process.state() == QProcess::NotRunning)
                break;
        }
        return QByteArray();
    }

    void write(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(5000);
    }

private:
    QProcess m_process;
};

// The helper's side: the orders on stdin, read as they come, while the event loop runs.
class Orders
{
public:
    Orders()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] {
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                m_closed = true;
                m_notifier.setEnabled(false);
                return;
            }
            m_pending.append(buffer, int(got));
        });
    }

    // The next order; empty when none came in time or the other side has gone.
    QByteArray next(int timeoutMs)
    {
        waitUntil([&] { return m_pending.contains('\n') || m_closed; }, timeoutMs);
        const int end = m_pending.indexOf('\n');
        if (end < 0)
            return QByteArray();
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        return line;
    }

    void answer(const QByteArray &line)
    {
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    bool m_closed = false;
};

} // namespace bench
