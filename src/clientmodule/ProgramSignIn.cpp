/*
 * Chooses the account and password for a sign-in and hands them to the client, which does the
 * signing in and reports back through its signals. A password is taken from memory first, then
 * from the keyring, and asked for in the dialog when neither has one. The paths meet in
 * useAccount() followed by signInNow(), and the outcome arrives in afterSignedIn() or
 * afterSignInFailed(). Settings are written before the outcome is known, the keyring only after a
 * success.
 */
#include "clientmodule/ProgramSignIn.h"

#include "conversations/DesktopNotifier.h"
#include "history/HistoryStore.h"
#include "keyring/PasswordStore.h"
#include "signin/SignInDialog.h"
#include "ui/Placement.h"
#include "xmpp/Connection.h"
#include "xmpp/XmppClient.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

namespace clientmodule {

ProgramSignIn::ProgramSignIn(xmpp::XmppClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(std::make_unique<QSettings>(QStringLiteral("Vantry"), QStringLiteral("Messenger")))
{
    signin::Account stored = signin::Account::load(*m_settings);
    // Done before the environment is applied, so a new resource is saved without anything the
    // environment supplies.
    if (stored.resource.isEmpty()) {
        // Kept from one run to the next, whatever the account: see signin::Account::resource.
        stored.resource = xmpp::Connection::newResource();
        m_settings->setValue(QStringLiteral("account/resource"), stored.resource);
    }
    const signin::EnvironmentAccount environment
        = signin::EnvironmentAccount::apply(stored, QProcessEnvironment::systemEnvironment());
    m_password = environment.password;
    m_environmentOverrides = environment.overrides;
    m_environmentAutoSignin = environment.autoSignin;
    m_startProblem = environment.problem;
    m_passwords = new keyring::PasswordStore(this);

    // The password is still empty here unless the environment gave one; signInWithStoredAccount()
    // fills it in later.
    m_client.useAccount(environment.account, m_password);
    m_client.certificateTrust().keepIn(m_settings.get());
    m_client.setSignInSource([this] { signInWithStoredAccount(); });
    connect(&m_client, &xmpp::XmppClient::signedIn, this, &ProgramSignIn::afterSignedIn);
    connect(&m_client, &xmpp::XmppClient::signInFailed, this, &ProgramSignIn::afterSignInFailed);

    m_client.keepHistoryIn(history::HistoryStore::defaultPath());
    // Contacts' pictures beside the history, each under its hash.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With an empty data folder the path would become "/pictures", at the root of the file system.
    if (!data.isEmpty())
        m_client.keepPicturesIn(data + QStringLiteral("/pictures"));
    auto *notifier = new conversations::DesktopNotifier(QDBusConnection::sessionBus(), this);
    // The summary of many contacts opens the main window, where they all are.
    connect(notifier, &conversations::DesktopNotifier::summaryActivated, this, [] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->objectName() == QLatin1String("MainWnd"))
                ui::bringForward(window);
        }
    });
    m_client.notifyThrough(notifier);
}

// The client is only referenced and outlives this object, so it must let go of the settings and of
// the callback that captures `this` before the members are destroyed. The dialog has no parent,
// hence the explicit delete; the QPointer is null if it was never made.
ProgramSignIn::~ProgramSignIn()
{
    m_client.certificateTrust().keepIn(nullptr);
    m_client.setSignInSource(nullptr);
    delete m_dialog.data();
}

void ProgramSignIn::start()
{
    // Comes before the automatic sign-in: with a start problem the dialog opens even if the
    // environment asks to sign in at once.
    if (!m_startProblem.isEmpty()) {
        showSignInDialog(m_startProblem);
        return;
    }
    // A first start, with no account yet: the user is asked for one.
    if (m_client.account().isEmpty()) {
        showSignInDialog(QString());
        return;
    }
    if (m_environmentAutoSignin || m_client.account().signInAtStart)
        signInWithStoredAccount();
}

