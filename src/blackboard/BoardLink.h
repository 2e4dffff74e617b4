#pragma once

#include <QString>

namespace messenger {
class MessengerObject;
}

namespace blackboard {

// What the board borrows from the main window each time it sends: the main window's messenger
// object, its message header and the peer's sign-in name. The board has no peer of its own.
class BoardLink
{
public:
    virtual ~BoardLink() = default;
    // The main window's messenger object; null while it has none.
    virtual messenger::MessengerObject *messengerObject() = 0;
    // The main window's `Header`.
    virtual QString header() const = 0;
    // The main window's board peer.
    virtual QString peer() const = 0;
};

} // namespace blackboard
