// Start-up to the splash's first paint, built like the program's own main().

#include "FirstPaint.h"

#include "app/Startup.h"
#include "app/frmSplash.h"
#include "client/XmppClient.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setApplicationIdentity();
    QApplication::setWindowIcon(ui::windowIcon());

    client::XmppClient client;
    ui::QtMessageBoxes boxes;
    ui::QtFailureReporter reporter;
    ui::AppContext context { client, boxes, reporter };

    app::Startup startup(context);
    startup.start();
    FirstPaint watch(startup.splash(), "startup.program.first_paint_ms");
    return application.exec();
}
