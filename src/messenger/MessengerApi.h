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

    ContactCollection contacts();
    std::unique_ptr<ConversationWindow> openConversation(const QString &signinName);
    void sendFile(const QString &signinName, const QString &fileName);
    void autoSignin();
    void addContact(const QString &signinName);
    void removeContact(const QString &signinName);

private:
    Client *m_client;
};

} // namespace messenger
