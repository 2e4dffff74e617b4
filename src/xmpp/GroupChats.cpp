/*
 * Builds five group chat helpers on one shared connection link and fans sign-in, disconnection and
 * timeouts out to them. Incoming messages and presences reach three of them through a tap placed
 * among the client's extensions.
 */
#include "xmpp/GroupChats.h"

#include "messenger/Failure.h"
#include "xmpp/ConnectionLink.h"
#include "xmpp/RoomArchive.h"
#include "xmpp/RoomBookmarks.h"
#include "xmpp/RoomCreation.h"
#include "xmpp/RoomInvitations.h"
#include "xmpp/RoomService.h"
#include "xmpp/StanzaTap.h"

#include <QXmppClient.h>
#include <QXmppMessage.h>

namespace xmpp {

GroupChats::GroupChats(QXmppClient &xmpp, IqRequests &iq, int position, QObject *parent)
    : QObject(parent)
    , m_link(std::make_unique<ConnectionLink>(xmpp, iq))
{
    m_bookmarks = new RoomBookmarks(*m_link, this);
    m_archive = new RoomArchive(*m_link, this);
    m_service = new RoomService(*m_link, this);
    m_creation = new RoomCreation(*m_link, this);
    m_invitations = new RoomInvitations(
        *m_link,
        [&xmpp](const QXmppMessage &message) {
            // A refused send becomes an exception, so an invitation that never left is not taken
            // for a sent one.
            if (!xmpp.sendPacket(message))
                throw messenger::Failure(tr("not connected"));
        },
        this);
    m_tap = new StanzaTap;
    m_tap->onMessage([this](const QDomElement &message) {
        // The order matters: bookmarks see a message only if the archive returned false for it.
        return m_archive->handleMessage(message) || m_bookmarks->handleMessage(message);
    });
    m_tap->onPresence([this](const QDomElement &presence) {
        m_creation->handlePresence(presence);
        // Creation only listens; its handling never changes this result.
        return false;
    });
    // Inserted last, once both handlers are set.
    xmpp.insertExtension(position, m_tap);
}

// Defined here because the header only forward-declares ConnectionLink, which unique_ptr needs
// complete to delete.
GroupChats::~GroupChats() = default;

void GroupChats::signedIn()
{
    m_bookmarks->start();
    m_service->discover();
}

void GroupChats::connectionGone()
{
    m_bookmarks->connectionGone();
    m_archive->connectionGone();
    m_service->connectionGone();
    m_creation->connectionGone();
    m_invitations->connectionGone();
}

void GroupChats::setTimeout(int ms)
{
    m_bookmarks->setTimeout(ms);
    m_archive->setTimeout(ms);
    m_service->setTimeout(ms);
    m_creation->setTimeout(ms);
    m_invitations->setTimeout(ms);
}

} // namespace xmpp
