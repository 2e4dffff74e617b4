#include "xmpp/Connection.h"

#include "signin/CertificateTrust.h"
#include "xmpp/hooks/StanzaGate.h"
#include "xmpp/hooks/StreamHooks.h"

#include <QDomElement>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QSslError>
#include <QSslSocket>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>

#include <utility>

namespace xmpp {

namespace {

// How long the server gets to close its side of a stream we ended: after a sign-out, in the
// background; when the program ends, before it goes.
constexpr int StreamCloseWaitMs = 2000;
constexpr int QuitWaitMs = 900;

} // namespace

QString Connection::newResource()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 8; ++i)
        suffix.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]));
    return QStringLiteral("vantry-") + suffix;
}

namespace { } // namespace

Connection::Connection(QXmppClient &xmpp, signin::CertificateTrust &trust, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_trust(trust)
    , m_resource(newResource())
{
    if (QXmppOutgoingClient *stream = this->stream()) {
        m_gate = StanzaGate::install(*stream, [this](const QString &reason) { refuse(reason); });
        if (QSslSocket *socket = stream->socket()) {
            const auto answerSignIn
                = [this] { expectWithin(tr("The server did not answer the sign-in.")); };
            connect(socket, &QAbstractSocket::connected, this, answerSignIn);
            connect(socket, &QSslSocket::encrypted, this, answerSignIn);
        }
    }
    if (m_gate) {
        // From the gate, which sees every element: QXmpp 1.10 tells elementReceived of none of
        // the sign-in's answers.
        connect(m_gate, &StanzaGate::arriving, this, [this](const QDomElement &element) {
            if (m_phase != Phase::Connecting)
                return;
            if (element.tagName() == QLatin1String("proceed"))
                expectWithin(tr("The server did not finish setting up encryption."));
            else if (element.tagName() == QLatin1String("success"))
                expectWithin(tr("The server did not finish the sign-in."));
        });
    }
    connect(&m_xmpp, &QXmppClient::connected, this, &Connection::onConnected);
    connect(&m_xmpp, &QXmppClient::disconnected, this, &Connection::onDisconnected);
    connect(&m_xmpp, &QXmppClient::error, this,
        [this](QXmppClient::Error error) { onError(static_cast<int>(error)); });
    // Direct: the socket takes ignoreSslErrors() only while it is still emitting.
    connect(&m_xmpp, &QXmppClient::sslErrors, this, &Connection::onSslErrors, Qt::DirectConnection);

    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &Connection::connectNow);
    m_stepDeadline.setSingleShot(true);
    connect(&m_stepDeadline, &QTimer::timeout, this, &Connection::onStepTimeout);
    m_closing.setSingleShot(true);
    connect(&m_closing, &QTimer::timeout, this, [this] {
        if (QXmppOutgoingClient *stream = this->stream()) {
            if (QSslSocket *socket = stream->socket())
                socket->abort();
        }
    });
}

Connection::~Connection() = default;

QXmppOutgoingClient *Connection::stream() const
{
    return m_xmpp.findChild<QXmppOutgoingClient *>();
}

void Connection::setAccount(const signin::Account &account, const QString &password)
{
    m_account = account;
    m_password = password;
    if (!account.resource.isEmpty())
        m_resource = account.resource;
}

void Connection::setReconnectDelays(int firstMs, int maxMs)
{
    m_firstReconnectDelay = qMax(1, firstMs);
    m_maxReconnectDelay = qMax(m_firstReconnectDelay, maxMs);
    m_nextReconnectDelay = m_firstReconnectDelay;
}

QString Connection::serverName() const
{
    return m_account.connectHost().toLower() + QLatin1Char(':')
        + QString::number(m_account.connectPort());
}

void Connection::connectSoon()
{
    if (m_phase == Phase::Down && !m_reconnectTimer.isActive())
        m_everSignedIn = false; // a new series
    // Through the event loop: this may be asked from a handler of our own events, which run
    // inside QXmpp's signals of the connection that just ended.
    m_reconnectTimer.start(0);
}

