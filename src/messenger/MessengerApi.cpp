/*
 * Passes each call on to the Client the object was built with and holds nothing else, so that
 * Client must outlive its use here. Conversation windows come back as unique_ptr and belong to the
 * caller.
 */
#include "MessengerApi.h"

#include "Client.h"

namespace messenger {

MessengerApi::MessengerApi(Client &client)
    : m_client(&client)
{ }

ContactCollection MessengerApi::MyContacts()
{
    return ContactCollection(*m_client, m_client->contacts());
}

std::unique_ptr<ConversationWindow> MessengerApi::InstantMessage(const QString &signinName)
{
    return m_client->openInstantMessage(signinName);
}

void MessengerApi::SendFile(const QString &signinName, const QString &fileName)
{
    m_client->sendFile(signinName, fileName);
}

void MessengerApi::AutoSignin()
{
    m_client->autoSignin();
}

void MessengerApi::AddContact(const QString &signinName)
{
    m_client->addContact(signinName);
}

void MessengerApi::RemoveContact(const QString &signinName)
{
    m_client->removeContact(signinName);
}

} // namespace messenger
