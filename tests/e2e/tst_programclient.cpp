// The program's own client: the account from the environment or the settings, the sign-in
// dialog. Its settings live in a private XDG_CONFIG_HOME.

#include "Controls.h"
#include "E2eTest.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "clientmodule/ProgramSignIn.h"
#include "messenger/StateCode.h"
#include "signin/SignInDialog.h"
#include "xmpp/XmppClient.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using clientmodule::ProgramSignIn;
using signin::SignInDialog;
using xmpp::XmppClient;

namespace {

// The tests hold no pointer to the dialog, so it is looked up among the top-level widgets. One
// that exists but is hidden is skipped, so null means that nothing is on screen.
SignInDialog *visibleSignInDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<SignInDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Cleared before the first test and again after each one, so that an account set by one test
// cannot sign in the next.
const char *const environmentNames[] = { "VANTRY_JID", "VANTRY_PASSWORD", "VANTRY_HOST",
    "VANTRY_PORT", "VANTRY_TLS", "VANTRY_AUTO_SIGNIN" };

} // namespace

class ProgramClientTest : public E2eTest
{
    Q_OBJECT

public:
    ProgramClientTest()
        : E2eTest(2)
    { }

private:
    QTemporaryDir m_config;

    // Reads the raw file instead of asking QSettings, so a search finds a value under whatever key
    // it was written. A file that can't be opened gives an empty string, which satisfies the "does
    // not contain" checks.
    QString settingsText() const
    {
        QFile file(m_config.filePath(QStringLiteral("Vantry/Messenger.conf")));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    void setUpOnce() override
    {
        QVERIFY(m_config.isValid());
        // Has to come before the first QSettings is made: Qt works out its settings directory once
        // and keeps it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        for (const char *name : environmentNames)
            qunsetenv(name);
    }

    void cleanUpEach() override
    {
        for (const char *name : environmentNames)
            qunsetenv(name);
        // The temporary object is destroyed at the end of this statement, which writes the cleared
        // settings out before the next test starts.
        QSettings(QStringLiteral("Vantry"), QStringLiteral("Messenger")).clear();
    }

private slots:

    void environmentSignsInAndIsNeverWritten()
    {
        const auto ann = account(0);
        qputenv("VANTRY_JID", ann.jid.toUtf8());
        qputenv("VANTRY_PASSWORD", ann.password.toUtf8());
        qputenv("VANTRY_HOST", ann.host.toUtf8());
        qputenv("VANTRY_PORT", QByteArray::number(ann.port));
        qputenv("VANTRY_TLS", "disabled");
        qputenv("VANTRY_AUTO_SIGNIN", "1");
        XmppClient client;
        ProgramSignIn program(client);
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(client.isSignedIn(), 30000);
        QVERIFY(!visibleSignInDialog());
        QVERIFY(!settingsText().contains(ann.jid));
        QVERIFY(!settingsText().contains(ann.password));
    }

    void withoutAnAccountTheFirstStartAsksForOne()
    {
        XmppClient client;
        ProgramSignIn program(client);
        program.start();
        QTRY_VERIFY(visibleSignInDialog());
        QCOMPARE(client.localState(), messenger::StateCode::NotSignedIn);
    }

    void dialogShowsWhyAndSignsIn()
    {
        const auto ann = account(0);
        {
            // The inner scope ends the life of `settings`, so the account is on disk before the
            // program starts.
            QSettings settings(QStringLiteral("Vantry"), QStringLiteral("Messenger"));
            signin::Account stored = XmppTestClient::accountFor(ann);
            stored.save(settings);
        }
        XmppClient client;
        ProgramSignIn program(client);
        program.start(); // "sign me in at start" is off
        QVERIFY(!visibleSignInDialog());

        // The dialog is looked up right after this call without waiting, so it must already be
        // visible when the call returns.
        client.autoSignin(); // no password known: ask for it
        SignInDialog *dialog = visibleSignInDialog();
        QVERIFY(dialog);
        auto *jid = control<QLineEdit>(dialog, "jid");
        auto *password = control<QLineEdit>(dialog, "password");
        auto *message = control<QLabel>(dialog, "message");
        QVERIFY(jid && password && message);
        QCOMPARE(jid->text(), ann.jid);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // As plain text, markup inside a message is shown literally and not rendered.
        QCOMPARE(message->textFormat(), Qt::PlainText);

        password->setText(QStringLiteral("wrong"));
        // Emitting the dialog's own signal stands in for the user's click, so no button has to be
        // found.
        emit dialog->signInRequested();
        QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral("password")), 30000);
        QCOMPARE(client.localState(), messenger::StateCode::NotSignedIn);

        // The refused attempt leaves the same dialog in use: the second try goes through the
        // pointers found above.
        password->setText(ann.password);
        emit dialog->signInRequested();
        QTRY_VERIFY_WITH_TIMEOUT(client.isSignedIn(), 30000);
        // The pointer is still read after the sign-in, so the dialog may be hidden by then but not
        // yet deleted.
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(settingsText().contains(ann.jid));
        QVERIFY(!settingsText().contains(ann.password));
    }
};

QTEST_MAIN(ProgramClientTest)
#include "tst_programclient.moc"
