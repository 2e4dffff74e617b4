#include "XmppClient.h"

#include "ContactDirectory.h"
#include "ConversationWindow.h"
#include "ConversationWindows.h"
#include "DesktopNotifier.h"
#include "FileTransfers.h"
#include "HistoryStore.h"
#include "IqRequests.h"
#include "PasswordStore.h"
#include "PresenceMapping.h"
#include "RosterPushGuard.h"
#include "RosterView.h"
#include "SignInDialog.h"
#include "StanzaGate.h"
#include "SubscriptionPrompts.h"
#include "TextEnvelope.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/StateCode.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPingIq.h>
#include <QXmppPresence.h>
#include <QXmppRosterManager.h>
#include <QXmppUtils.h>
#include <QXmppVCardIq.h>

#include <QSslSocket>
#include <QXmppVersionManager.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDebug>
#include <QDomElement>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QXmlStreamWriter>

#include <utility>

namespace client {

using messenger::Failure;
using messenger::StateCode::NotSignedIn;

namespace {

// hr of a local-state-change event for a sign-in that failed (E_FAIL).
constexpr long SignInFailedResult = static_cast<long>(0x80004005UL);

// How long signing out waits for the server to end its side of the stream.
constexpr int StreamCloseWaitMs = 2000;

[[noreturn]] void notSignedIn()
{
    throw Failure(QStringLiteral("You are not signed in."));
}

QString randomResource()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 8; ++i)
        suffix.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]));
    return QStringLiteral("vantry-") + suffix;
}

bool looksLikeBareJid(const QString &jid)
{
    const int at = jid.indexOf(QLatin1Char('@'));
    return at > 0 && at < jid.size() - 1 && !jid.contains(QLatin1Char('/'))
        && !jid.contains(QLatin1Char(' ')) && jid.count(QLatin1Char('@')) == 1;
}

// SASL exchanges carry the credentials; they never reach the log.
bool mayBeLogged(const QString &text)
{
    static const char *const secretTags[] = { "<auth", "<response", "<challenge", "<success",
        "jabber:iq:auth", "jabber:iq:register" };
    for (const char *tag : secretTags) {
        if (text.contains(QLatin1String(tag)))
            return false;
    }
    return true;
}

class AccountService : public messenger::Service
{
public:
    explicit AccountService(XmppClient &client)
        : m_client(&client)
    { }

    QString serviceName() override
    {
        if (!m_client)
            notSignedIn();
        return QStringLiteral("XMPP");
    }

    void setFriendlyName(const QString &name) override
    {
        if (!m_client)
            notSignedIn();
        m_client->setOwnNickname(name);
    }

private:
    QPointer<XmppClient> m_client;
};

class XmppImSession : public messenger::ImSession
{
public:
    XmppImSession(XmppClient &client, const QString &jid, long &cookies)
        : m_client(&client)
        , m_jid(jid)
        , m_cookies(cookies)
    { }

    void sendText(const QString &header, const QString &text, int, long &cookie) override
    {
        if (!m_client)
            notSignedIn();
        m_client->sendText(m_jid, header, text);
        cookie = ++m_cookies;
        // Sent from a window of the program (the chat group, for one): part of the
        // conversation with that contact all the same.
        m_client->conversationWindows().sent(m_jid, text);
    }

private:
    QPointer<XmppClient> m_client;
    QString m_jid;
    long &m_cookies;
};

// How many stanzas this end has taken from the stream, a count QXmppStream keeps to itself.
struct TakenCount : QXmppStream
{
    static unsigned int of(const QXmppStream &stream)
    {
        return (stream.*(&TakenCount::lastIncomingSequenceNumber))();
    }
};

// The stream error a server closes the stream with on a stanza it does not take.
bool isPolicyViolation(const QDomElement &element)
{
    static const QString streams = QStringLiteral("http://etherx.jabber.org/streams");
    static const QString streamErrors = QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams");
    if (element.localName() != QLatin1String("error") || element.namespaceURI() != streams)
        return false;
    const QDomElement condition = element.firstChildElement(QStringLiteral("policy-violation"));
    return !condition.isNull() && condition.namespaceURI() == streamErrors;
}

} // namespace

XmppClient::XmppClient(QObject *parent)
    : messenger::Client(parent)
    , m_programMode(true)
    , m_settings(std::make_unique<QSettings>(QStringLiteral("Vantry"), QStringLiteral("Messenger")))
{
    const Account stored = Account::load(*m_settings);
    const EnvironmentAccount environment
        = EnvironmentAccount::apply(stored, QProcessEnvironment::systemEnvironment());
    m_account = environment.account;
    m_password = environment.password;
    m_environmentOverrides = environment.overrides;
    m_environmentAutoSignin = environment.autoSignin;
    if (!environment.problem.isEmpty())
        m_lastFailure = environment.problem;
    m_passwords = new PasswordStore(this);
    m_certificateQuestion
        = [](const QString &server, const QString &fingerprint, const QString &problems) {
              QMessageBox box(QMessageBox::Warning, tr("Untrusted certificate"),
                  tr("The certificate of the server %1 could not be verified:\n%2\n\n"
                     "SHA-256 fingerprint:\n%3\n\n"
                     "Trust it only if you know that this is your server's certificate. "
                     "Trust this certificate for this server from now on?")
                      .arg(server, problems, fingerprint),
                  QMessageBox::Yes | QMessageBox::No);
              box.setTextFormat(Qt::PlainText);
              box.setDefaultButton(QMessageBox::No);
              return box.exec() == QMessageBox::Yes;
          };
    setUp();
    setUpDailyUse();
}

