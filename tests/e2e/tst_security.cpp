// Security end to end: certificates that do not verify, and the password kept out of every
// log, output and file the program writes.

#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "clientmodule/ProgramSignIn.h"
#include "messenger/StateCode.h"
#include "xmpp/XmppClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using clientmodule::ProgramSignIn;
using xmpp::XmppClient;

namespace {

// Checks that a certificate which cannot be verified stops a sign-in unless the user accepts it,
// and that the password turns up in nothing the program writes. The first tests drive XmppClient
// in this process, with ScriptedBoxes giving the user's answers; the last starts the real program
// and searches its output and files. Server address and fingerprint link the parts: the question
// shows both, and an accepted fingerprint is stored under the address. This helper builds the
// account for the encrypted runs, with TLS required.
signin::Account tlsAccount(const TestServer::Account &account)
{
    signin::Account result = XmppTestClient::accountFor(account);
    result.tls = signin::Account::Tls::Required;
    return result;
}

// Gives host and port as one text, such as localhost:5300. The client uses the same form in its
// messages, as the key for a trusted certificate and in the settings, so a change of form has to
// be made on both sides.
QString serverOf(const TestServer::Account &account)
{
    return account.host + QLatin1Char(':') + QString::number(account.port);
}

// SHA-256 of the first certificate in the file, as upper-case hex pairs with colons: 32 bytes give
// 95 characters. It must match the client's own spelling exactly, since the tests compare the
// texts. Empty if the file holds no readable certificate.
QString fingerprintOf(const QString &certificatePath)
{
    const auto certificates = QSslCertificate::fromPath(certificatePath);
    if (certificates.isEmpty())
        return QString();
    return QString::fromLatin1(
        certificates.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// True for the question about the certificate with `fingerprint` on `server`.
bool asksAbout(
    const ScriptedBoxes::Question &question, const QString &server, const QString &fingerprint)
{
    // The word after the address closes it off: without it, port 530 would also be found in a
    // question about port 5300.
    return question.title == QLatin1String("Untrusted certificate")
        && question.text.contains(QStringLiteral("server %1 could").arg(server))
        && question.text.contains(fingerprint);
}

// Every form in which a password could leave the program by mistake.
QList<QByteArray> encodingsOf(const QString &jid, const QString &password)
{
    // The part before the @, which is the usual login name in SASL: ann for ann@localhost.
    const QByteArray user = jid.section(QLatin1Char('@'), 0, 0).toUtf8();
    const QByteArray secret = password.toUtf8();
    QList<QByteArray> forms { secret, secret.toBase64(), secret.toHex(), secret.toHex().toUpper(),
        QUrl::toPercentEncoding(password),
        password.toUtf8().toBase64(QByteArray::Base64UrlEncoding) };
    // SASL PLAIN: authzid NUL authcid NUL password, in base64.
    for (const QByteArray &authzid : { QByteArray(), jid.toUtf8() }) {
        for (const QByteArray &authcid : { user, jid.toUtf8() }) {
            const QByteArray plain = authzid + '\0' + authcid + '\0' + secret;
            // Two authzids with two authcids make four messages, each in two forms; with the six
            // above and the one below, 15 forms in all.
            forms << plain.toBase64() << plain.toHex();
        }
    }
    // UTF-16 in files that store text that way.
    const QString wide = password;
    // Two bytes per UTF-16 unit in this machine's byte order, without the closing zero. The bytes
    // are copied, so the result does not depend on the local string.
    forms << QByteArray(reinterpret_cast<const char *>(wide.utf16()), wide.size() * 2);
    return forms;
}

} // namespace

class SecurityTest : public QObject
{
    Q_OBJECT

private slots:
    void certificateThatDoesNotVerifyIsRefused()
    {
        TestServer server(1, true);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const auto ann = server.accounts().at(0);
        // No questions are set on this client, so there is nobody to accept the certificate and
        // the sign-in has to fail by itself.
        XmppClient client(tlsAccount(ann), ann.password);
        // Set up before the sign-in starts, so that even an immediate failure is counted.
        QSignalSpy failed(&client, &XmppClient::signInFailed);
        client.autoSignin();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        // The first argument of the first signal, which is the text meant for the user.
        const QString reason = failed.at(0).at(0).toString();
        QVERIFY2(
            reason.contains(QStringLiteral("certificate of the server %1 could not be verified")
                                .arg(serverOf(ann))),
            qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive),
            qPrintable(reason));
        QVERIFY(!client.isSignedIn());
        // A refused certificate must not be remembered, or the next sign-in would accept it
        // unasked.
        QVERIFY(client.trustedCertificate(serverOf(ann)).isEmpty());
        // Not retried behind the user's back.
        QTest::qWait(500);
        QCOMPARE(failed.size(), 1);
    }

    void certificateTheUserDeclinesIsRefused()
    {
        TestServer server(1, true);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const auto ann = server.accounts().at(0);
        XmppClient client(tlsAccount(ann), ann.password);
        ScriptedBoxes boxes; // answers No
        client.setQuestions(boxes);
        QSignalSpy failed(&client, &XmppClient::signInFailed);
        client.autoSignin();
        // The failure comes after the question has been answered, so the boxes can be examined
        // from here on.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        VERIFY_ASKED(boxes, 1);
        QVERIFY(
            asksAbout(boxes.asked().at(0), serverOf(ann), fingerprintOf(server.certificatePath())));
        QVERIFY(!client.isSignedIn());
        QVERIFY(client.trustedCertificate(serverOf(ann)).isEmpty());
    }

    // In the program: the accepted certificate is kept per server in the settings, used without
    // asking next time, and a different certificate on the same server is asked about again.
    void acceptedCertificateIsPinnedForThatServer()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // QSettings looks here for the user's files on Unix, so the certificates accepted in the
        // test go to the temporary folder and not into the real settings.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        TestServer server(1, true);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const auto ann = server.accounts().at(0);
        // These clients are made without an account; what ProgramSignIn signs in with is handed
        // over through the environment, as for the real program.
        qputenv("VANTRY_JID", ann.jid.toUtf8());
        qputenv("VANTRY_PASSWORD", ann.password.toUtf8());
        qputenv("VANTRY_HOST", ann.host.toUtf8());
        qputenv("VANTRY_PORT", QByteArray::number(ann.port));
        qputenv("VANTRY_TLS", "required");
        qputenv("VANTRY_AUTO_SIGNIN", "1");
        const QString first = fingerprintOf(server.certificatePath());
        // An empty fingerprint would be found in any question, and the checks below would then
        // prove nothing.
        QVERIFY(!first.isEmpty());

        ScriptedBoxes boxes;
        boxes.answer(true);
        {
            // Each run has a scope of its own, so its client is gone before the next begins. What
            // the second run knows about the certificate can then come from nowhere but the
            // settings.
            XmppClient program;
            ProgramSignIn signIn(program);
            program.setQuestions(boxes);
            signIn.start();
            QTRY_VERIFY_WITH_TIMEOUT(program.isSignedIn(), 30000);
            VERIFY_ASKED(boxes, 1);
            QVERIFY(asksAbout(boxes.asked().at(0), serverOf(ann), first));
            QCOMPARE(program.trustedCertificate(serverOf(ann)), first);
        }
        // Opened separately from the client, to see what was really stored and not just what the
        // client remembers.
        QSettings settings(QStringLiteral("Vantry"), QStringLiteral("Messenger"));
        QCOMPARE(settings.value(QStringLiteral("trustedCertificates/") + serverOf(ann)).toString(),
            first);
        {
            XmppClient program;
            ProgramSignIn signIn(program);
            program.setQuestions(boxes);
            signIn.start();
            QTRY_VERIFY_WITH_TIMEOUT(program.isSignedIn(), 30000);
            // The boxes are shared by all three runs and the count adds up: still one means that
            // this run asked nothing.
            VERIFY_ASKED(boxes, 1); // not asked again
        }

        // Another certificate on the same server.
        server.stop();
        // With the file gone, the server needs a new certificate when it starts again. The address
        // has to stay the same, since the old account data is used below; the changed fingerprint
        // is checked before going on.
        QVERIFY(QFile::remove(server.certificatePath()));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(fingerprintOf(server.certificatePath()) != first);
        boxes.answer(false);
        {
            XmppClient program;
            ProgramSignIn signIn(program);
            program.setQuestions(boxes);
            QSignalSpy failed(&program, &XmppClient::signInFailed);
            signIn.start();
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
            // The second question over all the runs, hence index 1 below, and it must show the new
            // fingerprint.
            VERIFY_ASKED(boxes, 2);
            QVERIFY(asksAbout(
                boxes.asked().at(1), serverOf(ann), fingerprintOf(server.certificatePath())));
            QVERIFY(!program.isSignedIn());
            // Declining the new certificate leaves the accepted one in place, so the server can
            // still be reached if it returns to that one.
            QCOMPARE(program.trustedCertificate(serverOf(ann)), first);
        }
        // The environment belongs to the whole process: left set, these values would reach later
        // tests and the program started below, which inherits it.
        for (const char *name : { "VANTRY_JID", "VANTRY_PASSWORD", "VANTRY_HOST", "VANTRY_PORT",
                 "VANTRY_TLS", "VANTRY_AUTO_SIGNIN", "XDG_CONFIG_HOME" })
            qunsetenv(name);
    }

