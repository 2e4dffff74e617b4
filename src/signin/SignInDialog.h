#pragma once

#include "signin/Account.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace signin {

// Asks for the account and its password. It stays open while the client signs in, shows why a
// sign-in failed, and is closed by the client once signed in.
class SignInDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignInDialog(QWidget *parent = nullptr);

    void setAccount(const Account &account);
    // The account as entered.
    Account account() const;
    QString password() const;
    void setPassword(const QString &password);

    void setMessage(const QString &message);
    // What is wrong with the account the dialog shows now, which may not be the stored one: a
    // dialog closed with Escape keeps what was typed into it.
    QString problemOfShownAccount() const;
    // What is wrong with the account as entered; it goes as soon as the fields are right.
    void showProblem(const QString &problem);
    void setBusy(bool busy);

    // Asks whether a keyring answers (calling back with the answer): the dialog asks when
    // "Remember my password" is ticked and says, once, if none does.
    using KeyringCheck = std::function<void(std::function<void(bool available)>)>;
    void setKeyringCheck(KeyringCheck check);

signals:
    void signInRequested();

private:
    void onEdited();
    void checkKeyring();

    Account m_account;
    KeyringCheck m_keyringCheck;
    bool m_problemShown = false;
    bool m_keyringChecked = false;

    QLineEdit *m_jid;
    QLineEdit *m_password;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QCheckBox *m_remember;
    QCheckBox *m_signInAtStart;
    QComboBox *m_tls;
    QLabel *m_keyringNote;
    QLabel *m_message;
    QPushButton *m_signIn;
};

} // namespace signin