XmppClient::XmppClient(const Account &account, const QString &password, QObject *parent)
    : messenger::Client(parent)
    , m_account(account)
    , m_password(password)
{
    setUp();
}

XmppClient::~XmppClient()
{
    m_reconnectTimer.stop();
    if (m_xmpp) {
        disconnect(m_xmpp, nullptr, this, nullptr);
        leaveStream();
    }
    delete m_dialog.data();
}

// Closes the stream, first telling the server (stream management) that we have every stanza
// it sent. The server asks for that only now and then; whatever it sent since it last asked it
// takes as not received and stores again for the next sign-in, so texts, or a board invitation,
// already seen and answered would come a second time. Texts not yet handed to the windows are
// the exception: then QXmpp's own answers stand and the server may send those again.
void XmppClient::leaveStream()
{
    auto *stream = m_xmpp->findChild<QXmppOutgoingClient *>();
    if (stream && stream->isConnected()) {
        if (m_incomingTexts.isEmpty() && m_heldTexts.isEmpty()
            && m_xmpp->streamManagementState() != QXmppClient::NoStreamManagement) {
            stream->sendData(QByteArrayLiteral("<a xmlns='urn:xmpp:sm:3' h='")
                + QByteArray::number(TakenCount::of(*stream)) + QByteArrayLiteral("'/>"));
        }
        // QXmppClient would close the connection right after its closing tag. What the server
        // still writes then (the answer to the last acknowledgement request, our own presence)
        // meets a closed socket and resets the connection, and a server that sees the reset
        // before the closing tag (ejabberd) keeps the session for a resumption that never
        // comes: contacts would see us online for minutes. So the server gets the end of the
        // stream first and a moment to close its side.
        m_xmpp->sendPacket(QXmppPresence(QXmppPresence::Unavailable));
        stream->sendData(QByteArrayLiteral("</stream:stream>"));
        if (QSslSocket *socket = stream->socket()) {
            // Nothing the server still sends matters now, and nothing may react to it from
            // inside the wait: the socket tells nobody until its connection is over, and then
            // everybody that it is, as a closing socket always does.
            socket->flush();
            {
                const QSignalBlocker quiet(socket);
                socket->waitForDisconnected(StreamCloseWaitMs);
            }
            if (socket->state() == QAbstractSocket::UnconnectedState)
                QMetaObject::invokeMethod(socket, "disconnected", Qt::DirectConnection);
        }
    }
    m_xmpp->disconnectFromServer();
}

void XmppClient::setUp()
{
    m_resource = randomResource();
    m_xmpp = new QXmppClient(this);
    m_xmpp->setLogger(nullptr);
    if (qEnvironmentVariable("VANTRY_XMPP_LOG") == QLatin1String("1")) {
        connect(m_xmpp, &QXmppLoggable::logMessage, this,
            [](QXmppLogger::MessageType, const QString &text) {
                if (mayBeLogged(text))
                    qDebug().noquote() << "xmpp:" << text;
            });
    }
    m_iq = new IqRequests;
    m_xmpp->insertExtension(0, m_iq);
    m_xmpp->insertExtension(1, new RosterPushGuard);
    if (auto *stream = m_xmpp->findChild<QXmppOutgoingClient *>()) {
        StanzaGate::install(*stream, [this](const QString &reason) { refuseStream(reason); });
        if (QSslSocket *socket = stream->socket()) {
            connect(socket, &QAbstractSocket::connected, this,
                [this] { expectWithin(tr("The server did not answer the sign-in.")); });
            connect(socket, &QSslSocket::encrypted, this,
                [this] { expectWithin(tr("The server did not answer the sign-in.")); });
        }
        connect(stream, &QXmppOutgoingClient::elementReceived, this,
            [this, stream](const QDomElement &element, bool &) {
                if (m_phase == Phase::Connecting) {
                    if (element.tagName() == QLatin1String("proceed"))
                        expectWithin(tr("The server did not finish setting up encryption."));
                    else if (element.tagName() == QLatin1String("success"))
                        expectWithin(tr("The server did not finish the sign-in."));
                }
                if (isPolicyViolation(element)) {
                    // Most likely a stanza larger than the server takes, a limit below the
                    // one we know. QXmpp would send everything the server has not confirmed
                    // again on the next stream and be thrown out again, for ever: those
                    // stanzas (the server confirms often, so mostly just that one) are lost.
                    stream->resetPacketCache();
                }
            });
    }
    m_roster = m_xmpp->findExtension<QXmppRosterManager>();
    if (auto *version = m_xmpp->findExtension<QXmppVersionManager>()) {
        // Contacts may ask which program we are; which system we run on is none of theirs.
        version->setClientName(QStringLiteral("Vantry Messenger"));
        version->setClientVersion(QCoreApplication::applicationVersion());
        version->setClientOs(QString());
    }
    m_directory = new ContactDirectory(*m_xmpp, *m_roster, this);
    m_windows = new ConversationWindows(
        [this](const QString &jid, const QString &text) {
            sendText(jid, messenger::messageHeader(), text);
        },
        [this](const QString &jid) {
            return m_directory->knows(jid) ? m_directory->friendlyName(jid)
                                           : QXmppUtils::jidToUser(jid);
        },
        [this](const QString &) { return ownNickname(); }, this);

    m_transfers = new FileTransfers(*m_xmpp, *m_directory, *m_iq, this);
    m_subscriptions = new SubscriptionPrompts(*m_roster, this);

    connect(m_xmpp, &QXmppClient::connected, this, &XmppClient::onConnected);
    connect(m_xmpp, &QXmppClient::disconnected, this, &XmppClient::onDisconnected);
    connect(m_xmpp, &QXmppClient::error, this,
        [this](QXmppClient::Error error) { onError(static_cast<int>(error)); });
    connect(m_xmpp, &QXmppClient::messageReceived, this, &XmppClient::onMessage);
    // Direct: the socket takes ignoreSslErrors() only while it is still emitting.
    connect(m_xmpp, &QXmppClient::sslErrors, this, &XmppClient::onSslErrors, Qt::DirectConnection);
    connect(m_roster, &QXmppRosterManager::rosterReceived, this, [this] {
        m_rosterReady = true;
        // Hiding before the broadcast presence goes out would not hide: it reaches everyone.
        if (m_presenceSent && m_wantedState == messenger::StateCode::AppearOffline)
            hideFromAll();
        finishSyncIfReady();
    });
    connect(m_directory, &ContactDirectory::contactChanged, this,
        [this](const QString &jid, int previous) {
            if (m_phase == Phase::SignedIn)
                emit userStateChanged(jid, previous);
        });
    connect(m_directory, &ContactDirectory::resourceAvailable, this, [this](const QString &jid) {
        // The server answers a contact's probe with our last broadcast presence, so while we
        // appear offline every contact who comes online is told again.
        if (m_wantedState == messenger::StateCode::AppearOffline)
            hideFrom(jid);
    });

    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &XmppClient::connectNow);
    m_stepDeadline.setSingleShot(true);
    connect(&m_stepDeadline, &QTimer::timeout, this, &XmppClient::onStepTimeout);
}

