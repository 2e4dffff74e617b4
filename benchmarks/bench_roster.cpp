// A roster push of 50,000 items after sign-in, into a shown main window with the program's own
// client: the longest stall of the window's event loop while the push is taken and listed, and
// the time until both lists show every contact. The push comes from a small fake server (the
// tests' FakeXmppServer) in a process of its own, as a broken or hostile server would send it.
// Baseline: a bare QXmppClient whose roster manager takes the same push, each item added to a
// bare QListWidget, sorted once at the end.
//
//   bench_roster              both
//   bench_roster --only side  baseline or program (for a profiler)
//   bench_roster --items N    a push of N items

#include "FakeXmppServer.h"
#include "HelperProcess.h"
#include "ProgramXmpp.h"
#include "StallProbe.h"

#include "app/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QListWidget>
#include <QTimer>

#include <QXmppRosterManager.h>

namespace {

// 50,000 unless the command line asks for fewer (for a profiler).
int Items = 50000;
// After sign-in, before the push: what the sign-in brought is handled by then.
constexpr int SettleMs = 1000;
constexpr int PushTimeoutMs = 600000;

QByteArray rosterPush()
{
    QByteArray push = "<iq type='set' id='push'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < Items; ++i)
        push += "<item jid='user" + QByteArray::number(i)
            + "@example.org' subscription='both' name='User " + QByteArray::number(i) + "'/>";
    return push + "</query></iq>";
}

// ---- the server's process

int serve()
{
    bench::endWithParent();
    bench::Orders orders;
    FakeXmppServer server;
    orders.answer("port " + QByteArray::number(server.port()));
    for (;;) {
        const QByteArray order = orders.next(PushTimeoutMs);
        if (order == "push") {
            server.send(rosterPush());
            orders.answer("pushed");
        } else if (order.isEmpty() || order == "quit") {
            return 0;
        }
    }
}

// ---- the receiving side

struct Outcome
{
    double stallMs = -1;
    double allMs = -1;
};

class Server
{
public:
    Server()
        : m_process(
            { QStringLiteral("--serve"), QStringLiteral("--items"), QString::number(Items) })
    {
        const QByteArray line = m_process.expect("port ", 30000);
        m_port = line.mid(5).toInt();
        if (m_port <= 0)
            qFatal("the fake server did not start");
    }
    int port() const { return m_port; }

    // Sends the push and runs the loop until `listed()` holds.
    Outcome push(const std::function<bool()> &listed)
    {
        bench::runEventsFor(SettleMs);
        bench::StallProbe probe;
        probe.start();
        const qint64 start = bench::nowNs();
        m_process.write("push");
        const bool all = bench::waitUntil(listed, PushTimeoutMs);
        Outcome outcome;
        outcome.allMs = (bench::nowNs() - start) / 1e6;
        outcome.stallMs = probe.longestMs();
        probe.stop();
        if (!all)
            bench::note(QStringLiteral("the lists never showed every contact"));
        m_process.write("quit");
        return outcome;
    }

private:
    bench::HelperProcess m_process;
    int m_port = 0;
};

int listed(const QWidget &window)
{
    int count = 0;
    for (const QListWidget *list : window.findChildren<QListWidget *>())
        count += list->count();
    return count;
}

Outcome program()
{
    Server server;
    bench::Program program({ QStringLiteral("ann@localhost"), QStringLiteral("secret"),
                               QStringLiteral("127.0.0.1"), server.port(), QString() },
        bench::Program::Scripted, bench::Program::NotSignedIn);
    app::MainWindow window(program.context);
    window.show();
    program.client->autoSignin();
    // The fake server's roster: one contact.
    if (!bench::waitUntil([&] { return program.signedIn() && listed(window) >= 1; }, 30000))
        qFatal("the program did not sign in to the fake server");
    return server.push([&] { return listed(window) >= Items + 1; });
}

Outcome baseline()
{
    Server server;
    QXmppClient client;
    QXmppConfiguration configuration;
    configuration.setJid(QStringLiteral("ann@localhost"));
    configuration.setPassword(QStringLiteral("secret"));
    configuration.setHost(QStringLiteral("127.0.0.1"));
    configuration.setPort(server.port());
    configuration.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
    configuration.setAutoReconnectionEnabled(false);
    QWidget window;
    auto *list = new QListWidget(&window);
    list->resize(300, 400);
    window.resize(300, 400);
    window.show();
    auto *roster = client.findExtension<QXmppRosterManager>();
    bool sortPosted = false;
    QObject::connect(roster, &QXmppRosterManager::itemAdded, [&](const QString &jid) {
        list->addItem(roster->getRosterEntry(jid).name());
        // The whole push comes in one go; sort once it is in.
        if (!sortPosted) {
            sortPosted = true;
            QTimer::singleShot(0, list, [&] {
                sortPosted = false;
                list->sortItems();
            });
        }
    });
    client.connectToServer(configuration);
    if (!bench::waitUntil([&] { return roster->isRosterReceived(); }, 30000))
        qFatal("the bare client did not sign in to the fake server");
    return server.push([&] { return list->count() >= Items && !sortPosted; });
}

void report(const QByteArray &prefix, const Outcome &outcome)
{
    bench::figure(prefix + ".push_stall_ms", outcome.stallMs, "ms");
    bench::figure(prefix + ".push_all_ms", outcome.allMs, "ms");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("serve"), QStringLiteral("the fake server's side") },
        { QStringLiteral("only"), QStringLiteral("baseline or program"), QStringLiteral("side") },
        { QStringLiteral("items"), QStringLiteral("items in the push"), QStringLiteral("n") } });
    parser.process(application);
    if (parser.isSet(QStringLiteral("items")))
        Items = parser.value(QStringLiteral("items")).toInt();
    if (parser.isSet(QStringLiteral("serve")))
        return serve();
    const QString only = parser.value(QStringLiteral("only"));
    if (only != QLatin1String("program"))
        report("roster.baseline", baseline());
    if (only != QLatin1String("baseline"))
        report("roster.program", program());
    return 0;
}
