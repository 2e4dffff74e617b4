#pragma once

// Real XMPP clients for end-to-end tests against a TestServer. Header only: a test that
// includes it links vantry_xmpp.
//
//     TestServer server(2);
//     auto ann = XmppTestClient::signedIn(server.accounts().at(0));
//     QVERIFY(ann && ann->isSignedIn());
//
// The clients never read the environment, the keyring or the user's settings.

#include "TestServer.h"
#include "messenger/MessageEnvelope.h"
#include "xmpp/XmppClient.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace XmppTestClient {

inline signin::Account accountFor(const TestServer::Account &account)
{
    signin::Account result;
    result.jid = account.jid;
    result.host = account.host;
    result.port = account.port;
    result.tls = signin::Account::Tls::Disabled; // the test server is on 127.0.0.1
    return result;
}

// A client for `account`, not yet signed in. It reconnects quickly after a lost connection.
inline std::unique_ptr<xmpp::XmppClient> make(
    const TestServer::Account &account, const QString &password = QString())
{
    auto result = std::make_unique<xmpp::XmppClient>(
        accountFor(account), password.isNull() ? account.password : password);
    result->setReconnectDelays(100, 1000);
    return result;
}

// Signs `c` in and waits until it is (true) or the attempt failed (false). When it failed and
// `failure` is given, that says why.
inline bool signIn(xmpp::XmppClient &c, int timeoutMs = 30000, QString *failure = nullptr)
{
    if (c.isSignedIn())
        return true;
    bool failed = false;
    QString reason = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    const auto connection
        = QObject::connect(&c, &xmpp::XmppClient::signInFailed, [&](const QString &why) {
              failed = true;
              reason = why;
          });
    c.autoSignin();
    QDeadlineTimer deadline(timeoutMs);
    while (!c.isSignedIn() && !failed && !deadline.hasExpired())
        QTest::qWait(10);
    QObject::disconnect(connection);
    if (!c.isSignedIn() && failure)
        *failure = reason;
    return c.isSignedIn();
}

// A signed-in client for `account`, or null when it could not sign in. Its texts may be as
// large as `largestStanza` allows: the program's own limit unless a test (playing a contact
// who sends whatever the server takes) gives another.
inline std::unique_ptr<xmpp::XmppClient> signedIn(
    const TestServer::Account &account, int largestStanza = signin::Account::DefaultLargestStanza)
{
    signin::Account details = accountFor(account);
    details.largestStanza = largestStanza;
    auto result = std::make_unique<xmpp::XmppClient>(details, account.password);
    result->setReconnectDelays(100, 1000);
    if (!signIn(*result))
        return nullptr;
    return result;
}

// Sends `text` from `from` to `to`, a contact of its, and waits until it has arrived (false if
// it did not in time). The server handles what a client sends in order and hands each client
// what it routes to it in order, so by then the server has handled everything `from` sent
// before, and `to` everything the server sent it before: a test that wants to know that
// nothing more comes waits for one of these rather than for a while.
inline bool passText(
    xmpp::XmppClient &from, xmpp::XmppClient &to, const QString &text, int timeoutMs = 30000)
{
    QSignalSpy arrivals(&to, &xmpp::XmppClient::textReceived);
    const QString sender = from.account().jid;
    const auto arrived = [&] {
        for (const QList<QVariant> &arguments : arrivals) {
            if (arguments.at(0).toString() == sender && arguments.at(2).toString() == text)
                return true;
        }
        return false;
    };
    long cookie = 0;
    from.openImSession(to.account().jid)->sendText(messenger::messageHeader(), text, 0, cookie);
    QDeadlineTimer deadline(timeoutMs);
    while (!arrived() && !deadline.hasExpired())
        QTest::qWait(10);
    return arrived();
}

} // namespace XmppTestClient
