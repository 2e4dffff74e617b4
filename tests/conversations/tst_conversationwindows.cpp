/*
 * Drives ConversationWindows with real widgets and checks which windows show, what they record and
 * where the focus goes. A test gets its own manager from makeWindows, whose send callback logs to
 * m_sent or throws when m_failSend is set; init resets both. deliver takes a sender, a text and a
 * callback standing for the text's handlers, and the window follows in a later turn of the event
 * loop. Tests therefore wait with QTRY_VERIFY for a window to appear, and let the loop come round
 * before they conclude that none will.
 */
#include "EventTurns.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "messenger/Failure.h"

#include "ui/BidiIsolation.h"
#include "ui/WindowPlaces.h"
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

using conversations::ConversationWindow;
using conversations::ConversationWindows;

namespace {

// A window is built only when it shows: one that is not there is not shown either.
bool shown(const ConversationWindows &windows, const QString &jid)
{
    // The lookup gives null for a contact without a window, so the pointer is tested before it is
    // used.
    const ConversationWindow *window = windows.window(jid);
    return window && window->isVisible();
}

} // namespace

class ConversationWindowsTest : public QObject
{
    Q_OBJECT

private:
    // Entries have the form jid, colon, text, such as "ann@x:a line".
    QStringList m_sent;
    bool m_failSend = false;

    // The callbacks are, in order: send a text, name a contact, name the user. A contact's name is
    // the part of the jid before the @, so ann@x becomes "ann", which the tests expect in
    // histories and titles. The first callback captures this, so the manager must not outlive the
    // test object.
    std::unique_ptr<ConversationWindows> makeWindows()
    {
        return std::make_unique<ConversationWindows>(
            [this](const QString &jid, const QString &text) {
                // Throwing before the append keeps a failed send out of m_sent.
                if (m_failSend)
                    throw messenger::Failure(QStringLiteral("You are not signed in."));
                m_sent << jid + QLatin1Char(':') + text;
            },
            [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); },
            [](const QString &) { return QStringLiteral("me"); });
    }

