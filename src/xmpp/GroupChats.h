#pragma once

#include <QObject>

#include <memory>

class QXmppClient;

namespace xmpp {

class ConnectionLink;
class IqRequests;
class RoomArchive;
class RoomBookmarks;
class RoomCreation;
class RoomInvitations;
class RoomService;
class StanzaTap;

// The client's group chat pieces that need no window: the rooms the user keeps, rooms'
// archives, the server's group chat service, new rooms and invitations to them, on one link to the
// connection, with the messages and presences they need handed to them before QXmpp sees them.
class GroupChats : public QObject
{
    Q_OBJECT

public:
    // Installs its handler among `xmpp`'s extensions at `position`.
    GroupChats(QXmppClient &xmpp, IqRequests &iq, int position, QObject *parent = nullptr);
    ~GroupChats() override;

    // Once signed in: reads the kept rooms and looks for the service.
    void signedIn();
    // Whatever was under way fails.
    void connectionGone();

    RoomBookmarks &bookmarks() const { return *m_bookmarks; }
    RoomArchive &archive() const { return *m_archive; }
    RoomService &service() const { return *m_service; }
    RoomCreation &creation() const { return *m_creation; }
    RoomInvitations &invitations() const { return *m_invitations; }
    // Every request's deadline, for tests.
    void setTimeout(int ms);

private:
    std::unique_ptr<ConnectionLink> m_link;
    StanzaTap *m_tap = nullptr; // owned by the QXmppClient
    RoomBookmarks *m_bookmarks = nullptr;
    RoomArchive *m_archive = nullptr;
    RoomService *m_service = nullptr;
    RoomCreation *m_creation = nullptr;
    RoomInvitations *m_invitations = nullptr;
};

} // namespace xmpp