void ProgramSignIn::signInWithStoredAccount()
{
    const signin::Account &account = m_client.account();
    if (account.isEmpty() || !account.problem().isEmpty()) {
        // A dialog opened before shows what was typed into it, which is what the user reads the
        // message against.
        showSignInDialog(m_dialog ? m_dialog->problemOfShownAccount() : account.problem());
        return;
    }
    // A password from the environment, the dialog or an earlier keyring read is reused without
    // asking the keyring again.
    if (!m_password.isEmpty()) {
        m_client.useAccount(account, m_password);
        m_client.signInNow();
        return;
    }
    if (!account.rememberPassword) {
        showSignInDialog(QString());
        return;
    }
    const QString jid = account.jid;
    m_passwords->read(jid, [this, jid](std::optional<QString> password) {
        // The answer comes through a callback, and the user may have used the dialog meanwhile. A
        // password read for one JID must not be applied to another, nor start a second sign-in.
        if (jid != m_client.account().jid || m_client.isSignedIn())
            return;
        // No entry and an empty entry are treated alike: the user is asked.
        if (!password || password->isEmpty()) {
            showSignInDialog(QString());
            return;
        }
        m_password = *password;
        m_client.useAccount(m_client.account(), m_password);
        m_client.signInNow();
    });
}

void ProgramSignIn::showSignInDialog(const QString &message)
{
    // Built once and then reused, so later calls change only the busy state and the message and
    // leave what the user typed.
    if (!m_dialog) {
        m_dialog = new signin::SignInDialog;
        // Closing this dialog as the last visible window must not end the program.
        m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
        connect(
            m_dialog, &signin::SignInDialog::signInRequested, this, &ProgramSignIn::onDialogSignIn);
        m_dialog->setAccount(m_client.account());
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

void ProgramSignIn::onDialogSignIn()
{
    if (!m_dialog || m_client.isSignedIn())
        return;
    signin::Account entered = m_dialog->account();
    // The resource is carried over from the current account, so saving what was entered keeps the
    // one chosen in the constructor.
    entered.resource = m_client.account().resource;
    const QString problem = entered.problem();
    // Both checks return before m_password and the client's account are touched, so a rejected
    // entry changes neither.
    if (!problem.isEmpty()) {
        m_dialog->showProblem(problem);
        return;
    }
    if (m_dialog->password().isEmpty()) {
        m_dialog->setMessage(tr("Please enter your password."));
        return;
    }
    m_password = m_dialog->password();
    m_client.useAccount(entered, m_password);
    // What the environment gave for this run is never written anywhere.
    if (!m_environmentOverrides) {
        entered.save(*m_settings);
        m_settings->sync();
    }
    m_dialog->setBusy(true);
    m_client.signInNow();
}

void ProgramSignIn::afterSignedIn()
{
    if (m_dialog) {
        m_dialog->setBusy(false);
        m_dialog->setMessage(QString());
        m_dialog->hide();
    }
    // With environment overrides the keyring is neither written nor cleared for this run's
    // account.
    if (m_environmentOverrides)
        return;
    const signin::Account &account = m_client.account();
    if (account.rememberPassword) {
        m_passwords->write(account.jid, m_password, [this](bool kept) {
            if (!kept && m_dialog)
                m_dialog->setMessage(tr("Your password could not be kept in the keyring; you "
                                        "will be asked for it next time."));
        });
    } else {
        // Clears what an earlier sign-in may have stored, once the user no longer wants it
        // remembered.
        m_passwords->remove(account.jid);
    }
}

void ProgramSignIn::afterSignInFailed(const QString &reason, bool willRetry)
{
    // While the client keeps trying, the password stays in place, and a hidden or missing dialog
    // is not brought up.
    if (willRetry) {
        // The dialog, when the user is looking at it, says why it takes so long.
        if (m_dialog && m_dialog->isVisible())
            showSignInDialog(reason);
        return;
    }
    // A stored password that no longer works is not kept.
    m_password.clear();
    // The client holds its own account and password setting, so clearing m_password alone would
    // not replace the one given to it.
    m_client.useAccount(m_client.account(), QString());
    showSignInDialog(reason);
}

} // namespace clientmodule
