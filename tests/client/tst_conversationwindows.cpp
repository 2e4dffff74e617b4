/*
 * Drives ConversationWindows through its public calls and checks when a sender's window becomes
 * visible. Each test passes text to deliver along with a handler that may open or close windows,
 * then compares what holds right after deliver returns with what holds once the event loop has
 * run. Sending goes to a callback that records into m_sent or throws, as m_failSend says, so no
 * network is needed.
 */
#include "client/ConversationWindow.h"
#include "client/ConversationWindows.h"
#include "messenger/Failure.h"

#include <QLineEdit>
#include <QTest>

using client::ConversationWindow;
using client::ConversationWindows;

class ConversationWindowsTest : public QObject
{
    Q_OBJECT

private:
    // The send callback appends here as "jid:text". It captures `this`, so the windows must not
    // outlive the test object.
    QStringList m_sent;
    bool m_failSend = false;

    std::unique_ptr<ConversationWindows> makeWindows()
    {
        // The second callback names a contact by the part before '@', so ann@x shows as "ann"; the
        // third names the user, "me".
        return std::make_unique<ConversationWindows>(
            [this](const QString &jid, const QString &text) {
                // Throws before recording, so a failed send leaves m_sent as it was.
                if (m_failSend)
                    throw messenger::Failure(QStringLiteral("You are not signed in."));
                m_sent << jid + QLatin1Char(':') + text;
            },
            [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); },
            [](const QString &) { return QStringLiteral("me"); });
    }

private slots:
    // QtTest runs this before each test function, so a failure switched on in one test cannot leak
    // into the next.
    void init()
    {
        m_sent.clear();
        m_failSend = false;
    }

    void receivedTextOpensTheWindowOnlyAfterItsHandlers()
    {
        auto windows = makeWindows();
        // Starts true so that the check below also fails if the handler never runs.
        bool visibleInHandler = true;
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hello"), [&] {
            ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
            visibleInHandler = window && window->isVisible();
        });
        QVERIFY(!visibleInHandler);
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QVERIFY(window);
        // The window exists by now but is shown only from the event loop, which QTRY_VERIFY keeps
        // running while it waits.
        QVERIFY(!window->isVisible());
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->history().contains(QStringLiteral("ann says:\nhello")));
    }

    void dismissedDuringHandlersStaysClosed()
    {
        auto windows = makeWindows();
        // Declared outside the handler so that it can be closed again after deliver has returned
        // and after the windows are destroyed.
        std::unique_ptr<messenger::ConversationWindow> handle;
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("BB,6"), [&] {
            handle = windows->open(QStringLiteral("ann@x"));
            handle->close();
            handle->close();
            handle->close();
        });
        // QTRY_VERIFY would pass at once on a window that is still hidden; a fixed wait gives a
        // late show the time to happen.
        QTest::qWait(20);
        QVERIFY(!windows->window(QStringLiteral("ann@x"))->isVisible());
        QVERIFY(
            !windows->window(QStringLiteral("ann@x"))->history().contains(QStringLiteral("BB,6")));
        handle->close();
        windows.reset();
        handle->close(); // the windows are gone: still harmless
    }

    void openedDuringHandlersOfItsSenderWaitsForThem()
    {
        auto windows = makeWindows();
        // The board opens and dismisses the sender's window for every command it draws.
        bool shownInHandler = true;
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("BB,5,1,1,0"), [&] {
            // The returned handle is destroyed at once. The second delivery below does the same
            // and still expects the window, so dropping a handle is no dismissal.
            windows->open(QStringLiteral("ann@x"));
            shownInHandler = windows->window(QStringLiteral("ann@x"))->isVisible();
            windows->close(QStringLiteral("ann@x"));
        });
        QVERIFY(!shownInHandler);
        QTest::qWait(20);
        QVERIFY(!windows->window(QStringLiteral("ann@x"))->isVisible());

        // Opened again after a dismissal, it opens once the handlers are done.
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hi"), [&] {
            windows->close(QStringLiteral("ann@x"));
            windows->open(QStringLiteral("ann@x"));
        });
        QTRY_VERIFY(windows->window(QStringLiteral("ann@x"))->isVisible());
    }

    void dismissingAnotherSenderDoesNotCount()
    {
        auto windows = makeWindows();
        // A dismissal counts per jid: closing bob's window while ann's text is handled must not
        // keep ann's closed.
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hi"),
            [&] { windows->open(QStringLiteral("bob@x"))->close(); });
        QTRY_VERIFY(windows->window(QStringLiteral("ann@x"))->isVisible());
    }

    void nestedTextsAreJudgedEachOnTheirOwn()
    {
        auto windows = makeWindows();
        // A handler that waits in a modal box lets a second text through meanwhile.
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("outer"), [&] {
            // The inner delivery ends while the outer one is still running, so state shared by
            // both would let bob's dismissal hide ann's window.
            windows->deliver(QStringLiteral("bob@x"), QStringLiteral("inner"),
                [&] { windows->open(QStringLiteral("bob@x"))->close(); });
        });
        QTRY_VERIFY(windows->window(QStringLiteral("ann@x"))->isVisible());
        QVERIFY(!windows->window(QStringLiteral("bob@x"))->isVisible());
    }

    void enterSendsTheLine()
    {
        auto windows = makeWindows();
        windows->open(QStringLiteral("ann@x"));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QTest::keyClicks(window->input(), QStringLiteral("a line"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QCOMPARE(m_sent, QStringList(QStringLiteral("ann@x:a line")));
        QVERIFY(window->input()->text().isEmpty());
        QVERIFY(window->history().contains(QStringLiteral("me says:\na line")));

        m_failSend = true;
        // The callback's exception must be caught before it leaves the key event. The line stays
        // in the input for another try, and the history shows the reason.
        QTest::keyClicks(window->input(), QStringLiteral("lost"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QCOMPARE(window->input()->text(), QStringLiteral("lost"));
        QVERIFY(window->history().contains(QStringLiteral("You are not signed in.")));
    }

    void contactTextIsShownAsPlainText()
    {
        auto windows = makeWindows();
        const QString markup = QStringLiteral("<b>bold</b> <img src=x>");
        windows->deliver(QStringLiteral("ann@x"), markup, [] {});
        // Had the text been parsed as markup, the tags would be missing from the history.
        QVERIFY(windows->window(QStringLiteral("ann@x"))->history().contains(markup));
    }
};

QTEST_MAIN(ConversationWindowsTest)
#include "tst_conversationwindows.moc"
