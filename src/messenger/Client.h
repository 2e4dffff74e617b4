#pragma once

#include "Rooms.h"

#include "messenger/GroupChat.h"
#include <QByteArray>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace messenger {

// An IM session opened for one contact; used for one send and then dropped.
class ImSession
{
public:
    virtual ~ImSession() = default;
    // Sends one text. `type` is the message type; `cookie` is filled by the client.
    virtual void sendText(const QString &header, const QString &text, int type, long &cookie) = 0;
};

// The client's own one-to-one conversation window with a contact.
class ConversationWindow
{
public:
    virtual ~ConversationWindow() = default;
    // Closing a window that is already closed is harmless.
    virtual void close() = 0;
};

// A messaging service of the client: the account the user is signed in with.
class Service
{
public:
    virtual ~Service() = default;
    virtual QString serviceName() = 0;
    virtual void setFriendlyName(const QString &name) = 0;
};

// A live view of the contact list: indexes may shift as the roster changes.
class ContactList
{
public:
    virtual ~ContactList() = default;
    virtual int count() = 0;
    virtual QString signinNameAt(int index) = 0;
};

// A kept text that a search of the conversations found.
struct FoundText
{
    QString signinName; // the contact
    qint64 id = 0; // in the history
    bool outgoing = false;
    QDateTime at;
    QString text; // its start
};

struct FoundTexts
{
    QVector<FoundText> texts; // newest first
    // The `beforeId` that goes on with older matches; 0 when there are none.
    qint64 next = 0;
};

// The messenger client the program talks to. Everything that crosses the network goes through
// it. Every call may throw messenger::Failure. The windows never use this class directly for
// their events: they create a MessengerObject, which forwards every event of the client.
class Client : public QObject
{
    Q_OBJECT

public:
    // Says whether a window takes a text from `sourceSigninName` as its own: the chat group
    // collects every text, a board its peer's drawing and session texts. A text a window takes is
    // kept in the history as any other, but it opens, shows and notifies no conversation window.
    using TextTaker = std::function<bool(const QString &sourceSigninName, const QString &text)>;

    using QObject::QObject;
    ~Client() override = default;

    // What `owner` takes from now on, in place of what it took before; an empty taker takes
    // nothing. It ends with `owner`.
    void setTextTaker(const QObject *owner, TextTaker taker);
    // Asked once per text as it arrives, before any window hears of it.
    bool isTextTaken(const QString &sourceSigninName, const QString &text) const;

    // The local user.
    virtual QString localFriendlyName() = 0;
    virtual int localState() = 0;
    virtual void setLocalState(int state) = 0;
    virtual void signOut() = 0;
    // What Appear Offline does on the user's server, said for the user (for the state's tool
    // tip); empty when the client cannot tell.
    virtual QString appearOfflineNote() { return QString(); }
    virtual std::unique_ptr<ImSession> openImSession(const QString &signinName) = 0;
    // Whether the device of `signinName` that board texts go to reads several shapes in one
    // text (a "BB,M," text). A client that cannot tell says no, and each shape goes alone.
    virtual bool takesCommandBatches(const QString &signinName)
    {
        Q_UNUSED(signinName);
        return false;
    }
    virtual std::unique_ptr<Service> service(int index) = 0;
    virtual void autoSignin() = 0;

    // Contacts. A contact the client does not know makes these fail.
    virtual std::unique_ptr<ContactList> contacts() = 0;
    virtual int userState(const QString &signinName) = 0;
    virtual QString userFriendlyName(const QString &signinName) = 0;
    // The text a contact shows with its state ("At the dentist"); empty when none.
    virtual QString userStatusText(const QString &signinName)
    {
        Q_UNUSED(signinName);
        return QString();
    }
    // Who sees whose presence: "both", "to" (the user sees the contact's), "from" (the contact
    // sees the user's), "none"; "asked" while the user's request to see the contact's waits
    // for their answer. "none" when the client cannot tell.
    virtual QString userSubscription(const QString &signinName)
    {
        Q_UNUSED(signinName);
        return QStringLiteral("none");
    }
    virtual void addContact(const QString &signinName) = 0;
    virtual void removeContact(const QString &signinName) = 0;

