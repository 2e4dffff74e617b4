/*
 * Shows an account as a form and reads it back, leaving the sign-in itself to whoever listens to
 * signInRequested(). The owner fills the form with setAccount(), reads account() and password() on
 * the signal, and reports through setMessage(), showProblem() and setBusy(). Those three share one
 * label, and m_problemShown records whether its text is a problem to be judged again on each edit.
 * Apart from that, ticking the remember box starts a keyring check, which runs at most once per
 * dialog.
 */
#include "signin/SignInDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace signin {

SignInDialog::SignInDialog(QWidget *parent)
    : QDialog(parent)
    , m_jid(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_host(new QLineEdit(this))
    , m_port(new QSpinBox(this))
    , m_remember(new QCheckBox(tr("&Remember my password"), this))
    , m_signInAtStart(new QCheckBox(tr("Sign me in &when the program starts"), this))
    , m_tls(new QComboBox(this))
    , m_keyringNote(new QLabel(this))
    , m_message(new QLabel(this))
    , m_signIn(new QPushButton(tr("Sign &In"), this))
{
    setWindowTitle(tr("Sign In"));
    m_jid->setObjectName(QStringLiteral("jid"));
    m_jid->setPlaceholderText(tr("name@example.org"));
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setPlaceholderText(tr("from the address"));
    m_port->setObjectName(QStringLiteral("port"));
    // Zero is part of the range because Account uses it for the standard port. As the minimum, it
    // is shown as the special text set below.
    m_port->setRange(0, 65535);
    m_port->setSpecialValueText(tr("standard"));
    m_tls->setObjectName(QStringLiteral("encryption"));
    m_remember->setObjectName(QStringLiteral("rememberPassword"));
    m_signInAtStart->setObjectName(QStringLiteral("signInAtStart"));
    m_signIn->setObjectName(QStringLiteral("signIn"));
    // Each entry carries its enum value as data. setAccount() and account() go by that value, so
    // entries can be reordered or translated freely.
    m_tls->addItem(tr("Required"), int(Account::Tls::Required));
    m_tls->addItem(
        tr("When offered (a server on this computer only)"), int(Account::Tls::Optional));
    m_tls->addItem(tr("None (a server on this computer only)"), int(Account::Tls::Disabled));
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));
    m_keyringNote->setTextFormat(Qt::PlainText);
    m_keyringNote->setWordWrap(true);
    m_keyringNote->setText(tr("No keyring is running on this desktop, so the password cannot be "
                              "kept: you will be asked for it at every sign-in."));
    m_keyringNote->hide();
    m_message->setObjectName(QStringLiteral("message"));
    // Messages come from callers, so markup in them is shown as typed and not interpreted.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->hide();
    m_jid->setAccessibleDescription(tr("Your address, like name@example.org"));
    m_password->setAccessibleDescription(tr("The password of your address"));
    m_host->setAccessibleDescription(
        tr("The server to sign in at; empty unless your provider names one"));
    m_keyringNote->setAccessibleName(tr("Keyring"));
    m_message->setAccessibleName(tr("Sign-in message"));

    auto *form = new QFormLayout;
    form->addRow(tr("&Address:"), m_jid);
    form->addRow(tr("&Password:"), m_password);
    form->addRow(tr("&Server:"), m_host);
    form->addRow(tr("P&ort:"), m_port);
    form->addRow(tr("&Encryption:"), m_tls);

    auto *buttons = new QDialogButtonBox(this);
    m_signIn->setDefault(true);
    buttons->addButton(m_signIn, QDialogButtonBox::AcceptRole);
    // Every control has a key of its own: Alt+letter never lands on a control the user did
    // not mean.
    buttons->addButton(QDialogButtonBox::Cancel)->setText(tr("&Cancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button box's accepted signal is not connected, so this click leaves the dialog open and
    // the result can be shown in it.
    connect(m_signIn, &QPushButton::clicked, this, &SignInDialog::signInRequested);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_remember);
    layout->addWidget(m_keyringNote);
    layout->addWidget(m_signInAtStart);
    layout->addWidget(m_message);
    layout->addWidget(buttons);

    // textEdited fires for the user's typing but not for setText(), whereas the port and
    // encryption signals below also fire when setAccount() changes their values.
    connect(m_jid, &QLineEdit::textEdited, this, &SignInDialog::onEdited);
    connect(m_host, &QLineEdit::textEdited, this, &SignInDialog::onEdited);
    connect(m_port, QOverload<int>::of(&QSpinBox::valueChanged), this, &SignInDialog::onEdited);
    connect(
        m_tls, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SignInDialog::onEdited);
    // Also runs when setAccount() changes the tick, so a remembered password leads to the keyring
    // check without a click.
    connect(m_remember, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            checkKeyring();
        else
            m_keyringNote->hide();
    });
}