void Connection::connectNow()
{
    m_reconnectTimer.stop();
    if (m_phase != Phase::Down)
        return;
    const QString problem = m_account.problem();
    if (!problem.isEmpty()) {
        end(Ending::Failed, problem);
        return;
    }

    QXmppConfiguration config;
    config.setJid(m_account.jid + QLatin1Char('/') + m_resource);
    config.setPassword(m_password);
    config.setHost(m_account.connectHost());
    config.setPort(m_account.connectPort());
    switch (m_account.tls) {
    case signin::Account::Tls::Required:
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        break;
    case signin::Account::Tls::Optional:
        // The password never crosses an unencrypted link to another computer.
        config.setStreamSecurityMode(signin::Account::isLoopbackHost(m_account.connectHost())
                ? QXmppConfiguration::TLSEnabled
                : QXmppConfiguration::TLSRequired);
        break;
    case signin::Account::Tls::Disabled:
        config.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
        break;
    }
    config.setIgnoreSslErrors(false);
    config.setUseNonSASLAuthentication(false);
    config.setAutoReconnectionEnabled(false); // we reconnect ourselves, see scheduleReconnect()
    config.setAutoAcceptSubscriptions(false);
    config.setKeepAliveInterval(m_keepAliveInterval);
    config.setKeepAliveTimeout(m_keepAliveTimeout);
    // PLAIN shows the server the password itself: only inside TLS, or to this computer.
    StreamHooks::configure(config,
        config.streamSecurityMode() == QXmppConfiguration::TLSRequired
            || signin::Account::isLoopbackHost(m_account.connectHost()));

    // A stream we ended may still be closing: it is dropped now, and tells nobody.
    m_closing.stop();
    if (QXmppOutgoingClient *stream = this->stream()) {
        if (QSslSocket *socket = stream->socket();
            socket && socket->state() != QAbstractSocket::UnconnectedState) {
            socket->abort();
        }
    }
    m_phase = Phase::Connecting;
    m_signingOut = false;
    m_lastError.clear();
    m_fatal = false;
    m_retryable = false;
    m_trust.takeUntrusted();
    // Whatever QXmpp still holds of the last stream goes; stream management (resumption
    // included) is ours, see StreamManagement.
    m_xmpp.disconnectFromServer();
    // QXmppClient sends this as soon as a fresh session is up. Contacts must see us first under
    // our stored display name, which only the vCard tells, so the available presence waits for
    // it; an unavailable one changes nothing for anybody on a fresh session. A resumed one still
    // has the presence we last sent, and gets none (StreamManagement holds it back).
    m_xmpp.connectToServer(config, QXmppPresence(QXmppPresence::Unavailable));
    expectWithin(tr("The server %1 did not answer the connection.").arg(m_account.connectHost()));
    emit attemptStarted();
}

void Connection::expectWithin(const QString &waitingFor)
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Syncing)
        return;
    m_waitingFor = waitingFor;
    m_stepDeadline.start(m_stepTimeoutMs);
}

void Connection::onStepTimeout()
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Syncing)
        return;
    m_lastError = m_waitingFor;
    m_retryable = true;
    abortStream(QByteArrayLiteral("</stream:stream>"));
}

void Connection::refuse(const QString &reason, const QByteArray &streamError)
{
    m_lastError = reason;
    m_retryable = true;
    const QByteArray error = streamError.isEmpty()
        ? QByteArrayLiteral(
            "<stream:error><not-well-formed xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
            "</stream:error>")
        : streamError;
    // Not from inside QXmpp's reading of the stream.
    QMetaObject::invokeMethod(
        this, [this, error] { abortStream(error + QByteArrayLiteral("</stream:stream>")); },
        Qt::QueuedConnection);
}

// Ends the connection at once with `last` as the last words, without waiting for the server.
void Connection::abortStream(const QByteArray &last)
{
    if (m_phase == Phase::Down)
        return;
    if (QXmppOutgoingClient *stream = this->stream()) {
        if (QSslSocket *socket = stream->socket()) {
            if (socket->state() == QAbstractSocket::ConnectedState) {
                StreamHooks::send(m_xmpp, last);
                socket->flush();
            }
            socket->abort();
        }
    }
    m_xmpp.disconnectFromServer();
    checkDisconnectedSoon();
}

