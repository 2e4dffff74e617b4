#include "ContactCollection.h"

#include "Client.h"

namespace messenger {

ContactCollection::ContactCollection(Client &client, std::unique_ptr<ContactList> list)
    : m_client(&client)
    , m_list(std::move(list))
{ }

// Defaulted here because destroying the list needs the complete ContactList, which the header only
// declares.
ContactCollection::ContactCollection(ContactCollection &&) noexcept = default;
ContactCollection &ContactCollection::operator=(ContactCollection &&) noexcept = default;
ContactCollection::~ContactCollection() = default;

int ContactCollection::count() const
{
    return m_list->count();
}

Contact ContactCollection::item(int index) const
{
    return Contact(*m_client, m_list->signinNameAt(index));
}

} // namespace messenger
