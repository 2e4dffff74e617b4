#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace keyring {

// The password of an account, kept only in the desktop keyring. Where no keyring answers, the
// password is not kept at all: the user is asked for it again next time.
class PasswordStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Calls `done` with the password, or nothing when none is stored or no keyring answers.
    void read(const QString &jid, std::function<void(std::optional<QString>)> done);
    // Calls `done` with false when the keyring could not keep it.
    void write(const QString &jid, const QString &password, std::function<void(bool)> done);
    void remove(const QString &jid);
    // Calls `done` with whether a keyring answers at all.
    void checkAvailable(std::function<void(bool)> done);

private:
    static QString serviceName();
};

} // namespace keyring
