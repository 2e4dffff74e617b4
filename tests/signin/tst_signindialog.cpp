/*
 * Plays the user of the sign-in dialog: types, clicks and presses keys on its controls, then
 * compares what they show with what account() and the problem calls return. Controls are found by
 * object name through control(), which ends the whole run if one is missing, so renaming a control
 * in the dialog means changing it here too. Each test builds its own dialog, and shows it where
 * visibility or focus is checked.
 */
#include "Controls.h"
#include "signin/SignInDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTest>

using signin::Account;
using signin::SignInDialog;

class SignInDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Follows the message label through three states: the hint for "ann", gone once the field
    // reads "ann@example", and then a message set from outside, which further typing must leave in
    // place.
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

    void everyControlHasAnAccessKeyOfItsOwn()
    {
        SignInDialog dialog;
        QMap<QChar, QString> keys;
        // Gives the letter after the first & in lower case, so "&Address" yields a, or a null
        // QChar when there is no & or nothing follows it.
        const auto keyOf = [](const QString &text) {
            const int at = text.indexOf(QLatin1Char('&'));
            return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
        };
        const auto widgets = dialog.findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            // The parts of a spin box or a combo box are reached through it.
            const bool part = widget->parentWidget() != widget->window()
                && !qobject_cast<QAbstractButton *>(widget);
            // The dialog is not shown here, so isVisible() would be false for every control;
            // isVisibleTo() tells whether one would appear along with the dialog.
            if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&dialog) || part)
                continue;
            QString text;
            if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                text = button->text();
            } else {
                // Controls other than buttons have no text with an access key of their own: theirs
                // is in the label whose buddy they are. Without such a label the text stays empty
                // and the check below fails.
                for (const QLabel *label : dialog.findChildren<QLabel *>()) {
                    if (label->buddy() == widget)
                        text = label->text();
                }
            }
            const QChar key = keyOf(text);
            QVERIFY2(!key.isNull(), qPrintable(widget->metaObject()->className() + (" " + text)));
            QVERIFY2(!keys.contains(key),
                qPrintable(
                    QStringLiteral("%1 and %2 share Alt+%3").arg(keys.value(key), text, key)));
            keys.insert(key, text);
        }
        // Keeps the loop from passing by skipping everything. Since no two keys are equal, the
        // size of the map is the number of controls checked.
        QVERIFY(keys.size() >= 9);
    }

    void altKeysReachTheirControl_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("Alt+R remembers") << int(Qt::Key_R) << "rememberPassword";
        QTest::newRow("Alt+W signs in at start") << int(Qt::Key_W) << "signInAtStart";
        QTest::newRow("Alt+E encryption") << int(Qt::Key_E) << "encryption";
        QTest::newRow("Alt+A address") << int(Qt::Key_A) << "jid";
    }

    void altKeysReachTheirControl()
    {
        QFETCH(int, key);
        QFETCH(QString, name);
        SignInDialog dialog;
        dialog.show();
        dialog.activateWindow();
        // Shortcuts and focusWidget() work only in the active window, so the key press has to wait
        // for it.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Focus starts on a control that no row names, so finding it on the expected one proves
        // that the key moved it.
        control<QLineEdit>(dialog, "password")->setFocus();
        // Null is an answer here, not an error: the name then belongs to a control that is to get
        // the focus instead of being toggled.
        auto *box = dialog.findChild<QCheckBox *>(name);
        const bool before = box && box->isChecked();
        const int tls = control<QComboBox>(dialog, "encryption")->currentIndex();
        QTest::keyClick(&dialog, Qt::Key(key), Qt::AltModifier);
        if (box) {
            // A button's shortcut presses it with a short animation, so the box changes a moment
            // after the key and the check has to retry.
            QTRY_COMPARE(box->isChecked(), !before);
        } else {
            QCOMPARE(QApplication::focusWidget(), control<QWidget>(dialog, name));
        }
        // The encryption changes only by its own key, and then only through the user's choice.
        QCOMPARE(control<QComboBox>(dialog, "encryption")->currentIndex(), tls);
    }

    void theProblemIsThatOfTheAddressShown()
    {
        // Typed, then closed with Escape: opened again, the dialog still shows what was typed.
        SignInDialog dialog;
        dialog.show();
        QTest::keyClicks(control<QLineEdit>(dialog, "jid"), QStringLiteral("ann@example.org"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.problemOfShownAccount(), QString());
        // Changed after closing, so the next answer must come from the field as it is now and not
        // from an earlier result.
        control<QLineEdit>(dialog, "jid")->setText(QStringLiteral("ann"));
        QCOMPARE(dialog.problemOfShownAccount(),
            QStringLiteral("The address must look like name@server."));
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
        // Has to come before the choice below: setAccount() sets the encryption box too and would
        // undo it.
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
        // Answers within the call, so the note can be checked right after the click without
        // waiting.
        dialog.setKeyringCheck([&asked](std::function<void(bool)> done) {
            ++asked;
            done(false);
        });
        dialog.show();
        // Without a name this is the first check box found in the dialog; one placed ahead of it
        // would be clicked instead.
        auto *remember = control<QCheckBox>(dialog);
        auto *note = control<QLabel>(dialog, "keyringNote");
        QVERIFY(!note->isVisible());
        remember->click();
        QVERIFY(remember->isChecked());
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("cannot be kept")));
        remember->click();
        QVERIFY(!note->isVisible());
        // Ticked a second time, the box must bring the note back from the answer already given:
        // the count stays at 1.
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
