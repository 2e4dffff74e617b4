#include "keyring/PasswordStore.h"

#include <QtGlobal>

// QtKeychain puts its headers under the name of the Qt it was built for.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <qt6keychain/keychain.h>
#else
#include <qt5keychain/keychain.h>
#endif

namespace keyring {

QString PasswordStore::serviceName()
{
    // Where the stored passwords are found again: it stays as it is, whatever the program is
    // called on the screen.
    return QStringLiteral("Vantry Messenger");
}

void PasswordStore::read(const QString &jid, std::function<void(std::optional<QString>)> done)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName(), this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(jid);
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
        if (job->error() == QKeychain::NoError)
            done(job->textData());
        else
            done(std::nullopt);
    });
    job->start();
}

void PasswordStore::write(
    const QString &jid, const QString &password, std::function<void(bool)> done)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName(), this);
    job->setAutoDelete(true);
    // Never fall back to a file of QtKeychain's own: without a keyring nothing is kept.
    job->setInsecureFallback(false);
    job->setKey(jid);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this,
        [job, done = std::move(done)] { done(job->error() == QKeychain::NoError); });
    job->start();
}

void PasswordStore::remove(const QString &jid)
{
    auto *job = new QKeychain::DeletePasswordJob(serviceName(), this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(jid);
    job->start();
}

void PasswordStore::checkAvailable(std::function<void(bool)> done)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName(), this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    // A key nobody stores: a keyring that answers says it has no such entry.
    job->setKey(QStringLiteral("vantry-keyring-check"));
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
        done(job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
    });
    job->start();
}

} // namespace keyring
