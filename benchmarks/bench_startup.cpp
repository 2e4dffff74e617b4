// Start-up to the splash's first paint, built like the program's own main().

#include "FirstPaint.h"

#include "app/Startup.h"
#include "app/frmSplash.h"
#include "client/ProgramSignIn.h"
#include "client/XmppClient.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"

#include <QApplication>

#include <memory>
#include <optional>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setApplicationIdentity();
    QApplication::setWindowIcon(ui::windowIcon());

    ui::QtMessageBoxes boxes;
    ui::QtFailureReporter reporter;
    std::unique_ptr<client::XmppClient> client;
    std::unique_ptr<client::ProgramSignIn> signIn;
    std::optional<ui::AppContext> context;

    app::Startup startup([&]() -> ui::AppContext & {
        client = std::make_unique<client::XmppClient>();
        signIn = std::make_unique<client::ProgramSignIn>(*client);
        context.emplace(ui::AppContext { *client, boxes, reporter });
        return *context;
    });
    startup.start();
    FirstPaint watch(startup.splash(), "startup.program.first_paint_ms");
    return application.exec();
}
