#pragma once

#include <QString>

#include <functional>

namespace app {
class Startup;
}

struct ProgramOptions
{
    // The client module to load; empty: the one next to the executable, else the one where the
    // installation puts it.
    QString clientModule;
    // Runs once the splash is shown (the start-up benchmark watches for its first paint).
    std::function<void(app::Startup &)> started;
};

// The program, as main() runs it: the splash first; once that is painted, the window icon and
// the client (loaded from its module); at the hand-over, the main window. Returns the exit code.
int runProgram(int &argc, char *argv[], const ProgramOptions &options = {});
