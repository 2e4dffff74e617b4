/*
 * Keeps one menu action's enabled state and tooltip in step with the client: two client signals
 * lead to update(), which reads everything afresh instead of trusting what a signal carries. The
 * object is a child of the action and goes when the action does.
 */
#include "CreateGroupChatAction.h"

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/StateCode.h"

#include <QAction>

namespace app {

CreateGroupChatAction::CreateGroupChatAction(messenger::Client &client, QAction &action)
    : QObject(&action)
    , m_client(client)
    , m_action(action)
{
    connect(
        &client, &messenger::Client::groupChatServiceChanged, this, &CreateGroupChatAction::update);
    connect(
        &client, &messenger::Client::localStateChangeResult, this, &CreateGroupChatAction::update);
    // Sets the state for a client that may already be signed in, as no signal need follow.
    update();
}

QString CreateGroupChatAction::notSignedInTip()
{
    return tr("Sign in to create a group chat.");
}

QString CreateGroupChatAction::noServiceTip()
{
    return tr("Your server offers no group chats, so none can be created there.");
}

QString CreateGroupChatAction::readyTip()
{
    return tr("Create a new group chat on your server and invite contacts to it.");
}

void CreateGroupChatAction::update()
{
    bool signedIn = false;
    QString service;
    try {
        signedIn = m_client.localState() != messenger::StateCode::NotSignedIn;
        service = m_client.groupChatService();
    } catch (const messenger::Failure &) {
        // The state may have been read as signed in before the service lookup failed, so it is
        // reset: a failure in either call shows the tip for signing in.
        signedIn = false;
    }
    m_action.setEnabled(signedIn && !service.isEmpty());
    m_action.setToolTip(!signedIn ? notSignedInTip()
            : service.isEmpty()   ? noServiceTip()
                                  : readyTip());
}

} // namespace app