void XmppClient::start()
{
    if (!m_programMode)
        return;
    if (!m_lastFailure.isEmpty()) {
        showSignInDialog(m_lastFailure);
        return;
    }
    // The first start has no account: there is nothing to do before the user gives one.
    if (m_account.isEmpty() && !m_environmentOverrides) {
        showSignInDialog(QString());
        return;
    }
    if (m_environmentAutoSignin || m_account.signInAtStart)
        signInWithStoredAccount();
}

void XmppClient::setRequestTimeout(int ms)
{
    m_iq->setTimeout(qMax(1, ms));
}

void XmppClient::setQuestions(ui::MessageBoxes &boxes)
{
    m_subscriptions->setBoxes(&boxes);
}

void XmppClient::setReconnectDelays(int firstMs, int maxMs)
{
    m_firstReconnectDelay = qMax(1, firstMs);
    m_maxReconnectDelay = qMax(m_firstReconnectDelay, maxMs);
    m_nextReconnectDelay = m_firstReconnectDelay;
}

// --- the connection ---------------------------------------------------------------------

void XmppClient::connectNow()
{
    m_reconnectTimer.stop();
    if (m_phase != Phase::SignedOut)
        return;
    const QString problem = m_account.problem();
    if (!problem.isEmpty()) {
        afterSignInFailed(problem);
        return;
    }

    QXmppConfiguration config;
    config.setJid(m_account.jid + QLatin1Char('/') + m_resource);
    config.setPassword(m_password);
    config.setHost(m_account.connectHost());
    config.setPort(m_account.connectPort());
    switch (m_account.tls) {
    case Account::Tls::Required:
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        break;
    case Account::Tls::Optional:
        // The password never crosses an unencrypted link to another computer.
        config.setStreamSecurityMode(Account::isLoopbackHost(m_account.connectHost())
                ? QXmppConfiguration::TLSEnabled
                : QXmppConfiguration::TLSRequired);
        break;
    case Account::Tls::Disabled:
        config.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
        break;
    }
    config.setIgnoreSslErrors(false);
    config.setUseNonSASLAuthentication(false);
    config.setAutoReconnectionEnabled(false); // we reconnect ourselves, see scheduleReconnect()
    config.setAutoAcceptSubscriptions(false);
    config.setKeepAliveInterval(30);
    config.setKeepAliveTimeout(20);

    m_phase = Phase::Connecting;
    m_signingOut = false;
    m_lastError.clear();
    m_fatalError = false;
    m_retryable = false;
    m_untrusted.reset();
    m_rosterReady = false;
    m_presenceSent = false;
    m_presencesReady = false;
    // QXmpp 1.4 forgets the stream's id before it tries to resume it and sends an empty one,
    // which Prosody answers by closing the connection: it would never sign in again. Starting
    // a fresh stream each time (same resource, so the server replaces the old session) costs
    // the resumption but not the texts QXmpp still holds unacknowledged: it sends them again.
    m_xmpp->disconnectFromServer();
    // QXmppClient sends this as soon as the stream is up. Contacts must see us first under our
    // stored display name, which only the vCard tells, so the available presence waits for it
    // (sendOwnPresence()); an unavailable one changes nothing for anybody.
    m_xmpp->connectToServer(config, QXmppPresence(QXmppPresence::Unavailable));
    expectWithin(tr("The server %1 did not answer the connection.").arg(m_account.connectHost()));
    emit signingIn();
}

// The next step of signing in must be done within the step timeout, or the attempt is given up
// with `waitingFor` as the reason, and made again.
void XmppClient::expectWithin(const QString &waitingFor)
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Syncing)
        return;
    m_waitingFor = waitingFor;
    m_stepDeadline.start(m_stepTimeoutMs);
}

