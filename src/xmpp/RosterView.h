#pragma once

#include "messenger/Client.h"

#include <QPointer>

namespace xmpp {

class ContactDirectory;
class XmppClient;

// The contact list as the windows see it: read from the roster at every call, so it stays live
// while the roster changes; fails once the client is no longer signed in.
class RosterView : public messenger::ContactList
{
public:
    RosterView(XmppClient &client, ContactDirectory &directory);

    int count() override;
    QString signinNameAt(int index) override;

private:
    QPointer<XmppClient> m_client;
    QPointer<ContactDirectory> m_directory;
};

} // namespace xmpp