void SignInDialog::onEdited()
{
    // Other messages, such as the reason a sign-in failed, stay while the user types.
    if (!m_problemShown)
        return;
    // Judged afresh on each edit, so the text follows the fields: once the address is right, a bad
    // port may be named next.
    const QString problem = account().problem();
    if (problem.isEmpty())
        setMessage(QString());
    else
        showProblem(problem);
}

void SignInDialog::showProblem(const QString &problem)
{
    // setMessage() clears m_problemShown, so the flag has to be set after it.
    setMessage(problem);
    m_problemShown = !problem.isEmpty();
}

void SignInDialog::setKeyringCheck(KeyringCheck check)
{
    m_keyringCheck = std::move(check);
    // The box may have been ticked before the check was supplied, and that tick could not ask
    // anything.
    if (m_remember->isChecked())
        checkKeyring();
}

void SignInDialog::checkKeyring()
{
    if (!m_keyringCheck)
        return;
    // The label's "missing" property holds the answer. Until one arrives the property is unset and
    // reads as false, so the note stays hidden.
    if (m_keyringChecked) {
        // Asked once: the answer stands for this dialog.
        m_keyringNote->setVisible(m_keyringNote->property("missing").toBool());
        return;
    }
    // Set before the call, so that ticking again while the answer is pending does not ask a second
    // time.
    m_keyringChecked = true;
    // The answer may come after the dialog is gone. The pointer is null by then and the answer is
    // dropped.
    const QPointer<SignInDialog> alive(this);
    m_keyringCheck([alive](bool available) {
        if (!alive)
            return;
        alive->m_keyringNote->setProperty("missing", !available);
        // The box may have been unticked while waiting. The answer is kept above all the same, for
        // the next tick.
        alive->m_keyringNote->setVisible(!available && alive->m_remember->isChecked());
    });
}

void SignInDialog::setAccount(const Account &account)
{
    // Kept whole because the form has no fields for the resource and the largest stanza. account()
    // starts from this copy, without which both would fall back to their defaults.
    m_account = account;
    m_jid->setText(account.jid);
    m_host->setText(account.host);
    m_port->setValue(account.port);
    m_remember->setChecked(account.rememberPassword);
    m_signInAtStart->setChecked(account.signInAtStart);
    m_tls->setCurrentIndex(m_tls->findData(int(account.tls)));
}

Account SignInDialog::account() const
{
    Account account = m_account;
    account.jid = m_jid->text().trimmed();
    account.host = m_host->text().trimmed();
    account.port = m_port->value();
    account.rememberPassword = m_remember->isChecked();
    account.signInAtStart = m_signInAtStart->isChecked();
    account.tls = static_cast<Account::Tls>(m_tls->currentData().toInt());
    return account;
}

QString SignInDialog::password() const
{
    // Returned as typed, unlike the address and host, which are trimmed.
    return m_password->text();
}

void SignInDialog::setPassword(const QString &password)
{
    m_password->setText(password);
}

QString SignInDialog::problemOfShownAccount() const
{
    return account().problem();
}

void SignInDialog::setMessage(const QString &message)
{
    // A plain message is not tied to the fields, so later edits must not clear it. showProblem()
    // sets the flag again for its own texts.
    m_problemShown = false;
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void SignInDialog::setBusy(bool busy)
{
    // Only the sign-in button is blocked; the fields and Cancel still work. Ending the busy state
    // leaves "Signing in..." in place until another message replaces it.
    m_signIn->setEnabled(!busy);
    if (busy)
        setMessage(tr("Signing in..."));
}

} // namespace signin
