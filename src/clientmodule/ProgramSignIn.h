#pragma once

#include "signin/Account.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSettings;

namespace keyring {
class PasswordStore;
}

namespace signin {
class SignInDialog;
}

namespace xmpp {
class XmppClient;
}

namespace clientmodule {

// How the program signs in, around its client: the account from the settings ("Vantry",
// "Messenger") with the VANTRY_* environment on top, the password from the keyring when the
// user asked to keep it there, and the sign-in dialog whenever something is missing or a
// sign-in failed. Also gives the client the program's history and notifications. A client
// without one (a test's, a tool's) signs in with what it was given.
class ProgramSignIn : public QObject
{
    Q_OBJECT

public:
    explicit ProgramSignIn(xmpp::XmppClient &client, QObject *parent = nullptr);
    ~ProgramSignIn() override;

    // Called once by main() after the windows exist: signs in when the account asks for it.
    void start();

private:
    void signInWithStoredAccount();
    void showSignInDialog(const QString &message);
    void onDialogSignIn();
    void afterSignedIn();
    void afterSignInFailed(const QString &reason, bool willRetry);

    xmpp::XmppClient &m_client;
    std::unique_ptr<QSettings> m_settings;
    keyring::PasswordStore *m_passwords = nullptr;
    QPointer<signin::SignInDialog> m_dialog;
    QString m_password; // in memory only
    QString m_startProblem; // with the environment, told at start
    bool m_environmentOverrides = false;
    bool m_environmentAutoSignin = false;
};

} // namespace clientmodule
