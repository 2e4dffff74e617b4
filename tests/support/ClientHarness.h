#pragma once

// What one running copy of the program holds around its XMPP client, for a test or a benchmark
// that plays the program: the client, the boxes it asks (scripted ones, or real QMessageBoxes),
// the failure reporter and the context its windows are built on. Header only: whoever includes
// it links vantry_clientmodule. The end-to-end tests' Program and the benchmarks that play the
// program are built on it.
//
//     TestServer server(2);
//     ClientHarness ann(server.accounts().at(0));
//     QVERIFY(ann.signedIn());
//     chat::ChatGroupWindow room(ann.context);

#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "ui/AppContext.h"
#include "ui/MessageBoxes.h"
#include "xmpp/XmppClient.h"

#include <memory>

class ClientHarness
{
public:
    enum Boxes { Scripted, Real };
    enum Start { SignedIn, NotSignedIn };

    // Around `client`, which is signed in unless told not to (signedIn() tells whether that
    // worked). With Real the client and the windows ask with real QMessageBoxes.
    explicit ClientHarness(
        std::unique_ptr<xmpp::XmppClient> client, Boxes kind = Scripted, Start start = SignedIn)
        : client(std::move(client))
        , context { *this->client,
            kind == Real ? static_cast<ui::MessageBoxes &>(m_realBoxes)
                         : static_cast<ui::MessageBoxes &>(boxes),
            reporter }
    {
        this->client->setQuestions(context.boxes);
        if (start == SignedIn)
            signIn();
    }
    // Signs in as `account` of a test server.
    explicit ClientHarness(
        const TestServer::Account &account, Boxes kind = Scripted, Start start = SignedIn)
        : ClientHarness(XmppTestClient::make(account), kind, start)
    { }
    ClientHarness(const ClientHarness &) = delete;
    ClientHarness &operator=(const ClientHarness &) = delete;

    // Signs in, unless signed in already, and waits until it is (true) or the attempt failed;
    // signInFailure() then says why.
    bool signIn() { return XmppTestClient::signIn(*client, 30000, &m_signInFailure); }
    bool signedIn() const { return client->isSignedIn(); }
    QString signInFailure() const { return m_signInFailure; }
    QString jid() const { return client->account().jid; }
    // The display name contacts see while none is set: the sign-in name's local part.
    QString name() const { return jid().section(QLatin1Char('@'), 0, 0); }

private:
    ui::QtMessageBoxes m_realBoxes;
    QString m_signInFailure;

public:
    // Destroyed in reverse: the client goes before the boxes it asks, and whatever is built on
    // the context goes before the client.
    ScriptedBoxes boxes;
    RecordingReporter reporter;
    std::unique_ptr<xmpp::XmppClient> client;
    ui::AppContext context;
};
