#pragma once

#include "BareXmpp.h"
#include "BenchReport.h"

#include "client/XmppClient.h"

#include <memory>

// The program's own client for one account of the benchmark server: no environment, keyring,
// dialog or settings involved, the same connection, roster and presence handling as the program.
namespace bench {

inline std::unique_ptr<client::XmppClient> programClient(const Account &account)
{
    client::Account settings;
    settings.jid = account.jid;
    settings.host = account.host;
    settings.port = account.port;
    settings.tls = client::Account::Tls::Disabled; // the benchmark server is on 127.0.0.1
    return std::make_unique<client::XmppClient>(settings, account.password);
}

// Signs in and waits until signed in (true) or the attempt failed or took too long (false).
inline bool signInProgram(client::XmppClient &client, int timeoutMs = 60000)
{
    bool failed = false;
    const auto connection
        = QObject::connect(&client, &client::XmppClient::signInFailed, [&](const QString &reason) {
              note(QStringLiteral("sign-in failed: ") + reason);
              failed = true;
          });
    client.autoSignin();
    waitUntil([&] { return client.isSignedIn() || failed; }, timeoutMs);
    QObject::disconnect(connection);
    return client.isSignedIn();
}

} // namespace bench
