#pragma once

#include "messenger/Rooms.h"

#include <QDomElement>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>

namespace xmpp {

class StanzaLink;

// The rooms the user keeps, on the server, so that every client of the account lists the same:
// bookmarks of XEP-0402 (one item per room in the account's PEP node urn:xmpp:bookmarks:1)
// where the account says the server keeps them in step with the older ones
// (urn:xmpp:bookmarks:1#compat), else the private storage bookmarks of XEP-0048, which every
// server with private storage keeps. PEP tells us of every change another client makes; private
// storage tells nothing, so each change of ours reads the storage afresh before writing it.
//
// What the server sends is bounded and checked: at most MaxBookmarks rooms, each with a bare
// address, its name and nickname cut to their limits. A room whose address is no bare address is
// not listed, and never touched: it stays on the server as it was. What other clients put into a
// bookmark that we do not read (its extensions, a password) stays as it is when we rewrite it.
//
// Changes go one at a time, each with a deadline; a change that fails says why and leaves the
// list as the server has it.
class RoomBookmarks : public QObject
{
    Q_OBJECT

public:
    static const QString Namespace; // XEP-0402
    static const QString Notify; // its +notify, which our features announce
    static const QString LegacyNamespace; // XEP-0048
    static constexpr int MaxBookmarks = 500;
    static constexpr int MaxNameLength = 256;
    static constexpr int MaxNickLength = 256;
    static constexpr int MaxPasswordLength = 256;
    // What we keep of the parts of a bookmark we do not read, per room.
    static constexpr int MaxKeptExtensionBytes = 8192;
    // Changes waiting for the one under way.
    static constexpr int MaxWaitingChanges = 50;
    static constexpr int DefaultTimeoutMs = 20000;

    enum class Store {
        Unknown, // not asked yet, or asking
        Pep, // XEP-0402
        Private, // XEP-0048
        None, // the server keeps neither
    };

    explicit RoomBookmarks(StanzaLink &link, QObject *parent = nullptr);

    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }
    // Asks the account which bookmarks it keeps and reads them; once signed in.
    void start();
    // The connection has gone: what is under way fails, the list stays as it was read.
    void connectionGone();

    Store store() const { return m_store; }
    // True once the list has been read on this connection.
    bool isReady() const { return m_ready; }
    const QVector<messenger::RoomBookmark> &bookmarks() const { return m_bookmarks; }
    // Why `bookmark` cannot be kept, for the user; empty when it can.
    static QString problemWith(const messenger::RoomBookmark &bookmark);

    // Keeps `bookmark` in place of the one with its address (its password is not written: see
    // messenger::RoomBookmark). Returns why it cannot, at once, or empty: then `done` runs once,
    // later.
    QString keep(const messenger::RoomBookmark &bookmark, messenger::RoomDone done = {});
    QString drop(const QString &address, messenger::RoomDone done = {});

    // A message from the server: true when it was ours (a change of the bookmarks), taken.
    bool handleMessage(const QDomElement &message);

signals:
    void bookmarksChanged(const QVector<messenger::RoomBookmark> &bookmarks);
    // Reading the bookmarks at sign-in failed; `reason` is fit for the user.
    void failed(const QString &reason);

private:
    struct Change
    {
        bool remove = false;
        messenger::RoomBookmark bookmark; // for a removal, its address alone
        messenger::RoomDone done;
    };
    // A bookmark as read, with what we keep of it but do not show.
    struct Kept
    {
        QString password;
        QString extensions; // XML of <extensions/> (XEP-0402), or of the whole <conference/>
    };

    void ask(const QString &to, const QString &type, const QDomElement &child,
        std::function<void(const QDomElement &reply)> then);
    void onInfo(const QDomElement &reply);
    void fetch();
    void onPepItems(const QDomElement &reply);
    void onPrivate(const QDomElement &reply);
    // The rooms of a private storage answer; keeps what it holds that we do not list.
    QVector<messenger::RoomBookmark> readPrivate(const QDomElement &reply);
    // Reads one XEP-0402 item; false when it is no bookmark we can list.
    bool readItem(const QDomElement &item, messenger::RoomBookmark *bookmark, Kept *kept) const;
    bool readLegacy(const QDomElement &conference, messenger::RoomBookmark *bookmark) const;
    // `read`: the list as read at sign-in, told even when it is what it was.
    void publishList(QVector<messenger::RoomBookmark> list, bool read = false);
    void startFailed(const QString &reason);

    void next();
    void finish(const QString &problem);
    void publish(const messenger::RoomBookmark &bookmark, bool withMaxItems);
    void retract(const QString &address);
    void rewriteLegacy();
    void writeLegacy(const QDomElement &storage);
    int indexOf(const QString &address) const;

    StanzaLink &m_link;
    int m_timeoutMs = DefaultTimeoutMs;
    Store m_store = Store::Unknown;
    bool m_ready = false;
    bool m_maxItems = false; // the server takes pubsub#max_items 'max'
    QVector<messenger::RoomBookmark> m_bookmarks;
    QHash<QString, Kept> m_kept; // by address
    // XML of what private storage holds that we do not list (links, rooms we cannot read).
    QStringList m_legacyOthers;
    QQueue<Change> m_changes;
    bool m_changing = false;
    // The requests on this connection: a late answer to an earlier one is nobody's.
    int m_round = 0;
    QTimer m_deadline;
};

} // namespace xmpp
