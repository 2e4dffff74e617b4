// The main window's contact lists: loading a roster of 1,000 and of 5,000 contacts, and as many
// state changes (every contact goes offline, one after the other), against the same entries in
// two bare sorted QListWidgets.

#include "BenchReport.h"
#include "ScriptedBoxes.h"

#include "app/MainWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>

#include <algorithm>
#include <random>

namespace {

struct Roster
{
    QVector<ScriptedClient::Contact> contacts;
};

// Contacts in the order a server hands them out: not sorted.
Roster makeRoster(int count)
{
    Roster roster;
    for (int i = 0; i < count; ++i) {
        roster.contacts.append(
            { QStringLiteral("contact%1@example.org").arg(i, 5, 10, QLatin1Char('0')),
                QStringLiteral("Contact %1").arg(i, 5, 10, QLatin1Char('0')),
                messenger::StateCode::Online });
    }
    // Seeding with the count gives the same shuffle for the same size on each run, so repeated
    // measurements insert the contacts in the same order.
    std::mt19937 random(count);
    std::shuffle(roster.contacts.begin(), roster.contacts.end(), random);
    return roster;
}

double msSince(qint64 start)
{
    // Dividing by the double 1e6 turns nanoseconds into milliseconds and keeps the fraction.
    return (bench::nowNs() - start) / 1e6;
}

struct Timing
{
    double loadMs = 0;
    double changesMs = 0;
};

Timing program(const Roster &roster)
{
    ScriptedContext scripted;
    ScriptedClient &client = scripted.client;
    client.setRecord(ScriptedClient::Record::Nothing);
    // The client is filled before the clock starts, so the load time covers building and showing
    // the window, not preparing the roster.
    for (const auto &contact : roster.contacts)
        client.putContact(contact.signinName, contact.friendlyName, contact.state);

    Timing timing;
    qint64 start = bench::nowNs();
    app::MainWindow window(scripted.context);
    window.show();
    // show() alone leaves layout and painting to the event loop. Handling the pending events here
    // brings that work into the load time.
    QCoreApplication::processEvents();
    timing.loadMs = msSince(start);

    start = bench::nowNs();
    // The changes are raised back to back, with events processed once after the last, so the time
    // covers the whole burst rather than a repaint per contact.
    for (const auto &contact : roster.contacts)
        client.raiseUserStateChanged(contact.signinName, messenger::StateCode::Offline);
    QCoreApplication::processEvents();
    timing.changesMs = msSince(start);

    auto *offline = window.findChild<QListWidget *>(QStringLiteral("ListOffline"));
    // Checked after the clock has stopped. A missing list, a wrong number of offline entries or
    // any reported error ends the benchmark, so no figures come from a run that did less work.
    if (!offline || offline->count() != roster.contacts.size()
        || !scripted.reporter.reasons.isEmpty())
        qFatal("the main window did not move every contact");
    return timing;
}

// Two sorted lists in a bare window, entries found through a hash of their sign-in names.
Timing baseline(const Roster &roster)
{
    Timing timing;
    qint64 start = bench::nowNs();
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *online = new QListWidget;
    auto *offline = new QListWidget;
    // The layout belongs to the window, so adding the lists makes them its children and they are
    // deleted with it. The entries in turn belong to the list that holds them; the hash only
    // points at them.
    layout->addWidget(online);
    layout->addWidget(offline);
    // Sorting is on before the first entry goes in, so each addItem() has to find its sorted
    // place, and that cost is part of the load time.
    online->setSortingEnabled(true);
    offline->setSortingEnabled(true);
    QHash<QString, QListWidgetItem *> entries;
    for (const auto &contact : roster.contacts) {
        auto *entry = new QListWidgetItem(contact.friendlyName);
        entry->setData(Qt::UserRole, contact.signinName);
        entry->setToolTip(contact.signinName);
        online->addItem(entry);
        entries.insert(contact.signinName, entry);
    }
    window.resize(250, 400);
    window.show();
    QCoreApplication::processEvents();
    timing.loadMs = msSince(start);

    start = bench::nowNs();
    for (const auto &contact : roster.contacts) {
        QListWidgetItem *entry = entries.value(contact.signinName);
        // Rows shift with each removal, so the row is looked up just before it is used. takeItem()
        // hands the entry over without deleting it, and it must leave one list before the other
        // can take it.
        online->takeItem(online->row(entry));
        offline->addItem(entry);
    }
    QCoreApplication::processEvents();
    timing.changesMs = msSince(start);
    return timing;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const Roster small = makeRoster(1000);
    const Roster large = makeRoster(5000);

    // One unmeasured round first: the first window of a process pays for fonts and styles.
    program(small);
    baseline(small);

    const Timing programSmall = program(small);
    const Timing programLarge = program(large);
    const Timing baselineSmall = baseline(small);
    const Timing baselineLarge = baseline(large);

    bench::figure("contacts.program.load1000_ms", programSmall.loadMs, "ms");
    bench::figure("contacts.program.load5000_ms", programLarge.loadMs, "ms");
    // The large roster has five times the contacts, so about 5 means the time grows in step with
    // the count, while 25 would mean it grows with the square. For example, 20 ms and 100 ms give
    // 5.
    bench::figure("contacts.program.load_growth", programLarge.loadMs / programSmall.loadMs, "x");
    bench::figure("contacts.program.changes1000_ms", programSmall.changesMs, "ms");
    bench::figure("contacts.program.changes5000_ms", programLarge.changesMs, "ms");
    bench::figure(
        "contacts.program.changes_growth", programLarge.changesMs / programSmall.changesMs, "x");
    bench::figure("contacts.baseline.load1000_ms", baselineSmall.loadMs, "ms");
    bench::figure("contacts.baseline.load5000_ms", baselineLarge.loadMs, "ms");
    bench::figure(
        "contacts.baseline.load_growth", baselineLarge.loadMs / baselineSmall.loadMs, "x");
    bench::figure("contacts.baseline.changes1000_ms", baselineSmall.changesMs, "ms");
    bench::figure("contacts.baseline.changes5000_ms", baselineLarge.changesMs, "ms");
    bench::figure(
        "contacts.baseline.changes_growth", baselineLarge.changesMs / baselineSmall.changesMs, "x");
    return 0;
}
