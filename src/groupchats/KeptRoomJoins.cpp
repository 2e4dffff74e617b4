/*
 * Keeps the user's room bookmarks in step with what happens in the rooms, and joins the autojoin
 * ones after sign-in. The bookmark list starts joins through autojoin(), whose failures are
 * gathered and reported together once none is under way. A join the user asked for is noted by
 * joinAsked, and when it succeeds the room is bookmarked unless listed already. Leaving by choice
 * and renaming oneself change the bookmark through change(), which allows for a write still on its
 * way. The sets and maps are filed under key() of the address, so each lookup has to use the same
 * form.
 */
#include "groupchats/KeptRoomJoins.h"

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/GroupChatObject.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace groupchats {

KeptRoomJoins::KeptRoomJoins(
    ui::AppContext &context, Join join, DefaultNick defaultNick, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_join(std::move(join))
    , m_defaultNick(std::move(defaultNick))
{
    m_events = new messenger::GroupChatObject(context.client, QString(), this);
    connect(m_events, &messenger::GroupChatObject::joined, this, &KeptRoomJoins::onJoined);
    connect(m_events, &messenger::GroupChatObject::joinFailed, this,
        [this](const QString &room, int, const QString &reason) { onJoinFailed(room, reason); });
    connect(m_events, &messenger::GroupChatObject::left, this,
        [this](const QString &room, const QString &) { onLeft(room); });
    connect(&context.client, &messenger::Client::roomBookmarksChanged, this,
        &KeptRoomJoins::onBookmarksChanged);
    connect(&context.client, &messenger::Client::localStateChangeResult, this, [this] {
        // Stays NotSignedIn if localState() throws, so a client that cannot tell its state is
        // handled as signed out.
        int state = messenger::StateCode::NotSignedIn;
        try {
            state = m_context.client.localState();
        } catch (const messenger::Failure &) { }
        if (state == messenger::StateCode::NotSignedIn)
            onSignedOut();
        else
            onStateChanged(state);
    });
    connect(m_events, &messenger::GroupChatObject::renamed, this,
        [this](const QString &room, const QString &, const QString &to, bool own) {
            // Other people's renames in the room do not touch the bookmark.
            if (own)
                onRenamed(room, to);
        });
}

QString KeptRoomJoins::autojoinFailed(const QHash<QString, QString> &failures)
{
    QStringList rooms = failures.keys();
    // A hash has no fixed order; sorting gives the message the same order each time.
    std::sort(rooms.begin(), rooms.end());
    QStringList lines;
    for (const QString &room : std::as_const(rooms))
        lines.append(tr("%1: %2").arg(room, failures.value(room)));
    return tr("These group chats you keep could not be joined at sign-in:", nullptr,
               int(rooms.size()))
        + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

// The entry marks the join as the user's own until onJoined or onJoinFailed removes it. Asking
// again for the same room replaces the nickname and password.
void KeptRoomJoins::joinAsked(const QString &room, const QString &nick, const QString &password)
{
    m_asked.insert(key(room), qMakePair(nick, password));
}

QString KeptRoomJoins::nickFor(const messenger::RoomBookmark &bookmark) const
{
    const QString nick = bookmark.nick.trimmed();
    return nick.isEmpty() && m_defaultNick ? m_defaultNick() : nick;
}

// The bookmark's password comes first. Otherwise the one that last worked for the room is used,
// since keep() writes none into the bookmarks it makes.
QString KeptRoomJoins::passwordFor(const messenger::RoomBookmark &bookmark) const
{
    return bookmark.password.isEmpty() ? m_passwords.value(key(bookmark.address))
                                       : bookmark.password;
}

// Goes through m_join rather than straight to the client, so it counts as a join the user asked
// for and a failure is not gathered with those of sign-in.
void KeptRoomJoins::joinKept(const messenger::RoomBookmark &bookmark)
{
    if (m_join)
        m_join(bookmark.address, nickFor(bookmark), passwordFor(bookmark));
}

// Does nothing for a room that is not bookmarked, is not joined at sign-in, or when the list
// cannot be read.
void KeptRoomJoins::leftByChoice(const QString &room)
{
    QVector<messenger::RoomBookmark> bookmarks;
    try {
        bookmarks = m_context.client.roomBookmarks();
    } catch (const messenger::Failure &) {
        return;
    }
    for (messenger::RoomBookmark bookmark : std::as_const(bookmarks)) {
        if (key(bookmark.address) != key(room) || !bookmark.autojoin)
            continue;
        // Left on purpose: still listed, but no longer joined at sign-in.
        bookmark.autojoin = false;
        change(bookmark);
        return;
    }
}

// The first list after sign-in starts every autojoin room; a later one starts only rooms new to
// it. If a and b were listed and c is added, only c is joined, and switching autojoin on for a
// waits for the next sign-in.
void KeptRoomJoins::onBookmarksChanged()
{
    QVector<messenger::RoomBookmark> bookmarks;
    try {
        if (m_context.client.localState() == messenger::StateCode::NotSignedIn)
            return;
        bookmarks = m_context.client.roomBookmarks();
    } catch (const messenger::Failure &) {
        return;
    }
    const bool first = !m_listSeen;
    // Copied before m_listed is refilled, as the loop below compares the new list with it.
    const QSet<QString> before = m_listed;
    m_listSeen = true;
    m_listed.clear();
    for (const auto &bookmark : std::as_const(bookmarks))
        m_listed.insert(key(bookmark.address));
    // Joins that fail at once are told with the rest, after the loop.
    m_starting = true;
    for (const auto &bookmark : std::as_const(bookmarks)) {
        if (bookmark.autojoin && (first || !before.contains(key(bookmark.address))))
            autojoin(bookmark);
    }
    // Cleared before telling, because tellAutojoinFailures does nothing while it is set.
    m_starting = false;
    tellAutojoinFailures();
    // Rooms joined before the list came are kept now that it says they are not.
    const QHash<QString, QString> waiting = std::exchange(m_toKeep, {});
    // A room is skipped if the list has it after all, or if the user has left it in the meantime.
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        if (!m_listed.contains(it.key()) && m_inRoom.contains(it.key()))
            keep(it.key(), it.value());
    }
}

// Calls the client directly, so a refusal is reported with the others and does not open the Join
// dialog.
void KeptRoomJoins::autojoin(const messenger::RoomBookmark &bookmark)
{
    const QString room = key(bookmark.address);
    // The client joins again by itself the rooms it was in; a join asked is on its way.
    if (m_inRoom.contains(room) || m_autojoining.contains(room) || m_asked.contains(room))
        return;
    // If the state cannot be read the join is still tried, and its own failure is what gets
    // reported.
    int state = messenger::StateCode::NotSignedIn;
    try {
        state = m_context.client.localState();
    } catch (const messenger::Failure &) { }
    if (state == messenger::StateCode::AppearOffline) {
        // Joining would show the user to the room: it waits for another state.
        m_heldBack.insert(room, bookmark);
        return;
    }
    // Noted before the call: autojoinEnded ignores rooms not in this set, so a join that throws at
    // once would otherwise go untold.
    m_autojoining.insert(room);
    try {
        m_context.client.joinGroupChat(room, nickFor(bookmark), passwordFor(bookmark));
    } catch (const messenger::Failure &failure) {
        autojoinEnded(room, false, failure.reason());
    }
}

void KeptRoomJoins::autojoinEnded(const QString &room, bool joined, const QString &problem)
{
    // Lets each automatic join end only once; a room not under way, or cleared by sign-out, is
    // ignored.
    if (!m_autojoining.remove(room))
        return;
    if (!joined)
        m_autojoinFailures.insert(
            room, problem.isEmpty() ? tr("the room did not let you in.") : problem);
    tellAutojoinFailures();
}

void KeptRoomJoins::tellAutojoinFailures()
{
    // Waits for the last join. With three under way, the first two to end return here and the
    // third one tells.
    if (m_starting || !m_autojoining.isEmpty() || m_autojoinFailures.isEmpty())
        return;
    // Told once the event loop runs: signing out fails every join under way just before it
    // says the user signed out, and those are no news.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Looked at again because things may have changed since this was queued: sign-out
            // empties the failures, and a join started since will tell when it ends.
            if (!m_autojoining.isEmpty() || m_autojoinFailures.isEmpty())
                return;
            // Emptied as it is reported, so a second call already queued finds nothing and stays
            // silent.
            m_context.reporter.report(autojoinFailed(std::exchange(m_autojoinFailures, {})));
        },
        Qt::QueuedConnection);
}

