#include "signin/SingleInstance.h"

#include "signin/Account.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

namespace signin {

namespace {

const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
constexpr int ConnectWaitMs = 1000;

} // namespace

QString SingleInstance::keyFor(const QString &jid)
{
    const QString display = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        ? qEnvironmentVariable("WAYLAND_DISPLAY")
        : qEnvironmentVariable("DISPLAY");
    return jid.trimmed().toLower() + QLatin1Char('\n') + display;
}

QString SingleInstance::programKey()
{
    QSettings settings(QStringLiteral("Vantry"), QStringLiteral("Messenger"));
    const Account stored = Account::load(settings);
    const EnvironmentAccount environment
        = EnvironmentAccount::apply(stored, QProcessEnvironment::systemEnvironment());
    return keyFor(environment.account.jid);
}

QString SingleInstance::socketPath(const QString &key)
{
    // The runtime folder is the user's alone (Qt checks that it is, mode 0700); the name is a
    // digest, so no account name ends up in a path, and it stays short enough for a socket.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    folder += QStringLiteral("/vantry-messenger");
    if (QDir().mkpath(folder))
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return folder + QLatin1Char('/') + QString::fromLatin1(digest.toHex().left(32))
        + QStringLiteral(".socket");
}

SingleInstance::SingleInstance(const QString &key, Listening listening, QObject *parent)
    : QObject(parent)
    , m_path(socketPath(key))
{
    {
        QLocalSocket first;
        first.connectToServer(m_path);
        if (first.waitForConnected(ConnectWaitMs)) {
            first.write(RaiseRequest);
            first.waitForBytesWritten(ConnectWaitMs);
            first.disconnectFromServer();
            m_handedOver = true;
            return;
        }
    }
    if (listening == Listening::Now)
        listen();
}

void SingleInstance::listen()
{
    if (m_handedOver || m_server)
        return;
    // Nobody answered: a socket left there is that of a copy that did not end cleanly.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    m_server->listen(m_path);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Whatever else a local program writes here is not read: one short line, or nothing.
            const QByteArray line = socket->read(RaiseRequest.size());
            socket->disconnectFromServer();
            if (line == RaiseRequest)
                emit raiseRequested();
        });
    }
}

} // namespace signin
