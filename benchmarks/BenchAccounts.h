#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVector>

// The accounts of the private server scripts/bench started for this run, read from the file
// VANTRY_BENCH_ACCOUNTS names (owner-readable only; passwords never travel on a command line).
namespace bench {

struct Account
{
    QString jid;
    QString password;
    QString host;
    int port = 0;
    // The server's certificate (PEM) when it requires TLS; empty when it runs without.
    QString certificate;
};

inline QVector<Account> serverAccounts()
{
    QVector<Account> accounts;
    QFile file(qEnvironmentVariable("VANTRY_BENCH_ACCOUNTS"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("VANTRY_BENCH_ACCOUNTS names no readable file; run this through scripts/bench");
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).array();
    for (const auto &item : list) {
        const QJsonObject object = item.toObject();
        accounts.append({ object.value(QStringLiteral("jid")).toString(),
            object.value(QStringLiteral("password")).toString(),
            object.value(QStringLiteral("host")).toString(),
            object.value(QStringLiteral("port")).toInt(),
            object.value(QStringLiteral("certificate")).toString() });
    }
    return accounts;
}

inline Account serverAccount(const QString &localPart)
{
    for (const Account &account : serverAccounts()) {
        if (account.jid.section(QLatin1Char('@'), 0, 0) == localPart)
            return account;
    }
    qFatal("no account %s on the benchmark server", qPrintable(localPart));
}

} // namespace bench
