/*
 * Runs a chat server for tests through a Python session script and talks to it over the script's
 * standard streams. The script prints JSON lines: one per account, then a ready line with the
 * ports. The other way, an end-sessions line is a command and end of input means shut down. The
 * constructors start the server themselves and drop the result, so callers learn it from
 * isRunning(). The port and the temporary folder outlive a stop or kill, and a later start()
 * reuses both.
 */
#include "TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>

#ifndef VANTRY_PROSODY_SESSION
#error "VANTRY_PROSODY_SESSION must name scripts/prosody-session"
#endif
#ifndef VANTRY_EJABBERD_SESSION
#error "VANTRY_EJABBERD_SESSION must name scripts/ejabberd-session"
#endif

namespace {

QString serverFromEnvironment()
{
    const QString name = qEnvironmentVariable("VANTRY_TEST_SERVER");
    return name.isEmpty() ? QStringLiteral("prosody") : name;
}

} // namespace

TestServer::TestServer(int count, bool tls, int ackAfter)
    : m_count(count)
    , m_tls(tls)
    , m_ackAfter(ackAfter)
    , m_serverName(serverFromEnvironment())
{
    launch();
}

TestServer::TestServer(int count, Strangers strangers)
    : m_count(count)
    , m_strangerCount(strangers.count)
    , m_serverName(serverFromEnvironment())
{
    launch();
}

TestServer::TestServer(int count, Archive)
    : m_count(count)
    , m_archive(true)
    , m_serverName(serverFromEnvironment())
{
    launch();
}

// A cluster runs on ejabberd whatever the environment variable says.
TestServer::TestServer(int count, Cluster cluster)
    : m_count(count)
    , m_nodes(cluster.nodes)
    , m_serverName(QStringLiteral("ejabberd"))
{
    launch();
}

void TestServer::launch()
{
    // Standard error stays apart, so that its text can't mix with the JSON lines; startOnce()
    // reads it when a start fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    start();
}

QString TestServer::sessionScript() const
{
    if (m_serverName == QLatin1String("prosody"))
        return QStringLiteral(VANTRY_PROSODY_SESSION);
    if (m_serverName == QLatin1String("ejabberd"))
        return QStringLiteral(VANTRY_EJABBERD_SESSION);
    return QString();
}

TestServer::~TestServer()
{
    stop();
}

// The process alone is not enough: on a first start the port is unknown until the ready line has
// been read.
bool TestServer::isRunning() const
{
    return m_process.state() == QProcess::Running && m_port > 0;
}

bool TestServer::start()
{
    if (isRunning())
        return true;
    // The port is set by the first successful start. A restart that fails is not tried again,
    // because the retry wipes the server's folder and gives up its port.
    const bool firstStart = m_port <= 0;
    if (startOnce())
        return true;
    if (!firstStart)
        return false;
    // On a loaded machine a port the script found free can be taken before the server binds it,
    // and ejabberd's first start can race its own database. A first start has nothing to keep:
    // try once more, from an empty folder and with new ports.
    const QString firstError = m_error;
    QDir(m_dir.filePath(QStringLiteral("server"))).removeRecursively();
    m_port = 0;
    if (startOnce())
        return true;
    m_error = firstError + QStringLiteral("\nand again: ") + m_error;
    return false;
}

