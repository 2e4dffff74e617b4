// Start-up to the splash's first paint, run as the program's own main() runs it.

#include "FirstPaint.h"

#include "Program.h"
#include "app/SplashWindow.h"
#include "app/Startup.h"

#include <memory>

int main(int argc, char *argv[])
{
    std::unique_ptr<FirstPaint> watch;
    ProgramOptions options;
#ifdef VANTRY_BENCH_CLIENT_MODULE
    options.clientModule = QStringLiteral(VANTRY_BENCH_CLIENT_MODULE);
#endif
    options.started = [&watch](app::Startup &startup) {
        watch = std::make_unique<FirstPaint>(startup.splash(), "startup.program.first_paint_ms");
    };
    return runProgram(argc, argv, options);
}
