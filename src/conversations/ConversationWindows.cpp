#include "conversations/ConversationWindows.h"

#include "conversations/ConversationWindow.h"
#include "history/HistoryStore.h"
#include "messenger/BoardTexts.h"
#include "messenger/CodePoints.h"
#include "messenger/Failure.h"
#include "ui/Placement.h"
#include "ui/ShownText.h"
#include "ui/WindowPlaces.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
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
    , m_openTimer(new QTimer(this))
{
    m_openTimer->setSingleShot(true);
    m_openTimer->setInterval(0);
    connect(m_openTimer, &QTimer::timeout, this, &ConversationWindows::openPosted);
}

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
    // While the handlers of a text from `jid` run, its window opens after them anyway. Building
    // and showing it now would flash it up for every drawn point: the board opens and dismisses
    // it per text.
    bool delivering = false;
    for (Delivery &delivery : m_deliveries) {
        if (delivery.jid == jid) {
            delivery.dismissed = false;
            delivery.opened = true;
            delivering = true;
        }
    }
    if (!delivering) {
        ConversationWindow *w = window(jid);
        if (!w)
            w = build(jid);
        attended(jid);
        bringForward(w);
    }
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
        w->close();
}

void ConversationWindows::closeAll()
{
    // Nothing opens by itself afterwards: what waits is counted, for when the user asks.
    m_waiting.clear();
    m_waitingSet.clear();
    m_unattended.clear();
    const auto windows = m_windows;
    for (const auto &window : windows) {
        if (window)
            window->close();
    }
}

void ConversationWindows::reset()
{
    for (const auto &window : std::as_const(m_windows))
        delete window.data();
    m_windows.clear();
    m_showPosted.clear();
    m_toOpen.clear();
    m_unattended.clear();
    m_waiting.clear();
    m_waitingSet.clear();
    m_conversations.clear();
}

int ConversationWindows::unread(const QString &jid) const
{
    if (const ConversationWindow *w = window(jid))
        return w->unread();
    return m_conversations.value(jid).unread;
}

int ConversationWindows::windowCount() const
{
    int count = 0;
    for (const auto &window : m_windows)
        count += window ? 1 : 0;
    return count;
}

void ConversationWindows::deliver(const QString &jid, const QString &text,
    const std::function<void()> &received, const QString &key, const QString &messageId)
{
    m_deliveries.append({ jid, false, false });
    struct Pop
    {
        QVector<Delivery> &deliveries;
        ~Pop() { deliveries.removeLast(); }
    };
    bool dismissed = false;
    bool opened = false;
    {
        Pop pop { m_deliveries };
        received();
        dismissed = m_deliveries.last().dismissed;
        opened = m_deliveries.last().opened;
    }
    // A board's invitation, refusal, end and drawing are the board's and the main window's
    // business: no conversation shows, keeps or announces them, whoever sent them.
    if (messenger::isBoardTraffic(text))
        return;
    const qint64 id = record(jid, false, text, nullptr, key, messageId);
    // Dismissed by a handler: still part of the conversation, but not news.
    if (!dismissed)
        showArrival(jid, text, id, opened);
}

void ConversationWindows::deliverFile(const QString &jid, const SharedFile &file,
    const std::function<void()> &received, const QString &messageId)
{
    m_deliveries.append({ jid, false, false });
    bool dismissed = false;
    bool opened = false;
    {
        struct Pop
        {
            QVector<Delivery> &deliveries;
            ~Pop() { deliveries.removeLast(); }
        } pop { m_deliveries };
        received();
        dismissed = m_deliveries.last().dismissed;
        opened = m_deliveries.last().opened;
    }
    const qint64 id = record(jid, false, file.url, &file, QString(), messageId);
    if (!dismissed)
        showArrival(jid, file.name, id, opened);
}

void ConversationWindows::sentFile(
    const QString &jid, const SharedFile &file, const QString &messageId)
{
    record(jid, true, file.url, &file, QString(), messageId);
}

