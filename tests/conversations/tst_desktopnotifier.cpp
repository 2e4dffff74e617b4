/*
 * Runs DesktopNotifier against a fake notification service on a private D-Bus daemon and checks
 * the calls that reach it. initTestCase starts the daemon and opens two connections to it: one
 * exports m_service, the other is handed to the notifiers under test. The service records what it
 * is asked, init empties those records before a test, and tests emit its signals to play the
 * user's clicks. Calls travel asynchronously, so a test waits for an expected call, or uses
 * answeredAfterEarlierCalls before it judges that no more will come.
 */
#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "conversations/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using conversations::DesktopNotifier;

// A stand-in for the desktop's notification service, on a bus of the test's own.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Keeps the arguments of one Notify call that the tests look at; the program name, icon and
    // timeout are dropped.
    struct Call
    {
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    QList<uint> closed;
    // init does not reset this list, so a test that adds "body-markup" takes it out again at its
    // end.
    QStringList capabilities { QStringLiteral("body"), QStringLiteral("actions") };

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        // Appended before the id is worked out, so the first new notification after init gets 1 +
        // 100 = 101. In this protocol a replaces value of 0 asks for a new notification; any other
        // value is answered with that same id.
        calls.append({ replaces, summary, body, actions, hints });
        return replaces ? replaces : uint(calls.size() + 100);
    }
    // Records the id and does not emit NotificationClosed.
    void CloseNotification(uint id) { closed.append(id); }
    // QtDBus sends the return value as the first output argument and the non-const references as
    // the ones after it.
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

signals:
    // Tests emit these on m_service; ExportAllSignals passes them on to the bus, where the
    // notifier can receive them.
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

class DesktopNotifierTest : public QObject
{
    Q_OBJECT

private:
    QProcess m_bus;
    QString m_address;
    FakeNotifications m_service;
    // Held by pointer because the connections can be made only once the daemon has printed its
    // address.
    std::unique_ptr<QDBusConnection> m_serviceSide;
    std::unique_ptr<QDBusConnection> m_programSide;

    // Waits for `destination` to answer a call the program side makes now. The bus keeps one
    // connection's calls to another in order, so by then the service has taken every call the
    // program made to it before, and the program has had the answers to them.
    bool answeredAfterEarlierCalls(const QString &destination)
    {
        // Asynchronous because the service lives in this same thread: a blocking call would keep
        // it from answering. GetCapabilities is used as the question since it leaves no trace in
        // calls or closed.
        QDBusPendingCallWatcher ping(m_programSide->asyncCall(QDBusMessage::createMethodCall(
            destination, DesktopNotifier::objectPath(),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"))));
        // The watcher reports from the event loop, which first runs in wait(), so the spy is in
        // place in time.
        QSignalSpy answered(&ping, &QDBusPendingCallWatcher::finished);
        // False after five seconds without an answer, and also when the answer is an error.
        return answered.wait(5000) && !ping.isError();
    }

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Skipping in initTestCase skips all the tests of the class, since none can run without a
        // bus.
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed (Debian package dbus)");
        // --nofork keeps the daemon as the very process that m_bus can terminate later, and
        // --print-address=1 writes the address to its standard output, where it is read below.
        m_bus.start(daemon,
            { QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        QVERIFY(m_bus.waitForStarted());
        // Waits for a whole line, so the address is not read in part; trimmed() then takes off the
        // line end.
        QTRY_VERIFY(m_bus.canReadLine());
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Two connections with different names make the calls pass through the daemon, as they
        // would between two programs.
        m_serviceSide = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("service")));
        QVERIFY(m_serviceSide->isConnected());
        // The object is registered before the service name, so whoever finds the name on the bus
        // also finds an object that answers.
        QVERIFY(m_serviceSide->registerObject(DesktopNotifier::objectPath(), &m_service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(m_serviceSide->registerService(DesktopNotifier::serviceName()));
        m_programSide = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("program")));
        QVERIFY(m_programSide->isConnected());
    }

    void cleanupTestCase()
    {
        // A connection is closed only when no QDBusConnection object refers to it any more, so
        // these are let go before disconnectFromBus.
        m_programSide.reset();
        m_serviceSide.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        // Also covers a daemon that was never started because the tests were skipped.
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished();
        }
    }

    void init()
    {
        m_service.calls.clear();
        m_service.closed.clear();
    }

    void aTextForAnInactiveWindowIsToldAndTheClickOpensIt()
    {
        conversations::ConversationWindows windows([](const QString &, const QString &) {},
            [](const QString &) { return QStringLiteral("Ann <script>"); },
            [](const QString &) { return QStringLiteral("me"); });
        DesktopNotifier notifier(*m_programSide);
        windows.setNotify([&notifier](const QString &jid, const QString &name,
                              const QString &text) { notifier.notify(jid, name, text); });
        // This closes the circle the test walks through: a click emits activated, the handler
        // below opens the window, the window becoming active counts as seen, and seen withdraws
        // the notification.
        windows.setSeen([&notifier](const QString &jid) { notifier.withdraw(jid); });
        QString opened;
        connect(&notifier, &DesktopNotifier::activated, this, [&](const QString &jid) {
            opened = jid;
            windows.open(jid);
        });

        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        windows.open(QStringLiteral("ann@x"));
        conversations::ConversationWindow *window = windows.window(QStringLiteral("ann@x"));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The window is active: nobody needs telling.
        windows.deliver(QStringLiteral("ann@x"), QStringLiteral("seen at once"), [] {});
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        // 5,012 characters in all, far beyond the limit checked below, so the body has to be cut
        // and end with a note on how much is missing.
        const QString text = QStringLiteral("<b>hi</b> & ") + QString(5000, QLatin1Char('y'));
        windows.deliver(QStringLiteral("ann@x"), text, [] {});
        // One call in all shows that the text delivered to the active window caused none.
        QTRY_COMPARE(m_service.calls.size(), 1);
        const FakeNotifications::Call call = m_service.calls.first();
        // Isolated, as boxes and titles are.
        QCOMPARE(call.summary, QStringLiteral("\u2068Ann <script>\u2069"));
        // The body is the start of the text, and literal: this service takes no markup.
        QVERIFY(call.body.startsWith(QStringLiteral("\u2068<b>hi</b> & yyy")));
        QVERIFY(call.body.size() < 400);
        QVERIFY(call.body.endsWith(QStringLiteral("more characters)")));
        // "default" is the key the protocol gives to a click on the notification itself.
        QVERIFY(call.actions.contains(QStringLiteral("default")));
        QCOMPARE(
            call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));

        // The next text replaces it rather than adding one more.
        windows.deliver(QStringLiteral("ann@x"), QStringLiteral("again"), [] {});
        QTRY_COMPARE(m_service.calls.size(), 2);
        // The first call was answered with 101, and the notifier must pass that id back to replace
        // the notification.
        QCOMPARE(m_service.calls.at(1).replaces, 101u);
        QVERIFY(m_service.calls.at(1).body.contains(QStringLiteral("again")));

        // Plays the user clicking the notification.
        emit m_service.ActionInvoked(101, QStringLiteral("default"));
        QTRY_COMPARE(opened, QStringLiteral("ann@x"));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Seen: the notification goes.
        QTRY_COMPARE(m_service.closed, QList<uint> { 101 });
    }

