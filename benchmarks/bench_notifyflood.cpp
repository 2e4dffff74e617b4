// A flood of texts from many contacts at once, as the desktop's notifications see it: 5,000 texts
// from 500 contacts, a text from each in turn, into the program's conversation windows with their
// desktop notifier. The notification service is a stand-in on a session bus of this run's own
// (a dbus-daemon started here), answering in a thread of its own as a real service answers from
// its own process; it counts the calls and the notifications on screen.
//
//   bench_notifyflood                  the bare receiver (the baseline), then the program
//   bench_notifyflood --only NAME      one of them: bare, texts or program, for a profiler
//   bench_notifyflood --count N        N texts instead of 5,000 (from a tenth as many contacts)
//   bench_notifyflood --senders N      the texts from N contacts; the baseline is then a
//                                      receiver that keeps the texts alone (texts), and the
//                                      figures are the memory per sender
//
// The baseline does the same job with nothing around it: each text appended to a bare
// QPlainTextEdit of its contact, shown as the program shows its windows, and one Notify call per
// text, as a client that neither replaces nor bounds its notifications makes them. Both receive
// the texts as the program's client hands them on: in slices of 10 ms of the event loop. The
// program keeps its history in a file of this run's own, as the client does.
//
// Before the flood each receiver shows and closes one window of its kind, as the program has
// its main window up before any text comes. Once the flood is over the user reads every
// conversation: the program's window of each contact is opened, painted and closed in turn (the
// baseline deletes its views), and the private memory is taken again. Qt's platform comes from
// QT_QPA_PLATFORM (the runner's choice: offscreen, or xcb on a display).

#include "StallProbe.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "conversations/DesktopNotifier.h"
#include "history/HistoryStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <malloc.h>

namespace {

// The program's client hands received texts on in slices of this long.
constexpr qint64 SliceNs = 10 * 1000000;
// The flood is over once every text is in and no notification call has come for this long.
constexpr qint64 QuietNs = qint64(500) * 1000000;
constexpr qint64 GiveUpNs = qint64(120) * 1000000000;

QString contactFor(int index, int contacts)
{
    return QStringLiteral("c%1@localhost").arg(index % contacts, 4, 10, QLatin1Char('0'));
}

QString textFor(int index)
{
    return QStringLiteral("Flood text number %1, a sentence of the usual length of a chat line.")
        .arg(index);
}

// ---- the notification service

// What the service has seen, read by the receiver once the flood is over.
struct ServiceCounts
{
    int calls = 0; // Notify and CloseNotification
    int mostShown = 0;
    qint64 lastCallNs = 0;
};

class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    ServiceCounts counts()
    {
        QMutexLocker lock(&m_mutex);
        return m_counts;
    }

    void reset()
    {
        QMutexLocker lock(&m_mutex);
        m_counts = ServiceCounts();
        m_shown.clear();
    }

public slots:
    QStringList GetCapabilities() { return { QStringLiteral("body"), QStringLiteral("actions") }; }
    uint Notify(const QString &, uint replaces, const QString &, const QString &, const QString &,
        const QStringList &, const QVariantMap &, int)
    {
        QMutexLocker lock(&m_mutex);
        ++m_counts.calls;
        m_counts.lastCallNs = bench::nowNs();
        uint id = replaces;
        if (!m_shown.contains(id)) {
            id = ++m_lastId;
            m_shown.insert(id);
        }
        m_counts.mostShown = std::max(m_counts.mostShown, int(m_shown.size()));
        return id;
    }
    void CloseNotification(uint id)
    {
        QMutexLocker lock(&m_mutex);
        ++m_counts.calls;
        m_counts.lastCallNs = bench::nowNs();
        m_shown.remove(id);
    }

signals:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    QMutex m_mutex;
    ServiceCounts m_counts;
    QSet<uint> m_shown;
    uint m_lastId = 0;
};