void ConversationWindows::showArrival(
    const QString &jid, const QString &text, qint64 historyId, bool opened)
{
    ConversationWindow *w = window(jid);
    if (w) {
        w->addUnread();
    } else {
        Conversation &conversation = m_conversations[jid];
        if (conversation.unread == 0)
            conversation.firstUnreadId = historyId;
        if (historyId == 0 && !conversation.kept.isEmpty())
            conversation.kept.last().unread = true;
        ++conversation.unread;
        emit unreadChanged(jid, conversation.unread);
    }
    if (!(w && w->isActiveWindow()) && m_notify)
        m_notify(jid, m_contactName(jid), text);
    // Once for all the texts of this turn of the event loop.
    if (m_showPosted.contains(jid))
        return;
    if (!w && !opened && !m_unattended.contains(jid) && m_unattended.size() >= MostOpenedByTexts) {
        // Its turn comes when the user has come to one of those that opened before it.
        if (!m_waitingSet.contains(jid)) {
            m_waitingSet.insert(jid);
            m_waiting.append(jid);
        }
        return;
    }
    if (!w)
        m_unattended.insert(jid);
    postOpen(jid);
}

void ConversationWindows::postOpen(const QString &jid)
{
    m_showPosted.insert(jid);
    m_toOpen.append(jid);
    if (!m_openTimer->isActive())
        m_openTimer->start();
}

void ConversationWindows::openPosted()
{
    // One window built per turn of the event loop: building and showing one takes a few
    // milliseconds, and a flood from many contacts must not pile them into one turn.
    while (!m_toOpen.isEmpty()) {
        const QString jid = m_toOpen.takeFirst();
        m_showPosted.remove(jid);
        ConversationWindow *w = window(jid);
        const bool built = !w;
        if (!w) {
            // Closed since, or every window was: it does not open by itself any more.
            if (!m_unattended.contains(jid))
                continue;
            w = build(jid);
        }
        showQuietly(w);
        if (!w->isActiveWindow())
            QApplication::alert(w);
        if (built)
            break;
    }
    if (!m_toOpen.isEmpty())
        m_openTimer->start();
}

void ConversationWindows::attended(const QString &jid)
{
    if (m_waitingSet.remove(jid))
        m_waiting.removeOne(jid);
    if (m_unattended.remove(jid))
        openWaiting();
}

void ConversationWindows::openWaiting()
{
    while (m_unattended.size() < MostOpenedByTexts && !m_waiting.isEmpty()) {
        const QString jid = m_waiting.takeFirst();
        m_waitingSet.remove(jid);
        if (window(jid) || unread(jid) == 0)
            continue;
        m_unattended.insert(jid);
        if (!m_showPosted.contains(jid))
            postOpen(jid);
    }
}