    void markupIsEscapedWhereTheServiceTakesIt()
    {
        // Added before the notifier is made, so that the answer to its question already includes
        // it.
        m_service.capabilities.append(QStringLiteral("body-markup"));
        DesktopNotifier notifier(*m_programSide);
        // The notifier asks for the capabilities first.
        QVERIFY(answeredAfterEarlierCalls(DesktopNotifier::serviceName()));
        // The angle brackets and the ampersand become entities while the quotes stay as they are.
        // A D-Bus string cannot contain NUL, so that character arrives as the visible symbol
        // U+2400.
        notifier.notify(QStringLiteral("bob@x"), QStringLiteral("Bob"),
            QStringLiteral("<img src=\"file:///etc/x\"> a&b") + QChar(0) + QStringLiteral("c"));
        QTRY_COMPARE(m_service.calls.size(), 1);
        QCOMPARE(m_service.calls.first().body,
            QStringLiteral("\u2068&lt;img src=\"file:///etc/x\"&gt; a&amp;b\u2400c\u2069"));
        m_service.capabilities.removeAll(QStringLiteral("body-markup"));
    }

    void aFloodCostsOnlyTheCallsTheServiceAnswers()
    {
        DesktopNotifier notifier(*m_programSide);
        // The loop does not run the event loop, so no answer can come in between and the later
        // texts have to wait in the notifier.
        for (int i = 0; i < 500; ++i)
            notifier.notify(
                QStringLiteral("bob@x"), QStringLiteral("Bob"), QStringLiteral("text %1").arg(i));
        QTRY_VERIFY(!m_service.calls.isEmpty()
            && m_service.calls.last().body.contains(QStringLiteral("text 499")));
        // At most three calls stand for 500 texts. The last one carries the newest, "text 499"
        // counting from 0, and gives the number of them all.
        QVERIFY(m_service.calls.size() <= 3);
        QVERIFY(m_service.calls.last().body.startsWith(QStringLiteral("500 new texts")));
    }

