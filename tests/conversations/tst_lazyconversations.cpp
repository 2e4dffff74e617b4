// A conversation window is built only when it shows, and destroyed when it closes: what a
// window would have shown in between waits without it, and the window built later shows it.

#include "EventTurns.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "history/HistoryStore.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>

using conversations::ConversationWindow;
using conversations::ConversationWindows;
using history::HistoryStore;

namespace {

const QString Ann = QStringLiteral("ann@x");

QString contact(int i)
{
    return QStringLiteral("c%1@x").arg(i);
}

bool shown(const ConversationWindows &windows, const QString &jid)
{
    const ConversationWindow *window = windows.window(jid);
    return window && window->isVisible();
}

QTextBlock blockOf(ConversationWindow *window, const QString &text)
{
    for (QTextBlock block = window->view()->document()->begin(); block.isValid();
         block = block.next()) {
        if (block.text() == text)
            return block;
    }
    return QTextBlock();
}

bool inView(ConversationWindow *window, const QTextBlock &block)
{
    QTextBrowser *view = window->view();
    const QRectF where = view->document()->documentLayout()->blockBoundingRect(block);
    const int top = int(where.top()) - view->verticalScrollBar()->value();
    return block.isValid() && top >= 0 && top + where.height() <= view->viewport()->height();
}

} // namespace

class LazyConversationsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HistoryStore> m_store;
    QStringList m_notified;
    QStringList m_seen;
    int m_sentCount = 0;

    // With the history kept in a file, or none (nothing is kept: the texts wait in memory).
    std::unique_ptr<ConversationWindows> makeWindows(bool keepHistory)
    {
        auto windows
            = std::make_unique<ConversationWindows>([](const QString &, const QString &) {},
                [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); },
                [](const QString &) { return QStringLiteral("me"); });
        if (keepHistory) {
            m_store = std::make_unique<HistoryStore>(m_dir.filePath(
                QStringLiteral("h%1.sqlite").arg(QDateTime::currentMSecsSinceEpoch())));
            m_store->setAccount(QStringLiteral("me@x"));
            windows->setHistory(m_store.get());
        }
        windows->setNotify([this](const QString &jid, const QString &, const QString &) {
            m_notified.append(jid);
        });
        ConversationWindows::Wire wire;
        wire.send = [this](const QString &, const QString &) {
            return QStringLiteral("id-%1").arg(++m_sentCount);
        };
        wire.seen = [this](const QString &jid) { m_seen.append(jid); };
        windows->setWire(std::move(wire));
        return windows;
    }

    // More contacts write than windows may open by themselves: the last ones wait.
    static constexpr int Writers = ConversationWindows::MostOpenedByTexts + 2;

    // The count last told for `jid`, or `otherwise` when none was.
    static int lastTold(const QSignalSpy &told, const QString &jid, int otherwise = -1)
    {
        for (int i = told.count() - 1; i >= 0; --i) {
            if (told.at(i).at(0).toString() == jid)
                return told.at(i).at(1).toInt();
        }
        return otherwise;
    }

    void flood(ConversationWindows &windows, int textsEach)
    {
        for (int text = 0; text < textsEach; ++text) {
            for (int i = 0; i < Writers; ++i)
                windows.deliver(
                    contact(i), QStringLiteral("text %1 from %2").arg(text).arg(i), [] {},
                    QStringLiteral("k%1-%2").arg(i).arg(text));
        }
    }