void XmppClient::onStepTimeout()
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Syncing)
        return;
    m_lastError = m_waitingFor;
    m_retryable = true;
    abortStream(QByteArrayLiteral("</stream:stream>"));
}

void XmppClient::refuseStream(const QString &reason)
{
    m_lastError = reason;
    m_retryable = true;
    // Not from inside QXmpp's reading of the stream.
    QMetaObject::invokeMethod(
        this,
        [this] {
            abortStream(QByteArrayLiteral("<stream:error><not-well-formed "
                                          "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                                          "</stream:error></stream:stream>"));
        },
        Qt::QueuedConnection);
}

// Ends the connection at once with `last` as the last words, without waiting for the server.
void XmppClient::abortStream(const QByteArray &last)
{
    if (m_phase == Phase::SignedOut)
        return;
    if (auto *stream = m_xmpp->findChild<QXmppOutgoingClient *>()) {
        if (QSslSocket *socket = stream->socket()) {
            if (socket->state() == QAbstractSocket::ConnectedState) {
                stream->sendData(last);
                socket->flush();
            }
            socket->abort();
        }
    }
    m_xmpp->disconnectFromServer();
    checkDisconnectedSoon();
}

void XmppClient::onConnected()
{
    m_phase = Phase::Syncing;
    expectWithin(tr("The server did not send your contacts."));
    // A resumed stream keeps roster and presences, and the server replays what we missed.
    if (m_xmpp->streamManagementState() == QXmppClient::ResumedStream
        && m_roster->isRosterReceived())
        m_rosterReady = true;
    else
        m_directory->clearPresences();
    // Not from inside the signal: QXmppClient sends its (unavailable) presence right after it.
    QMetaObject::invokeMethod(this, &XmppClient::requestOwnVCard, Qt::QueuedConnection);
}

void XmppClient::requestOwnVCard()
{
    if (m_phase != Phase::Syncing)
        return;
    QXmppVCardIq request;
    const bool sent = m_iq->send(request, [this](const QDomElement &reply) {
        if (reply.attribute(QStringLiteral("type")) == QLatin1String("result")) {
            m_vcard = std::make_unique<QXmppVCardIq>();
            m_vcard->parse(reply);
            m_nick = m_vcard->nickName();
        } else {
            m_vcard.reset();
            m_nick.clear();
        }
        sendOwnPresence();
    });
    if (!sent)
        m_xmpp->disconnectFromServer();
}

void XmppClient::sendOwnPresence()
{
    if (m_phase != Phase::Syncing)
        return;
    // Appearing offline still needs an available presence to hear from contacts; it is
    // withdrawn from each of them right after.
    const int shown = m_wantedState == messenger::StateCode::AppearOffline
        ? messenger::StateCode::Online
        : m_wantedState;
    m_xmpp->setClientPresence(PresenceMapping::presenceFor(shown, m_nick));
    m_presenceSent = true;
    if (m_rosterReady && m_wantedState == messenger::StateCode::AppearOffline)
        hideFromAll();
    // The server answers the ping after the contacts' presences it sends for our first one.
    QXmppPingIq ping;
    ping.setTo(m_account.domain());
    const bool sent = m_iq->send(ping, [this](const QDomElement &) {
        if (m_phase != Phase::Syncing)
            return;
        m_presencesReady = true;
        finishSyncIfReady();
    });
    if (!sent)
        m_xmpp->disconnectFromServer();
}

void XmppClient::finishSyncIfReady()
{
    if (m_phase != Phase::Syncing || !m_rosterReady || !m_presencesReady)
        return;
    m_phase = Phase::SignedIn;
    m_stepDeadline.stop();
    m_everSignedIn = true;
    m_confirmedState = m_wantedState;
    m_nextReconnectDelay = m_firstReconnectDelay;
    m_lastFailure.clear();
    m_transfers->discoverProxy();
    afterSignedIn();
    emitLocalState(0);
    // Texts stored while we were away can be many: they go out in slices like any others,
    // ahead of those that came after them.
    const QVector<HeldText> held = std::exchange(m_heldTexts, {});
    for (auto text = held.crbegin(); text != held.crend(); ++text)
        m_incomingTexts.prepend(*text);
    if (!m_incomingTexts.isEmpty() && !m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &XmppClient::deliverIncomingTexts, Qt::QueuedConnection);
    }
}

void XmppClient::onError(int error)
{
    switch (static_cast<QXmppClient::Error>(error)) {
    case QXmppClient::SocketError:
        switch (m_xmpp->socketError()) {
        case QAbstractSocket::ConnectionRefusedError:
            m_lastError = tr("The server %1 refused the connection.").arg(m_account.connectHost());
            break;
        case QAbstractSocket::HostNotFoundError:
            m_lastError = tr("The server %1 could not be found.").arg(m_account.connectHost());
            break;
        case QAbstractSocket::SslHandshakeFailedError:
            if (m_untrusted) {
                m_lastError = tr("The certificate of the server %1 could not be verified (%2).")
                                  .arg(m_untrusted->server, m_untrusted->problems);
                // Trying again would meet the same certificate.
                m_fatalError = true;
            } else
                m_lastError = tr("The server's certificate could not be verified.");
            break;
        default:
            m_lastError = m_xmpp->socketErrorString();
            break;
        }
        break;
    case QXmppClient::KeepAliveError:
        m_lastError = tr("The server stopped answering.");
        break;
    case QXmppClient::XmppStreamError:
        // Trying again would not help after either of these, and after a conflict two of our
        // programs would throw each other out for ever.
        if (m_xmpp->xmppStreamError() == QXmppStanza::Error::NotAuthorized) {
            m_lastError = tr("The address or the password is wrong.");
            m_fatalError = true;
        } else if (m_xmpp->xmppStreamError() == QXmppStanza::Error::Conflict) {
            m_lastError = tr("You signed in somewhere else.");
            m_fatalError = true;
        } else
            m_lastError = tr("The server closed the connection.");
        break;
    case QXmppClient::NoError:
        break;
    }
    checkDisconnectedSoon();
}

void XmppClient::checkDisconnectedSoon()
{
    // A connection that never came up ends without disconnected().
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_xmpp->state() == QXmppClient::DisconnectedState)
                onDisconnected();
        },
        Qt::QueuedConnection);
}

