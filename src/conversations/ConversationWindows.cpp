#include "conversations/ConversationWindows.h"

#include "conversations/ConversationWindow.h"
#include "history/HistoryStore.h"
#include "messenger/BoardTexts.h"
#include "messenger/Failure.h"
#include "ui/Placement.h"
#include "ui/ShownText.h"
#include "ui/WindowPlaces.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <utility>

namespace conversations {

namespace {

class WindowHandle : public messenger::ConversationWindow
{
public:
    WindowHandle(ConversationWindows &windows, const QString &jid)
        : m_windows(&windows)
        , m_jid(jid)
    { }

    void close() override
    {
        if (m_windows)
            m_windows->close(m_jid);
    }

private:
    QPointer<ConversationWindows> m_windows;
    QString m_jid;
};

QDateTime systemClock()
{
    // In UTC: the history keeps a number, and each conversion from or to local time costs a look
    // at the system's time zone (glibc checks /etc/localtime every time). The window shows it
    // in local time.
    return QDateTime::currentDateTimeUtc();
}

} // namespace

ConversationWindows::ConversationWindows(
    Sender send, Namer contactName, Namer ownName, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_contactName(std::move(contactName))
    , m_ownName(std::move(ownName))
    , m_clock(systemClock)
{ }

ConversationWindows::~ConversationWindows()
{
    for (const auto &window : std::as_const(m_windows))
        delete window.data();
}

void ConversationWindows::setHistory(history::HistoryStore *history)
{
    m_history = history;
}

void ConversationWindows::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(systemClock);
}

std::unique_ptr<messenger::ConversationWindow> ConversationWindows::open(const QString &jid)
{
    ConversationWindow *w = ensureWindow(jid);
    // While the handlers of a text from `jid` run, its window opens after them anyway. Showing
    // it now would flash it up for every drawn point: the board opens and dismisses it per text.
    bool delivering = false;
    for (Delivery &delivery : m_deliveries) {
        if (delivery.jid == jid) {
            delivery.dismissed = false;
            delivering = true;
        }
    }
    if (!delivering)
        bringForward(w);
    return std::make_unique<WindowHandle>(*this, jid);
}

std::unique_ptr<messenger::ConversationWindow> ConversationWindows::openAt(
    const QString &jid, qint64 id, const QString &needle)
{
    std::unique_ptr<messenger::ConversationWindow> handle = open(jid);
    if (ConversationWindow *w = window(jid))
        w->showEntry(id, needle);
    return handle;
}

void ConversationWindows::close(const QString &jid)
{
    for (Delivery &delivery : m_deliveries) {
        if (delivery.jid == jid)
            delivery.dismissed = true;
    }
    if (ConversationWindow *w = window(jid))
        w->hide();
}

void ConversationWindows::closeAll()
{
    for (const auto &window : std::as_const(m_windows)) {
        if (window)
            window->hide();
    }
}

void ConversationWindows::reset()
{
    for (const auto &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    m_showPosted.clear();
    m_conversations.clear();
}

void ConversationWindows::deliver(const QString &jid, const QString &text,
    const std::function<void()> &received, const QString &key, const QString &messageId)
{
    m_deliveries.append({ jid, false });
    struct Pop
    {
        QVector<Delivery> &deliveries;
        ~Pop() { deliveries.removeLast(); }
    };
    bool dismissed = false;
    {
        Pop pop { m_deliveries };
        received();
        dismissed = m_deliveries.last().dismissed;
    }
    // A board's invitation, refusal, end and drawing are the board's and the main window's
    // business: no conversation shows, keeps or announces them, whoever sent them.
    if (messenger::isBoardTraffic(text))
        return;
    if (dismissed) {
        // Dismissed by a handler: still part of the conversation.
        record(jid, false, text, true, nullptr, key, messageId);
        return;
    }
    // The window first, so that the page it reads from the history ends before this text.
    ensureWindow(jid);
    record(jid, false, text, true, nullptr, key, messageId);
    showArrival(jid, text);
}

void ConversationWindows::deliverFile(const QString &jid, const SharedFile &file,
    const std::function<void()> &received, const QString &messageId)
{
    m_deliveries.append({ jid, false });
    bool dismissed = false;
    {
        struct Pop
        {
            QVector<Delivery> &deliveries;
            ~Pop() { deliveries.removeLast(); }
        } pop { m_deliveries };
        received();
        dismissed = m_deliveries.last().dismissed;
    }
    record(jid, false, file.url, true, &file, QString(), messageId);
    if (!dismissed)
        showArrival(jid, file.name);
}

void ConversationWindows::sentFile(
    const QString &jid, const SharedFile &file, const QString &messageId)
{
    record(jid, true, file.url, false, &file, QString(), messageId);
}

void ConversationWindows::showArrival(const QString &jid, const QString &text)
{
    ConversationWindow *w = ensureWindow(jid);
    w->addUnread();
    if (!w->isActiveWindow() && m_notify)
        m_notify(jid, m_contactName(jid), text);
    // Once for all the texts of this turn of the event loop.
    if (m_showPosted.contains(jid))
        return;
    m_showPosted.insert(jid);
    QTimer::singleShot(0, w, [this, w, jid] {
        m_showPosted.remove(jid);
        showQuietly(w);
        if (!w->isActiveWindow())
            QApplication::alert(w);
    });
}

void ConversationWindows::keepTaken(
    const QString &jid, const QString &text, const QString &key, const QString &messageId)
{
    if (!messenger::isBoardTraffic(text))
        record(jid, false, text, false, nullptr, key, messageId);
}

void ConversationWindows::await(const QString &jid, const QString &id, const QString &key)
{
    if (id.isEmpty())
        return;
    auto &awaited = m_conversations[jid].awaited;
    awaited.append({ id, key });
    if (awaited.size() > AwaitedPerContact)
        awaited.remove(0, awaited.size() - AwaitedPerContact);
}

void ConversationWindows::delivered(const QString &jid, const QString &id, const QDateTime &at)
{
    const auto conversation = m_conversations.constFind(jid);
    if (conversation == m_conversations.cend() || id.isEmpty())
        return;
    for (const auto &awaited : conversation->awaited) {
        if (awaited.first != id)
            continue;
        if (ConversationWindow *w = window(jid))
            w->setMark(awaited.second, ConversationWindow::Mark::Delivered, at);
        return;
    }
}

void ConversationWindows::read(const QString &jid, const QString &id, const QDateTime &at)
{
    const auto conversation = m_conversations.find(jid);
    if (conversation == m_conversations.end() || id.isEmpty())
        return;
    auto &awaited = conversation->awaited;
    int upTo = -1;
    for (int i = 0; i < awaited.size(); ++i) {
        if (awaited.at(i).first == id)
            upTo = i;
    }
    if (upTo < 0)
        return;
    // Read up to there means everything before it read too; none of them waits any longer.
    ConversationWindow *w = window(jid);
    for (int i = 0; i <= upTo; ++i) {
        if (w)
            w->setMark(awaited.at(i).second, ConversationWindow::Mark::Read, at);
    }
    awaited.remove(0, upTo + 1);
}

bool ConversationWindows::correctReceived(
    const QString &jid, const QString &key, const QString &text)
{
    const auto conversation = m_conversations.constFind(jid);
    if (key.isEmpty() || conversation == m_conversations.cend()
        || conversation->lastReceivedKey != key || messenger::isBoardTraffic(text))
        return false;
    if (m_history && conversation->lastReceivedId > 0)
        m_history->correct(conversation->lastReceivedId, jid, false, text);
    if (ConversationWindow *w = window(jid))
        w->replaceText(key, text);
    return true;
}

void ConversationWindows::correctOwn(ConversationWindow *w, const QString &key, const QString &text)
{
    const QString jid = w->contact();
    const auto conversation = m_conversations.constFind(jid);
    if (!m_wire.correct || key.isEmpty() || conversation == m_conversations.cend()
        || conversation->lastSentKey != key) {
        w->clearInput();
        return;
    }
    const qint64 historyId = conversation->lastSentId;
    try {
        const QString id = m_wire.correct(jid, key, text);
        w->clearInput();
        if (m_history && historyId > 0)
            m_history->correct(historyId, jid, true, text);
        w->replaceText(key, text);
        // Its receipt names the correction.
        await(jid, id, key);
    } catch (const messenger::Failure &failure) {
        w->sendFailed(failure.reason());
    }
}

void ConversationWindows::contactTyping(const QString &jid, bool typing)
{
    if (ConversationWindow *w = window(jid))
        w->setContactTyping(typing);
}

void ConversationWindows::sent(const QString &jid, const QString &text, const QString &messageId)
{
    if (!messenger::isBoardTraffic(text))
        record(jid, true, text, false, nullptr, QString(), messageId);
}

void ConversationWindows::record(const QString &jid, bool outgoing, const QString &text,
    bool create, const SharedFile *file, const QString &key, const QString &messageId)
{
    const QDateTime at = m_clock();
    qint64 id = 0;
    if (m_history && file) {
        id = m_history->add(jid, outgoing, at, text, history::HistoryStore::Kind::File, file->name,
            file->size, messageId);
    } else if (m_history) {
        id = m_history->add(
            jid, outgoing, at, text, history::HistoryStore::Kind::Text, QString(), 0, messageId);
    }
    if (!file) {
        // What a correction may replace: the last text each way, and only that one.
        Conversation &conversation = m_conversations[jid];
        (outgoing ? conversation.lastSentKey : conversation.lastReceivedKey) = key;
        (outgoing ? conversation.lastSentId : conversation.lastReceivedId) = id;
        if (outgoing)
            await(jid, key, key);
    }
    ConversationWindow *w = create ? ensureWindow(jid) : window(jid);
    if (!w)
        return;
    ConversationWindow::Entry entry { id, outgoing, outgoing ? m_ownName(jid) : m_contactName(jid),
        at, text, 0 };
    if (file) {
        entry.file = true;
        entry.fileName = file->name;
        entry.fileSize = file->size;
    }
    entry.key = key;
    w->appendEntry(entry);
    // The text they were typing has come.
    if (!outgoing)
        w->setContactTyping(false);
}

namespace {

ConversationWindow::Entry shownEntry(const history::HistoryStore::Entry &kept, const QString &who)
{
    ConversationWindow::Entry entry { kept.id, kept.outgoing, who, kept.at, kept.text, kept.more };
    entry.edited = kept.edited;
    if (kept.kind == history::HistoryStore::Kind::File) {
        entry.file = true;
        entry.fileName = kept.fileName;
        entry.fileSize = kept.fileSize;
    }
    return entry;
}

} // namespace

ConversationWindow *ConversationWindows::window(const QString &jid) const
{
    return m_windows.value(jid).data();
}

ConversationWindow *ConversationWindows::ensureWindow(const QString &jid)
{
    if (ConversationWindow *existing = window(jid))
        return existing;
    auto *w = new ConversationWindow(jid);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    w->setContactName(m_contactName(jid));
    if (m_pictureOf)
        w->setContactPicture(m_pictureOf(jid));
    m_windows.insert(jid, w);
    if (m_places)
        m_places->remember(w, ui::WindowPlaces::conversation(jid));
    connect(w, &ConversationWindow::sendRequested, this, [this, w, jid](const QString &text) {
        try {
            QString id;
            if (m_wire.send)
                id = m_wire.send(jid, text);
            else
                m_send(jid, text);
            w->clearInput();
            record(jid, true, text, true, nullptr, id, id);
        } catch (const messenger::Failure &failure) {
            w->sendFailed(failure.reason());
        }
    });
    connect(w, &ConversationWindow::correctionRequested, this,
        [this, w](const QString &key, const QString &text) { correctOwn(w, key, text); });
    connect(w, &ConversationWindow::typingChanged, this,
        [this, jid](ConversationWindow::Typing typing) {
            if (m_wire.typing)
                m_wire.typing(jid, typing);
        });
    connect(w, &ConversationWindow::newestSeen, this, [this, jid] {
        if (m_wire.seen)
            m_wire.seen(jid);
    });
    connect(w, &ConversationWindow::olderWanted, this, [this, w] { loadOlder(w); });
    connect(w, &ConversationWindow::saveRequested, this,
        [this, jid](const QString &url) { emit saveRequested(jid, url); });
    w->setHistoryAccess([this, jid](const QString &needle,
                            qint64 beforeId) { return searchOlder(jid, needle, beforeId); },
        [this, w](qint64 id) { loadBackTo(w, id); });
    connect(w, &ConversationWindow::activated, this, [this, jid] {
        if (m_seen)
            m_seen(jid);
    });
    if (m_history && m_history->isKeeping()) {
        const auto entries = m_history->page(jid, 0, PageSize, ui::ShownText::TextLimit);
        QVector<ConversationWindow::Entry> shown;
        for (const history::HistoryStore::Entry &entry : entries)
            shown.append(shownEntry(entry, entry.outgoing ? m_ownName(jid) : m_contactName(jid)));
        w->prependEntries(shown);
        w->setHasOlder(entries.size() == PageSize);
    }
    return w;
}

qint64 ConversationWindows::searchOlder(const QString &jid, const QString &needle, qint64 beforeId)
{
    if (!m_history || !m_history->isKeeping())
        return 0;
    // Each call of the store looks at a bounded part of the history; the whole of it is
    // searched here in as many calls as it takes.
    while (beforeId > 0) {
        const history::HistoryStore::Found found = m_history->search(jid, needle, beforeId, 1, 0);
        if (!found.matches.isEmpty())
            return found.matches.first().entry.id;
        beforeId = found.nextBeforeId;
    }
    return 0;
}

void ConversationWindows::loadBackTo(ConversationWindow *w, qint64 id)
{
    // Larger pages than scrolling asks for: a match far back costs a few layouts, not hundreds.
    constexpr int SearchPageSize = 500;
    while (w->oldestShownId() > id) {
        const qint64 before = w->oldestShownId();
        loadOlder(w, SearchPageSize);
        if (w->oldestShownId() >= before)
            return;
    }
}

void ConversationWindows::loadOlder(ConversationWindow *w, int count)
{
    if (!m_history || !m_history->isKeeping() || w->oldestShownId() <= 0) {
        w->setHasOlder(false);
        return;
    }
    const QString jid = w->contact();
    const auto entries = m_history->page(jid, w->oldestShownId(), count, ui::ShownText::TextLimit);
    QVector<ConversationWindow::Entry> shown;
    for (const history::HistoryStore::Entry &entry : entries)
        shown.append(shownEntry(entry, entry.outgoing ? m_ownName(jid) : m_contactName(jid)));
    w->setHasOlder(entries.size() == count);
    w->prependEntries(shown);
}

void ConversationWindows::pictureChanged(const QString &jid)
{
    if (ConversationWindow *w = window(jid); w && m_pictureOf)
        w->setContactPicture(m_pictureOf(jid));
}

void ConversationWindows::showQuietly(ConversationWindow *window)
{
    window->setContactName(m_contactName(window->contact()));
    if (window->isVisible())
        return; // minimized or behind others, it stays so: the title and the hint tell
    ui::keepOnScreen(window);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void ConversationWindows::bringForward(ConversationWindow *window)
{
    window->setContactName(m_contactName(window->contact()));
    ui::bringForward(window);
    window->input()->setFocus();
}

} // namespace conversations
