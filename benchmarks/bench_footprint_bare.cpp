// The baseline of the footprint: a bare Qt Widgets window with the same 1,000 list entries and a
// bare QXmpp client holding the same roster.

#include "BareXmpp.h"
#include "BenchReport.h"

#include <QApplication>
#include <QListWidget>
#include <QVBoxLayout>

#include <QXmppRosterManager.h>

// Signs in, waits for the roster, puts it into a plain sorted list and reports the time the list
// took to fill, then the memory held after a spell of running events.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QXmppClient client;
    auto *roster = client.findExtension<QXmppRosterManager>();
    bool received = false;
    // Connected before signing in, so that a roster arriving before connectBare returns still sets
    // the flag; were it missed, the wait below would end in qFatal.
    QObject::connect(roster, &QXmppRosterManager::rosterReceived, [&] { received = true; });
    if (!bench::connectBare(client, bench::serverAccount(QStringLiteral("ann"))))
        qFatal("the bare client could not connect");
    if (!bench::waitUntil([&] { return received; }, 30000))
        qFatal("no roster arrived");

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *list = new QListWidget;
    // Sorting is on before the first entry goes in, so the timed loop pays for placing each one.
    list->setSortingEnabled(true);
    layout->addWidget(list);
    const qint64 start = bench::nowNs();
    for (const QString &jid : roster->getRosterBareJids()) {
        auto *entry = new QListWidgetItem(roster->getRosterEntry(jid).name());
        entry->setData(Qt::UserRole, jid);
        list->addItem(entry);
    }
    // Taken before the window is shown, so painting is left out; 2,500,000 ns gives 2.5 ms.
    const double fillMs = (bench::nowNs() - start) / 1e6;
    window.resize(250, 400);
    window.show();

    // The window paints in here, so the memory figures include what painting allocates.
    bench::runEventsFor(2000);
    bench::note(QStringLiteral("%1 entries").arg(list->count()));
    bench::figure("footprint.baseline.fill_ms", fillMs, "ms");
    bench::figure("footprint.baseline.private_mb", bench::privateDirtyKb() / 1024, "MB");
    bench::figure("footprint.baseline.rss_mb", bench::residentKb() / 1024, "MB");
    return 0;
}