void ConversationWindows::keepTaken(
    const QString &jid, const QString &text, const QString &key, const QString &messageId)
{
    if (!messenger::isBoardTraffic(text))
        record(jid, false, text, nullptr, key, messageId);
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

void ConversationWindows::keepMark(
    const QString &jid, const QString &key, ConversationWindow::Mark mark, const QDateTime &at)
{
    auto &tags = m_conversations[jid].tags;
    for (int i = tags.size() - 1; i >= 0; --i) {
        Tag &tag = tags[i];
        if (tag.key != key)
            continue;
        // A read text stays read.
        if (tag.mark != ConversationWindow::Mark::Read) {
            tag.mark = mark;
            tag.at = at;
        }
        return;
    }
}

void ConversationWindows::delivered(const QString &jid, const QString &id, const QDateTime &at)
{
    const auto conversation = m_conversations.constFind(jid);
    if (conversation == m_conversations.cend() || id.isEmpty())
        return;
    for (const auto &awaited : conversation->awaited) {
        if (awaited.first != id)
            continue;
        const QString key = awaited.second;
        keepMark(jid, key, ConversationWindow::Mark::Delivered, at);
        if (ConversationWindow *w = window(jid))
            w->setMark(key, ConversationWindow::Mark::Delivered, at);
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
    const QVector<QPair<QString, QString>> marked = awaited.mid(0, upTo + 1);
    awaited.remove(0, upTo + 1);
    ConversationWindow *w = window(jid);
    for (const auto &text : marked) {
        keepMark(jid, text.second, ConversationWindow::Mark::Read, at);
        if (w)
            w->setMark(text.second, ConversationWindow::Mark::Read, at);
    }
}

bool ConversationWindows::correctReceived(
    const QString &jid, const QString &key, const QString &text)
{
    const auto conversation = m_conversations.find(jid);
    if (key.isEmpty() || conversation == m_conversations.end()
        || conversation->lastReceivedKey != key || messenger::isBoardTraffic(text))
        return false;
    if (m_history && conversation->lastReceivedId > 0)
        m_history->correct(conversation->lastReceivedId, jid, false, text);
    // Not in the history: the text waits here, and changes here.
    for (Kept &kept : conversation->kept) {
        if (!kept.entry.outgoing && kept.entry.key == key) {
            kept.entry.text = text;
            kept.entry.more = 0;
            kept.entry.edited = true;
        }
    }
    if (ConversationWindow *w = window(jid))
        w->replaceText(key, text);
    return true;
}

void ConversationWindows::correctOwn(ConversationWindow *w, const QString &key, const QString &text)
{
    const QString jid = w->contact();
    const auto conversation = m_conversations.find(jid);
    if (!m_wire.correct || key.isEmpty() || conversation == m_conversations.end()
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
        for (Kept &kept : m_conversations[jid].kept) {
            if (kept.entry.outgoing && kept.entry.key == key) {
                kept.entry.text = text;
                kept.entry.more = 0;
                kept.entry.edited = true;
            }
        }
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
    if (typing || m_conversations.contains(jid))
        m_conversations[jid].typing = typing;
}

void ConversationWindows::sent(const QString &jid, const QString &text, const QString &messageId)
{
    if (!messenger::isBoardTraffic(text))
        record(jid, true, text, nullptr, QString(), messageId);
}

qint64 ConversationWindows::record(const QString &jid, bool outgoing, const QString &text,
    const SharedFile *file, const QString &key, const QString &messageId)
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
    Conversation &conversation = m_conversations[jid];
    if (!file) {
        // What a correction may replace: the last text each way, and only that one.
        (outgoing ? conversation.lastSentKey : conversation.lastReceivedKey) = key;
        (outgoing ? conversation.lastSentId : conversation.lastReceivedId) = id;
        if (outgoing)
            await(jid, key, key);
    }
    if (outgoing && !key.isEmpty()) {
        conversation.tags.append({ id, key, ConversationWindow::Mark::None, QDateTime() });
        if (conversation.tags.size() > PageSize)
            conversation.tags.remove(0, conversation.tags.size() - PageSize);
    }
    // The text they were typing has come.
    if (!outgoing)
        conversation.typing = false;
    ConversationWindow::Entry entry { id, outgoing, outgoing ? m_ownName(jid) : m_contactName(jid),
        at, text, 0 };
    if (file) {
        entry.file = true;
        entry.fileName = file->name;
        entry.fileSize = file->size;
    }
    entry.key = key;
    if (id == 0) {
        // The history does not have it: kept here, as much as a window shows of it.
        Kept kept { entry, false };
        if (!file && text.size() > ui::ShownText::TextLimit) {
            const qsizetype cut = messenger::cutIndex(text, ui::ShownText::TextLimit);
            if (cut < text.size()) {
                kept.entry.more = messenger::codePoints(QStringView(text).mid(cut));
                kept.entry.text.truncate(cut);
            }
        }
        // A page of what was read, and what was not as far back as a window shows it.
        auto &texts = conversation.kept;
        texts.append(kept);
        int drop = 0;
        while (texts.size() - drop > MostShownForUnread
            || (texts.size() - drop > PageSize && !texts.at(drop).unread))
            ++drop;
        if (drop > 0)
            texts.remove(0, drop);
    }
    if (ConversationWindow *w = window(jid)) {
        w->appendEntry(entry);
        if (!outgoing)
            w->setContactTyping(false);
    }
    return id;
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

ConversationWindow *ConversationWindows::build(const QString &jid)
{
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
            record(jid, true, text, nullptr, id, id);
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
            // Being active is not enough to count as come to: the offscreen platform and
            // some window managers activate every window that maps. Typing is the user's.
            if (typing == ConversationWindow::Typing::Composing)
                attended(jid);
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
    connect(w, &ConversationWindow::unreadChanged, this,
        [this, jid](int count) { emit unreadChanged(jid, count); });
    connect(w, &ConversationWindow::closed, this, [this, jid, w] { detach(jid, w); });

    // What the conversation holds so far, the texts that came unseen below the marker line.
    Conversation &conversation = m_conversations[jid];
    QVector<ConversationWindow::Entry> entries;
    if (m_history && m_history->isKeeping()) {
        auto page = m_history->page(jid, 0, PageSize, ui::ShownText::TextLimit);
        bool hasOlder = page.size() == PageSize;
        // Back to the first unread text, within bounds.
        while (hasOlder && conversation.firstUnreadId > 0 && !page.isEmpty()
            && page.first().id > conversation.firstUnreadId && page.size() < MostShownForUnread) {
            const int count = std::min(PageSize * 4, MostShownForUnread - int(page.size()));
            const auto older
                = m_history->page(jid, page.first().id, count, ui::ShownText::TextLimit);
            hasOlder = older.size() == count;
            page = older + page;
        }
        w->setHasOlder(hasOlder);
        entries.reserve(page.size());
        for (const history::HistoryStore::Entry &kept : page) {
            ConversationWindow::Entry entry
                = shownEntry(kept, kept.outgoing ? m_ownName(jid) : m_contactName(jid));
            // The ids the texts travelled with, which marks and corrections name.
            if (kept.outgoing) {
                for (const Tag &tag : std::as_const(conversation.tags)) {
                    if (tag.id == kept.id)
                        entry.key = tag.key;
                }
            } else if (kept.id == conversation.lastReceivedId) {
                entry.key = conversation.lastReceivedKey;
            }
            entries.append(entry);
        }
    }
    int firstUnread = -1;
    if (conversation.unread > 0 && conversation.firstUnreadId > 0) {
        for (int i = 0; i < entries.size() && firstUnread < 0; ++i) {
            if (!entries.at(i).outgoing && entries.at(i).id >= conversation.firstUnreadId)
                firstUnread = i;
        }
    }
    for (const Kept &kept : std::as_const(conversation.kept)) {
        if (kept.unread && firstUnread < 0 && conversation.unread > 0)
            firstUnread = entries.size();
        entries.append(kept.entry);
    }
    // Shown further back than the window holds: the marker goes above the oldest it holds.
    if (conversation.unread > 0 && firstUnread < 0 && !entries.isEmpty())
        firstUnread = 0;
    for (int i = 0; i < entries.size(); ++i) {
        w->appendEntry(entries.at(i));
        if (i == firstUnread)
            w->addUnread(conversation.unread);
    }
    conversation.unread = 0;
    conversation.firstUnreadId = 0;
    for (Kept &kept : conversation.kept)
        kept.unread = false;
    for (const Tag &tag : std::as_const(conversation.tags)) {
        if (tag.mark != ConversationWindow::Mark::None)
            w->setMark(tag.key, tag.mark, tag.at);
    }
    if (conversation.typing)
        w->setContactTyping(true);
    if (!conversation.draft.isEmpty())
        w->setDraft(std::exchange(conversation.draft, QString()));
    return w;
}

void ConversationWindows::detach(const QString &jid, ConversationWindow *w)
{
    if (m_windows.value(jid) != w)
        return;
    m_windows.remove(jid);
    m_showPosted.remove(jid);
    const QString draft = w->input()->toPlainText();
    if (!draft.isEmpty())
        m_conversations[jid].draft = draft;
    // Closed unseen is dismissed: what was unread in it no longer waits for the user.
    if (w->unread() > 0)
        emit unreadChanged(jid, 0);
    // Destroyed once the close is done; what comes for `jid` meanwhile waits here.
    w->deleteLater();
    attended(jid);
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
