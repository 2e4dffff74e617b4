/*
 * Checks how a sign-in account is judged, stored and overridden. An empty problem() means a usable
 * account; parseTls() and tlsText() turn the encryption setting from and to text, and save() and
 * load() go through a QSettings. EnvironmentAccount::apply() lays environment variables over a
 * stored account. The tests share no state: each builds its own accounts, and settings live in a
 * temporary directory that goes with the test.
 */
#include "signin/Account.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace signin;

// QTest runs each private slot as a test, except one whose name ends in _data: that one fills the
// table for its namesake, which then runs once per row.
class AccountTest : public QObject
{
    Q_OBJECT

private slots:
    // An empty host leaves the server to the domain of the address. The malformed addresses all
    // come with "required", so that the encryption setting cannot be what refuses them.
    void problems_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("tls");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "ann@example.org"
                               << ""
                               << "required" << true;
        QTest::newRow("no at") << "ann"
                               << ""
                               << "required" << false;
        QTest::newRow("no domain") << "ann@"
                                   << ""
                                   << "required" << false;
        QTest::newRow("resource") << "ann@example.org/home"
                                  << ""
                                  << "required" << false;
        QTest::newRow("two ats") << "a@b@c"
                                 << ""
                                 << "required" << false;
        QTest::newRow("control character") << "ann\x7f@example.org"
                                           << ""
                                           << "required" << false;
        // The three bytes are one UTF-8 character, U+200B, which shows as nothing: on screen this
        // address looks just like the one in the first row.
        QTest::newRow("zero-width space") << QString::fromUtf8("ann\xE2\x80\x8B@example.org") << ""
                                          << "required" << false;
        QTest::newRow("sign a localpart may not hold") << "ann:1@example.org"
                                                       << ""
                                                       << "required" << false;
        QTest::newRow("no host name") << "ann@example..org"
                                      << ""
                                      << "required" << false;
        QTest::newRow("unencrypted remote") << "ann@example.org"
                                            << ""
                                            << "disabled" << false;
        QTest::newRow("unencrypted remote host") << "ann@localhost"
                                                 << "example.org"
                                                 << "disabled" << false;
        QTest::newRow("unencrypted loopback") << "ann@example.org"
                                              << "127.0.0.1"
                                              << "disabled" << true;
        QTest::newRow("unencrypted localhost") << "ann@localhost"
                                               << ""
                                               << "disabled" << true;
        QTest::newRow("unencrypted ::1") << "ann@example.org"
                                         << "::1"
                                         << "disabled" << true;
        QTest::newRow("optional remote") << "ann@example.org"
                                         << ""
                                         << "optional" << true;
    }

    void problems()
    {
        QFETCH(QString, jid);
        QFETCH(QString, host);
        QFETCH(QString, tls);
        QFETCH(bool, usable);
        Account account;
        account.jid = jid;
        account.host = host;
        // A misspelt setting in a row fails here, before it can be mistaken for a verdict on the
        // account.
        QVERIFY(Account::parseTls(tls, &account.tls));
        QCOMPARE(account.problem().isEmpty(), usable);
    }

    void tlsTexts()
    {
        // Starts from a value other than the expected one, so the comparison proves that
        // parseTls() wrote its result. The text's spaces and capital must not matter.
        Account::Tls tls = Account::Tls::Disabled;
        QVERIFY(Account::parseTls(QStringLiteral(" Optional "), &tls));
        QCOMPARE(tls, Account::Tls::Optional);
        QVERIFY(!Account::parseTls(QStringLiteral("off"), &tls));
        // Each value differs from the one before it in the list, so a parse that returned true
        // without writing would be caught.
        for (auto each :
            { Account::Tls::Required, Account::Tls::Optional, Account::Tls::Disabled }) {
            QVERIFY(Account::parseTls(Account::tlsText(each), &tls));
            QCOMPARE(tls, each);
        }
    }

    // With only the address set, the host is what follows the @, and the port is 5222, the
    // standard one for XMPP clients.
    void defaultsFromTheJid()
    {
        Account account;
        account.jid = QStringLiteral("ann@example.org");
        QCOMPARE(account.connectHost(), QStringLiteral("example.org"));
        QCOMPARE(account.connectPort(), 5222);
        QCOMPARE(account.tls, Account::Tls::Required);
    }

    void savedAndLoadedWithoutPassword()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        Account account;
        account.jid = QStringLiteral("ann@example.org");
        account.host = QStringLiteral("xmpp.example.org");
        account.port = 5223;
        // Not the default: Required would come back from load() even if save() had left the
        // setting out.
        account.tls = Account::Tls::Optional;
        account.rememberPassword = true;
        account.signInAtStart = true;
        account.largestStanza = 1024 * 1024;
        account.save(settings);
        const Account loaded = Account::load(settings);
        QCOMPARE(loaded.largestStanza, account.largestStanza);
        QCOMPARE(loaded.jid, account.jid);
        QCOMPARE(loaded.host, account.host);
        QCOMPARE(loaded.port, account.port);
        QCOMPARE(loaded.tls, account.tls);
        QVERIFY(loaded.rememberPassword);
        QVERIFY(loaded.signInAtStart);
        // The stored yes-or-no choice account/rememberPassword contains the word itself, so it is
        // the one key let through. The check ignores case, and a failure prints the offending key.
        for (const QString &key : settings.allKeys())
            QVERIFY2(!key.contains(QStringLiteral("password"), Qt::CaseInsensitive)
                    || key == QStringLiteral("account/rememberPassword"),
                qPrintable(key));
    }

    void largestStanzaOutOfReasonKeepsTheDefault_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("none") << QVariant();
        QTest::newRow("not a number") << QVariant(QStringLiteral("big"));
        QTest::newRow("below what every server takes") << QVariant(100);
        QTest::newRow("negative") << QVariant(-1);
    }
    void largestStanzaOutOfReasonKeepsTheDefault()
    {
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        // The "none" row holds an invalid QVariant and writes nothing, so load() meets a missing
        // key there and an unusable value in the other rows.
        if (stored.isValid())
            settings.setValue(QStringLiteral("account/largestStanza"), stored);
        QCOMPARE(Account::load(settings).largestStanza, Account::DefaultLargestStanza);
    }

    void environmentOverridesTheStoredAccount()
    {
        Account stored;
        stored.jid = QStringLiteral("ann@example.org");
        stored.host = QStringLiteral("xmpp.example.org");
        stored.signInAtStart = true;
        // Filled by hand rather than read from the system, so variables set on the machine that
        // runs the test have no say.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("VANTRY_JID"), QStringLiteral("bob@localhost"));
        environment.insert(QStringLiteral("VANTRY_PASSWORD"), QStringLiteral("secret"));
        environment.insert(QStringLiteral("VANTRY_PORT"), QStringLiteral("40000"));
        environment.insert(QStringLiteral("VANTRY_TLS"), QStringLiteral("disabled"));
        environment.insert(QStringLiteral("VANTRY_AUTO_SIGNIN"), QStringLiteral("1"));
        const EnvironmentAccount result = EnvironmentAccount::apply(stored, environment);
        QVERIFY(result.overrides);
        QVERIFY(result.autoSignin);
        QVERIFY(result.problem.isEmpty());
        QCOMPARE(result.password, QStringLiteral("secret"));
        QCOMPARE(result.account.jid, QStringLiteral("bob@localhost"));
        QCOMPARE(result.account.host, QString()); // another account: not ann's server
        QCOMPARE(result.account.port, 40000);
        QCOMPARE(result.account.tls, Account::Tls::Disabled);
        // Rests on the host having been dropped: with none set the connection goes to localhost,
        // where Disabled is allowed. With xmpp.example.org kept, the same setting would be a
        // problem.
        QVERIFY(result.account.problem().isEmpty());
    }

    void noEnvironmentKeepsTheStoredAccount()
    {
        Account stored;
        stored.jid = QStringLiteral("ann@example.org");
        const EnvironmentAccount result = EnvironmentAccount::apply(stored, QProcessEnvironment());
        QVERIFY(!result.overrides);
        QVERIFY(!result.autoSignin);
        QCOMPARE(result.account.jid, stored.jid);
    }

    void badEnvironmentValuesAreReported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("port") << "VANTRY_PORT"
                              << "http";
        // Unlike "http" this is a number, but ports end at 65535, so it takes a range check to
        // catch it.
        QTest::newRow("port range") << "VANTRY_PORT"
                                    << "70000";
        QTest::newRow("tls") << "VANTRY_TLS"
                             << "sometimes";
    }

    void badEnvironmentValuesAreReported()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QProcessEnvironment environment;
        environment.insert(name, value);
        QVERIFY(!EnvironmentAccount::apply(Account(), environment).problem.isEmpty());
    }
};

// The .moc file included below carries the meta-object code of the class, needed because the class
// is declared in a source file and not in a header.
QTEST_MAIN(AccountTest)
#include "tst_account.moc"
