#include "Controls.h"
#include "signin/SignInDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using signin::Account;
using signin::SignInDialog;

class SignInDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void theAddressHintGoesOnceTheAddressIsRight()
    {
        SignInDialog dialog;
        dialog.show();
        auto *jid = control<QLineEdit>(dialog, "jid");
        auto *message = control<QLabel>(dialog, "message");
        QTest::keyClicks(jid, QStringLiteral("ann"));
        dialog.showProblem(dialog.account().problem());
        QCOMPARE(message->text(), QStringLiteral("The address must look like name@server."));
        QVERIFY(message->isVisible());
        QTest::keyClicks(jid, QStringLiteral("@example"));
        QVERIFY(!message->isVisible());
        // A message of the server's is not the dialog's to take away.
        dialog.setMessage(QStringLiteral("The address or the password is wrong."));
        QTest::keyClicks(jid, QStringLiteral(".org"));
        QVERIFY(message->isVisible());
    }

    void theEncryptionCanBeChosen_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("usable");
        QTest::newRow("required") << 0 << int(Account::Tls::Required) << "xmpp.example.org" << true;
        QTest::newRow("optional here") << 1 << int(Account::Tls::Optional) << "127.0.0.1" << true;
        QTest::newRow("none here") << 2 << int(Account::Tls::Disabled) << "localhost" << true;
        QTest::newRow("none elsewhere")
            << 2 << int(Account::Tls::Disabled) << "xmpp.example.org" << false;
    }

    void theEncryptionCanBeChosen()
    {
        QFETCH(int, index);
        QFETCH(int, tls);
        QFETCH(QString, host);
        QFETCH(bool, usable);
        SignInDialog dialog;
        Account account;
        account.jid = QStringLiteral("ann@example.org");
        account.host = host;
        dialog.setAccount(account);
        control<QComboBox>(dialog, "encryption")->setCurrentIndex(index);
        QCOMPARE(int(dialog.account().tls), tls);
        QCOMPARE(dialog.account().problem().isEmpty(), usable);
        // And back: the dialog shows what the account says.
        SignInDialog again;
        again.setAccount(dialog.account());
        QCOMPARE(control<QComboBox>(again, "encryption")->currentIndex(), index);
    }

    void rememberingWithoutAKeyringSaysSoOnce()
    {
        SignInDialog dialog;
        int asked = 0;
        dialog.setKeyringCheck([&asked](std::function<void(bool)> done) {
            ++asked;
            done(false);
        });
        dialog.show();
        auto *remember = control<QCheckBox>(dialog);
        auto *note = control<QLabel>(dialog, "keyringNote");
        QVERIFY(!note->isVisible());
        remember->click();
        QVERIFY(remember->isChecked());
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("cannot be kept")));
        remember->click();
        QVERIFY(!note->isVisible());
        remember->click();
        QVERIFY(note->isVisible());
        QCOMPARE(asked, 1);
    }

    void withAKeyringNothingIsSaid()
    {
        SignInDialog dialog;
        dialog.setKeyringCheck([](std::function<void(bool)> done) { done(true); });
        dialog.show();
        control<QCheckBox>(dialog)->click();
        QVERIFY(!control<QLabel>(dialog, "keyringNote")->isVisible());
    }
};

QTEST_MAIN(SignInDialogTest)
#include "tst_signindialog.moc"
