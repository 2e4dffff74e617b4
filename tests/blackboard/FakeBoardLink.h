/*
 * Gives a board its messenger object, header and peer from public fields that a test can change at
 * any time to steer what the board gets.
 */
#pragma once

#include "blackboard/BoardLink.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerObject.h"

#include <memory>

// Stands in for the main window: its messenger object, header and `wbuser`.
class FakeBoardLink : public blackboard::BoardLink
{
public:
    explicit FakeBoardLink(messenger::Client &client)
        : msgobj(std::make_unique<messenger::MessengerObject>(client))
    { }

    messenger::MessengerObject *messengerObject() override
    {
        // Clearing hasMessenger hides the object without destroying it, so a test can bring it
        // back.
        return hasMessenger ? msgobj.get() : nullptr;
    }
    QString header() const override { return Header; }
    QString peer() const override { return wbuser; }

    std::unique_ptr<messenger::MessengerObject> msgobj;
    bool hasMessenger = true;
    QString Header = messenger::messageHeader();
    QString wbuser = QStringLiteral("bob@example.org");
};
