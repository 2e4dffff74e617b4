#pragma once

#include "BenchAccounts.h"

#include <QEventLoop>
#include <QSslCertificate>
#include <QTimer>

#include <QXmppClient.h>
#include <QXmppConfiguration.h>

// Bare QXmpp clients for the baselines: what the program's traffic costs without the program.
namespace bench {

inline QXmppConfiguration bareConfiguration(const Account &account)
{
    QXmppConfiguration configuration;
    configuration.setJid(account.jid);
    configuration.setPassword(account.password);
    configuration.setHost(account.host);
    configuration.setPort(account.port);
    if (account.certificate.isEmpty()) {
        configuration.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
    } else {
        // The server's own certificate is the one authority trusted: it verifies, with nothing
        // ignored, as a server with a certificate from a public authority would.
        configuration.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        configuration.setCaCertificates(QSslCertificate::fromPath(account.certificate));
    }
    configuration.setResource(QStringLiteral("bench"));
    configuration.setAutoReconnectionEnabled(false);
    return configuration;
}

// Runs the event loop until `done()` holds or `timeoutMs` has passed; true when it held.
template <typename Done> bool waitUntil(Done &&done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    if (done())
        return true;
    loop.exec();
    return done();
}

// Runs the event loop for `ms`, whatever happens meanwhile.
inline void runEventsFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

inline bool connectBare(QXmppClient &client, const Account &account, int timeoutMs = 30000)
{
    client.connectToServer(bareConfiguration(account));
    return waitUntil([&] { return client.isConnected(); }, timeoutMs);
}

} // namespace bench
