#include "MessengerApi.h"

#include "Client.h"

namespace messenger {

MessengerApi::MessengerApi(Client &client)
    : m_client(&client)
{ }

ContactCollection MessengerApi::contacts()
{
    return ContactCollection(*m_client, m_client->contacts());
}

std::unique_ptr<ConversationWindow> MessengerApi::openConversation(const QString &signinName)
{
    return m_client->openInstantMessage(signinName);
}

void MessengerApi::sendFile(const QString &signinName, const QString &fileName)
{
    m_client->sendFile(signinName, fileName);
}

void MessengerApi::autoSignin()
{
    m_client->autoSignin();
}

void MessengerApi::addContact(const QString &signinName)
{
    m_client->addContact(signinName);
}

void MessengerApi::removeContact(const QString &signinName)
{
    m_client->removeContact(signinName);
}

} // namespace messenger