void XmppClient::onDisconnected()
{
    if (m_phase == Phase::SignedOut)
        return;
    const Phase was = m_phase;
    m_phase = Phase::SignedOut;
    m_stepDeadline.stop();
    m_iq->clear();
    m_heldTexts.clear();

    if (m_signingOut) {
        m_signingOut = false;
        m_everSignedIn = false;
        emitLocalState(0);
        return;
    }
    if (m_untrusted && m_certificateQuestion) {
        // Not from inside the socket's signals: the question may be a modal box.
        if (was == Phase::SignedIn)
            emitLocalState(0);
        QMetaObject::invokeMethod(this, &XmppClient::askAboutCertificate, Qt::QueuedConnection);
        return;
    }
    if (std::exchange(m_restartNow, false)) {
        if (was == Phase::SignedIn)
            emitLocalState(0);
        connectSoon();
        return;
    }
    if ((m_everSignedIn || m_retryable) && !m_fatalError) {
        const int delay = scheduleReconnect();
        if (m_retryable) {
            // A server that broke its stream or stopped answering: the user hears why, once
            // per attempt, and that the client keeps trying.
            const int seconds = qMax(1, (delay + 999) / 1000);
            const QString reason = m_lastError + QLatin1Char(' ')
                + (seconds == 1 ? tr("Trying again in a second.")
                                : tr("Trying again in %1 seconds.").arg(seconds));
            emit problem(reason);
            if (!m_everSignedIn) {
                m_lastFailure = reason;
                emit signInFailed(reason);
                if (m_programMode && m_dialog && m_dialog->isVisible())
                    showSignInDialog(reason);
            }
        }
        if (was == Phase::SignedIn || !m_everSignedIn)
            emitLocalState(m_everSignedIn ? 0 : SignInFailedResult);
        // Still signing in, in a while: that can be cancelled.
        emit signingIn();
        return;
    }
    QString reason = m_lastError;
    if (reason.isEmpty())
        reason = m_account.tls == Account::Tls::Required
            ? tr("The connection to the server closed. (Does it offer encryption?)")
            : tr("The connection to the server closed.");
    m_everSignedIn = false;
    afterSignInFailed(reason);
}

int XmppClient::scheduleReconnect()
{
    const int delay = m_nextReconnectDelay;
    m_reconnectTimer.start(delay);
    m_nextReconnectDelay = qMin(m_nextReconnectDelay * 2, m_maxReconnectDelay);
    return delay;
}

// --- certificates --------------------------------------------------------------------------

QString XmppClient::serverName() const
{
    return m_account.connectHost().toLower() + QLatin1Char(':')
        + QString::number(m_account.connectPort());
}

void XmppClient::setCertificateQuestion(CertificateQuestion question)
{
    m_certificateQuestion = std::move(question);
}

QString XmppClient::trustedCertificate(const QString &server) const
{
    if (m_settings)
        return m_settings->value(QStringLiteral("trustedCertificates/") + server).toString();
    return m_trustedCertificates.value(server);
}

void XmppClient::trustCertificate(const QString &server, const QString &fingerprint)
{
    if (m_settings) {
        m_settings->setValue(QStringLiteral("trustedCertificates/") + server, fingerprint);
        m_settings->sync();
    } else
        m_trustedCertificates.insert(server, fingerprint);
}

void XmppClient::onSslErrors(const QList<QSslError> &errors)
{
    QSslSocket *socket = nullptr;
    const auto sockets = m_xmpp->findChildren<QSslSocket *>();
    for (QSslSocket *candidate : sockets) {
        if (candidate->peerPort() == m_account.connectPort()
            && candidate->state() == QAbstractSocket::ConnectedState)
            socket = candidate;
    }
    QSslCertificate certificate = socket ? socket->peerCertificate() : QSslCertificate();
    for (const QSslError &error : errors) {
        if (certificate.isNull())
            certificate = error.certificate();
    }
    const QString fingerprint = certificate.isNull()
        ? QString()
        : QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QString server = serverName();
    // Exactly the certificate the user accepted for this server, nothing else.
    if (socket && !fingerprint.isEmpty() && fingerprint == trustedCertificate(server)) {
        socket->ignoreSslErrors();
        return;
    }
    QStringList problems;
    for (const QSslError &error : errors)
        problems << error.errorString();
    problems.removeDuplicates();
    m_untrusted = UntrustedCertificate { server, fingerprint, problems.join(QStringLiteral("; ")) };
}