void Connection::restart()
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Syncing)
        return;
    m_restartNow = true;
    abortStream(QByteArrayLiteral("</stream:stream>"));
}

void Connection::onConnected()
{
    m_phase = Phase::Syncing;
    expectWithin(tr("The server did not send your contacts."));
    emit streamUp();
}

void Connection::markSignedIn()
{
    if (m_phase != Phase::Syncing)
        return;
    m_phase = Phase::SignedIn;
    m_stepDeadline.stop();
    m_everSignedIn = true;
    m_nextReconnectDelay = m_firstReconnectDelay;
}

void Connection::onError(int error)
{
    switch (static_cast<QXmppClient::Error>(error)) {
    case QXmppClient::SocketError:
        switch (m_xmpp.socketError()) {
        case QAbstractSocket::ConnectionRefusedError:
            m_lastError = tr("The server %1 refused the connection.").arg(m_account.connectHost());
            break;
        case QAbstractSocket::HostNotFoundError:
            m_lastError = tr("The server %1 could not be found.").arg(m_account.connectHost());
            break;
        case QAbstractSocket::SslHandshakeFailedError:
            if (const signin::CertificateTrust::Untrusted *certificate = m_trust.untrusted()) {
                m_lastError = tr("The certificate of the server %1 could not be verified (%2).")
                                  .arg(certificate->server, certificate->problems);
                // Trying again would meet the same certificate.
                m_fatal = true;
            } else {
                m_lastError = tr("The server's certificate could not be verified.");
            }
            break;
        default:
            m_lastError = m_xmpp.socketErrorString();
            break;
        }
        break;
    case QXmppClient::KeepAliveError:
        m_lastError = tr("The server stopped answering.");
        break;
    case QXmppClient::XmppStreamError:
        // Trying again would not help after either of these, and after a conflict two of our
        // programs would throw each other out for ever.
        if (m_xmpp.xmppStreamError() == QXmppStanza::Error::NotAuthorized) {
            m_lastError = tr("The address or the password is wrong.");
            m_fatal = true;
        } else if (m_xmpp.xmppStreamError() == QXmppStanza::Error::Conflict) {
            m_lastError = tr("You signed in somewhere else.");
            m_fatal = true;
        } else {
            m_lastError = tr("The server closed the connection.");
        }
        break;
    case QXmppClient::NoError:
        break;
    }
    checkDisconnectedSoon();
}

void Connection::checkDisconnectedSoon()
{
    // A connection that never came up ends without disconnected().
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_xmpp.state() == QXmppClient::DisconnectedState)
                onDisconnected();
        },
        Qt::QueuedConnection);
}

void Connection::onDisconnected()
{
    m_closing.stop();
    if (m_phase == Phase::Down)
        return;
    const Phase was = m_phase;
    m_phase = Phase::Down;
    m_stepDeadline.stop();
    emit streamGone();

    if (std::exchange(m_signingOut, false)) {
        m_everSignedIn = false;
        end(Ending::SignedOut, QString());
        return;
    }
    if (m_trust.untrusted() && m_trust.canAsk()) {
        // Not from inside the socket's signals: the question is a modal box.
        if (was == Phase::SignedIn)
            end(Ending::Lost, m_lastError);
        QMetaObject::invokeMethod(this, &Connection::askAboutCertificate, Qt::QueuedConnection);
        return;
    }
    m_trust.takeUntrusted();
    if (std::exchange(m_restartNow, false)) {
        if (was == Phase::SignedIn)
            end(Ending::Lost, QString());
        connectSoon();
        return;
    }
    if ((m_everSignedIn || m_retryable) && !m_fatal) {
        const int delay = scheduleReconnect();
        if (m_retryable || was == Phase::SignedIn || !m_everSignedIn)
            end(m_retryable ? Ending::Retrying : Ending::Lost, m_lastError, delay);
        return;
    }
    QString reason = m_lastError;
    if (reason.isEmpty())
        reason = m_account.tls == signin::Account::Tls::Required
            ? tr("The connection to the server closed. (Does it offer encryption?)")
            : tr("The connection to the server closed.");
    m_everSignedIn = false;
    end(Ending::Failed, reason);
}

