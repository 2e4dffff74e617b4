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

class QTimer;

namespace history {
class HistoryStore;
}

namespace ui {
class WindowPlaces;
}

namespace conversations {

// The conversation windows of the client, one per contact, and the history behind them.
//
// A window is built only when it shows, and a closed window is destroyed (its place is kept):
// a conversation without a window is a few fields here, however many texts it got. Its texts
// are in the history; those the history does not have (none is kept, or keeping failed) wait
// here: the last PageSize of each conversation, and its unread ones as far back as a window
// shows them. Its unread texts are counted, and the window built for it later shows them below
// the marker line, as a window that was there would have.
//
// A received text that no other window takes opens its window, once every handler of the text
// has run, and not at all when a handler dismissed the window with that sender meanwhile. At
// most MostOpenedByTexts windows that texts opened wait for the user at a time: under a flood
// from many contacts the others are counted and told by the notifier, and each opens when the
// user has come to one of those before it: opened it, typed in it or closed it. A text the chat
// group or a board took opens no window: it goes into the history, and into the window only when
// one is open for the sender. Drawing commands and the board's control texts are never kept.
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
    // Windows opened by texts that the user has not come to yet, at most.
    static constexpr int MostOpenedByTexts = 3;
    // A window built for unread texts shows back to the first of them, but no more than this
    // many texts: the rest are a scroll away.
    static constexpr int MostShownForUnread = 1000;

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

    // Opens or raises the window with `jid`, built if it is not there; the handle closes it.
    std::unique_ptr<messenger::ConversationWindow> open(const QString &jid);
    // The same, showing the kept text `id` with `needle` highlighted in it: where a search
    // across the conversations found it.
    std::unique_ptr<messenger::ConversationWindow> openAt(
        const QString &jid, qint64 id, const QString &needle);
    // Closes (destroys) the window with `jid`.
    void close(const QString &jid);
    // Closes every window; conversations waiting for theirs no longer open by themselves.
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
    // The count of texts from `jid` the user has not seen changed (see unread()).
    void unreadChanged(const QString &jid, int count);

public:
    // The window with `jid`; null while none is built (none has shown, or it was closed).
    ConversationWindow *window(const QString &jid) const;
    // The texts from `jid` that the user has not seen: the window's count, or the count kept
    // while there is no window.
    int unread(const QString &jid) const;
    // Windows built now.
    int windowCount() const;

private:
    ConversationWindow *build(const QString &jid);
    // The window is closing: it goes, and what it should give to the next is kept.
    void detach(const QString &jid, ConversationWindow *window);
    // Keeps the text and shows it in the window with `jid`, if one is built; its history id.
    qint64 record(const QString &jid, bool outgoing, const QString &text,
        const SharedFile *file = nullptr, const QString &key = QString(),
        const QString &messageId = QString());
    void await(const QString &jid, const QString &id, const QString &key);
    void correctOwn(ConversationWindow *window, const QString &key, const QString &text);
    // `historyId`: the text's, 0 when the history does not have it.
    void showArrival(const QString &jid, const QString &text, qint64 historyId, bool opened);
    // Opens the window with `jid` without taking the focus, after the texts of this turn.
    void postOpen(const QString &jid);
    void openPosted();
    // Opens conversations that wait, while fewer windows than allowed wait for the user.
    void openWaiting();
    void attended(const QString &jid);
    // The marks of our texts, kept for the window built after them.
    void keepMark(
        const QString &jid, const QString &key, ConversationWindow::Mark mark, const QDateTime &at);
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
        bool opened = false; // a handler opened the window
    };
    QVector<Delivery> m_deliveries;
    // Windows whose showing after the texts of this turn is already on its way, in turn.
    QSet<QString> m_showPosted;
    QVector<QString> m_toOpen;
    QTimer *m_openTimer;
    // Windows opened (or about to be) by texts, that the user has not come to yet.
    QSet<QString> m_unattended;
    // Conversations with unread texts whose window waits for its turn to open, oldest first.
    QVector<QString> m_waiting;
    QSet<QString> m_waitingSet;
    Wire m_wire;
    // A text the history does not have, and whether the user has yet to see it.
    struct Kept
    {
        ConversationWindow::Entry entry;
        bool unread = false;
    };
    // Our text with history id `id`, travelled as `key`, and how far it has come.
    struct Tag
    {
        qint64 id = 0;
        QString key;
        ConversationWindow::Mark mark = ConversationWindow::Mark::None;
        QDateTime at;
    };
    // Per contact: the last text each way (its key and history id), our texts that wait for a
    // receipt or a read marker (by the id named, the key of their entry), and what a window
    // built later shows.
    struct Conversation
    {
        QString lastReceivedKey;
        qint64 lastReceivedId = 0;
        QString lastSentKey;
        qint64 lastSentId = 0;
        QVector<QPair<QString, QString>> awaited; // oldest first
        // Counted while no window shows them.
        int unread = 0;
        qint64 firstUnreadId = 0; // 0: not in the history
        // Oldest first: at most PageSize read ones, and unread ones back to MostShownForUnread.
        QVector<Kept> kept;
        QVector<Tag> tags; // our recent texts with a key, oldest first, at most PageSize
        bool typing = false;
        QString draft; // what the user had typed when the window closed
    };
    QHash<QString, Conversation> m_conversations;
};

} // namespace conversations
