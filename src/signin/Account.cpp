/*
 * Moves an account between its settings keys and an Account value, judges whether it can be used,
 * and lays environment variables over it for one run. Loading does not refuse a bad address or
 * port: problem() reports them later, in words for the user. An empty host and port 0 stay as they
 * are in the value and in the settings, and the real target is worked out on demand by
 * connectHost() and connectPort(). The settings and the environment share parseTls(), so both
 * accept the same words.
 */
#include "signin/Account.h"

#include "messenger/Address.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QSettings>

namespace signin {

namespace {
const char *const JidKey = "account/jid";
const char *const HostKey = "account/host";
const char *const PortKey = "account/port";
const char *const TlsKey = "account/tls";
const char *const RememberKey = "account/rememberPassword";
const char *const SignInAtStartKey = "account/signInAtStart";
const char *const LargestStanzaKey = "account/largestStanza";
const char *const ResourceKey = "account/resource";
// RFC 6120 has every server take stanzas of at least this many bytes.
constexpr int SmallestStanzaLimit = 10000;
constexpr int StandardPort = 5222;
} // namespace

QString Account::domain() const
{
    const int at = jid.indexOf(QLatin1Char('@'));
    return at < 0 ? jid : jid.mid(at + 1);
}

QString Account::connectHost() const
{
    return host.isEmpty() ? domain() : host;
}

// Zero and negative ports both become 5222 here. Ports above 65535 pass through, so problem() has
// to be asked before connecting.
int Account::connectPort() const
{
    return port > 0 ? port : StandardPort;
}

QString Account::problem() const
{
    // The address is checked first because the encryption check below may take its host from it.
    // Only the first problem found is returned.
    if (!messenger::isBareAddress(jid))
        return QCoreApplication::translate(
            "signin::Account", "The address must look like name@server.");
    // Port 0 passes, as it stands for the standard port.
    if (port < 0 || port > 65535)
        return QCoreApplication::translate(
            "signin::Account", "The server port must be between 1 and 65535.");
    if (tls == Tls::Disabled && !isLoopbackHost(connectHost()))
        return QCoreApplication::translate("signin::Account",
            "An unencrypted connection is only allowed to a server on this computer.");
    return {};
}

Account Account::load(QSettings &settings)
{
    Account account;
    account.jid = settings.value(QLatin1String(JidKey)).toString().trimmed();
    account.host = settings.value(QLatin1String(HostKey)).toString().trimmed();
    account.port = settings.value(QLatin1String(PortKey), 0).toInt();
    // A missing key reads as empty text, which parseTls() takes as required. An unknown word fails
    // to parse and ends in the same strict mode.
    if (!parseTls(settings.value(QLatin1String(TlsKey)).toString(), &account.tls))
        account.tls = Tls::Required;
    account.rememberPassword = settings.value(QLatin1String(RememberKey), false).toBool();
    account.signInAtStart = settings.value(QLatin1String(SignInAtStartKey), false).toBool();
    bool isNumber = false;
    // A missing or non-numeric value leaves isNumber false, and the default of 262144 stays. So it
    // does for a number that is too small: 9999 is ignored, 10000 is taken.
    const int largest = settings.value(QLatin1String(LargestStanzaKey)).toInt(&isNumber);
    if (isNumber && largest >= SmallestStanzaLimit)
        account.largestStanza = largest;
    account.resource = settings.value(QLatin1String(ResourceKey)).toString();
    return account;
}

void Account::save(QSettings &settings) const
{
    settings.setValue(QLatin1String(JidKey), jid);
    settings.setValue(QLatin1String(HostKey), host);
    settings.setValue(QLatin1String(PortKey), port);
    settings.setValue(QLatin1String(TlsKey), tlsText(tls));
    settings.setValue(QLatin1String(RememberKey), rememberPassword);
    settings.setValue(QLatin1String(SignInAtStartKey), signInAtStart);
    settings.setValue(QLatin1String(LargestStanzaKey), largestStanza);
    // An account without a resource leaves the stored one in place instead of blanking it.
    if (!resource.isEmpty())
        settings.setValue(QLatin1String(ResourceKey), resource);
}

bool Account::parseTls(const QString &text, Tls *tls)
{
    // Case and surrounding blanks do not matter, so " Optional " is read as optional. On an
    // unknown word *tls is left untouched, and callers rely on that to keep or choose their own
    // value.
    const QString word = text.trimmed().toLower();
    if (word.isEmpty() || word == QLatin1String("required"))
        *tls = Tls::Required;
    else if (word == QLatin1String("optional"))
        *tls = Tls::Optional;
    else if (word == QLatin1String("disabled"))
        *tls = Tls::Disabled;
    else
        return false;
    return true;
}

QString Account::tlsText(Tls tls)
{
    // There is no default label, so a compiler can warn when a new mode is not handled here.
    switch (tls) {
    case Tls::Optional:
        return QStringLiteral("optional");
    case Tls::Disabled:
        return QStringLiteral("disabled");
    case Tls::Required:
        break;
    }
    return QStringLiteral("required");
}

bool Account::isLoopbackHost(const QString &host)
{
    // Names are compared as text and not looked up: "app.localhost" matches,
    // "localhost.example.org" does not.
    const QString name = host.trimmed().toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

EnvironmentAccount EnvironmentAccount::apply(
    const Account &stored, const QProcessEnvironment &environment)
{
    EnvironmentAccount result;
    result.account = stored;
    // Tells a variable that is set but empty from one that is not set. An empty VANTRY_HOST
    // therefore clears the stored host, and the address's domain is used again.
    auto take = [&](const char *name, QString *value) {
        const QString key = QLatin1String(name);
        if (!environment.contains(key))
            return false;
        *value = environment.value(key);
        return true;
    };
    QString value;
    // This has to come before the other variables: a different address replaces the whole account,
    // which would throw away a host, port or mode applied earlier.
    if (take("VANTRY_JID", &value)) {
        result.overrides = true;
        if (value.trimmed() != stored.jid) {
            // Another account: nothing of the stored one's server or flags applies to it.
            result.account = Account();
            result.account.resource = stored.resource; // this copy's, whatever the account
        }
        result.account.jid = value.trimmed();
    }
    if (take("VANTRY_HOST", &value)) {
        result.overrides = true;
        result.account.host = value.trimmed();
    }
    if (take("VANTRY_PORT", &value)) {
        result.overrides = true;
        bool ok = false;
        const int port = value.trimmed().toInt(&ok);
        // Unlike in the settings, 0 is not accepted here. A bad value leaves the port as it was
        // and is reported in problem.
        if (ok && port > 0 && port <= 65535)
            result.account.port = port;
        else
            result.problem = QCoreApplication::translate(
                "signin::EnvironmentAccount", "VANTRY_PORT is not a port number.");
    }
    if (take("VANTRY_TLS", &value)) {
        result.overrides = true;
        if (!Account::parseTls(value, &result.account.tls))
            result.problem = QCoreApplication::translate(
                "signin::EnvironmentAccount", "VANTRY_TLS must be required, optional or disabled.");
    }
    if (take("VANTRY_PASSWORD", &value)) {
        result.overrides = true;
        // Not trimmed, since blanks may belong to a password.
        result.password = value;
    }
    // Only the exact text "1" counts, and it does not set overrides, because it changes nothing in
    // the account.
    result.autoSignin
        = environment.value(QStringLiteral("VANTRY_AUTO_SIGNIN")) == QLatin1String("1");
    return result;
}

} // namespace signin
