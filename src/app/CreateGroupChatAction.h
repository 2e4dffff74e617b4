#pragma once

#include <QObject>

class QAction;

namespace messenger {
class Client;
}

namespace app {

// Whether Actions > Create a Group Chat... can be chosen: only while signed in to a server that
// has a group chat service (found once signed in). Its tooltip says why not.
class CreateGroupChatAction : public QObject
{
    Q_OBJECT

public:
    CreateGroupChatAction(messenger::Client &client, QAction &action);

    // Reads the client again.
    void update();
    // What the tooltip says while the action cannot be chosen, or as it can.
    static QString notSignedInTip();
    static QString noServiceTip();
    static QString readyTip();

private:
    messenger::Client &m_client;
    QAction &m_action;
};

} // namespace app