void XmppClient::askAboutCertificate()
{
    const auto untrusted = std::exchange(m_untrusted, std::nullopt);
    if (!untrusted || m_phase != Phase::SignedOut)
        return;
    const QString reason = m_lastError;
    const QPointer<XmppClient> alive(this);
    const bool accepted = !untrusted->fingerprint.isEmpty() && m_certificateQuestion
        && m_certificateQuestion(untrusted->server, untrusted->fingerprint, untrusted->problems);
    if (!alive || m_phase != Phase::SignedOut)
        return;
    m_everSignedIn = false;
    if (!accepted) {
        afterSignInFailed(reason);
        return;
    }
    trustCertificate(untrusted->server, untrusted->fingerprint);
    connectSoon();
}

void XmppClient::emitLocalState(long hr)
{
    AccountService service(*this);
    emit localStateChangeResult(hr, localState(), &service);
}

// --- presence ----------------------------------------------------------------------------

void XmppClient::hideFrom(const QString &bareJid)
{
    if (m_phase == Phase::SignedOut)
        return;
    QXmppPresence unavailable(QXmppPresence::Unavailable);
    unavailable.setTo(bareJid);
    m_xmpp->sendPacket(unavailable);
}

void XmppClient::hideFromAll()
{
    const QStringList jids = m_directory->contacts();
    for (const QString &jid : jids)
        hideFrom(jid);
}

void XmppClient::confirmState(int state)
{
    // The ping's answer comes after the server has handled the presence sent before it.
    QXmppPingIq ping;
    ping.setTo(m_account.domain());
    m_iq->send(ping, [this, state](const QDomElement &) {
        if (m_phase != Phase::SignedIn || m_wantedState != state)
            return;
        m_confirmedState = state;
        emitLocalState(0);
    });
}

// --- texts ---------------------------------------------------------------------------------

void XmppClient::sendText(const QString &bareJid, const QString &header, const QString &text)
{
    requireSignedIn();
    requireContact(bareJid);
    const QXmppMessage message = TextEnvelope::wrap(bareJid, header, text);
    // The server would close the connection on it.
    if (!fitsOneStanza(message, header.size() + text.size())) {
        throw Failure(tr("The text is too long to send: the server takes at most %1 KB at once.")
                          .arg(m_account.largestStanza / 1024));
    }
    if (!m_xmpp->sendPacket(message))
        throw Failure(tr("The text could not be sent to %1.").arg(bareJid));
}

bool XmppClient::fitsOneStanza(const QXmppMessage &message, int characters) const
{
    // Escaped in the body and base64 in our element, a character takes at most 9 bytes; only
    // texts near the limit are measured.
    constexpr qint64 bytesPerCharacter = 9;
    constexpr qint64 envelope = 4096;
    if (characters * bytesPerCharacter + envelope <= m_account.largestStanza)
        return true;
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    message.toXml(&writer);
    return xml.size() <= m_account.largestStanza;
}

void XmppClient::onMessage(const QXmppMessage &message)
{
    if (m_phase == Phase::SignedOut)
        return;
    const QString from = QXmppUtils::jidToBareJid(message.from());
    // Our own texts come back as carbons or from our other resources: they are not received.
    // Texts from people who are not our contacts are dropped.
    if (from.isEmpty() || from == ownBareJid() || !m_directory->knows(from))
        return;
    const auto text = TextEnvelope::unwrap(message);
    if (!text)
        return;
    if (m_phase != Phase::SignedIn) {
        // Stored texts come while we sync; the windows hear of them once we are signed in.
        holdIncomingTexts();
        m_heldTexts.append({ from, text->header, text->text });
        return;
    }
    // Not from inside QXmpp's handling of the socket: a window may answer a text with a modal
    // box, and while that waits the socket would give no further data (readyRead is never
    // emitted again inside its own handler), so every text, ping answer and presence would
    // wait for the user, until the keep-alive gave up on the connection.
    m_incomingTexts.append({ from, text->header, text->text });
    if (!m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &XmppClient::deliverIncomingTexts, Qt::QueuedConnection);
    }
}

void XmppClient::deliverIncomingTexts()
{
    m_deliveryPosted = false;
    // One read from the socket can carry thousands of texts. Delivering them all in one go
    // would keep the event loop from painting, reading input and running timers for as long
    // as the windows take over all of them, so hand out a slice and come back for the rest.
    constexpr qint64 sliceMs = 10;
    QElapsedTimer slice;
    slice.start();
    while (!m_incomingTexts.isEmpty()) {
        if (m_phase != Phase::SignedIn) {
            holdIncomingTexts();
            return;
        }
        if (slice.elapsed() >= sliceMs) {
            // Through a timer, not a queued call: Qt runs queued calls one after the other
            // for as long as there are any, and timers would wait for the whole backlog.
            if (!m_deliveryPosted) {
                m_deliveryPosted = true;
                QTimer::singleShot(1, this, &XmppClient::deliverIncomingTexts);
            }
            return;
        }
        const HeldText text = m_incomingTexts.takeFirst();
        if (!m_incomingTexts.isEmpty() && !m_deliveryPosted) {
            // A window may answer this text with a modal box. The texts after it go on from
            // inside the box's wait, not once the user has answered it.
            m_deliveryPosted = true;
            QTimer::singleShot(1, this, &XmppClient::deliverIncomingTexts);
        }
        deliverText(text.from, text.header, text.text);
    }
}

