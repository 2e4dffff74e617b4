#pragma once

namespace messenger {
class Client;
}

namespace ui {
class FailureReporter;
class MessageBoxes;
} // namespace ui

namespace clientmodule {

// The program's client as its executable sees it: the client the windows are given and the
// sign-in around it (keyring, dialog, history, notifications). The executable loads it from the
// client module once its splash has been painted, so it knows nothing of XMPP.
class ProgramClient
{
public:
    virtual ~ProgramClient() = default;
    virtual messenger::Client &client() = 0;
    // Once the main window is shown: signs in when the account asks for it.
    virtual void start() = 0;
};

// What the client module offers under ClientModuleEntry: a new ProgramClient that asks its
// questions through `boxes` and tells its problems through `reporter`; both outlive it.
using MakeProgramClient
    = ProgramClient *(*)(ui::MessageBoxes &boxes, ui::FailureReporter &reporter);
constexpr const char *ClientModuleEntry = "vantryMakeProgramClient";

} // namespace clientmodule
