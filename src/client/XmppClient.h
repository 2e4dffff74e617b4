#pragma once

#include "Account.h"
#include "messenger/Client.h"

#include <QHash>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QSslError;
class QXmppClient;
class QXmppMessage;
class QXmppRosterManager;
class QXmppVCardIq;

namespace ui {
class MessageBoxes;
}

namespace client {

class ContactDirectory;
class ConversationWindows;
class DesktopNotifier;
class HistoryStore;
class FileTransfers;
class SubscriptionPrompts;
class IqRequests;
class PasswordStore;
class SignInDialog;

// The XMPP client behind the messenger interface: ties the connection, the roster, presence,
// texts, the conversation windows and the sign-in dialog together.
//
// Signed in means: connected, authenticated, the roster and the contacts' initial presences
// have arrived and our own vCard has been read. Until then the local state reads 1024.
class XmppClient : public messenger::Client
{
    Q_OBJECT

public:
    // The program's client: the account from QSettings ("Vantry", "Messenger") with the
    // VANTRY_* environment on top, the password from the keyring, the sign-in dialog.
    explicit XmppClient(QObject *parent = nullptr);
    // A client for `account` and `password` only: no environment, no keyring, no dialog, no
    // settings (tests, tools).
    XmppClient(const Account &account, const QString &password, QObject *parent = nullptr);
    ~XmppClient() override;

    // Called once by main() after the windows exist: signs in when the account asks for it.
    void start();

    const Account &account() const { return m_account; }
    // Delays between the attempts to regain a lost connection: the first, doubling to `maxMs`.
    void setReconnectDelays(int firstMs, int maxMs);
    // How long each step of signing in (the connection, encryption, authentication, binding,
    // the contacts) may take before the attempt is given up and made again.
    void setSignInStepTimeout(int ms) { m_stepTimeoutMs = qMax(1, ms); }
    static constexpr int DefaultSignInStepTimeoutMs = 20000;
    // How long a request to the server or a contact may go unanswered before it counts as
    // failed (IqRequests::DefaultTimeoutMs unless set).
    void setRequestTimeout(int ms);
    // Why the last sign-in failed, empty after a success.
    QString lastFailure() const { return m_lastFailure; }
    bool isSignedIn() const { return m_phase == Phase::SignedIn; }
    ConversationWindows &conversationWindows() const { return *m_windows; }
    FileTransfers &fileTransfers() const { return *m_transfers; }
    SubscriptionPrompts &subscriptionPrompts() const { return *m_subscriptions; }
    // Where the client asks the user (someone asks to add us, ...). Without boxes nobody is
    // asked, and such requests are refused. They must outlive the client.
    void setQuestions(ui::MessageBoxes &boxes);

    // Keeps the conversations in the SQLite file at `path` (the program keeps them in the XDG
    // data folder; other clients keep none until told).
    void keepHistoryIn(const QString &path);
    HistoryStore *history() const { return m_history; }
    // Tells the user of texts whose window is not active through `notifier`, which opens the
    // window when clicked (the program's goes to the session bus; null: nobody is told).
    void notifyThrough(DesktopNotifier *notifier);

    // Asked when a server's certificate does not verify: the server ("host:port"), the
    // certificate's SHA-256 fingerprint and what is wrong with it. Yes trusts exactly that
    // certificate for that server from then on (kept in the settings in program mode, in memory
    // otherwise) and signs in again; without a question such a server is refused.
    using CertificateQuestion = std::function<bool(
        const QString &server, const QString &fingerprint, const QString &problems)>;
    void setCertificateQuestion(CertificateQuestion question);
    // The fingerprint trusted for `server` ("host:port"), else empty.
    QString trustedCertificate(const QString &server) const;

    QString localFriendlyName() override;
    int localState() override;
    void setLocalState(int state) override;
    void signOut() override;
    std::unique_ptr<messenger::ImSession> openImSession(const QString &signinName) override;
    std::unique_ptr<messenger::Service> service(int index) override;
    void autoSignin() override;
    std::unique_ptr<messenger::ContactList> contacts() override;
    int userState(const QString &signinName) override;
    QString userFriendlyName(const QString &signinName) override;
    QString userStatusText(const QString &signinName) override;
    void addContact(const QString &signinName) override;
    void removeContact(const QString &signinName) override;
    std::unique_ptr<messenger::ConversationWindow> openInstantMessage(
        const QString &signinName) override;
    void sendFile(const QString &signinName, const QString &fileName) override;

