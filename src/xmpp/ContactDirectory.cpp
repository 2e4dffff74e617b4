/*
 * Answers who the contacts are, how they are named and how present they are, from the roster
 * manager's entries and the presences received. The contact set and its sorted list are read when
 * first asked for and marked unread when the roster is replaced. Presences are kept per contact
 * and resource, and the one with the highest priority speaks for the contact. Roster changes are
 * queued and reported in short slices, while a presence is reported at once; both go out as
 * contactChanged with the state last recorded, so m_lastStates must follow each report.
 */
#include "xmpp/ContactDirectory.h"

#include "messenger/StateCode.h"
#include "xmpp/PresenceMapping.h"

#include <QXmppClient.h>
#include <QXmppPresence.h>
#include <QXmppRosterIq.h>
#include <QXmppRosterManager.h>
#include <QXmppUtils.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace xmpp {

ContactDirectory::ContactDirectory(QXmppClient &xmpp, QXmppRosterManager &roster, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_roster(roster)
{
    connect(&m_xmpp, &QXmppClient::presenceReceived, this, &ContactDirectory::onPresence);
    // Every way the roster manager's entries change: a fresh roster, a push, and the clearing
    // at a new connection (which has no signal of its own).
    connect(&m_xmpp, &QXmppClient::connected, this, &ContactDirectory::forgetRoster);
    connect(&m_xmpp, &QXmppClient::disconnected, this, &ContactDirectory::forgetRoster);
    connect(&m_roster, &QXmppRosterManager::rosterReceived, this, &ContactDirectory::forgetRoster);
    connect(&m_roster, &QXmppRosterManager::itemAdded, this, &ContactDirectory::onItemAdded);
    connect(&m_roster, &QXmppRosterManager::itemChanged, this, &ContactDirectory::onItemChanged);
    connect(&m_roster, &QXmppRosterManager::itemRemoved, this, &ContactDirectory::onItemRemoved);
}

// Only the flags are lowered: the old sets stay in memory but are read again before use.
// m_reportPosted is left alone, because a timer already started still fires, finds the queue empty
// and lowers it.
void ContactDirectory::forgetRoster()
{
    m_knownRead = false;
    m_sortedRead = false;
    m_unreported.clear();
    m_unreportedSet.clear();
}

void ContactDirectory::readKnown() const
{
    if (m_knownRead)
        return;
    const QStringList jids = m_roster.getRosterBareJids();
    m_known = QSet<QString>(jids.cbegin(), jids.cend());
    // Our own address may be in the roster but is no contact; without this, presences of our other
    // devices would pass knows() in onPresence.
    m_known.remove(m_xmpp.configuration().jidBare());
    m_knownRead = true;
}

void ContactDirectory::onItemAdded(const QString &bareJid)
{
    // While the set is unread there is nothing to update: the next readKnown() takes the whole
    // roster, this entry included.
    if (m_knownRead && bareJid != m_xmpp.configuration().jidBare())
        m_known.insert(bareJid);
    m_sortedRead = false;
    reportSoon(bareJid);
}

void ContactDirectory::onItemChanged(const QString &bareJid)
{
    reportSoon(bareJid); // a new name, perhaps
}

void ContactDirectory::onItemRemoved(const QString &bareJid)
{
    if (m_knownRead)
        m_known.remove(bareJid);
    m_sortedRead = false;
    // No event for a contact that left: every handler would read it and fail, as the client
    // no longer knows it.
    m_presences.remove(bareJid);
    // Cleared so that the same address, added again later, starts without the old nickname and
    // counts as Offline before.
    m_nicks.remove(bareJid);
    m_lastStates.remove(bareJid);
}

// Queues a contact once, however often it changes before its report: the set answers "already
// queued?" without a search, the queue keeps the order. Both must change together.
void ContactDirectory::reportSoon(const QString &bareJid)
{
    if (!m_unreportedSet.contains(bareJid)) {
        m_unreportedSet.insert(bareJid);
        m_unreported.enqueue(bareJid);
    }
    if (!m_reportPosted) {
        m_reportPosted = true;
        // Through a timer, so that the event loop has its turn between two slices.
        QTimer::singleShot(1, this, &ContactDirectory::reportChanges);
    }
}

void ContactDirectory::reportChanges()
{
    // Lowered first, so that a change queued from here on posts a timer of its own.
    m_reportPosted = false;
    constexpr qint64 sliceMs = 10;
    QElapsedTimer slice;
    slice.start();
    while (!m_unreported.isEmpty()) {
        // Looked at between contacts only, so one slow handler can still overrun the 10 ms.
        if (slice.elapsed() >= sliceMs) {
            m_reportPosted = true;
            QTimer::singleShot(1, this, &ContactDirectory::reportChanges);
            return;
        }
        const QString jid = m_unreported.dequeue();
        // Taken out before the signal, so that a handler that causes another change of this
        // contact gets it queued again.
        m_unreportedSet.remove(jid);
        if (!knows(jid))
            continue; // gone again meanwhile
        // A contact never recorded counts as Offline before. The new state is stored ahead of the
        // signal, so the next report starts from it.
        const int previous = m_lastStates.value(jid, messenger::StateCode::Offline);
        m_lastStates.insert(jid, stateOf(jid));
        emit contactChanged(jid, previous);
    }
}

QStringList ContactDirectory::contacts() const
{
    if (!m_sortedRead) {
        readKnown();
        m_sorted = QStringList(m_known.cbegin(), m_known.cend());
        std::sort(m_sorted.begin(), m_sorted.end());
        m_sortedRead = true;
    }
    return m_sorted;
}

bool ContactDirectory::knows(const QString &bareJid) const
{
    if (bareJid.isEmpty())
        return false;
    readKnown();
    return m_known.contains(bareJid);
}

// The state of the available resource with the highest priority, Offline without one. With a phone
// at 5 and a laptop at 10 the laptop's counts; once it leaves, the phone's does. `best` points
// into the local `resources`, which must live until the return.
int ContactDirectory::stateOf(const QString &bareJid) const
{
    const auto resources = m_presences.value(bareJid);
    const QXmppPresence *best = nullptr;
    for (const QXmppPresence &presence : resources) {
        if (presence.type() != QXmppPresence::Available)
            continue;
        if (!best || presence.priority() > best->priority())
            best = &presence;
    }
    return best ? PresenceMapping::stateOf(*best) : messenger::StateCode::Offline;
}

QString ContactDirectory::subscriptionOf(const QString &bareJid) const
{
    const QXmppRosterIq::Item item = m_roster.getRosterEntry(bareJid);
    const auto type = item.subscriptionType();
    if (type == QXmppRosterIq::Item::Both)
        return QStringLiteral("both");
    // Comes before From: a contact who sees us and whom we have asked is "asked", not "from".
    if (type == QXmppRosterIq::Item::To)
        return QStringLiteral("to");
    // The "ask" of the roster item: our request waits for the contact.
    if (item.subscriptionStatus() == QLatin1String("subscribe"))
        return QStringLiteral("asked");
    return type == QXmppRosterIq::Item::From ? QStringLiteral("from") : QStringLiteral("none");
}

QString ContactDirectory::bestResource(const QString &bareJid) const
{
    const auto resources = m_presences.value(bareJid);
    QString best;
    int bestPriority = 0;
    for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
        if (it->type() != QXmppPresence::Available)
            continue;
        // The first available resource is taken whatever its priority, so a lone one at -1 is
        // still found although bestPriority starts at 0.
        if (best.isNull() || it->priority() > bestPriority) {
            best = it.key();
            bestPriority = it->priority();
        }
    }
    return best;
}

