#pragma once

#include "messenger/Client.h"

#include <QPointer>
#include <QString>

namespace xmpp {

class XmppClient;

// The account the user is signed in with, as a service of the client.
class AccountService : public messenger::Service
{
public:
    explicit AccountService(XmppClient &client);
    QString serviceName() override;
    void setFriendlyName(const QString &name) override;

private:
    QPointer<XmppClient> m_client;
};

// One contact's IM session: each text goes out as a chat message to the contact.
class XmppImSession : public messenger::ImSession
{
public:
    XmppImSession(XmppClient &client, const QString &jid, long &cookies);
    void sendText(const QString &header, const QString &text, int type, long &cookie) override;

private:
    QPointer<XmppClient> m_client;
    QString m_jid;
    long &m_cookies;
};

// Throws what every call of the client throws while nobody is signed in.
[[noreturn]] void notSignedIn();

} // namespace xmpp