bool TestServer::startOnce()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    const QString script = sessionScript();
    if (script.isEmpty()) {
        m_error = QStringLiteral("VANTRY_TEST_SERVER names no known server (prosody, ejabberd): ")
            + m_serverName;
        return false;
    }
    QStringList arguments { script, QStringLiteral("--accounts"), QString::number(m_count),
        QStringLiteral("--dir"), m_dir.filePath(QStringLiteral("server")) };
    // A restart asks for the port it had before, so that addresses already handed out still lead
    // to the server.
    if (m_port > 0)
        arguments << QStringLiteral("--port") << QString::number(m_port);
    if (m_tls)
        arguments << QStringLiteral("--tls");
    if (m_ackAfter > 0)
        arguments << QStringLiteral("--ack-after") << QString::number(m_ackAfter);
    if (m_nodes > 1)
        arguments << QStringLiteral("--cluster") << QString::number(m_nodes);
    if (m_strangerCount > 0)
        arguments << QStringLiteral("--strangers") << QString::number(m_strangerCount);
    if (m_archive)
        arguments << QStringLiteral("--archive");
    m_process.start(QStringLiteral("python3"), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error
            = m_serverName + QStringLiteral("-session did not start: ") + m_process.errorString();
        return false;
    }

    // Collected aside and stored only at the ready line, so a failed restart leaves the earlier
    // accounts in place.
    QVector<Account> accounts;
    QVector<Account> strangers;
    // One limit of 60 seconds for the whole start, not for each line.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // Buffered lines are taken first, since waiting reports only new data. A failed wait with
        // the process still running goes back to the deadline check; with the process gone, the
        // start has failed.
        if (!m_process.canReadLine()
            && !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            if (m_process.state() != QProcess::Running)
                break;
            continue;
        }
        while (m_process.canReadLine()) {
            // A line that is not a JSON object parses to an empty one, matches neither test below
            // and is skipped.
            const QJsonObject line
                = QJsonDocument::fromJson(m_process.readLine().trimmed()).object();
            if (line.value(QStringLiteral("ready")).toBool()) {
                m_port = line.value(QStringLiteral("port")).toInt();
                m_ports.clear();
                for (const QJsonValue &port : line.value(QStringLiteral("ports")).toArray())
                    m_ports.append(port.toInt());
                // Without a list of ports, the single port becomes the list, so m_ports holds at
                // least one entry after a successful start.
                if (m_ports.isEmpty())
                    m_ports.append(m_port);
                m_accounts = accounts;
                m_strangers = strangers;
                m_error.clear();
                return true;
            }
            // The account goes to one of the two lists by its "stranger" flag. Account lines must
            // precede the ready line, which ends the reading.
            if (line.contains(QStringLiteral("jid"))) {
                (line.value(QStringLiteral("stranger")).toBool() ? strangers : accounts)
                    .append({ line.value(QStringLiteral("jid")).toString(),
                        line.value(QStringLiteral("password")).toString(),
                        line.value(QStringLiteral("host")).toString(),
                        line.value(QStringLiteral("port")).toInt() });
            }
        }
    }
    m_error = m_serverName + QStringLiteral("-session did not get ready: ")
        + QString::fromLocal8Bit(m_process.readAllStandardError());
    // The last 2000 bytes of the server's own log join the error text, as the cause may show only
    // there.
    QFile log(m_dir.filePath(QStringLiteral("server/%1.log").arg(m_serverName)));
    if (log.open(QIODevice::ReadOnly))
        m_error += QStringLiteral("\n") + QString::fromLocal8Bit(log.readAll().right(2000));
    stop();
    return false;
}

// Asks in steps: end of input with 20 seconds to finish, then terminate() with 5, then kill() with
// 5 more, so it can block for about 30 seconds.
void TestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // end of input: the script stops the server and ends
    if (!m_process.waitForFinished(20000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Blocks until the script answers, the process ends or 60 seconds pass. Other lines are skipped.
// An answer replaces m_error, which becomes empty if the answer carries no error.
bool TestServer::endSessions()
{
    if (!isRunning())
        return false;
    m_process.readAll(); // nothing of what came before is the answer
    m_process.write("end-sessions\n");
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (!m_process.canReadLine()) {
            m_process.waitForReadyRead(int(deadline.remainingTime()));
            continue;
        }
        const QJsonObject line = QJsonDocument::fromJson(m_process.readLine().trimmed()).object();
        if (line.contains(QStringLiteral("sessions-ended"))) {
            m_error = line.value(QStringLiteral("error")).toString();
            return line.value(QStringLiteral("sessions-ended")).toBool();
        }
    }
    m_error = m_serverName + QStringLiteral("-session did not answer end-sessions");
    return false;
}

QString TestServer::certificatePath() const
{
    return m_dir.filePath(QStringLiteral("server/certs/localhost.crt"));
}

// Ends the server process itself, not the script, with SIGKILL, which it can't catch, so it gets
// no chance to close its connections in order.
void TestServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    QFile pidFile(m_dir.filePath(QStringLiteral("server/%1.pid").arg(m_serverName)));
    bool ok = false;
    qint64 pid = 0;
    if (pidFile.open(QIODevice::ReadOnly))
        pid = pidFile.readAll().trimmed().toLongLong(&ok);
    // The check matters because kill() treats 0 and negative numbers as groups of processes, and 1
    // is the system's first process. With no readable pid nothing is signalled, and stop() ends
    // the server after the 10 second wait.
    if (ok && pid > 1)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The session script sees its server gone and ends by itself.
    if (!m_process.waitForFinished(10000))
        stop();
}
