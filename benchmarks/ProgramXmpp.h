#pragma once

#include "BenchAccounts.h"
#include "ClientHarness.h"

#include "xmpp/XmppClient.h"

#include <QCryptographicHash>
#include <QSslCertificate>

#include <memory>

// One running copy of the program in a benchmark: the program's own client for one account of
// the benchmark server (no environment, keyring, dialog or settings involved, the same
// connection, roster and presence handling as the program) with its boxes, reporter and
// context. Signed in unless told not to; a benchmark whose program cannot sign in ends there.
namespace bench {

class Program : public ClientHarness
{
public:
    explicit Program(const Account &account, Boxes kind = Scripted, Start start = SignedIn)
        : ClientHarness(clientFor(account), kind, NotSignedIn)
    {
        if (start == SignedIn)
            signInOrEnd();
    }

    void signInOrEnd()
    {
        if (!signIn())
            qFatal("%s could not sign in: %s", qPrintable(jid()), qPrintable(signInFailure()));
    }

private:
    static std::unique_ptr<xmpp::XmppClient> clientFor(const Account &account)
    {
        signin::Account settings;
        settings.jid = account.jid;
        settings.host = account.host;
        settings.port = account.port;
        // The benchmark server is on 127.0.0.1: without TLS unless it requires it.
        settings.tls = account.certificate.isEmpty() ? signin::Account::Tls::Disabled
                                                     : signin::Account::Tls::Required;
        auto client = std::make_unique<xmpp::XmppClient>(settings, account.password);
        // Its self-signed certificate trusted as the user would, once asked.
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(account.certificate);
        if (!certificates.isEmpty()) {
            client->certificateTrust().trust(
                account.host + QLatin1Char(':') + QString::number(account.port),
                QString::fromLatin1(
                    certificates.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
        }
        return client;
    }
};

} // namespace bench
