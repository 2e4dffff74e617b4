// Footprint of the program signed in with 1,000 contacts, its main window filled, the chat group
// and the board open: private memory and resident size of this process once it has settled.

#include "BareXmpp.h"
#include "BenchReport.h"
#include "ProgramXmpp.h"

#include "app/MainWindow.h"
#include "blackboard/BoardWindow.h"
#include "chat/ChatGroupWindow.h"

#include <QApplication>
#include <QListWidget>

constexpr int Contacts = 1000;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    bench::Program program(bench::serverAccount(QStringLiteral("ann")), bench::Program::Real,
        bench::Program::NotSignedIn);
    xmpp::XmppClient &client = *program.client;

    // The main window fills its lists when the sign-in is reported: time that handler with the
    // real client, between a slot connected before the window's and one connected after it.
    qint64 reportedAt = 0;
    double fillMs = -1;
    QObject::connect(
        &client, &messenger::Client::localStateChangeResult, [&] { reportedAt = bench::nowNs(); });
    app::MainWindow window(program.context);
    QObject::connect(&client, &messenger::Client::localStateChangeResult, [&] {
        if (fillMs < 0)
            fillMs = (bench::nowNs() - reportedAt) / 1e6;
    });
    window.show();
    program.signInOrEnd();
    const bool filled = bench::waitUntil(
        [&] {
            int listed = 0;
            for (auto *list : window.findChildren<QListWidget *>())
                listed += list->count();
            return listed >= Contacts;
        },
        30000);
    if (!filled)
        bench::note(QStringLiteral("the main window did not list every contact"));

    chat::ChatGroupWindow chat(program.context);
    chat.show();
    blackboard::BoardWindow board(program.context, window);
    board.show();

    // Let the windows paint and the client finish what sign-in started.
    bench::runEventsFor(2000);
    bench::figure("footprint.program.fill_ms", fillMs, "ms");
    bench::figure("footprint.program.private_mb", bench::privateDirtyKb() / 1024, "MB");
    bench::figure("footprint.program.rss_mb", bench::residentKb() / 1024, "MB");
    if (!program.reporter.reasons.isEmpty())
        bench::note(QStringLiteral("the program reported: ") + program.reporter.reasons.first());
    return 0;
}
