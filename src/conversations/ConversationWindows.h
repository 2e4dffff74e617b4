#pragma once

#include "conversations/ConversationWindow.h"
#include "messenger/Client.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <functional>
#include <memory>

namespace history {
class HistoryStore;
}

namespace ui {
class WindowPlaces;
}

namespace conversations {

// The conversation windows of the client, one per contact, and the history behind them.
//
// A received text that no other window takes opens its window, once every handler of the text
// has run, and not at all when a handler dismissed the window with that sender meanwhile. A text
// the chat group or a board took creates no window: it goes into the history, and into the
// window only when one is open for the sender. Drawing commands and the board's control texts are
// never kept.
//
// Attention without theft: a window that a text opens, or that already shows, is never raised
// or activated by it. A window the text finds inactive counts it in its title, asks the desktop
// for attention (the urgency hint) and has the notifier tell the user. Opening a window on the
// user's command restores, raises and activates it, with the cursor in its input box.
class ConversationWindows : public QObject
{
    Q_OBJECT

public:
    // Sends a text typed into a window; throws messenger::Failure when it cannot.
    using Sender = std::function<void(const QString &jid, const QString &text)>;
    using Namer = std::function<QString(const QString &jid)>;
    using Clock = std::function<QDateTime()>;
    // Tells the user of a text from `jid` whose window is not active.
    using Notify
        = std::function<void(const QString &jid, const QString &name, const QString &text)>;

    // A file shared as a link: where it is, its name as shown and its size (0: not known).
    struct SharedFile
    {
        QString url;
        QString name;
        qint64 size = 0;
    };

    // What goes to the contact beyond the texts, when the client can carry it. Each part may
    // be left empty.
    struct Wire
    {
        // Sends a text typed into a window and returns the id it travels with (empty: none);
        // throws messenger::Failure when it cannot. In place of the Sender when set.
        std::function<QString(const QString &jid, const QString &text)> send;
        // Sends `text` as the correction of our text `key`; returns the correction's id.
        // Throws messenger::Failure when it cannot.
        std::function<QString(const QString &jid, const QString &key, const QString &text)> correct;
        // What the user does in the window with `jid`.
        std::function<void(const QString &jid, ConversationWindow::Typing typing)> typing;
        // The user has seen the newest text of `jid`.
        std::function<void(const QString &jid)> seen;
    };

    // Ids of our texts that wait for a receipt or a read marker, per contact; older ones are
    // forgotten.
    static constexpr int AwaitedPerContact = 256;

    // How many texts a window shows when it opens, and adds each time it is scrolled to the top.
    static constexpr int PageSize = 50;

    ConversationWindows(Sender send, Namer contactName, Namer ownName, QObject *parent = nullptr);
    ~ConversationWindows() override;

    // Where the texts are kept; none by default (nothing is kept). Not owned.
    void setHistory(history::HistoryStore *history);
    history::HistoryStore *history() const { return m_history; }
    void setClock(Clock clock);
    // Where each contact's window was last is kept there and given back; nowhere by default.
    // Not owned.
    void setPlaces(ui::WindowPlaces *places) { m_places = places; }
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    // Told when the user has seen the texts of `jid`: its window became active.
    void setSeen(std::function<void(const QString &jid)> seen) { m_seen = std::move(seen); }
    void setWire(Wire wire) { m_wire = std::move(wire); }
    // Where a window finds its contact's picture (a small image's data; empty: none). None by
    // default.
    void setPictures(std::function<QByteArray(const QString &jid)> pictureOf)
    {
        m_pictureOf = std::move(pictureOf);
    }
    // The contact's picture changed: their window, if there is one, shows the new one.
    void pictureChanged(const QString &jid);

    // Opens or raises the window with `jid`; the handle closes it.
    std::unique_ptr<messenger::ConversationWindow> open(const QString &jid);
    // The same, showing the kept text `id` with `needle` highlighted in it: where a search
    // across the conversations found it.
    std::unique_ptr<messenger::ConversationWindow> openAt(
        const QString &jid, qint64 id, const QString &needle);
    void close(const QString &jid);
    void closeAll();
    // Forgets every window: another account's conversations are not this one's.
    void reset();

