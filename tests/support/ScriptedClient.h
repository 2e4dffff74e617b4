#pragma once

#include "messenger/Client.h"
#include "messenger/StateCode.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <initializer_list>

// A messenger client held in memory for tests and benchmarks. Every call is recorded in `calls()`
// as "operation(arguments)"; any operation can be told to fail, all of its calls or only the Nth
// one; and a test raises each event of the client with the raise... functions. Contacts are found
// by hash, so that a window with thousands of them costs what the window costs.
class ScriptedClient : public messenger::Client
{
    Q_OBJECT

public:
    struct Contact
    {
        QString signinName;
        QString friendlyName;
        int state = messenger::StateCode::Offline;
    };

    // Whether calls and sent texts are kept for calls() and sentTexts(). A benchmark keeps
    // nothing, so that a long run times and measures the window, not a growing record.
    enum class Record { Everything, Nothing };

    struct SentText
    {
        int session = 0; // 1 for the first session opened, and so on
        QString to;
        QString header;
        QString text;
        int type = 0;
    };

    explicit ScriptedClient(QObject *parent = nullptr);

    // Scripting.
    void putContact(const QString &signinName, const QString &friendlyName, int state);
    void setContactState(const QString &signinName, int state);
    void setLocal(const QString &friendlyName, int state);
    // The status text a contact shows with its state; not recorded as a call.
    void setStatusText(const QString &signinName, const QString &text);
    // What userSubscription() says of a contact ("none" unless set); not recorded as a call.
    void setSubscription(const QString &signinName, const QString &subscription)
    {
        m_subscriptions.insert(signinName, subscription);
    }
    // Whether takesCommandBatches() says yes for a contact (no unless set); not recorded as a
    // call.
    void setTakesBatches(const QString &signinName, bool takes)
    {
        if (takes)
            m_batches.insert(signinName);
        else
            m_batches.remove(signinName);
    }
    // The kept texts that searchTexts() searches, any order; each needs an id of its own.
    void setKeptTexts(const QVector<messenger::FoundText> &texts) { m_kept = texts; }
    // The rooms the user keeps, as a server would say them: raises roomBookmarksChanged. Not
    // recorded as a call, nor is reading them.
    void setRoomBookmarks(const QVector<messenger::RoomBookmark> &bookmarks);
    // The group chat service groupChatService() names; empty: none.
    void setGroupChatService(const QString &service) { m_groupChatService = service; }
    // The callbacks of the asynchronous group chat calls, in order, for the test to run as the
    // server would answer: keep and drop change the list only once their `done` runs with no
    // problem.
    QVector<messenger::RoomDone> roomChangesWaiting;
    QVector<messenger::RoomArchiveAnswer> archiveQueriesWaiting;
    QVector<messenger::RoomMade> roomsBeingMade;
    QVector<messenger::RoomDone> invitationsWaiting;
    // What the last createRoom() asked for.
    messenger::NewRoom lastNewRoom;
    // Fails the `nth` call of `operation` from now on (1 for the next one), or every call if 0.
    void failOn(const QString &operation, int nth = 0,
        const QString &reason = QStringLiteral("scripted failure"));
    void clearFailures();
    void setRecord(Record record) { m_record = record; }
    // Told every text sent, when set, whatever is recorded.
    std::function<void(const SentText &)> whenSent;

    // A contact's picture (a small image's data; empty: none), with its event; not recorded.
    void raisePictureChanged(const QString &signinName, const QByteArray &picture);
    // The contact's unread texts become `count`, and the client says so.
    void raiseUnreadTextsChanged(const QString &signinName, int count);
    // The user's picture as the client has it, without an event.
    void setOwnPictureHeld(const QByteArray &picture) { m_ownPicture = picture; }

    // Events. Each also updates what the client reports, as the real one would.
    void raiseTextReceived(const QString &from, const QString &text);
    void raiseTextReceived(const QString &from, const QString &header, const QString &text);
    void raiseLocalStateChange(int state, long hr = 0);
    void raiseUserStateChanged(const QString &signinName, int newState);

    // What happened.
    const QStringList &calls() const { return m_calls; }
    QStringList callsOf(const QString &operation) const;
    const QVector<SentText> &sentTexts() const { return m_sent; }
    // The raised texts a window took ("from:text"), in order: no conversation window shows them.
    const QStringList &takenTexts() const { return m_taken; }
    void clearCalls();
    const QVector<Contact> &contactsHeld() const { return m_contacts; }
    QString localName() const { return m_localName; }
    QString serviceFriendlyName() const { return m_serviceFriendlyName; }