    // Conversations and files.
    virtual std::unique_ptr<ConversationWindow> openInstantMessage(const QString &signinName) = 0;
    // The kept texts of every conversation of the account that hold `words` (letters in any
    // case), newest first, older than the text `beforeId` (0: from the newest), at most
    // `count`. A client that keeps no history finds none.
    virtual FoundTexts searchTexts(const QString &words, qint64 beforeId, int count)
    {
        Q_UNUSED(words);
        Q_UNUSED(beforeId);
        Q_UNUSED(count);
        return {};
    }
    // The conversation with `signinName`, opened at the kept text `id` with `words` marked in
    // it; without a history, as openInstantMessage().
    virtual std::unique_ptr<ConversationWindow> openInstantMessageAt(
        const QString &signinName, qint64 id, const QString &words)
    {
        Q_UNUSED(id);
        Q_UNUSED(words);
        return openInstantMessage(signinName);
    }
    virtual void sendFile(const QString &signinName, const QString &fileName) = 0;

    // Group chats. The rooms the user keeps, as the server last said (empty until it has).
    virtual QVector<RoomBookmark> roomBookmarks() { return {}; }
    // Keeps `bookmark` (in place of the one with its address); throws for a bookmark that cannot
    // be kept (a bad address, too long a name, too many rooms). `done` runs once, later, unless
    // it throws. The password is not written (see RoomBookmark).
    virtual void keepRoomBookmark(const RoomBookmark &bookmark, RoomDone done = {});
    // Forgets the room `address`; `done` as above.
    virtual void dropRoomBookmark(const QString &address, RoomDone done = {});
    // What came in the room since the query says, from the room's archive; `answer` runs once,
    // later, unless it throws (a bad query, not signed in).
    virtual void fetchRoomArchive(const RoomArchiveQuery &query, RoomArchiveAnswer answer);
    // The group chat service of the user's server (its address), empty when it has none or has
    // not said yet.
    virtual QString groupChatService() { return QString(); }
    // Makes a room on that service, joined as its owner; `made` runs once, later, unless it
    // throws. The room stays joined with `room.nick`.
    virtual void createRoom(const NewRoom &room, RoomMade made);
    // Invites `contacts` (their sign-in names, at most MaxInvitedAtOnce) to the room `room` the
    // user is in, saying `reason` (maybe empty, at most MaxInvitationReasonLength characters);
    // `done` runs once, later, unless it throws (not in the room, not contacts, too many).
    virtual void inviteToGroupChat(
        const QString &room, const QStringList &contacts, const QString &reason, RoomDone done);

    // Callers of the asynchronous calls above guard their callbacks: they may run after the
    // window that asked has gone.

