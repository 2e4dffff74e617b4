#include "MessengerObject.h"

#include "Client.h"

namespace messenger {

MessengerObject::MessengerObject(Client &client, QObject *parent)
    : QObject(parent)
    , m_client(&client)
{
    connect(m_client, &Client::textReceived, this,
        [this](const QString &source, const QString &header, const QString &text) {
            emit textReceived(User(*m_client, source), header, text);
        });
    connect(m_client, &Client::localStateChangeResult, this,
        [this](long hr, int state, Service *service) {
            emit localStateChangeResult(hr, state, service);
        });
    connect(m_client, &Client::userStateChanged, this, [this](const QString &who, int previous) {
        emit userStateChanged(User(*m_client, who), previous);
    });
    connect(m_client, &Client::signingIn, this, &MessengerObject::signingIn);
    connect(m_client, &Client::groupChatInvitation, this,
        [this](const QString &inviter, const QString &room, const QString &reason) {
            emit groupChatInvitation(User(*m_client, inviter), room, reason);
        });
    connect(m_client, &Client::roomBookmarksChanged, this, &MessengerObject::roomBookmarksChanged);
    connect(m_client, &Client::userPictureChanged, this,
        [this](const QString &who) { emit userPictureChanged(User(*m_client, who)); });
    connect(m_client, &Client::ownPictureChanged, this, &MessengerObject::ownPictureChanged);
    connect(m_client, &Client::unreadTextsChanged, this, [this](const QString &who, int count) {
        emit unreadTextsChanged(User(*m_client, who), count);
    });
}

QString MessengerObject::ownFriendlyName() const
{
    return m_client->localFriendlyName();
}

int MessengerObject::ownState() const
{
    return m_client->localState();
}

void MessengerObject::setOwnState(int state)
{
    m_client->setLocalState(state);
}

void MessengerObject::signOut()
{
    m_client->signOut();
}

std::unique_ptr<ImSession> MessengerObject::openImSession(const QString &signinName)
{
    return m_client->openImSession(signinName);
}

void MessengerObject::takeTexts(
    std::function<bool(const QString &sourceSigninName, const QString &text)> taker)
{
    m_client->setTextTaker(this, std::move(taker));
}

std::unique_ptr<Service> MessengerObject::service(int index)
{
    return m_client->service(index);
}

} // namespace messenger
