#include "xmpp/ClientObjects.h"

#include "conversations/ConversationWindows.h"
#include "messenger/Failure.h"
#include "messenger/SharedTexts.h"
#include "xmpp/XmppClient.h"

namespace xmpp {

void notSignedIn()
{
    throw messenger::Failure(messenger::SharedTexts::notSignedIn());
}

AccountService::AccountService(XmppClient &client)
    : m_client(&client)
{ }

QString AccountService::serviceName()
{
    if (!m_client)
        notSignedIn();
    return QStringLiteral("XMPP");
}

void AccountService::setFriendlyName(const QString &name)
{
    if (!m_client)
        notSignedIn();
    m_client->setOwnNickname(name);
}

XmppImSession::XmppImSession(XmppClient &client, const QString &jid, long &cookies)
    : m_client(&client)
    , m_jid(jid)
    , m_cookies(cookies)
{ }

void XmppImSession::sendText(const QString &header, const QString &text, int, long &cookie)
{
    if (!m_client)
        notSignedIn();
    const QString id = m_client->sendText(m_jid, header, text);
    cookie = ++m_cookies;
    // Sent from a window of the program (the chat group, for one): part of the conversation
    // with that contact all the same.
    m_client->conversationWindows().sent(m_jid, text, id);
}

} // namespace xmpp