    // The real program, with every log it has switched on, signs in, changes its state and
    // quits; its output and every file under its private home are searched for the password.
    void passwordAppearsInNoLogOrFile_data()
    {
        // The name of the column has to match the variable in QFETCH. The test runs once per row.
        QTest::addColumn<bool>("tls");
        QTest::newRow("loopback without encryption") << false;
        QTest::newRow("encrypted, certificate pinned") << true;
    }
    void passwordAppearsInNoLogOrFile()
    {
        QFETCH(bool, tls);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Two accounts: the program signs in with the first, and the second watches from outside.
        TestServer server(2, tls);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const auto ann = server.accounts().at(0);
        if (tls) {
            // Trusted beforehand, as the user would have done on a first run.
            QDir(home.path()).mkpath(QStringLiteral("config/Vantry"));
            // Ends with this block, which writes the file to disk before the program starts.
            QSettings settings(home.filePath(QStringLiteral("config/Vantry/Messenger.conf")),
                QSettings::IniFormat);
            settings.setValue(QStringLiteral("trustedCertificates/") + serverOf(ann),
                fingerprintOf(server.certificatePath()));
        }

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Home, settings, data, cache, state and temporary files are all sent below one folder, so
        // that searching this folder finds what the program leaves behind.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(
            QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(
            QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        QDir(home.path()).mkpath(QStringLiteral("tmp"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Switches on the debug output of all Qt logging categories. The more the program writes,
        // the more the search can find.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
        environment.insert(QStringLiteral("VANTRY_XMPP_LOG"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VANTRY_JID"), ann.jid);
        environment.insert(QStringLiteral("VANTRY_PASSWORD"), ann.password);
        environment.insert(QStringLiteral("VANTRY_HOST"), ann.host);
        environment.insert(QStringLiteral("VANTRY_PORT"), QString::number(ann.port));
        environment.insert(QStringLiteral("VANTRY_TLS"),
            tls ? QStringLiteral("required") : QStringLiteral("disabled"));
        environment.insert(QStringLiteral("VANTRY_AUTO_SIGNIN"), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.path());
        program.start(QStringLiteral(VANTRY_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted(10000));

        // Bob sees Ann come online: the program has signed in.
        ScriptedBoxes bobBoxes;
        auto bob = XmppTestClient::make(server.accounts().at(1));
        if (tls) {
            signin::Account account = tlsAccount(server.accounts().at(1));
            // Replaces the client made above by one that requires TLS. Bob has no stored
            // certificate, so his boxes answer yes; they are declared before him and thus outlive
            // him.
            bob = std::make_unique<XmppClient>(account, server.accounts().at(1).password);
            bobBoxes.answer(true);
            bob->setQuestions(bobBoxes);
        }
        QVERIFY(XmppTestClient::signIn(*bob));
        QTRY_COMPARE_WITH_TIMEOUT(bob->userState(ann.jid), messenger::StateCode::Online, 30000);
        // Once a text from Bob shows in its log, the program has handled everything the server
        // sent it before.
        QByteArray standardOutput;
        QByteArray standardError;
        // Each read returns just what is new, so the pieces are collected. The search goes over
        // all of it, as a text may arrive split between two reads.
        const auto logged = [&](const QByteArray &text) {
            standardOutput += program.readAllStandardOutput();
            standardError += program.readAllStandardError();
            return standardOutput.contains(text) || standardError.contains(text);
        };
        long cookie = 0;
        bob->openImSession(ann.jid)->sendText(
            messenger::messageHeader(), QStringLiteral("are you there"), 0, cookie);
        QTRY_VERIFY_WITH_TIMEOUT(logged("are you there"), 30000);
        program.terminate();
        // A program that does not end in ten seconds is killed, so that its output is complete and
        // no process is left over.
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        // Called for its reading alone: it fetches what the program wrote while it was quitting.
        logged(QByteArray());
        const QByteArray output = standardOutput + standardError;
        // Shows that there was a log to search. With logging off, the search below would pass
        // without meaning anything.
        QVERIFY2(output.contains("xmpp:"), "the program wrote no XMPP log");
        // The roster request is part of the XMPP traffic itself, so the log holds stanzas and not
        // just remarks about them.
        QVERIFY(output.contains("jabber:iq:roster"));

        QList<QPair<QString, QByteArray>> searched { { QStringLiteral("output"), output } };
        // Hidden files are included, since settings and caches often have names that start with a
        // dot.
        QDirIterator files(
            home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                searched.append({ file.fileName(), file.readAll() });
        }
        const auto forms = encodingsOf(ann.jid, ann.password);
        for (const auto &[where, data] : searched) {
            for (const QByteArray &form : forms) {
                // Names the place and gives the matching form in hex, which stays readable for the
                // UTF-16 form with its zero bytes.
                QVERIFY2(!data.contains(form),
                    qPrintable(QStringLiteral("the password is in %1 (as %2)")
                                   .arg(where, QString::fromLatin1(form.toHex()))));
            }
        }
    }
};

QTEST_MAIN(SecurityTest)
#include "tst_security.moc"
