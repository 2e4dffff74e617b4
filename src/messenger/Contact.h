#pragma once

#include <QString>

namespace messenger {

class Client;

// A contact, or the user an event is about. Its properties are read from the client at each
// call, so a read sees the current state and may fail like any client call.
class Contact
{
public:
    Contact(Client &client, const QString &signinName);

    int status() const;
    QString friendlyName() const;
    QString StatusText() const;
    QString signinName() const { return m_signinName; }

private:
    Client *m_client;
    QString m_signinName;
};

using User = Contact;

} // namespace messenger