    // messenger::Client
    QString localFriendlyName() override;
    int localState() override;
    void setLocalState(int state) override;
    void signOut() override;
    std::unique_ptr<messenger::ImSession> openImSession(const QString &signinName) override;
    std::unique_ptr<messenger::Service> service(int index) override;
    void autoSignin() override;
    std::unique_ptr<messenger::ContactList> contacts() override;
    int userState(const QString &signinName) override;
    QString userFriendlyName(const QString &signinName) override;
    QString userStatusText(const QString &signinName) override;
    QString userSubscription(const QString &signinName) override
    {
        return m_subscriptions.value(signinName, QStringLiteral("none"));
    }
    bool takesCommandBatches(const QString &signinName) override
    {
        return m_batches.contains(signinName);
    }
    void addContact(const QString &signinName) override;
    void removeContact(const QString &signinName) override;
    std::unique_ptr<messenger::ConversationWindow> openInstantMessage(
        const QString &signinName) override;
    messenger::FoundTexts searchTexts(const QString &words, qint64 beforeId, int count) override;
    std::unique_ptr<messenger::ConversationWindow> openInstantMessageAt(
        const QString &signinName, qint64 id, const QString &words) override;
    void sendFile(const QString &signinName, const QString &fileName) override;
    QVector<messenger::RoomBookmark> roomBookmarks() override { return m_roomBookmarks; }
    void keepRoomBookmark(
        const messenger::RoomBookmark &bookmark, messenger::RoomDone done = {}) override;
    void dropRoomBookmark(const QString &address, messenger::RoomDone done = {}) override;
    void fetchRoomArchive(
        const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer) override;
    QString groupChatService() override { return m_groupChatService; }
    void createRoom(const messenger::NewRoom &room, messenger::RoomMade made) override;
    // Recorded as "inviteToGroupChat(room,a;b,reason)"; `done` waits in invitationsWaiting.
    void inviteToGroupChat(const QString &room, const QStringList &contacts, const QString &reason,
        messenger::RoomDone done) override;
    // Not recorded as calls: the lists read them for every entry.
    QByteArray userPicture(const QString &signinName) override
    {
        return m_pictures.value(signinName);
    }
    QByteArray ownPicture() override { return m_ownPicture; }
    int unreadTexts(const QString &signinName) override { return m_unread.value(signinName); }
    // Recorded as "setOwnPicture(<bytes>)"; keeps the data as it is.
    void setOwnPicture(const QByteArray &imageData) override;
    // Group chats: each call is recorded; the test raises the client's signals itself.
    void joinGroupChat(const QString &room, const QString &nick, const QString &password) override
    {
        enter(QStringLiteral("joinGroupChat"), { room, nick, password });
    }
    void leaveGroupChat(const QString &room) override
    {
        enter(QStringLiteral("leaveGroupChat"), { room });
    }
    QString sendGroupChatText(const QString &room, const QString &text) override
    {
        enter(QStringLiteral("sendGroupChatText"), { room, text });
        return QStringLiteral("id%1").arg(m_calls.size());
    }
    void correctGroupChatText(const QString &room, const QString &id, const QString &text) override
    {
        enter(QStringLiteral("correctGroupChatText"), { room, id, text });
    }
    void openGroupChatPrivate(const QString &room, const QString &nick) override
    {
        enter(QStringLiteral("openGroupChatPrivate"), { room, nick });
    }
    void declineGroupChatInvitation(const QString &room, const QString &inviter) override
    {
        enter(QStringLiteral("declineGroupChatInvitation"), { room, inviter });
    }
    void setGroupChatTyping(const QString &room, int typing) override
    {
        enter(QStringLiteral("setGroupChatTyping"), { room, QString::number(typing) });
    }
    void notifyGroupChatMention(
        const QString &room, const QString &nick, const QString &text) override
    {
        enter(QStringLiteral("notifyGroupChatMention"), { room, nick, text });
    }

    // Used by the objects this client hands out.
    void enter(const QString &operation, std::initializer_list<QString> arguments = {});
    void recordSent(const SentText &sent);
    int contactIndex(const QString &signinName) const;

private:
    QSet<QString> m_batches;
    struct FailRule
    {
        int nth = 0;
        int seen = 0;
        QString reason;
    };

    const Contact &knownContact(const QString &signinName) const;
    void appendContact(const Contact &contact);

    QStringList m_calls;
    QHash<QString, FailRule> m_failures;
    QStringList m_taken;
    QVector<Contact> m_contacts;
    QHash<QString, int> m_contactIndex; // sign-in name to its place in m_contacts
    QHash<QString, QString> m_statusTexts;
    QVector<messenger::FoundText> m_kept;
    QHash<QString, QString> m_subscriptions;
    QHash<QString, QByteArray> m_pictures;
    QHash<QString, int> m_unread;
    QByteArray m_ownPicture;
    QVector<SentText> m_sent;
    QString m_localName = QStringLiteral("Me");
    int m_localState = messenger::StateCode::Online;
    QString m_serviceFriendlyName;
    int m_sessions = 0;
    Record m_record = Record::Everything;
    QVector<messenger::RoomBookmark> m_roomBookmarks;
    QString m_groupChatService;
};
