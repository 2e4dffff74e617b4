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

    QString MyFriendlyName() const;
    int MyStatus() const;
    void setMyStatus(int state);
    void Signout();
    std::unique_ptr<ImSession> InstantMessage(const QString &signinName);
    // "Services, read, then the service chosen by `index`".
    std::unique_ptr<Service> service(int index);

    Client &client() const { return *m_client; }
    // The texts the owning window takes as its own, so that no conversation window shows them
    // (see Client::TextTaker); an empty taker takes nothing. It ends with this object.
    void takeTexts(std::function<bool(const QString &sourceSigninName, const QString &text)> taker);

signals:
    void OnTextReceived(const messenger::User &pSourceUser, const QString &bstrMsgHeader,
        const QString &bstrMsgText);
    void OnLocalStateChangeResult(long hr, int mLocalState, messenger::Service *pService);
    void OnUserStateChanged(const messenger::User &pUser, int mPrevState);
    void OnSigningIn();

private:
    Client *m_client;
};

} // namespace messenger
