#pragma once

#include <QString>

class QProcessEnvironment;
class QSettings;

namespace signin {

// The account the client signs in with. The password is not part of it: it lives in the
// keyring (PasswordStore) or, for scripted runs, in the environment, and only in memory here.
class Account
{
public:
    enum class Tls { Required, Optional, Disabled };

    QString jid; // bare JID, "ann@example.org"
    QString host; // empty: the JID's domain
    int port = 0; // 0: the standard port
    Tls tls = Tls::Required;
    bool rememberPassword = false;
    bool signInAtStart = false;
    // The largest stanza, in bytes, the server takes; it closes the connection on a larger
    // one. Texts that would need more are refused before they go. The default is what stock
    // Prosody and ejabberd take.
    int largestStanza = DefaultLargestStanza;
    // This copy of the program's resource on the account, the same from one run to the next,
    // so that a new sign-in takes the place of a session the last run left behind (the server
    // then keeps what it held for that one); empty: a new one for every client.
    QString resource;

    static constexpr int DefaultLargestStanza = 256 * 1024;

    bool isEmpty() const { return jid.isEmpty(); }
    QString domain() const;
    QString connectHost() const; // host, else the domain
    int connectPort() const; // port, else 5222

    // A reason fit for the user when the account cannot be used as it is, else empty:
    // no valid JID, a bad port, or no encryption to a server that is not this computer.
    QString problem() const;

    static Account load(QSettings &settings);
    void save(QSettings &settings) const;

    // Parsing of the texts the settings and the environment use.
    static bool parseTls(const QString &text, Tls *tls);
    static QString tlsText(Tls tls);
    static bool isLoopbackHost(const QString &host);
};

// What the environment says for one run (VANTRY_JID, VANTRY_PASSWORD, VANTRY_HOST, VANTRY_PORT,
// VANTRY_TLS, VANTRY_AUTO_SIGNIN). It overrides the stored account and is never written back.
struct EnvironmentAccount
{
    bool overrides = false; // any of the account variables was set
    Account account; // the stored account with the variables applied
    QString password; // VANTRY_PASSWORD, or empty
    bool autoSignin = false; // VANTRY_AUTO_SIGNIN=1
    QString problem; // a variable that could not be read, else empty

    static EnvironmentAccount apply(const Account &stored, const QProcessEnvironment &environment);
};

} // namespace signin