    // Used by the objects this client hands out.
    void sendText(const QString &bareJid, const QString &header, const QString &text);
    void setOwnNickname(const QString &nick);
    void requireSignedIn() const;
    void requireContact(const QString &bareJid) const;

signals:
    // A sign-in attempt ended without signing in; `reason` is fit for the user.
    void signInFailed(const QString &reason);
    // The server broke its stream or stopped answering; `reason` is fit for the user. The
    // client tries again by itself.
    void problem(const QString &reason);
    // The history cannot be kept for the rest of the run; `reason` is fit for the user.
    void historyFailed(const QString &reason);

private:
    enum class Phase { SignedOut, Connecting, Syncing, SignedIn };

    void setUp();
    void setUpDailyUse();
    void connectNow();
    void connectSoon();
    void deliverText(const QString &from, const QString &header, const QString &text);
    void deliverIncomingTexts();
    void holdIncomingTexts();
    void onConnected();
    void onError(int error);
    void onDisconnected();
    void checkDisconnectedSoon();
    void refuseStream(const QString &reason);
    void expectWithin(const QString &waitingFor);
    void onStepTimeout();
    void leaveStream();
    bool fitsOneStanza(const QXmppMessage &message, int characters) const;
    void requestOwnVCard();
    void sendOwnPresence();
    void finishSyncIfReady();
    void onMessage(const QXmppMessage &message);
    void hideFrom(const QString &bareJid);
    void hideFromAll();
    void confirmState(int state);
    void emitLocalState(long hr);
    int scheduleReconnect(); // the delay, in ms
    void abortStream(const QByteArray &last);
    void onSslErrors(const QList<QSslError> &errors);
    void askAboutCertificate();
    QString serverName() const;
    void trustCertificate(const QString &server, const QString &fingerprint);
    QString ownNickname() const;
    QString ownBareJid() const;

    // Program mode: the dialog, the keyring and the settings.
    void signInWithStoredAccount();
    void showSignInDialog(const QString &message);
    void onDialogSignIn();
    void afterSignedIn();
    void afterSignInFailed(const QString &reason);

    bool m_programMode = false;
    std::unique_ptr<QSettings> m_settings;
    bool m_environmentOverrides = false;
    bool m_environmentAutoSignin = false;
    Account m_account;
    QString m_password; // in memory only
    QString m_resource;

    QXmppClient *m_xmpp = nullptr;
    QXmppRosterManager *m_roster = nullptr;
    IqRequests *m_iq = nullptr;
    ContactDirectory *m_directory = nullptr;
    ConversationWindows *m_windows = nullptr;
    FileTransfers *m_transfers = nullptr;
    SubscriptionPrompts *m_subscriptions = nullptr;
    PasswordStore *m_passwords = nullptr;
    HistoryStore *m_history = nullptr;
    QPointer<SignInDialog> m_dialog;

    Phase m_phase = Phase::SignedOut;
    bool m_signingOut = false;
    bool m_fatalError = false; // this connection must not be retried
    bool m_retryable = false; // this connection failed in a way that trying again may mend
    bool m_restartNow = false; // the user asked for a new attempt while one was under way
    bool m_everSignedIn = false; // in this attempt series: lost connections reconnect
    bool m_rosterReady = false;
    bool m_presenceSent = false; // our available presence of this connection
    bool m_presencesReady = false; // the contacts' answers to it have arrived
    int m_wantedState = 2;
    int m_confirmedState = 2;
    QString m_nick;
    std::unique_ptr<QXmppVCardIq> m_vcard; // as last read, so a nickname change keeps the rest
    struct HeldText
    {
        QString from;
        QString header;
        QString text;
    };
    QVector<HeldText> m_heldTexts;
    // Received while signed in, waiting for their turn in the event loop.
    QQueue<HeldText> m_incomingTexts;
    bool m_deliveryPosted = false;
    QString m_lastError;
    QString m_lastFailure;
    long m_cookie = 0;

    CertificateQuestion m_certificateQuestion;
    QHash<QString, QString> m_trustedCertificates; // without settings
    struct UntrustedCertificate
    {
        QString server;
        QString fingerprint;
        QString problems;
    };
    std::optional<UntrustedCertificate> m_untrusted; // met by the connection that just failed

    // The step of signing in under way, and what the user is told if it takes too long.
    QTimer m_stepDeadline;
    QString m_waitingFor;
    int m_stepTimeoutMs = DefaultSignInStepTimeoutMs;

    QTimer m_reconnectTimer;
    int m_firstReconnectDelay = 1000;
    int m_maxReconnectDelay = 60000;
    int m_nextReconnectDelay = 1000;
};

} // namespace client
