#pragma once

namespace messenger {
class Client;
}

namespace ui {

class FailureReporter;
class MessageBoxes;

// What every window is handed when it is built: the client it talks to, the boxes it asks
// with and where its unhandled failures go. Created once in main(); tests build their own.
struct AppContext
{
    messenger::Client &client;
    MessageBoxes &boxes;
    FailureReporter &reporter;
};

} // namespace ui
