/*
 * Gives the signed-in account's contacts by position, counting from 0. Both calls check the
 * sign-in first, then ask the directory anew, so a position can mean another contact once the
 * roster has changed.
 */
#include "RosterView.h"

#include "ContactDirectory.h"
#include "XmppClient.h"
#include "messenger/Failure.h"

namespace client {

RosterView::RosterView(XmppClient &client, ContactDirectory &directory)
    : m_client(&client)
    , m_directory(&directory)
{ }

int RosterView::count()
{
    if (!m_client || !m_directory)
        throw messenger::Failure(QStringLiteral("You are not signed in."));
    m_client->requireSignedIn();
    return m_directory->contacts().size();
}

QString RosterView::signinNameAt(int index)
{
    if (!m_client || !m_directory)
        throw messenger::Failure(QStringLiteral("You are not signed in."));
    m_client->requireSignedIn();
    const QStringList jids = m_directory->contacts();
    // With 3 contacts, 0 to 2 are valid; -1 and 3 throw.
    if (index < 0 || index >= jids.size())
        throw messenger::Failure(QStringLiteral("There is no contact number %1.").arg(index));
    return jids.at(index);
}

} // namespace client