void XmppClient::holdIncomingTexts()
{
    while (!m_incomingTexts.isEmpty())
        m_heldTexts.append(m_incomingTexts.takeFirst());
}

void XmppClient::deliverText(const QString &from, const QString &header, const QString &text)
{
    m_windows->deliver(from, text, [&] { emit textReceived(from, header, text); });
}

// --- the interface -------------------------------------------------------------------------

void XmppClient::requireSignedIn() const
{
    if (m_phase != Phase::SignedIn)
        notSignedIn();
}

void XmppClient::requireContact(const QString &bareJid) const
{
    if (!m_directory->knows(bareJid))
        throw Failure(tr("%1 is not one of your contacts.").arg(bareJid));
}

QString XmppClient::ownBareJid() const
{
    return m_account.jid;
}

QString XmppClient::ownNickname() const
{
    return m_nick.isEmpty() ? QXmppUtils::jidToUser(m_account.jid) : m_nick;
}

QString XmppClient::localFriendlyName()
{
    requireSignedIn();
    return ownNickname();
}

int XmppClient::localState()
{
    return m_phase == Phase::SignedIn ? m_confirmedState : NotSignedIn;
}

void XmppClient::setLocalState(int state)
{
    requireSignedIn();
    // "Appear Offline" writes the offline code: staying connected but invisible is the only
    // offline a signed-in user can choose, and it reads back as Appear Offline.
    if (state == messenger::StateCode::Offline)
        state = messenger::StateCode::AppearOffline;
    if (!PresenceMapping::isSettableState(state))
        throw Failure(tr("%1 is not a state you can choose.").arg(state));
    m_wantedState = state;
    if (state == messenger::StateCode::AppearOffline) {
        hideFromAll();
    } else {
        m_xmpp->setClientPresence(PresenceMapping::presenceFor(state, m_nick));
    }
    confirmState(state);
}

void XmppClient::signOut()
{
    if (m_phase == Phase::SignedOut) {
        if (m_reconnectTimer.isActive()) {
            // Signed out while the connection was lost: stop trying.
            m_reconnectTimer.stop();
            m_everSignedIn = false;
            return;
        }
        notSignedIn();
    }
    m_signingOut = true;
    m_reconnectTimer.stop();
    m_windows->closeAll();
    if (m_phase == Phase::SignedIn)
        leaveStream();
    else
        abortStream(QByteArrayLiteral("</stream:stream>")); // an attempt under way ends here
    checkDisconnectedSoon();
}

std::unique_ptr<messenger::ImSession> XmppClient::openImSession(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return std::make_unique<XmppImSession>(*this, signinName, m_cookie);
}

std::unique_ptr<messenger::Service> XmppClient::service(int index)
{
    requireSignedIn();
    if (index != 1)
        throw Failure(tr("There is no service %1.").arg(index));
    return std::make_unique<AccountService>(*this);
}

void XmppClient::autoSignin()
{
    if (m_phase == Phase::Connecting || m_phase == Phase::Syncing) {
        // Asked again while an attempt is under way (and perhaps stuck): a fresh one, now.
        m_restartNow = true;
        abortStream(QByteArrayLiteral("</stream:stream>"));
        return;
    }
    if (m_phase != Phase::SignedOut)
        return;
    if (m_reconnectTimer.isActive()) {
        connectSoon();
        return;
    }
    if (m_programMode) {
        signInWithStoredAccount();
        return;
    }
    m_everSignedIn = false;
    connectSoon();
}

void XmppClient::connectSoon()
{
    // Through the event loop: autoSignin() may be called from a handler of our own events,
    // which run inside QXmpp's signals of the connection that just ended.
    m_reconnectTimer.start(0);
}

std::unique_ptr<messenger::ContactList> XmppClient::contacts()
{
    requireSignedIn();
    return std::make_unique<RosterView>(*this, *m_directory);
}

int XmppClient::userState(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->stateOf(signinName);
}

QString XmppClient::userFriendlyName(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->friendlyName(signinName);
}

QString XmppClient::userStatusText(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->statusText(signinName);
}

void XmppClient::addContact(const QString &signinName)
{
    requireSignedIn();
    const QString jid = signinName.trimmed().toLower();
    if (!looksLikeBareJid(jid))
        throw Failure(tr("\"%1\" is not an address like name@server.").arg(signinName));
    if (jid == ownBareJid())
        throw Failure(tr("You cannot add yourself."));
    if (!m_roster->subscribe(jid))
        throw Failure(tr("%1 could not be added.").arg(jid));
}

void XmppClient::removeContact(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    if (!m_roster->removeItem(signinName))
        throw Failure(tr("%1 could not be removed.").arg(signinName));
}

std::unique_ptr<messenger::ConversationWindow> XmppClient::openInstantMessage(
    const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_windows->open(signinName);
}

void XmppClient::sendFile(const QString &signinName, const QString &fileName)
{
    requireSignedIn();
    requireContact(signinName);
    m_transfers->send(signinName, fileName);
}