// A private session bus with the service on it, and the receiver's own connection to it.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            qFatal("dbus-daemon is not installed (Debian package dbus)");
        m_daemon.start(daemon,
            { QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            qFatal("dbus-daemon did not start");
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_thread.start();
        m_service.moveToThread(&m_thread);
        // Registered from the service's own thread, where its calls are answered.
        bool registered = false;
        QMetaObject::invokeMethod(
            &m_service,
            [&] {
                QDBusConnection service
                    = QDBusConnection::connectToBus(address, QStringLiteral("bench-service"));
                registered
                    = service.registerObject(conversations::DesktopNotifier::objectPath(),
                          &m_service,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
                    && service.registerService(conversations::DesktopNotifier::serviceName());
            },
            Qt::BlockingQueuedConnection);
        if (!registered)
            qFatal("the notification service could not be registered");
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("bench-receiver")));
        if (!m_bus->isConnected())
            qFatal("the receiver could not connect to the bus");
    }

    ~PrivateBus()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-receiver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-service"));
        m_thread.quit();
        m_thread.wait();
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    QDBusConnection &bus() { return *m_bus; }
    FakeNotifications &service() { return m_service; }

private:
    QProcess m_daemon;
    QThread m_thread;
    FakeNotifications m_service;
    std::unique_ptr<QDBusConnection> m_bus;
};

// ---- the flood

struct Outcome
{
    double longestStallMs = 0;
    int calls = 0;
    int mostShown = 0;
    double beforeMb = 0;
    double peakMb = 0;
    double afterMb = 0;
    // After the flood, with glibc's free memory handed back to the system: what is left is
    // in use, the rest of afterMb was only kept by the allocator.
    double trimmedMb = 0;
    int windowsBuilt = -1; // the program's, at the flood's end
};

// Hands `deliver` the texts in slices, measures the stalls until every text is in and the
// service has gone quiet, then lets `dismiss` close what the flood opened.
Outcome flood(PrivateBus &bus, int count, int contacts,
    const std::function<void(const QString &jid, const QString &text)> &deliver,
    const std::function<void()> &dismiss)
{
    // What the start of a run costs once (the bus, the first window) is not the flood's.
    QCoreApplication::processEvents();
    bus.service().reset();
    Outcome outcome;
    outcome.beforeMb = bench::privateDirtyKb() / 1024;
    bench::StallProbe probe;
    probe.start();
    int next = 0;
    QTimer slice;
    slice.setInterval(0);
    QObject::connect(&slice, &QTimer::timeout, [&] {
        const qint64 until = bench::nowNs() + SliceNs;
        while (next < count && bench::nowNs() < until) {
            deliver(contactFor(next, contacts), textFor(next));
            ++next;
        }
        if (next >= count)
            slice.stop();
    });
    slice.start();
    const qint64 start = bench::nowNs();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = bench::nowNs();
        if (now - start > GiveUpNs) {
            bench::note(QStringLiteral("the flood did not settle"));
            break;
        }
        if (next < count)
            continue;
        const qint64 last = std::max(bus.service().counts().lastCallNs, start);
        if (now - last > QuietNs)
            break;
    }
    outcome.longestStallMs = probe.longestMs();
    probe.stop();
    const ServiceCounts counts = bus.service().counts();
    outcome.calls = counts.calls;
    outcome.mostShown = counts.mostShown;
    outcome.peakMb = bench::privateDirtyKb() / 1024;
    dismiss();
    // What closing them left for later (deleteLater, the calls of the withdrawals) is done.
    for (int turn = 0; turn < 50; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    outcome.afterMb = bench::privateDirtyKb() / 1024;
    malloc_trim(0);
    outcome.trimmedMb = bench::privateDirtyKb() / 1024;
    return outcome;
}

