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
}

void ConversationWindows::deliver(
    const QString &jid, const QString &text, const std::function<void()> &received)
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
        record(jid, false, text, true);
        return;
    }
    // The window first, so that the page it reads from the history ends before this text.
    ensureWindow(jid);
    record(jid, false, text, true);
    showArrival(jid, text);
}

void ConversationWindows::deliverFile(
    const QString &jid, const SharedFile &file, const std::function<void()> &received)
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
    record(jid, false, file.url, true, &file);
    if (!dismissed)
        showArrival(jid, file.name);
}

void ConversationWindows::sentFile(const QString &jid, const SharedFile &file)
{
    record(jid, true, file.url, false, &file);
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

void ConversationWindows::keepTaken(const QString &jid, const QString &text)
{
    if (!messenger::isBoardTraffic(text))
        record(jid, false, text, false);
}

void ConversationWindows::sent(const QString &jid, const QString &text)
{
    if (!messenger::isBoardTraffic(text))
        record(jid, true, text, false);
}

void ConversationWindows::record(
    const QString &jid, bool outgoing, const QString &text, bool create, const SharedFile *file)
{
    const QDateTime at = m_clock();
    const qint64 id = !m_history ? 0
        : file                   ? m_history->add(
                                jid, outgoing, at, text, history::HistoryStore::Kind::File, file->name, file->size)
               : m_history->add(jid, outgoing, at, text);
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
    w->appendEntry(entry);
}

namespace {

ConversationWindow::Entry shownEntry(const history::HistoryStore::Entry &kept, const QString &who)
{
    ConversationWindow::Entry entry { kept.id, kept.outgoing, who, kept.at, kept.text, kept.more };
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
    m_windows.insert(jid, w);
    if (m_places)
        m_places->remember(w, ui::WindowPlaces::conversation(jid));
    connect(w, &ConversationWindow::sendRequested, this, [this, w, jid](const QString &text) {
        try {
            m_send(jid, text);
            w->clearInput();
            record(jid, true, text, true);
        } catch (const messenger::Failure &failure) {
            w->sendFailed(failure.reason());
        }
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
