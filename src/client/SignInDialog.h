#pragma once

#include "Account.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace client {

// Asks for the account and its password. It stays open while the client signs in, shows why a
// sign-in failed, and is closed by the client once signed in.
class SignInDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignInDialog(QWidget *parent = nullptr);

    void setAccount(const Account &account);
    // The account as entered; the TLS policy is kept from setAccount().
    Account account() const;
    QString password() const;
    void setPassword(const QString &password);

    void setMessage(const QString &message);
    void setBusy(bool busy);

signals:
    void signInRequested();

private:
    Account m_account;
    QLineEdit *m_jid;
    QLineEdit *m_password;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QCheckBox *m_remember;
    QCheckBox *m_signInAtStart;
    QLabel *m_message;
    QPushButton *m_signIn;
};

} // namespace client