// The program always has a window on the screen (the main window) before any text comes: the
// platform's own start (the connection to the display, the fonts, the caches of text layout) is
// paid before the flood, by one window of each receiver's kind, shown, painted and gone.
class PaintSeen : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void warmUp(QWidget *window, QWidget *painted)
{
    PaintSeen seen;
    painted->installEventFilter(&seen);
    window->show();
    const qint64 until = bench::nowNs() + qint64(5) * 1000000000;
    while (!seen.painted && bench::nowNs() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    painted->removeEventFilter(&seen);
}

void warmUpBare()
{
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.appendPlainText(textFor(0));
    warmUp(&view, view.viewport());
}

Outcome floodBare(PrivateBus &bus, int count, int contacts)
{
    warmUpBare();
    QHash<QString, QPlainTextEdit *> views;
    QDBusConnection &dbus = bus.bus();
    const auto deliver = [&](const QString &jid, const QString &text) {
        QPlainTextEdit *&view = views[jid];
        if (!view) {
            view = new QPlainTextEdit;
            view->setReadOnly(true);
            view->setWindowTitle(jid);
            view->setAttribute(Qt::WA_ShowWithoutActivating, true);
            view->show();
        }
        view->appendPlainText(text);
        QDBusMessage call
            = QDBusMessage::createMethodCall(conversations::DesktopNotifier::serviceName(),
                conversations::DesktopNotifier::objectPath(),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("bare") << uint(0) << QString() << jid << text << QStringList()
             << QVariantMap() << int(-1);
        dbus.asyncCall(call);
    };
    const auto dismiss = [&] {
        for (QPlainTextEdit *view : std::as_const(views))
            view->deleteLater();
        views.clear();
    };
    return flood(bus, count, contacts, deliver, dismiss);
}

// The texts alone, each kept in a list of its contact: what a flood brings, with nothing to
// show it.
Outcome floodTexts(PrivateBus &bus, int count, int contacts)
{
    warmUpBare();
    QHash<QString, QStringList> texts;
    const auto deliver = [&](const QString &jid, const QString &text) { texts[jid].append(text); };
    const auto dismiss = [&] { texts.clear(); };
    return flood(bus, count, contacts, deliver, dismiss);
}

Outcome floodProgram(PrivateBus &bus, int count, int contacts)
{
    QTemporaryDir folder;
    history::HistoryStore history(folder.filePath(QStringLiteral("history.sqlite")));
    history.setAccount(QStringLiteral("me@localhost"));
    conversations::ConversationWindows windows([](const QString &, const QString &) {},
        [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0).toUpper(); },
        [](const QString &) { return QStringLiteral("Me"); });
    windows.setHistory(&history);
    conversations::DesktopNotifier notifier(bus.bus());
    // As the client joins them (XmppClient::notifyThrough).
    windows.setNotify([&notifier](const QString &jid, const QString &name, const QString &text) {
        notifier.notify(jid, name, text);
    });
    windows.setSeen([&notifier](const QString &jid) { notifier.withdraw(jid); });
    const auto deliver
        = [&](const QString &jid, const QString &text) { windows.deliver(jid, text, [] {}); };
    {
        const QString someone = QStringLiteral("warm-up@localhost");
        windows.deliver(someone, textFor(0), [] {});
        windows.open(someone);
        conversations::ConversationWindow *window = windows.window(someone);
        warmUp(window, window->view()->viewport());
        windows.close(someone);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        notifier.withdraw(someone);
    }
    int built = -1;
    // The user reads them: each conversation opens, shows its texts and closes, in turn.
    const auto dismiss = [&] {
        built = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            built += qobject_cast<conversations::ConversationWindow *>(widget) ? 1 : 0;
        for (int i = 0; i < contacts; ++i) {
            const QString jid = contactFor(i, contacts);
            windows.open(jid);
            for (int turn = 0; turn < 3; ++turn)
                QCoreApplication::processEvents();
            notifier.withdraw(jid);
            windows.close(jid);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        windows.closeAll();
    };
    Outcome outcome = flood(bus, count, contacts, deliver, dismiss);
    outcome.windowsBuilt = built;
    return outcome;
}

void report(const QByteArray &prefix, const Outcome &outcome)
{
    bench::figure(prefix + ".stall_ms", outcome.longestStallMs, "ms");
    bench::figure(prefix + ".calls", outcome.calls, "");
    bench::figure(prefix + ".shown_most", outcome.mostShown, "");
    bench::figure(prefix + ".before_mb", outcome.beforeMb, "MB");
    bench::figure(prefix + ".peak_mb", outcome.peakMb, "MB");
    bench::figure(prefix + ".after_mb", outcome.afterMb, "MB");
    bench::figure(prefix + ".growth_mb", outcome.afterMb - outcome.beforeMb, "MB");
    bench::figure(prefix + ".trimmed_growth_mb", outcome.trimmedMb - outcome.beforeMb, "MB");
    if (outcome.windowsBuilt >= 0)
        bench::figure(prefix + ".windows_built", outcome.windowsBuilt, "");
}

// Memory per sender, of the flood's peak, in kB.
void reportPerSender(const QByteArray &prefix, const Outcome &outcome, int senders)
{
    bench::figure(
        prefix + ".per_sender_kb", (outcome.peakMb - outcome.beforeMb) * 1024 / senders, "kB");
    bench::figure(prefix + ".stall_ms", outcome.longestStallMs, "ms");
    bench::figure(prefix + ".growth_mb", outcome.afterMb - outcome.beforeMb, "MB");
    if (outcome.windowsBuilt >= 0)
        bench::figure(prefix + ".windows_built", outcome.windowsBuilt, "");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("count"), QStringLiteral("texts"), QStringLiteral("n") },
        { QStringLiteral("senders"), QStringLiteral("contacts who write"), QStringLiteral("n") },
        { QStringLiteral("only"), QStringLiteral("bare, texts or program"),
            QStringLiteral("receiver") } });
    parser.process(application);
    const int count = parser.isSet(QStringLiteral("count"))
        ? parser.value(QStringLiteral("count")).toInt()
        : 5000;
    const bool perSender = parser.isSet(QStringLiteral("senders"));
    const int contacts
        = std::max(1, perSender ? parser.value(QStringLiteral("senders")).toInt() : count / 10);
    const QString only = parser.value(QStringLiteral("only"));

    // Each receiver in a process of its own, so that neither finds the other's heap.
    if (only.isEmpty()) {
        const QStringList receivers = perSender
            ? QStringList { QStringLiteral("texts"), QStringLiteral("program") }
            : QStringList { QStringLiteral("bare"), QStringLiteral("program") };
        for (const QString &name : receivers) {
            QProcess receiver;
            receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList arguments { QStringLiteral("--only"), name, QStringLiteral("--count"),
                QString::number(count) };
            if (perSender)
                arguments << QStringLiteral("--senders") << QString::number(contacts);
            receiver.start(QCoreApplication::applicationFilePath(), arguments);
            if (!receiver.waitForFinished(int(GiveUpNs / 1000000) * 2) || receiver.exitCode() != 0)
                bench::note(QStringLiteral("the %1 receiver failed").arg(name));
            const QByteArray figures = receiver.readAllStandardOutput();
            std::fwrite(figures.constData(), 1, size_t(figures.size()), stdout);
            std::fflush(stdout);
        }
        return 0;
    }
    PrivateBus bus;
    if (only == QLatin1String("bare"))
        report("notifyflood.baseline", floodBare(bus, count, contacts));
    else if (only == QLatin1String("texts"))
        reportPerSender("senders.texts", floodTexts(bus, count, contacts), contacts);
    else if (only == QLatin1String("program") && perSender)
        reportPerSender("senders.program", floodProgram(bus, count, contacts), contacts);
    else if (only == QLatin1String("program"))
        report("notifyflood.program", floodProgram(bus, count, contacts));
    return 0;
}

#include "bench_notifyflood.moc"
