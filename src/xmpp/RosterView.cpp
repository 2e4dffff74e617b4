#include "xmpp/RosterView.h"

#include "messenger/Failure.h"
#include "xmpp/ClientObjects.h"
#include "xmpp/ContactDirectory.h"
#include "xmpp/XmppClient.h"

#include <QCoreApplication>

namespace xmpp {

RosterView::RosterView(XmppClient &client, ContactDirectory &directory)
    : m_client(&client)
    , m_directory(&directory)
{ }

int RosterView::count()
{
    if (!m_client || !m_directory)
        notSignedIn();
    m_client->requireSignedIn();
    return m_directory->contacts().size();
}

QString RosterView::signinNameAt(int index)
{
    if (!m_client || !m_directory)
        notSignedIn();
    m_client->requireSignedIn();
    const QStringList jids = m_directory->contacts();
    if (index < 0 || index >= jids.size())
        throw messenger::Failure(
            QCoreApplication::translate("xmpp::RosterView", "There is no contact number %1.")
                .arg(index));
    return jids.at(index);
}

} // namespace xmpp