void KeptRoomJoins::onJoined(const QString &room, const QString &nick)
{
    const QString k = key(room);
    m_inRoom.insert(k);
    if (m_autojoining.contains(k))
        autojoinEnded(k, true, QString());
    if (!m_asked.contains(k))
        return; // joined again by the client, or from the list at sign-in
    // The password is remembered only now that the room has accepted it. An empty one does not
    // replace a password remembered earlier.
    const QString password = m_asked.take(k).second;
    if (!password.isEmpty())
        m_passwords.insert(k, password);
    // Until the list has come there is no telling whether the room is already kept, so it waits in
    // m_toKeep for onBookmarksChanged.
    if (!m_listSeen)
        m_toKeep.insert(k, nick);
    else if (!m_listed.contains(k))
        keep(k, nick);
}

void KeptRoomJoins::onJoinFailed(const QString &room, const QString &reason)
{
    const QString k = key(room);
    // Otherwise a later join by the client itself would pass for one the user asked for, and the
    // room would be bookmarked.
    m_asked.remove(k);
    // A join again after a lost connection that fails leaves the user out of the room.
    m_inRoom.remove(k);
    if (m_autojoining.contains(k))
        autojoinEnded(k, false, reason);
}

void KeptRoomJoins::onLeft(const QString &room)
{
    m_inRoom.remove(key(room));
}