    // Pictures (avatars): the data of a small image (PNG), checked and bounded by the client;
    // empty when there is none, or none yet. A client without pictures has none.
    virtual QByteArray userPicture(const QString &signinName)
    {
        Q_UNUSED(signinName);
        return QByteArray();
    }
    virtual QByteArray ownPicture() { return QByteArray(); }
    // Texts from the contact that the user has not seen yet (in a window not come to, or
    // waiting for one); unreadTextsChanged() tells of a change.
    virtual int unreadTexts(const QString &signinName)
    {
        Q_UNUSED(signinName);
        return 0;
    }
    // `imageData` (the file the user chose, as it is) becomes the user's picture; empty data
    // takes it away. Throws Failure, saying why, for data that is no picture the client takes.
    virtual void setOwnPicture(const QByteArray &imageData);
    // Group chats: rooms on a server (XEP-0045), by their bare address. A client without them
    // fails each call with the reason (the defaults); one that has them answers a join with
    // groupChatJoined() or groupChatJoinFailed(), never by throwing after the request went.
    virtual void joinGroupChat(const QString &room, const QString &nick, const QString &password);
    // Leaves the room; its window hears groupChatLeft().
    virtual void leaveGroupChat(const QString &room);
    // Sends a text to everyone in the room; returns the id a correction of it names.
    virtual QString sendGroupChatText(const QString &room, const QString &text);
    // Replaces our text `id` in the room with `text` (XEP-0308).
    virtual void correctGroupChatText(const QString &room, const QString &id, const QString &text);
    // What the user does in the room's window (XEP-0085): 0 active, 1 composing, 2 paused.
    virtual void setGroupChatTyping(const QString &room, int typing)
    {
        Q_UNUSED(room);
        Q_UNUSED(typing);
    }
    // Opens the private conversation with `nick` in the room.
    virtual void openGroupChatPrivate(const QString &room, const QString &nick);
    // Answers an invitation: no to `inviter` (their address), which the room passes on.
    virtual void declineGroupChatInvitation(const QString &room, const QString &inviter)
    {
        Q_UNUSED(room);
        Q_UNUSED(inviter);
    }
    // The user's window is not active and a text in the room names them: tell the desktop.
    virtual void notifyGroupChatMention(
        const QString &room, const QString &nick, const QString &text)
    {
        Q_UNUSED(room);
        Q_UNUSED(nick);
        Q_UNUSED(text);
    }

signals:
    void textReceived(const QString &sourceSigninName, const QString &header, const QString &text);
    // `service` stays valid for the duration of the emission only.
    void localStateChangeResult(long hr, int localState, messenger::Service *service);
    void userStateChanged(const QString &signinName, int previousState);
    // A sign-in is under way: an attempt, or the wait before the next one. Until it ends (with
    // a local-state result) signing out cancels it.
    void signingIn();
    // A contact invites the user to the group chat `room` (a bare address), saying `reason`
    // (maybe empty, already cut to a length a box can show). It is no text: it enters no
    // conversation, history, chat group or board.
    void groupChatInvitation(
        const QString &inviterSigninName, const QString &room, const QString &reason);
    // The kept rooms changed: ours, or another client's of the account, or read at sign-in.
    void roomBookmarksChanged();
    // groupChatService() may say something else now (found after a sign-in, or gone).
    void groupChatServiceChanged();

    // A contact's picture changed (userPicture() has the new one), or the user's.
    void userPictureChanged(const QString &signinName);
    void ownPictureChanged();
    // The count of the contact's texts the user has not seen changed.
    void unreadTextsChanged(const QString &signinName, int count);

    // Group chats. A join ends in one of the first two; a room that was joined ends in
    // groupChatLeft() (the user left, was kicked or banned, the room went, or the user signed
    // out), `reason` fit for the user and empty when the user left. After a connection was
    // lost, the client joins again by itself: groupChatJoined() comes again, and only texts
    // the window has not had follow.
    void groupChatJoined(const QString &room, const QString &nick);
    void groupChatJoinFailed(const QString &room, int joinError, const QString &reason);
    void groupChatLeft(const QString &room, const QString &reason);
    void groupChatSubject(const QString &room, const QString &subject, const QString &nick);
    // Participants that came or changed, and nicknames that went: in batches, so that a room
    // of thousands fills its list in a few turns. `reset`: everyone the window knew is gone.
    void groupChatOccupants(const QString &room,
        const QVector<messenger::GroupChat::Occupant> &present, const QStringList &gone,
        bool reset);
    // Texts in the order they were said, in batches.
    void groupChatTexts(const QString &room, const QVector<messenger::GroupChat::Text> &texts);
    void groupChatCorrected(const QString &room, const QString &id, const QString &text);
    void groupChatTyping(const QString &room, const QString &nick, bool typing);

private:
    struct Taker
    {
        QPointer<const QObject> owner;
        TextTaker takes;
    };
    QVector<Taker> m_takers;
};

} // namespace messenger