    // Brackets the handlers of one received text: `received` runs them. Unless one of them
    // dismissed the window with `jid`, the window opens after the current event.
    // `key` is the id the text came with (empty: none), which receipts, markers and corrections
    // name; `messageId` the id the history knows it by when it comes again (HistoryStore::add).
    void deliver(const QString &jid, const QString &text, const std::function<void()> &received,
        const QString &key = QString(), const QString &messageId = QString());
    // A text from `jid` that the chat group or a board took: kept, and shown only in a window
    // that is already there, which it leaves as it is.
    void keepTaken(const QString &jid, const QString &text, const QString &key = QString(),
        const QString &messageId = QString());
    // `jid` tells that our text `id` (or its correction) has arrived, or that they have read it
    // and every text of ours before it. Ids that are not ours to `jid` change nothing.
    void delivered(const QString &jid, const QString &id, const QDateTime &at);
    void read(const QString &jid, const QString &id, const QDateTime &at);
    // `jid` corrected their text `key` to `text`: it changes in the window and the history when
    // it is the last text that came from them; true when it did.
    bool correctReceived(const QString &jid, const QString &key, const QString &text);
    // `jid` is typing, or has stopped.
    void contactTyping(const QString &jid, bool typing);
    // A text that went to `jid` from elsewhere than its window (the chat group, for one), with
    // the id it went with.
    void sent(const QString &jid, const QString &text, const QString &messageId = QString());
    // As deliver(), for a file `jid` shared as a link: shown and kept as a file.
    void deliverFile(const QString &jid, const SharedFile &file,
        const std::function<void()> &received, const QString &messageId = QString());
    // A file that went to `jid` as a link.
    void sentFile(const QString &jid, const SharedFile &file, const QString &messageId = QString());

signals:
    // The user asked to save the file that `jid` shared at `url`.
    void saveRequested(const QString &jid, const QString &url);

public:
    ConversationWindow *window(const QString &jid) const;

private:
    ConversationWindow *ensureWindow(const QString &jid);
    // Keeps the text and shows it in the window with `jid`, creating the window if `create`.
    void record(const QString &jid, bool outgoing, const QString &text, bool create,
        const SharedFile *file = nullptr, const QString &key = QString(),
        const QString &messageId = QString());
    void await(const QString &jid, const QString &id, const QString &key);
    void correctOwn(ConversationWindow *window, const QString &key, const QString &text);
    void showArrival(const QString &jid, const QString &text);
    void loadOlder(ConversationWindow *window, int count = PageSize);
    // Loads older pages into `window` until the text `id` is shown.
    void loadBackTo(ConversationWindow *window, qint64 id);
    qint64 searchOlder(const QString &jid, const QString &needle, qint64 beforeId);
    void showQuietly(ConversationWindow *window);
    void bringForward(ConversationWindow *window);

    Sender m_send;
    Namer m_contactName;
    Namer m_ownName;
    std::function<QByteArray(const QString &jid)> m_pictureOf;
    Clock m_clock;
    Notify m_notify;
    std::function<void(const QString &jid)> m_seen;
    history::HistoryStore *m_history = nullptr;
    ui::WindowPlaces *m_places = nullptr;
    QHash<QString, QPointer<ConversationWindow>> m_windows;
    struct Delivery
    {
        QString jid;
        bool dismissed = false;
    };
    QVector<Delivery> m_deliveries;
    // Windows whose showing after the texts of this turn is already on its way.
    QSet<QString> m_showPosted;
    Wire m_wire;
    // Per contact: the last text each way (its key and history id) and our texts that wait
    // for a receipt or a read marker (by the id named, the key of their entry).
    struct Conversation
    {
        QString lastReceivedKey;
        qint64 lastReceivedId = 0;
        QString lastSentKey;
        qint64 lastSentId = 0;
        QVector<QPair<QString, QString>> awaited; // oldest first
    };
    QHash<QString, Conversation> m_conversations;
};

} // namespace conversations
