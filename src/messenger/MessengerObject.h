#pragma once

#include "Contact.h"

#include <QObject>

#include <functional>

#include <memory>

namespace messenger {

class Client;
class ImSession;
class Service;

// The messenger object a window creates for itself. It raises every event of the client to its
// owner; deleting it (or the window owning it) stops the events at once.
class MessengerObject : public QObject
{
    Q_OBJECT

public:
    explicit MessengerObject(Client &client, QObject *parent = nullptr);

    QString ownFriendlyName() const;
    int ownState() const;
    void setOwnState(int state);
    void signOut();
    std::unique_ptr<ImSession> openImSession(const QString &signinName);
    // "Services, read, then the service chosen by `index`".
    std::unique_ptr<Service> service(int index);

    Client &client() const { return *m_client; }
    // The texts the owning window takes as its own, so that no conversation window shows them
    // (see Client::TextTaker); an empty taker takes nothing. It ends with this object.
    void takeTexts(std::function<bool(const QString &sourceSigninName, const QString &text)> taker);

signals:
    void textReceived(const messenger::User &sender, const QString &header, const QString &text);
    void localStateChangeResult(long hr, int localState, messenger::Service *service);
    void userStateChanged(const messenger::User &user, int previousState);
    void signingIn();
    void groupChatInvitation(
        const messenger::User &inviter, const QString &room, const QString &reason);
    // The rooms the user keeps changed (Client::roomBookmarks() has them).
    void roomBookmarksChanged();
    void userPictureChanged(const messenger::User &user);
    void ownPictureChanged();
    void unreadTextsChanged(const messenger::User &user, int count);

private:
    Client *m_client;
};

} // namespace messenger
