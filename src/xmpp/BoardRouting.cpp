/*
 * Chooses the bare or full address our texts go to and decides which incoming board texts count.
 * Two separate tables keyed by bare address, matched exactly as spelled, hold one resource per
 * contact: accepts() fills the first for addressFor() to read, wrote() keeps the second. A contact
 * missing from a table reads as an empty resource, which gives the bare address.
 */
#include "xmpp/BoardRouting.h"

#include "messenger/BoardTexts.h"

namespace xmpp {

namespace {
QString fullAddress(const QString &bareJid, const QString &resource)
{
    return resource.isEmpty() ? bareJid : bareJid + QLatin1Char('/') + resource;
}
} // namespace

QString BoardRouting::addressFor(const QString &bareJid, const QString &text)
{
    if (!messenger::isBoardTraffic(text))
        return bareJid;
    if (text == messenger::BoardTexts::Invitation) {
        // A new session: whichever device takes it up binds it.
        m_bound.remove(bareJid);
        return bareJid;
    }
    return fullAddress(bareJid, m_bound.value(bareJid));
}

bool BoardRouting::accepts(const QString &bareJid, const QString &resource, const QString &text)
{
    // Without a resource there is nothing to bind or compare, so the text passes and the binding
    // stays as it was.
    if (!messenger::isBoardTraffic(text) || resource.isEmpty())
        return true;
    // An invitation from a device starts a session with that device.
    if (text == messenger::BoardTexts::Invitation) {
        m_bound.insert(bareJid, resource);
        return true;
    }
    // The first device to write binds: after a text from "a", one from "b" is refused until "a"
    // goes offline or "b" sends an invitation.
    const auto bound = m_bound.constFind(bareJid);
    if (bound == m_bound.cend()) {
        m_bound.insert(bareJid, resource);
        return true;
    }
    return *bound == resource;
}

void BoardRouting::resourceGone(const QString &bareJid, const QString &resource)
{
    if (m_bound.value(bareJid) == resource)
        m_bound.remove(bareJid);
}

QString ConversationLocks::addressFor(const QString &bareJid) const
{
    return fullAddress(bareJid, m_locked.value(bareJid));
}

void ConversationLocks::wrote(const QString &bareJid, const QString &resource)
{
    // A text without a resource names no device, so it unlocks the conversation.
    if (resource.isEmpty())
        m_locked.remove(bareJid);
    else
        m_locked.insert(bareJid, resource);
}

void ConversationLocks::resourceGone(const QString &bareJid, const QString &resource)
{
    if (m_locked.value(bareJid) == resource)
        m_locked.remove(bareJid);
}

} // namespace xmpp
