#pragma once

#include <QHash>
#include <QString>

namespace xmpp {

// Where board traffic goes when a contact is signed in on several devices. The invitation goes
// to the contact's bare address, as every text of ours; the session binds to the device that
// takes part in it, from the first text of the session from that device (its invitation to us,
// its first drawing command, its request for what is drawn): from then on the session's texts
// go to that device alone, and the session's texts from the contact's other devices are
// dropped, as the board drops those of anybody but its peer. A peer that only ever writes to
// bare addresses still works: it answers from the device it runs on.
class BoardRouting
{
public:
    // The address a text of ours to `bareJid` goes to.
    QString addressFor(const QString &bareJid, const QString &text);
    // False for a text of a session from a device of its contact not bound to it.
    bool accepts(const QString &bareJid, const QString &resource, const QString &text);
    // A device of a contact went offline.
    void resourceGone(const QString &bareJid, const QString &resource);
    void clear() { m_bound.clear(); }

private:
    QHash<QString, QString> m_bound; // the device's resource, by contact
};

// The common rule of desktop clients for texts to a contact's bare address (XEP-0296): a
// conversation locks to the device that last wrote in it, and unlocks when that device goes
// offline or another one writes.
class ConversationLocks
{
public:
    QString addressFor(const QString &bareJid) const;
    void wrote(const QString &bareJid, const QString &resource);
    void resourceGone(const QString &bareJid, const QString &resource);
    void clear() { m_locked.clear(); }

private:
    QHash<QString, QString> m_locked;
};

} // namespace xmpp