void Connection::askAboutCertificate()
{
    const auto certificate = m_trust.takeUntrusted();
    if (!certificate || m_phase != Phase::Down)
        return;
    const QString reason = m_lastError;
    const QPointer<Connection> alive(this);
    const bool accepted = m_trust.ask(*certificate);
    if (!alive || m_phase != Phase::Down)
        return;
    m_everSignedIn = false;
    if (!accepted) {
        end(Ending::Failed, reason);
        return;
    }
    connectSoon();
}

int Connection::scheduleReconnect()
{
    const int delay = m_nextReconnectDelay;
    m_reconnectTimer.start(delay);
    m_nextReconnectDelay = qMin(m_nextReconnectDelay * 2, m_maxReconnectDelay);
    return delay;
}

void Connection::end(Ending ending, const QString &reason, int retryInMs)
{
    emit ended(ending, reason, retryInMs);
}

void Connection::signOut()
{
    m_reconnectTimer.stop();
    if (m_phase == Phase::Down) {
        // Signed out while the connection was lost or an attempt waited: stop trying.
        m_everSignedIn = false;
        return;
    }
    if (m_phase != Phase::SignedIn) {
        m_signingOut = true;
        abortStream(QByteArrayLiteral("</stream:stream>")); // an attempt under way ends here
        return;
    }
    // The windows hear of it at once; the stream ends in the background.
    m_phase = Phase::Down;
    m_everSignedIn = false;
    m_stepDeadline.stop();
    endStream(0); // with our last words
    emit streamGone();
    QMetaObject::invokeMethod(
        this, [this] { end(Ending::SignedOut, QString()); }, Qt::QueuedConnection);
}

void Connection::leaveForGood()
{
    m_reconnectTimer.stop();
    m_stepDeadline.stop();
    disconnect(&m_xmpp, nullptr, this, nullptr);
    endStream(QuitWaitMs);
    m_xmpp.disconnectFromServer();
}

// Ends the stream: the last words, our unavailable presence and the closing tag. QXmppClient
// would close the connection right after its closing tag; what the server still writes then
// (the answer to the last acknowledgement request, our own presence) meets a closed socket and
// resets the connection, and a server that sees the reset before the closing tag (ejabberd)
// keeps the session for a resumption that never comes: contacts would see us online for
// minutes. So the server gets the end of the stream first and a moment to close its side:
// `waitMs` here, else in the background.
void Connection::endStream(int waitMs)
{
    QXmppOutgoingClient *stream = this->stream();
    if (!stream || !stream->isConnected()) {
        m_xmpp.disconnectFromServer();
        return;
    }
    if (m_lastWords)
        m_lastWords();
    m_xmpp.sendPacket(QXmppPresence(QXmppPresence::Unavailable));
    StreamHooks::send(m_xmpp, QByteArrayLiteral("</stream:stream>"));
    QSslSocket *socket = stream->socket();
    if (!socket)
        return;
    socket->flush();
    if (waitMs <= 0) {
        m_closing.start(StreamCloseWaitMs);
        return;
    }
    // Nothing the server still sends matters now, and nothing may react to it from inside the
    // wait: the socket tells nobody until its connection is over.
    {
        const QSignalBlocker quiet(socket);
        socket->waitForDisconnected(waitMs);
    }
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // Closed with bytes unread, a socket resets the connection, and a server may drop
        // what it had not read yet, our closing tag with it.
        socket->readAll();
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
}

void Connection::onSslErrors(const QList<QSslError> &errors)
{
    QSslSocket *socket = nullptr;
    const auto sockets = m_xmpp.findChildren<QSslSocket *>();
    for (QSslSocket *candidate : sockets) {
        if (candidate->peerPort() == m_account.connectPort()
            && candidate->state() == QAbstractSocket::ConnectedState)
            socket = candidate;
    }
    m_trust.check(socket, errors, serverName());
}

} // namespace xmpp