QString ContactDirectory::statusText(const QString &bareJid) const
{
    const QString best = bestResource(bareJid);
    return best.isNull() ? QString() : m_presences.value(bareJid).value(best).statusText();
}

// The name given in the roster wins over the nickname the contact publishes; the part of the
// address before the @ is the last resort.
QString ContactDirectory::friendlyName(const QString &bareJid) const
{
    const QString rosterName = m_roster.getRosterEntry(bareJid).name().trimmed();
    if (!rosterName.isEmpty())
        return rosterName;
    const QString nick = m_nicks.value(bareJid);
    if (!nick.isEmpty())
        return nick;
    return QXmppUtils::jidToUser(bareJid);
}

// Forgets silently, without signals; dropPresences() is the way that tells listeners. Nicknames
// stay in both.
void ContactDirectory::clearPresences()
{
    m_presences.clear();
    m_lastStates.clear();
}

void ContactDirectory::dropPresences()
{
    // A copy, because onPresence() erases from m_presences while this loop runs. Going through it
    // as if each resource had signed off gives the usual resourceGone and contactChanged, but only
    // for contacts that knows() still accepts.
    const auto presences = m_presences;
    for (auto it = presences.cbegin(); it != presences.cend(); ++it) {
        const QStringList resources = it->keys();
        for (const QString &resource : resources) {
            QXmppPresence gone(QXmppPresence::Unavailable);
            gone.setFrom(it.key() + QLatin1Char('/') + resource);
            onPresence(gone);
        }
    }
}

void ContactDirectory::onPresence(const QXmppPresence &presence)
{
    const QString bareJid = QXmppUtils::jidToBareJid(presence.from());
    if (!knows(bareJid))
        return;
    // Subscription requests, errors and the like say nothing about being present.
    if (presence.type() != QXmppPresence::Available
        && presence.type() != QXmppPresence::Unavailable)
        return;

    // What was shown before must be read ahead of the changes below, as the comparison at the end
    // depends on it.
    const int previous = m_lastStates.value(bareJid, stateOf(bareJid));
    const QString previousName = friendlyName(bareJid);
    const QString previousText = statusText(bareJid);
    const QString resource = QXmppUtils::jidToResource(presence.from());
    // Only available presences are stored, so being in the map means available. A second presence
    // from the same resource, say with a new status, gives no resourceAvailable, and a sign-off
    // from one never seen gives no resourceGone.
    const bool wasAvailable = m_presences.value(bareJid).contains(resource);
    if (presence.type() == QXmppPresence::Available) {
        m_presences[bareJid].insert(resource, presence);
        const auto nick = PresenceMapping::nickOf(presence);
        // Shown exactly as published; a blank one is no name. A presence without any keeps
        // the one we know.
        if (nick && !nick->trimmed().isEmpty())
            m_nicks.insert(bareJid, *nick);
        else if (nick)
            m_nicks.remove(bareJid);
    } else {
        auto it = m_presences.find(bareJid);
        if (it != m_presences.end()) {
            it->remove(resource);
            if (it->isEmpty())
                m_presences.erase(it);
        }
    }

    // Read again rather than taken from this presence, since another resource may have the higher
    // priority. All maps are up to date before the first signal, so handlers can query the
    // directory.
    const int now = stateOf(bareJid);
    m_lastStates.insert(bareJid, now);
    if (presence.type() == QXmppPresence::Unavailable && wasAvailable)
        emit resourceGone(bareJid, resource);
    if (presence.type() == QXmppPresence::Available && !wasAvailable)
        emit resourceAvailable(bareJid, resource);
    // Also sent when only the name or status text differs; `previous` then equals the present
    // state.
    if (now != previous || friendlyName(bareJid) != previousName
        || statusText(bareJid) != previousText)
        emit contactChanged(bareJid, previous);
}

} // namespace xmpp
