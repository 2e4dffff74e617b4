/*
 * Answers a board from public fields that a test can change at any time, as each getter reads its
 * field anew on every call.
 */
#pragma once

#include "blackboard/BoardLink.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerObject.h"

#include <memory>

// Stands in for the main window: its messenger object, text header and board peer.
class FakeBoardLink : public blackboard::BoardLink
{
public:
    explicit FakeBoardLink(messenger::Client &client)
        : m_messenger(std::make_unique<messenger::MessengerObject>(client))
    { }

    messenger::MessengerObject *messengerObject() override
    {
        // The object outlives a false hasMessenger, so setting it back to true hands out the same
        // one.
        return hasMessenger ? m_messenger.get() : nullptr;
    }
    QString header() const override { return textHeader; }
    QString peer() const override { return boardPeer; }

    std::unique_ptr<messenger::MessengerObject> m_messenger;
    bool hasMessenger = true;
    QString textHeader = messenger::messageHeader();
    // Board overwrites this before it opens its window; an empty peer makes the status bar say
    // "Not shared".
    QString boardPeer = QStringLiteral("bob@example.org");
};