void XmppClient::setOwnNickname(const QString &nick)
{
    requireSignedIn();
    // Kept exactly as given: the name is the user's, spaces and all.
    const QString &name = nick;
    QXmppVCardIq vcard = m_vcard ? *m_vcard : QXmppVCardIq();
    vcard.setNickName(name);
    vcard.setType(QXmppIq::Set);
    vcard.setTo(QString());
    vcard.setFrom(QString());
    vcard.setId(QXmppUtils::generateStanzaHash());
    if (!m_iq->send(vcard, [](const QDomElement &) {}))
        throw Failure(tr("The display name could not be changed."));
    m_vcard = std::make_unique<QXmppVCardIq>(vcard);
    m_nick = name;
    if (m_wantedState != messenger::StateCode::AppearOffline)
        m_xmpp->setClientPresence(PresenceMapping::presenceFor(m_wantedState, m_nick));
    // The windows show the own name with the state: they hear of the new one as of a change
    // of the local state, after the call that made it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_phase == Phase::SignedIn)
                emitLocalState(0);
        },
        Qt::QueuedConnection);
}

// --- history and attention ---------------------------------------------------------------

void XmppClient::keepHistoryIn(const QString &path)
{
    m_windows->setHistory(nullptr);
    delete m_history;
    m_history = new HistoryStore(path, this);
    m_history->setAccount(m_account.jid);
    m_windows->setHistory(m_history);
    connect(m_history, &HistoryStore::failed, this, &XmppClient::historyFailed);
    // A file that could not even be opened has told nobody yet.
    if (!m_history->problem().isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, store = QPointer<HistoryStore>(m_history)] {
                if (store && store == m_history)
                    emit historyFailed(store->problem());
            },
            Qt::QueuedConnection);
    }
}

void XmppClient::notifyThrough(DesktopNotifier *notifier)
{
    m_windows->setNotify(nullptr);
    if (!notifier)
        return;
    m_windows->setNotify([notifier](const QString &jid, const QString &name, const QString &text) {
        notifier->notify(jid, name, text);
    });
    m_windows->setSeen([notifier](const QString &jid) { notifier->withdraw(jid); });
    connect(notifier, &DesktopNotifier::activated, this, [this](const QString &jid) {
        // The user asked for it: the window may come forward and take the focus.
        if (m_directory->knows(jid))
            m_windows->open(jid);
    });
}

void XmppClient::setUpDailyUse()
{
    keepHistoryIn(HistoryStore::defaultPath());
    notifyThrough(new DesktopNotifier(QDBusConnection::sessionBus(), this));
}

// --- program mode: dialog, keyring, settings -----------------------------------------------

void XmppClient::signInWithStoredAccount()
{
    if (m_account.isEmpty() || !m_account.problem().isEmpty()) {
        showSignInDialog(m_account.problem().isEmpty() ? QString() : m_account.problem());
        return;
    }
    if (!m_password.isEmpty()) {
        m_everSignedIn = false;
        connectSoon();
        return;
    }
    if (!m_account.rememberPassword) {
        showSignInDialog(QString());
        return;
    }
    const QString jid = m_account.jid;
    m_passwords->read(jid, [this, jid](std::optional<QString> password) {
        if (jid != m_account.jid || m_phase != Phase::SignedOut)
            return;
        if (!password || password->isEmpty()) {
            showSignInDialog(QString());
            return;
        }
        m_password = *password;
        m_everSignedIn = false;
        connectSoon();
    });
}

void XmppClient::showSignInDialog(const QString &message)
{
    if (!m_programMode)
        return;
    if (!m_dialog) {
        m_dialog = new SignInDialog;
        m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
        connect(m_dialog, &SignInDialog::signInRequested, this, &XmppClient::onDialogSignIn);
        m_dialog->setAccount(m_account);
        m_dialog->setPassword(m_password);
        m_dialog->setKeyringCheck([this](std::function<void(bool)> done) {
            m_passwords->checkAvailable(std::move(done));
        });
    }
    m_dialog->setBusy(false);
    m_dialog->setMessage(message);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void XmppClient::onDialogSignIn()
{
    if (!m_dialog || m_phase != Phase::SignedOut)
        return;
    const Account entered = m_dialog->account();
    const QString problem = entered.problem();
    if (!problem.isEmpty()) {
        m_dialog->showProblem(problem);
        return;
    }
    if (m_dialog->password().isEmpty()) {
        m_dialog->setMessage(tr("Please enter your password."));
        return;
    }
    if (entered.jid != m_account.jid) {
        // Another account's conversations are not this one's.
        m_windows->reset();
        if (m_history)
            m_history->setAccount(entered.jid);
    }
    m_account = entered;
    m_password = m_dialog->password();
    // What the environment gave for this run is never written anywhere.
    if (m_settings && !m_environmentOverrides) {
        m_account.save(*m_settings);
        m_settings->sync();
    }
    m_dialog->setBusy(true);
    m_everSignedIn = false;
    connectSoon();
}

void XmppClient::afterSignedIn()
{
    if (!m_programMode)
        return;
    if (m_dialog) {
        m_dialog->setBusy(false);
        m_dialog->setMessage(QString());
        m_dialog->hide();
    }
    if (m_environmentOverrides)
        return;
    if (m_account.rememberPassword) {
        m_passwords->write(m_account.jid, m_password, [this](bool kept) {
            if (!kept && m_dialog)
                m_dialog->setMessage(tr("Your password could not be kept in the keyring; you "
                                        "will be asked for it next time."));
        });
    } else {
        m_passwords->remove(m_account.jid);
    }
}

void XmppClient::afterSignInFailed(const QString &reason)
{
    m_phase = Phase::SignedOut;
    m_lastFailure = reason;
    emit signInFailed(reason);
    emitLocalState(SignInFailedResult);
    if (m_programMode) {
        // A stored password that no longer works is not kept.
        m_password.clear();
        showSignInDialog(reason);
    }
}

} // namespace client
