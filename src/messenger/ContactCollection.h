#pragma once

#include "Contact.h"

#include <memory>

namespace messenger {

class Client;
class ContactList;

// The contact collection of a Messenger API object: a count and items by index from 0.
class ContactCollection
{
public:
    ContactCollection(Client &client, std::unique_ptr<ContactList> list);
    ContactCollection(ContactCollection &&) noexcept;
    ContactCollection &operator=(ContactCollection &&) noexcept;
    ~ContactCollection();

    int count() const;
    Contact item(int index) const;

private:
    Client *m_client;
    std::unique_ptr<ContactList> m_list;
};

} // namespace messenger
