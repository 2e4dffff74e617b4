#pragma once

#include "ContactCollection.h"

#include <memory>

namespace messenger {

class Client;
class ConversationWindow;

// The Messenger API object: contacts, conversation windows, files and automatic sign-in.
class MessengerApi
{
public:
    explicit MessengerApi(Client &client);

    ContactCollection MyContacts();
    std::unique_ptr<ConversationWindow> InstantMessage(const QString &signinName);
    void SendFile(const QString &signinName, const QString &fileName);
    void AutoSignin();
    void AddContact(const QString &signinName);
    void RemoveContact(const QString &signinName);

private:
    Client *m_client;
};

} // namespace messenger