private slots:
    // QTest calls this before each test function and each data row, so a failure switched on by
    // one test does not reach the next.
    void init()
    {
        m_sent.clear();
        m_failSend = false;
    }

    void eachContactsWindowComesBackWhereItWas()
    {
        QTemporaryDir settingsDir;
        // setPath affects only QSettings objects made after it, so it comes before the first of
        // them. On Unix this keeps the test away from the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings(QStringLiteral("Vantry"), QStringLiteral("Messenger")).clear();
        ui::WindowPlaces places;
        const QRect annsPlace(QPoint(40, 30), QSize(420, 330));
        {
            // The inner scope destroys this manager and its windows. The second manager has only
            // places in common with it, so the geometry compared below must have come through
            // there. places is passed by pointer and is declared first, so it outlives both
            // managers.
            auto windows = makeWindows();
            windows->setPlaces(&places);
            windows->open(QStringLiteral("ann@x"));
            ConversationWindow *ann = windows->window(QStringLiteral("ann@x"));
            QVERIFY(QTest::qWaitForWindowExposed(ann));
            // The geometry is set after the window is exposed, so that the placing done while it
            // opens does not override it.
            ann->setGeometry(annsPlace);
            windows->close(QStringLiteral("ann@x"));
        }
        auto windows = makeWindows();
        windows->setPlaces(&places);
        windows->open(QStringLiteral("ann@x"));
        QCOMPARE(windows->window(QStringLiteral("ann@x"))->geometry(), annsPlace);
        // Another contact's window opens where windows open, on the screen.
        windows->deliver(QStringLiteral("bob@x"), QStringLiteral("hello"), [] {});
        QTRY_VERIFY(shown(*windows, QStringLiteral("bob@x")));
        ConversationWindow *bob = windows->window(QStringLiteral("bob@x"));
        QVERIFY(bob->geometry() != annsPlace);
        // frameGeometry includes the title bar and borders, so these have to be on the screen as
        // well, not just the contents.
        QVERIFY(bob->screen()->availableGeometry().contains(bob->frameGeometry()));
    }

    void receivedTextOpensTheWindowOnlyAfterItsHandlers()
    {
        auto windows = makeWindows();
        // Starts as true, so the check right after deliver also fails if the callback has not run
        // by the time deliver returns.
        bool visibleInHandler = true;
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hello"),
            [&] { visibleInHandler = shown(*windows, QStringLiteral("ann@x")); });
        QVERIFY(!visibleInHandler);
        // Still hidden after deliver has returned: the opening waits for the event loop, which
        // this test first runs in the QTRY_VERIFY below.
        QVERIFY(!shown(*windows, QStringLiteral("ann@x")));
        QTRY_VERIFY(shown(*windows, QStringLiteral("ann@x")));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QVERIFY(window->history().contains(QStringLiteral("ann says:\nhello")));
    }

    // Closing the sender's window from inside the handlers cancels the opening that would follow,
    // and the text is kept out of the history too. Closing the handle again must change nothing.
    void dismissedDuringHandlersStaysClosed()
    {
        auto windows = makeWindows();
        // Declared outside the callback because it is used after the callback has ended, and at
        // the end after the manager itself is destroyed.
        std::unique_ptr<messenger::ConversationWindow> handle;
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("BB,6"), [&] {
            handle = windows->open(QStringLiteral("ann@x"));
            handle->close();
            handle->close();
            handle->close();
        });
        // Gives a postponed opening its chance to happen. Without this turn of the loop the check
        // below would pass even if the window were about to appear.
        QVERIFY(eventLoopCameRound());
        QVERIFY(!shown(*windows, QStringLiteral("ann@x")));
        windows->open(QStringLiteral("ann@x"));
        // Opening the window later must not bring back the text that was dismissed with it.
        QVERIFY(
            !windows->window(QStringLiteral("ann@x"))->history().contains(QStringLiteral("BB,6")));
        handle->close();
        windows.reset();
        handle->close(); // the windows are gone: still harmless
    }

    // While a sender's handlers run, open and close for that sender change the pending decision
    // instead of the screen, and the last of them counts. Open then close leaves the window shut;
    // close then open shows it once the handlers are done.
    void openedDuringHandlersOfItsSenderWaitsForThem()
    {
        auto windows = makeWindows();
        // The board opens and dismisses the sender's window for every command it draws.
        bool shownInHandler = true;
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("BB,5,1,1,0"), [&] {
            windows->open(QStringLiteral("ann@x"));
            shownInHandler = shown(*windows, QStringLiteral("ann@x"));
            windows->close(QStringLiteral("ann@x"));
        });
        QVERIFY(!shownInHandler);
        QVERIFY(eventLoopCameRound());
        QVERIFY(!shown(*windows, QStringLiteral("ann@x")));

        // Opened again after a dismissal, it opens once the handlers are done.
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hi"), [&] {
            windows->close(QStringLiteral("ann@x"));
            windows->open(QStringLiteral("ann@x"));
        });
        QTRY_VERIFY(shown(*windows, QStringLiteral("ann@x")));
    }

    // A dismissal cancels an opening only when it names the sender of the text being delivered.
    // Closing bob@x inside a text from ann@x leaves ann's window due to open.
    void dismissingAnotherSenderDoesNotCount()
    {
        auto windows = makeWindows();
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hi"),
            [&] { windows->open(QStringLiteral("bob@x"))->close(); });
        QTRY_VERIFY(shown(*windows, QStringLiteral("ann@x")));
    }

    // The inner delivery begins and ends while the outer callback is still running, so the two
    // decisions must be kept apart. If they shared one, bob's dismissal could cancel ann's window,
    // or ann's opening could bring up bob's.
    void nestedTextsAreJudgedEachOnTheirOwn()
    {
        auto windows = makeWindows();
        // A handler that waits in a modal box lets a second text through meanwhile.
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("outer"), [&] {
            windows->deliver(QStringLiteral("bob@x"), QStringLiteral("inner"),
                [&] { windows->open(QStringLiteral("bob@x"))->close(); });
        });
        // Waiting for ann's window first runs the event loop, so the check on bob's window comes
        // after the loop has had time to open it.
        QTRY_VERIFY(shown(*windows, QStringLiteral("ann@x")));
        QVERIFY(!shown(*windows, QStringLiteral("bob@x")));
    }

    void enterSendsTheLine()
    {
        auto windows = makeWindows();
        windows->open(QStringLiteral("ann@x"));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QTest::keyClicks(window->input(), QStringLiteral("a line"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QCOMPARE(m_sent, QStringList(QStringLiteral("ann@x:a line")));
        QVERIFY(window->input()->toPlainText().isEmpty());
        QVERIFY(window->history().contains(QStringLiteral("me says:\na line")));

        // When the send callback throws a Failure, the typed line stays in the box for another try
        // and the failure's message goes into the history. The successful send above empties the
        // box instead.
        m_failSend = true;
        QTest::keyClicks(window->input(), QStringLiteral("lost"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QCOMPARE(window->input()->toPlainText(), QStringLiteral("lost"));
        QVERIFY(window->history().contains(QStringLiteral("You are not signed in.")));
    }

    void openedByTheUserItRestoresAndTakesTheFocus()
    {
        auto windows = makeWindows();
        windows->open(QStringLiteral("ann@x"));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        // QApplication::focusWidget() is null while none of the program's windows is active, so
        // activation is awaited before the focus is compared.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(QApplication::focusWidget(), window->input());
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        windows->open(QStringLiteral("ann@x"));
        // Qt counts a minimized window as visible, so isVisible() alone would not show that open()
        // had restored it.
        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
    }

    void aTextForAnInactiveWindowCountsWithoutTakingTheFocus()
    {
        auto windows = makeWindows();
        windows->open(QStringLiteral("ann@x"));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // A second top-level window of the same process plays the other program: activating it
        // makes the conversation window inactive.
        QWidget elsewhere;
        elsewhere.setWindowTitle(QStringLiteral("another program"));
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("one"), [] {});
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("two"), [] {});
        QVERIFY(eventLoopCameRound());
        QCOMPARE(QApplication::activeWindow(), &elsewhere);
        QCOMPARE(window->unread(), 2);
        // The count goes before the name, and the name goes through ui::isolated, so a
        // right-to-left name cannot reorder the count or the words after it.
        QCOMPARE(window->windowTitle(),
            QStringLiteral("(2) ") + ui::isolated(QStringLiteral("ann"))
                + QStringLiteral(" - Conversation"));
        // The cursor waits in the input box for when the user comes.
        QCOMPARE(window->focusWidget(), window->input());

        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Activation alone marks the texts as read. The title then loses its prefix altogether; it
        // does not show "(0) ".
        QCOMPARE(window->unread(), 0);
        QCOMPARE(window->windowTitle(),
            ui::isolated(QStringLiteral("ann")) + QStringLiteral(" - Conversation"));
    }

    void aTextThatOpensAWindowLeavesTheFocusWhereItIs()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("The offscreen platform activates every window it shows; this runs under Xvfb.");
        auto windows = makeWindows();
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        windows->deliver(QStringLiteral("ann@x"), QStringLiteral("hello"), [] {});
        QTRY_VERIFY(shown(*windows, QStringLiteral("ann@x")));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Activation can arrive some time after the window is exposed, so the test waits a little
        // before it concludes that the focus stayed put.
        QTest::qWait(100);
        QCOMPARE(QApplication::activeWindow(), &elsewhere);
        // The text that caused the window to open counts as unread as well.
        QCOMPARE(window->unread(), 1);
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("(1) ")));
    }

    // Texts that come in one turn of the event loop are shown together: all of them, in order,
    // with the view following the newest and the title counting every one.
    void aFloodInOneTurnIsShownInOrderAndFollowed()
    {
        auto windows = makeWindows();
        windows->open(QStringLiteral("ann@x"));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        // Texts count as unread only while the window is inactive, so the flood must not begin
        // before it is.
        QTRY_VERIFY(!window->isActiveWindow());
        constexpr int count = 300;
        // The loop does not go back to the event loop between texts, so all 300 are pending
        // together.
        for (int i = 0; i < count; ++i)
            windows->deliver(QStringLiteral("ann@x"), QStringLiteral("text %1").arg(i), [] {});
        QTRY_VERIFY(window->windowTitle().startsWith(QStringLiteral("(300) ")));
        QCOMPARE(window->unread(), count);
        const QStringList lines = window->history().split(QLatin1Char('\n'));
        QStringList texts;
        // The history also holds heading lines such as "ann says:". Keeping only lines that begin
        // with "text " leaves the messages themselves, in the order shown.
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("text ")))
                texts.append(line);
        }
        // Compared first because a failure here ends the test before at(i) could run past the end
        // of the list.
        QCOMPARE(texts.size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(texts.at(i), QStringLiteral("text %1").arg(i));
        QScrollBar *bar = window->view()->verticalScrollBar();
        // Proves that the texts overflow the view. With a maximum of 0 the next comparison would
        // hold without any scrolling.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void shiftEnterStartsANewLine()
    {
        auto windows = makeWindows();
        windows->open(QStringLiteral("ann@x"));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QTest::keyClicks(window->input(), QStringLiteral("first"));
        // Shift+Return puts a line break into the box and sends nothing, so both lines later leave
        // as one message.
        QTest::keyClick(window->input(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(window->input(), QStringLiteral("second"));
        QVERIFY(m_sent.isEmpty());
        // Qt reports the keypad's key as Key_Enter and the main one as Key_Return; both have to
        // send.
        QTest::keyClick(window->input(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(m_sent, QStringList(QStringLiteral("ann@x:first\nsecond")));
        QVERIFY(window->history().contains(QStringLiteral("me says:\nfirst\nsecond")));
        // Nothing to send on an empty box.
        QTest::keyClick(window->input(), Qt::Key_Return);
        QCOMPARE(m_sent.size(), 1);
    }

    void webAddressesAreLinksAndNothingElseIs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        // The comma after the address is left out but "(2)" stays, since its opening parenthesis
        // is inside the address. In the next row the parenthesis opens before the address, so the
        // closing one is left out together with the full stop.
        QTest::newRow("https, with punctuation after it")
            << QStringLiteral("see https://example.org/a?b=1&c=(2), then")
            << QStringList { QStringLiteral("https://example.org/a?b=1&c=(2)") };
        QTest::newRow("www") << QStringLiteral("(www.vantry.example.)")
                             << QStringList { QStringLiteral("http://www.vantry.example") };
        // Just the https address inside the markup becomes a link, ending before the quote; the
        // tag around it is ordinary text.
        QTest::newRow("no other schemes")
            << QStringLiteral("file:///etc/passwd javascript:alert(1) xmpp:ann@x ftp://x.org "
                              "<a href=\"https://evil.example\">x</a>")
            << QStringList { QStringLiteral("https://evil.example") };
        // A scheme with nothing after it is not a link.
        QTest::newRow("not an address") << QStringLiteral("http:// and https://") << QStringList();
    }

    void webAddressesAreLinksAndNothingElseIs()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        auto windows = makeWindows();
        windows->deliver(QStringLiteral("ann@x"), text, [] {});
        // The window is created in a later turn of the event loop, so the pointer is null until
        // then.
        QTRY_VERIFY(windows->window(QStringLiteral("ann@x")));
        ConversationWindow *window = windows->window(QStringLiteral("ann@x"));
        QVERIFY(window->history().contains(text));
        QStringList opened;
        // Records the addresses in the test's own list, so the clicks below can be compared with
        // the links expected.
        window->setUrlOpener([&opened](const QUrl &url) { opened.append(url.toString()); });
        window->show();
        // The click positions come from the laid-out text, so the window must be on the screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Click every stretch of the text that is a link.
        QStringList found;
        QTextDocument *document = window->view()->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // A fragment is a run of characters with one format, so a link is met as a stretch of
            // its own, apart from the text around it.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.charFormat().isAnchor())
                    continue;
                found.append(fragment.charFormat().anchorHref());
                QTextCursor cursor(document);
                // One character in, so the click lands inside the link and not on its edge, where
                // it could count for the text before it.
                cursor.setPosition(fragment.position() + 1);
                const QPoint at = window->view()->cursorRect(cursor).center();
                // cursorRect gives viewport coordinates, so the click goes to the viewport and not
                // to the view.
                QTest::mouseClick(window->view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            }
        }
        // The first comparison checks the addresses stored in the document, the second that
        // clicking them passed the same ones to the opener, in the same order and once apiece.
        QCOMPARE(found, links);
        QCOMPARE(opened, links);
    }

    void contactTextIsShownAsPlainText()
    {
        auto windows = makeWindows();
        const QString markup = QStringLiteral("<b>bold</b> <img src=x>");
        windows->deliver(QStringLiteral("ann@x"), markup, [] {});
        QTRY_VERIFY(windows->window(QStringLiteral("ann@x")));
        // Read as HTML, the tags would be gone from the history's text; finding them unchanged
        // shows that they were inserted as characters.
        QVERIFY(windows->window(QStringLiteral("ann@x"))->history().contains(markup));
    }
};

QTEST_MAIN(ConversationWindowsTest)
#include "tst_conversationwindows.moc"
