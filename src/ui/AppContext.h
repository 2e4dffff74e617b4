#pragma once

namespace messenger {
class Client;
}

namespace ui {

class FailureReporter;
class MessageBoxes;
class WindowPlaces;

// What every window is handed when it is built: the client it talks to, the boxes it asks
// with and where its unhandled failures go. Created once in main(); tests build their own.
struct AppContext
{
    messenger::Client &client;
    MessageBoxes &boxes;
    FailureReporter &reporter;
    // Where windows are put back to where they were; none by default (tests), so that nothing
    // is read from or written to the user's settings.
    WindowPlaces *places = nullptr;
};

} // namespace ui
