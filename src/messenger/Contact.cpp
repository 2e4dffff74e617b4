#include "Contact.h"

#include "Client.h"

namespace messenger {

Contact::Contact(Client &client, const QString &signinName)
    : m_client(&client)
    , m_signinName(signinName)
{ }

int Contact::status() const
{
    return m_client->userState(m_signinName);
}

QString Contact::friendlyName() const
{
    return m_client->userFriendlyName(m_signinName);
}

QString Contact::StatusText() const
{
    return m_client->userStatusText(m_signinName);
}

} // namespace messenger