// Joins under way and failures not yet told are dropped, so signing out raises no report.
// Passwords that worked are left in place for later joins.
void KeptRoomJoins::onSignedOut()
{
    // The next sign-in reads the list afresh and joins its rooms again.
    m_listSeen = false;
    m_listed.clear();
    m_toKeep.clear();
    m_autojoining.clear();
    m_autojoinFailures.clear();
    m_heldBack.clear();
}

void KeptRoomJoins::onStateChanged(int state)
{
    if (state == messenger::StateCode::AppearOffline || m_heldBack.isEmpty())
        return;
    // Taken out before the loop because autojoin() may put a room back into m_heldBack, which must
    // not change while it is walked.
    const QHash<QString, messenger::RoomBookmark> waiting = std::exchange(m_heldBack, {});
    m_starting = true;
    for (const messenger::RoomBookmark &bookmark : waiting)
        autojoin(bookmark);
    m_starting = false;
    tellAutojoinFailures();
}

// The old nickname can be in three places: waiting in m_toKeep, in a write on its way, or in a
// stored bookmark. Each is handled in turn.
void KeptRoomJoins::onRenamed(const QString &room, const QString &nick)
{
    const QString k = key(room);
    if (m_toKeep.contains(k))
        m_toKeep.insert(k, nick);
    if (m_keeping.contains(k)) {
        // The bookmark on its way has the old one: the new one follows it.
        m_renamedWhileKeeping.insert(k, nick);
        return;
    }
    QVector<messenger::RoomBookmark> bookmarks;
    try {
        bookmarks = m_context.client.roomBookmarks();
    } catch (const messenger::Failure &) {
        return;
    }
    for (messenger::RoomBookmark bookmark : std::as_const(bookmarks)) {
        // A bookmark that already has this nickname is not written again.
        if (key(bookmark.address) != k || bookmark.nick == nick)
            continue;
        // Kept with the nickname the user chose last there.
        bookmark.nick = nick;
        change(bookmark);
        return;
    }
}

void KeptRoomJoins::keep(const QString &room, const QString &nick)
{
    // A write for this room is already on its way.
    if (m_keeping.contains(room))
        return;
    messenger::RoomBookmark bookmark;
    bookmark.address = room;
    // The address's local part names it: the server's name for the room is not asked for.
    bookmark.name = room.section(QLatin1Char('@'), 0, 0);
    bookmark.nick = nick;
    bookmark.autojoin = true;
    // No password: the server would keep it unencrypted.
    change(bookmark);
}

// The room is in m_keeping from here until the answer comes or the call throws. In that time
// keep() does nothing for it and onRenamed only notes the new nickname.
void KeptRoomJoins::change(const messenger::RoomBookmark &bookmark)
{
    const QString room = key(bookmark.address);
    const QString failed = tr("The group chat %1 could not be kept on your server: %2");
    m_keeping.insert(room);
    // The answer may come after this object is gone; the pointer is then null and the answer is
    // dropped.
    QPointer<KeptRoomJoins> self(this);
    try {
        m_context.client.keepRoomBookmark(bookmark, [self, room, failed](const QString &problem) {
            if (!self)
                return;
            self->m_keeping.remove(room);
            if (!problem.isEmpty())
                self->m_context.reporter.report(failed.arg(room, problem));
            // Comes after the room has left m_keeping, or onRenamed would only note the name
            // again. If the bookmark went out with "ann" and the user became "ann_2" meanwhile, a
            // second write now carries "ann_2".
            const QString renamed = self->m_renamedWhileKeeping.take(room);
            if (!renamed.isEmpty())
                self->onRenamed(room, renamed);
        });
    } catch (const messenger::Failure &failure) {
        // No answer follows a call that threw, so the mark is removed here; left in, it would
        // block every later keep() for the room.
        m_keeping.remove(room);
        m_context.reporter.report(failed.arg(room, failure.reason()));
    }
}

} // namespace groupchats