    void theSummaryIsEscapedAndIsolatedWhereTheServiceTakesMarkup()
    {
        m_service.capabilities.append(QStringLiteral("body-markup"));
        DesktopNotifier notifier(*m_programSide);
        QVERIFY(answeredAfterEarlierCalls(DesktopNotifier::serviceName()));
        // A name with markup and a right-to-left override it never ends.
        notifier.notify(
            QStringLiteral("eve@x"), QStringLiteral("<b>Eve</b>\u202e"), QStringLiteral("hi"));
        QTRY_COMPARE(m_service.calls.size(), 1);
        // The closing U+2069 ends the isolate and with it the override left open inside, so the
        // name cannot turn round what follows it.
        QCOMPARE(m_service.calls.first().summary,
            QStringLiteral("\u2068&lt;b&gt;Eve&lt;/b&gt;\u202e\u2069"));
        m_service.capabilities.removeAll(QStringLiteral("body-markup"));
    }

    void manyContactsGetOneSummaryAndBoundedCalls()
    {
        DesktopNotifier notifier(*m_programSide);
        QSignalSpy summaryClicked(&notifier, &DesktopNotifier::summaryActivated);
        constexpr int contacts = 500;
        // Ten rounds of 500 contacts make 5,000 texts, all handed over before the event loop runs
        // again.
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < contacts; ++i)
                notifier.notify(QStringLiteral("c%1@x").arg(i), QStringLiteral("C%1").arg(i),
                    QStringLiteral("text %1").arg(round));
        }
        // The summary's wording shows that all 500 contacts are counted; the call after it then
        // lets what is still on its way arrive before the ids are added up.
        QTRY_VERIFY(!m_service.calls.isEmpty()
            && m_service.calls.last().summary == QStringLiteral("Texts from 500 contacts"));
        QVERIFY(answeredAfterEarlierCalls(DesktopNotifier::serviceName()));
        // At most one notification per contact, a few contacts, and the summary: each call
        // replaces the one before for its key, so only a handful of ids are ever on screen.
        QSet<uint> shown;
        // Works out the ids by the rule Notify uses: a call that replaces keeps its id, and a new
        // one at index i got i + 1 + 100, so index 0 stands for 101.
        for (int i = 0; i < m_service.calls.size(); ++i)
            shown.insert(m_service.calls.at(i).replaces ? m_service.calls.at(i).replaces
                                                        : uint(i + 1 + 100));
        // One id for each contact shown, MostShown of them, and one for the summary.
        QCOMPARE(shown.size(), DesktopNotifier::MostShown + 1);
        // Far fewer calls than the 5,000 texts.
        QVERIFY2(m_service.calls.size() < 50, qPrintable(QString::number(m_service.calls.size())));

        // Its click asks for the main window, not a conversation.
        QSignalSpy opened(&notifier, &DesktopNotifier::activated);
        emit m_service.ActionInvoked(shown.values().last() == 0 ? 0 : [&] {
            // Goes from the newest call backwards to the latest summary and finds its id by the
            // same rule as above.
            for (int i = m_service.calls.size() - 1; i >= 0; --i) {
                if (m_service.calls.at(i).summary.startsWith(QLatin1String("Texts from")))
                    return m_service.calls.at(i).replaces ? m_service.calls.at(i).replaces
                                                          : uint(i + 1 + 100);
            }
            return 0u;
        }(), QStringLiteral("default"));
        // A click on the summary emits summaryActivated and leaves activated silent, since no
        // single contact is meant.
        QTRY_COMPARE(summaryClicked.count(), 1);
        QCOMPARE(opened.count(), 0);

        // Seen one by one, the summary counts down and goes.
        for (int i = DesktopNotifier::MostShown; i < contacts; ++i)
            notifier.withdraw(QStringLiteral("c%1@x").arg(i));
        QVERIFY(answeredAfterEarlierCalls(DesktopNotifier::serviceName()));
        QTRY_VERIFY(m_service.closed.size() >= 1);
    }

    void noServiceIsNoTrouble()
    {
        // Gives up the well-known name only. The connection stays open, so the service can still
        // be reached under its unique name, baseService(), which the check below relies on.
        QVERIFY(m_serviceSide->unregisterService(DesktopNotifier::serviceName()));
        DesktopNotifier notifier(*m_programSide);
        notifier.notify(QStringLiteral("bob@x"), QStringLiteral("Bob"), QStringLiteral("hi"));
        // The event loop has not run since the first text, so this second one for the same contact
        // comes while nothing is known of the first.
        notifier.notify(QStringLiteral("bob@x"), QStringLiteral("Bob"), QStringLiteral("hi"));
        // Whatever the program sent the service would have come by the time it answers this.
        QVERIFY(answeredAfterEarlierCalls(m_serviceSide->baseService()));
        QVERIFY(m_service.calls.isEmpty());
        // Takes the name back, so the bus is again as initTestCase set it up.
        QVERIFY(m_serviceSide->registerService(DesktopNotifier::serviceName()));
    }
};

QTEST_MAIN(DesktopNotifierTest)
#include "tst_desktopnotifier.moc"
