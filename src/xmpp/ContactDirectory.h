#pragma once

#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QStringList>

class QXmppClient;
#include <QXmppPresence.h>
class QXmppRosterManager;

namespace xmpp {

// What the client knows of its contacts: the roster, the presence of every resource of each
// contact and the nicknames they publish. Reports every change of a contact's state or name.
//
// A roster push can hold any number of items. Each costs a constant amount of work here, and
// their reports go out in slices of the event loop, so that a push of 50,000 contacts keeps the
// windows answering.
class ContactDirectory : public QObject
{
    Q_OBJECT

public:
    ContactDirectory(QXmppClient &xmpp, QXmppRosterManager &roster, QObject *parent = nullptr);

    // Bare JIDs of the roster, sorted, without our own.
    QStringList contacts() const;
    bool knows(const QString &bareJid) const;
    int stateOf(const QString &bareJid) const;
    // The roster name, else the published nickname, else the JID's local part.
    QString friendlyName(const QString &bareJid) const;
    // The status text of the contact's best available resource; empty when none.
    QString statusText(const QString &bareJid) const;
    // As messenger::Client::userSubscription tells it, from the roster item.
    QString subscriptionOf(const QString &bareJid) const;
    // The available resource with the highest priority, or a null string when none is.
    QString bestResource(const QString &bareJid) const;
    // The presence of each available resource of the contact, by resource.
    QHash<QString, QXmppPresence> presencesOf(const QString &bareJid) const
    {
        return m_presences.value(bareJid);
    }

    // Forgets every presence, as after a lost connection.
    void clearPresences();
    // Every contact goes offline here, with the signals of it: for when the server stops
    // telling us their presence.
    void dropPresences();

signals:
    // State or name of a contact changed, or it joined the roster.
    void contactChanged(const QString &bareJid, int previousState);
    // A contact's resource became available; one went offline.
    void resourceAvailable(const QString &bareJid, const QString &resource);
    void resourceGone(const QString &bareJid, const QString &resource);

private:
    void onPresence(const QXmppPresence &presence);
    void onItemAdded(const QString &bareJid);
    void onItemRemoved(const QString &bareJid);
    void onItemChanged(const QString &bareJid);
    void reportSoon(const QString &bareJid);
    void reportChanges();
    // The roster as a set is read for every text and every event; sorted, for every contact a
    // window walks through by index. Both are kept until the roster changes, and the set
    // follows a push item by item.
    void forgetRoster();
    void readKnown() const;

    QXmppClient &m_xmpp;
    QXmppRosterManager &m_roster;
    QHash<QString, QHash<QString, QXmppPresence>> m_presences;
    QHash<QString, QString> m_nicks;
    QHash<QString, int> m_lastStates; // what was last reported, for items that leave the roster
    mutable bool m_knownRead = false;
    mutable QSet<QString> m_known;
    mutable bool m_sortedRead = false;
    mutable QStringList m_sorted;
    // Roster items changed and not yet reported, in the order they changed.
    QQueue<QString> m_unreported;
    QSet<QString> m_unreportedSet;
    bool m_reportPosted = false;
};

} // namespace xmpp
