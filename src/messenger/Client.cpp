/*
 * Keeps one text taker per owner and asks them whether an incoming text is theirs; both methods
 * share m_takers, which setTextTaker() alone changes. The rest are defaults for clients without
 * group chats or pictures: each throws Failure at once, so a callback passed in is never run.
 */
#include "Client.h"

#include "Failure.h"

#include <algorithm>

namespace messenger {

void Client::setTextTaker(const QObject *owner, TextTaker taker)
{
    // Entries whose owner was destroyed go too, since their QPointer has become null.
    m_takers.erase(std::remove_if(m_takers.begin(), m_takers.end(),
                       [owner](const Taker &t) { return !t.owner || t.owner == owner; }),
        m_takers.end());
    // An empty taker is not stored, as calling it would throw std::bad_function_call.
    if (owner && taker)
        m_takers.append({ owner, std::move(taker) });
}

bool Client::isTextTaken(const QString &sourceSigninName, const QString &text) const
{
    // The owner is tested first because a dead owner's entry stays until the next setTextTaker(),
    // and its taker may use that owner. The first yes ends the search.
    return std::any_of(m_takers.begin(), m_takers.end(),
        [&](const Taker &t) { return t.owner && t.takes(sourceSigninName, text); });
}

namespace {

// Being noreturn lets sendGroupChatText() end without returning a QString.
[[noreturn]] void noGroupChats()
{
    throw Failure(Client::tr("This client has no group chats."));
}

} // namespace

void Client::keepRoomBookmark(const RoomBookmark &, RoomDone)
{
    noGroupChats();
}

void Client::dropRoomBookmark(const QString &, RoomDone)
{
    noGroupChats();
}

void Client::fetchRoomArchive(const RoomArchiveQuery &, RoomArchiveAnswer)
{
    noGroupChats();
}

void Client::createRoom(const NewRoom &, RoomMade)
{
    noGroupChats();
}

void Client::inviteToGroupChat(const QString &, const QStringList &, const QString &, RoomDone)
{
    noGroupChats();
}

void Client::joinGroupChat(const QString &, const QString &, const QString &)
{
    noGroupChats();
}

void Client::leaveGroupChat(const QString &)
{
    noGroupChats();
}

QString Client::sendGroupChatText(const QString &, const QString &)
{
    noGroupChats();
}

void Client::correctGroupChatText(const QString &, const QString &, const QString &)
{
    noGroupChats();
}

void Client::openGroupChatPrivate(const QString &, const QString &)
{
    noGroupChats();
}

void Client::setOwnPicture(const QByteArray &imageData)
{
    Q_UNUSED(imageData);
    // Empty data fails as well.
    throw Failure(tr("This client keeps no pictures."));
}

} // namespace messenger