private slots:
    void init()
    {
        m_notified.clear();
        m_seen.clear();
        m_sentCount = 0;
    }

    void cleanup() { m_store.reset(); }

    void textsWithoutAWindowAreCountedUnread_data()
    {
        QTest::addColumn<bool>("keepHistory");
        QTest::newRow("kept in the history") << true;
        QTest::newRow("no history") << false;
    }

    void textsWithoutAWindowAreCountedUnread()
    {
        QFETCH(bool, keepHistory);
        auto windows = makeWindows(keepHistory);
        QSignalSpy told(windows.get(), &ConversationWindows::unreadChanged);
        flood(*windows, 4);
        QVERIFY(eventLoopCameRound(Writers + 2));
        // The first ones open, each without the focus; the others wait without a widget.
        for (int i = 0; i < ConversationWindows::MostOpenedByTexts; ++i)
            QTRY_VERIFY(shown(*windows, contact(i)));
        QCOMPARE(windows->windowCount(), ConversationWindows::MostOpenedByTexts);
        for (int i = ConversationWindows::MostOpenedByTexts; i < Writers; ++i) {
            QVERIFY(!windows->window(contact(i)));
            QCOMPARE(windows->unread(contact(i)), 4);
            // The contact list hears of each, so that it can show who wrote.
            QCOMPARE(lastTold(told, contact(i)), 4);
            // Told of, all the same, and never marked as seen.
            QCOMPARE(m_notified.count(contact(i)), 4);
            QVERIFY(!m_seen.contains(contact(i)));
        }
    }

    void theWindowBuiltOnOpenShowsThemBelowTheMarker_data()
    {
        QTest::addColumn<bool>("keepHistory");
        QTest::addColumn<int>("textsEach");
        // Without a history only a page of what was read waits with the unread texts.
        QTest::addColumn<bool>("oldTextShown");
        QTest::newRow("kept in the history, a few") << true << 3 << true;
        QTest::newRow("kept in the history, more than a page") << true << 120 << true;
        QTest::newRow("no history, a few") << false << 3 << true;
        QTest::newRow("no history, more than a page") << false << 120 << false;
    }

    void theWindowBuiltOnOpenShowsThemBelowTheMarker()
    {
        QFETCH(bool, keepHistory);
        QFETCH(int, textsEach);
        QFETCH(bool, oldTextShown);
        auto windows = makeWindows(keepHistory);
        const QString waiting = contact(Writers - 1);
        // What the user read before: it stays above the marker.
        windows->sent(waiting, QStringLiteral("an old text of mine"));
        flood(*windows, textsEach);
        QVERIFY(eventLoopCameRound(Writers + 2));
        QVERIFY(!windows->window(waiting));
        QCOMPARE(windows->unread(waiting), textsEach);

        QSignalSpy told(windows.get(), &ConversationWindows::unreadChanged);
        windows->open(waiting);
        ConversationWindow *window = windows->window(waiting);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->hasUnreadMarker());
        // What the window's count says, the contact list says too.
        QTRY_COMPARE(lastTold(told, waiting, textsEach), window->unread());
        const QString first = QStringLiteral("text 0 from %1").arg(Writers - 1);
        QCOMPARE(window->textAfterMarker(), first);
        const QString shownText = window->history();
        QCOMPARE(shownText.contains(QStringLiteral("me says:\nan old text of mine")), oldTextShown);
        // Every unread text, in order.
        int from = 0;
        for (int text = 0; text < textsEach; ++text) {
            from = shownText.indexOf(
                QStringLiteral("says:\ntext %1 from %2").arg(text).arg(Writers - 1), from);
            QVERIFY2(from >= 0, qPrintable(QString::number(text)));
        }
        QVERIFY(shownText.contains(
            QStringLiteral("text %1 from %2").arg(textsEach - 1).arg(Writers - 1)));
        // The first unread text is in view, whatever the layout took.
        QTRY_VERIFY(inView(window, blockOf(window, first)));
    }

    void aClosedWindowIsDestroyedAndReopeningShowsTheHistory()
    {
        auto windows = makeWindows(true);
        windows->open(Ann);
        QPointer<ConversationWindow> first = windows->window(Ann);
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QTest::keyClicks(first->input(), QStringLiteral("a text of mine"));
        QTest::keyClick(first->input(), Qt::Key_Return);
        windows->deliver(
            Ann, QStringLiteral("an answer"), [] {}, QStringLiteral("a1"));
        QTest::keyClicks(first->input(), QStringLiteral("half a thought"));
        windows->close(Ann);
        QVERIFY(!windows->window(Ann));
        QTRY_VERIFY(first.isNull());
        QCOMPARE(windows->windowCount(), 0);

        // Gone, it still has its conversation: what comes meanwhile waits for the next window.
        windows->deliver(Ann, QStringLiteral("after the close"), [] {});
        QTRY_VERIFY(windows->window(Ann));
        ConversationWindow *again = windows->window(Ann);
        QVERIFY(again != nullptr);
        const QString text = again->history();
        QVERIFY(text.contains(QStringLiteral("me says:\na text of mine")));
        QVERIFY(text.contains(QStringLiteral("ann says:\nan answer")));
        QVERIFY(text.contains(QStringLiteral("ann says:\nafter the close")));
        QVERIFY(again->hasUnreadMarker());
        QCOMPARE(again->textAfterMarker(), QStringLiteral("after the close"));
        // What the user had typed is there again, and told the contact nothing.
        QCOMPARE(again->input()->toPlainText(), QStringLiteral("half a thought"));
    }

    void aWaitingConversationOpensWhenTheUserHasComeToOne()
    {
        auto windows = makeWindows(true);
        flood(*windows, 2);
        const QString waiting = contact(ConversationWindows::MostOpenedByTexts);
        QTRY_VERIFY(shown(*windows, contact(0)));
        QVERIFY(eventLoopCameRound(Writers + 2));
        QVERIFY(!windows->window(waiting));
        // Closing one that opened by itself lets the next one open.
        windows->close(contact(0));
        QTRY_VERIFY(shown(*windows, waiting));
        QVERIFY(windows->window(waiting)->hasUnreadMarker());
        QVERIFY(!windows->window(contact(Writers - 1)));
        // Typing in one is coming to it too.
        QTRY_VERIFY(shown(*windows, contact(1)));
        QTest::keyClicks(windows->window(contact(1))->input(), QStringLiteral("hi"));
        QTRY_VERIFY(shown(*windows, contact(Writers - 1)));
        // Closing every window leaves nothing to open by itself.
        windows->deliver(contact(Writers), QStringLiteral("late"), [] {});
        windows->closeAll();
        QVERIFY(eventLoopCameRound(4));
        QCOMPARE(windows->windowCount(), 0);
        QCOMPARE(windows->unread(contact(Writers)), 1);
    }

    // Receipts, read markers, corrections, typing and files that come while there is no window
    // show in the window built after them.
    void whatCameWithoutAWindowShowsInTheNextOne()
    {
        auto windows = makeWindows(true);
        windows->open(Ann);
        ConversationWindow *window = windows->window(Ann);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::keyClicks(window->input(), QStringLiteral("first of mine"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QTest::keyClicks(window->input(), QStringLiteral("second of mine"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        const QString firstKey = QStringLiteral("id-1");
        const QString secondKey = QStringLiteral("id-2");
        windows->close(Ann);
        QVERIFY(eventLoopCameRound());

        const QDateTime at = QDateTime::currentDateTimeUtc();
        windows->delivered(Ann, secondKey, at);
        windows->read(Ann, firstKey, at);
        // Texts for other windows open those first, so that Ann's waits.
        flood(*windows, 1);
        windows->deliver(
            Ann, QStringLiteral("a text with a typo"), [] {}, QStringLiteral("t1"));
        QVERIFY(
            windows->correctReceived(Ann, QStringLiteral("t1"), QStringLiteral("a text, right")));
        windows->deliverFile(Ann,
            { QStringLiteral("https://upload.x/a/b.pdf"), QStringLiteral("b.pdf"), 10 }, [] {});
        windows->contactTyping(Ann, true);
        QVERIFY(eventLoopCameRound(Writers + 2));
        QVERIFY(!windows->window(Ann));
        QCOMPARE(windows->unread(Ann), 2);

        windows->open(Ann);
        window = windows->window(Ann);
        QVERIFY(window);
        QCOMPARE(window->markOf(firstKey), ConversationWindow::Mark::Read);
        QCOMPARE(window->markOf(secondKey), ConversationWindow::Mark::Delivered);
        const QString text = window->history();
        QVERIFY(text.contains(QStringLiteral("a text, right (edited)")));
        QVERIFY(!text.contains(QStringLiteral("typo")));
        QVERIFY(text.contains(QStringLiteral("File: ")));
        QCOMPARE(window->textAfterMarker(), QStringLiteral("a text, right (edited)"));
        QVERIFY(!window->typingNotice()->isHidden());
        // A correction that comes now finds the text in the window.
        QVERIFY(windows->correctReceived(Ann, QStringLiteral("t1"), QStringLiteral("third try")));
        QVERIFY(window->history().contains(QStringLiteral("third try (edited)")));
    }
};

QTEST_MAIN(LazyConversationsTest)
#include "tst_lazyconversations.moc"
