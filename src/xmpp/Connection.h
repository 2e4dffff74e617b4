#pragma once

#include "signin/Account.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QSslError;
class QXmppClient;
class QXmppOutgoingClient;

namespace signin {
class CertificateTrust;
}

namespace xmpp {

class StanzaGate;

// The connection to the server and its life: an attempt to sign in, each of its steps within a
// deadline, what went wrong in words for the user, trying again (1 s doubling to a minute) after
// a lost connection or a failure that another attempt may mend, and the end of the stream when
// the user signs out or the program ends. What happens once the stream is up (the contacts, our
// presence) is not its business: it says when the stream is up, and is told when the client has
// everything it needs (markSignedIn).
class Connection : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        Down, // no connection, or one still closing after a sign-out
        Connecting, // up to authentication and binding
        Syncing, // the stream is up; the client reads what it needs
        SignedIn,
    };
    // How a connection ended.
    enum class Ending {
        SignedOut, // the user asked for it
        Lost, // a signed-in connection broke; trying again
        Retrying, // an attempt failed in a way another may mend; trying again
        Failed, // an attempt failed for good (a wrong password, a refused certificate, ...)
    };
    static constexpr int DefaultStepTimeoutMs = 20000;

    Connection(QXmppClient &xmpp, signin::CertificateTrust &trust, QObject *parent = nullptr);
    ~Connection() override;

    void setAccount(const signin::Account &account, const QString &password);
    const signin::Account &account() const { return m_account; }
    const QString &password() const { return m_password; }
    void setReconnectDelays(int firstMs, int maxMs);
    void setStepTimeout(int ms) { m_stepTimeoutMs = qMax(1, ms); }
    // A ping every `intervalS` seconds once signed in; a connection whose ping goes unanswered
    // for `timeoutS` seconds is given up.
    void setKeepAlive(int intervalS, int timeoutS)
    {
        m_keepAliveInterval = qMax(1, intervalS);
        m_keepAliveTimeout = qMax(1, timeoutS);
    }
    // Said to the server just before the end of the stream, when it is still up.
    void setLastWords(std::function<void()> lastWords) { m_lastWords = std::move(lastWords); }

    Phase phase() const { return m_phase; }
    bool everSignedIn() const { return m_everSignedIn; }
    bool isRetrying() const { return m_reconnectTimer.isActive(); }
    QString serverName() const;
    // The resource this client signs in on.
    const QString &resource() const { return m_resource; }
    static QString newResource();
    // What reads the stream in front of QXmpp; null with a QXmpp that reads it some other way.
    StanzaGate *gate() const { return m_gate; }

    // A new series of attempts, through the event loop (it may be asked from a handler of the
    // connection's own events).
    void connectSoon();
    // An attempt under way (perhaps stuck) is given up and a new one made at once.
    void restart();
    // The client has what it needs: signed in.
    void markSignedIn();
    // The next step of signing in must be done within the step timeout.
    void expectWithin(const QString &waitingFor);
    // The stream cannot be read any further: it ends, with `reason`, and another attempt follows.
    // `streamError` is what the server is told (a not-well-formed stream error when empty).
    void refuse(const QString &reason, const QByteArray &streamError = QByteArray());
    // The user signs out: ends the stream (or the attempt), stops trying. Returns at once; the
    // stream ends in the background.
    void signOut();
    // The program ends: the server gets the end of the stream, and a moment to close its side.
    void leaveForGood();

signals:
    void attemptStarted();
    // Authenticated and bound: the client reads what it needs, then calls markSignedIn().
    void streamUp();
    // The stream of an attempt is gone, whether or not it was signed in and whether or not
    // `ended` follows: what was received on it and not handled is the server's to send again.
    void streamGone();
    // `retryInMs` is the delay before the next attempt, for Lost and Retrying.
    void ended(xmpp::Connection::Ending ending, const QString &reason, int retryInMs);

private:
    void connectNow();
    void onConnected();
    void onError(int error);
    void onDisconnected();
    void onSslErrors(const QList<QSslError> &errors);
    void onStepTimeout();
    void checkDisconnectedSoon();
    void askAboutCertificate();
    void abortStream(const QByteArray &last);
    void endStream(int waitMs);
    int scheduleReconnect();
    void end(Ending ending, const QString &reason, int retryInMs = 0);
    QXmppOutgoingClient *stream() const;

    QXmppClient &m_xmpp;
    signin::CertificateTrust &m_trust;
    StanzaGate *m_gate = nullptr;
    signin::Account m_account;
    QString m_password; // in memory only
    QString m_resource;
    std::function<void()> m_lastWords;

    Phase m_phase = Phase::Down;
    bool m_signingOut = false;
    bool m_fatal = false; // this attempt must not be made again
    bool m_retryable = false; // this attempt failed in a way that another may mend
    bool m_restartNow = false;
    bool m_everSignedIn = false; // in this series of attempts: a lost connection reconnects
    QString m_lastError;

    QTimer m_stepDeadline;
    QString m_waitingFor;
    int m_stepTimeoutMs = DefaultStepTimeoutMs;
    int m_keepAliveInterval = 30;
    int m_keepAliveTimeout = 20;
    QTimer m_reconnectTimer;
    int m_firstReconnectDelay = 1000;
    int m_maxReconnectDelay = 60000;
    int m_nextReconnectDelay = 1000;
    QTimer m_closing; // a stream we ended that the server has not closed yet
};

} // namespace xmpp
