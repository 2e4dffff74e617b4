#pragma once

#include "messenger/Client.h"
#include "signin/Account.h"
#include "signin/CertificateTrust.h"
#include "xmpp/AvatarCache.h"
#include "xmpp/BoardRouting.h"
#include "xmpp/Connection.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>

class QXmppClient;
class QXmppMessage;
class QXmppPresence;
class QXmppRosterManager;

namespace ui {
class MessageBoxes;
}

namespace conversations {
class ConversationWindows;
class DesktopNotifier;
} // namespace conversations

namespace history {
class HistoryStore;
}

namespace xmpp {

class Carbons;
class ContactAvatars;
class ContactDirectory;
class FileTransfers;
class GroupChats;
class GroupChatRooms;
class IncomingTexts;
class IqRequests;
class OwnPresence;
class StreamManagement;
class SubscriptionPrompts;

// The XMPP client behind the messenger interface: the facade over the connection, our own
// presence, the contacts, the texts on their way in and the conversation windows.
//
// Signed in means: connected, authenticated, the roster and the contacts' initial presences
// have arrived and our own vCard has been read. Until then the local state reads 1024.
//
// It knows nothing of settings, keyrings or dialogs: the program wraps it in a ProgramSignIn,
// and a test uses it as it is, with the account and password it was given.
class XmppClient : public messenger::Client
{
    Q_OBJECT

public:
    explicit XmppClient(const signin::Account &account = signin::Account(),
        const QString &password = QString(), QObject *parent = nullptr);
    ~XmppClient() override;

    const signin::Account &account() const { return m_connection->account(); }
    const QString &resource() const { return m_connection->resource(); }
    // The account to sign in with from now on. Another account's conversations are not this
    // one's: the windows start afresh.
    void useAccount(const signin::Account &account, const QString &password);
    // Asked instead of signing in with the account as it is, when the user asks to sign in
    // (the program reads the keyring or asks in its dialog, then calls useAccount() and
    // signInNow()).
    void setSignInSource(std::function<void()> source) { m_signInSource = std::move(source); }
    // Signs in with the account as it is.
    void signInNow();

    // Delays between the attempts to regain a lost connection: the first, doubling to `maxMs`.
    void setReconnectDelays(int firstMs, int maxMs);
    // How long each step of signing in (the connection, encryption, authentication, binding,
    // the contacts) may take before the attempt is given up and made again.
    void setSignInStepTimeout(int ms);
    static constexpr int DefaultSignInStepTimeoutMs = Connection::DefaultStepTimeoutMs;
    // How long a request to the server or a contact may go unanswered before it counts as
    // failed (IqRequests::DefaultTimeoutMs unless set).
    void setRequestTimeout(int ms);
    // Pings once signed in: every `intervalS` seconds, `timeoutS` seconds to answer. QXmpp
    // starts the wait afresh at every ping: the timeout must be the shorter.
    void setKeepAlive(int intervalS, int timeoutS)
    {
        m_connection->setKeepAlive(intervalS, timeoutS);
    }
    // Why the last sign-in failed, empty after a success.
    QString lastFailure() const { return m_lastFailure; }
    bool isSignedIn() const { return m_connection->phase() == Connection::Phase::SignedIn; }
    conversations::ConversationWindows &conversationWindows() const { return *m_windows; }
    FileTransfers &fileTransfers() const { return *m_transfers; }
    SubscriptionPrompts &subscriptionPrompts() const { return *m_subscriptions; }
    signin::CertificateTrust &certificateTrust() { return m_trust; }
    // Where the client asks the user (someone asks to add us, a certificate that does not
    // verify, ...). Without boxes nobody is asked, and such requests are refused. They must
    // outlive the client.
    void setQuestions(ui::MessageBoxes &boxes);
    // The fingerprint trusted for `server` ("host:port"), else empty.
    QString trustedCertificate(const QString &server) const { return m_trust.trusted(server); }

    // Keeps the conversations in the SQLite file at `path` (the program keeps them in the XDG
    // data folder; other clients keep none until told).
    void keepHistoryIn(const QString &path);
    history::HistoryStore *history() const { return m_history; }
    // Keeps contacts' pictures in `folder`, by their hash (the program keeps them in the XDG
    // data folder; other clients keep them in memory only until told).
    void keepPicturesIn(const QString &folder) { m_pictureCache.setFolder(folder); }
    ContactAvatars &contactPictures() const { return *m_avatars; }
    // Tells the user of texts whose window is not active through `notifier`, which opens the
    // window when clicked (the program's goes to the session bus; null: nobody is told).
    void notifyThrough(conversations::DesktopNotifier *notifier);

    QString localFriendlyName() override;
    int localState() override;
    QString appearOfflineNote() override;
    void setLocalState(int state) override;
    void signOut() override;
    std::unique_ptr<messenger::ImSession> openImSession(const QString &signinName) override;
    bool takesCommandBatches(const QString &signinName) override;
    std::unique_ptr<messenger::Service> service(int index) override;
    void autoSignin() override;
    std::unique_ptr<messenger::ContactList> contacts() override;
    int userState(const QString &signinName) override;
    QString userFriendlyName(const QString &signinName) override;
    QString userStatusText(const QString &signinName) override;
    QString userSubscription(const QString &signinName) override;
    void addContact(const QString &signinName) override;
    void removeContact(const QString &signinName) override;
    std::unique_ptr<messenger::ConversationWindow> openInstantMessage(
        const QString &signinName) override;
    messenger::FoundTexts searchTexts(const QString &words, qint64 beforeId, int count) override;
    std::unique_ptr<messenger::ConversationWindow> openInstantMessageAt(
        const QString &signinName, qint64 id, const QString &words) override;
    void sendFile(const QString &signinName, const QString &fileName) override;
    QVector<messenger::RoomBookmark> roomBookmarks() override;
    void keepRoomBookmark(
        const messenger::RoomBookmark &bookmark, messenger::RoomDone done = {}) override;
    void dropRoomBookmark(const QString &address, messenger::RoomDone done = {}) override;
    void fetchRoomArchive(
        const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer) override;
    QString groupChatService() override;
    void createRoom(const messenger::NewRoom &room, messenger::RoomMade made) override;
    void inviteToGroupChat(const QString &room, const QStringList &contacts, const QString &reason,
        messenger::RoomDone done) override;
    GroupChats &groupChats() const { return *m_groupChats; }
    QByteArray userPicture(const QString &signinName) override;
    int unreadTexts(const QString &signinName) override;
    QByteArray ownPicture() override;
    void setOwnPicture(const QByteArray &imageData) override;
    void joinGroupChat(const QString &room, const QString &nick, const QString &password) override;
    void leaveGroupChat(const QString &room) override;
    QString sendGroupChatText(const QString &room, const QString &text) override;
    void correctGroupChatText(const QString &room, const QString &id, const QString &text) override;
    void setGroupChatTyping(const QString &room, int typing) override;
    void openGroupChatPrivate(const QString &room, const QString &nick) override;
    void declineGroupChatInvitation(const QString &room, const QString &inviter) override;
    void notifyGroupChatMention(
        const QString &room, const QString &nick, const QString &text) override;
    GroupChatRooms &groupChatRooms() const { return *m_rooms; }
    // The private conversations with participants of group chats (room@service/nick).
    conversations::ConversationWindows &roomConversations() const { return *m_roomWindows; }

    // Used by the objects this client hands out. Returns the id the text went with.
    QString sendText(const QString &bareJid, const QString &header, const QString &text);
    void setOwnNickname(const QString &nick);
    void requireSignedIn() const;
    void requireContact(const QString &bareJid) const;

signals:
    // A sign-in attempt ended without signing in; `reason` is fit for the user. With
    // `willRetry` another attempt follows by itself.
    void signInFailed(const QString &reason, bool willRetry = false);
    void signedIn();
    // The server broke its stream or stopped answering; `reason` is fit for the user. The
    // client tries again by itself.
    void problem(const QString &reason);
    // The history cannot be kept for the rest of the run; `reason` is fit for the user.
    void historyFailed(const QString &reason);

private:
    void onStreamUp();
    void onEnded(Connection::Ending ending, const QString &reason, int retryInMs);
    void finishSyncIfReady();
    void onMessage(const QXmppMessage &message);
    void receiveInvitation(const QXmppMessage &message, const QString &from);
    void onCopy(const QXmppMessage &message, bool sent);
    // Returns the id the text went with.
    QString sendTo(
        const QString &address, const QString &bareJid, const QString &header, const QString &text);
    // Sends `message`, `text` to `bareJid` wrapped, unless it is too large; throws on failure.
    void sendMessage(const QXmppMessage &message, const QString &bareJid, int characters);
    // A text typed in a conversation (a correction of our text `replaced` when given): with a
    // request for a receipt and a read marker, and the chat state where the device takes them.
    // Returns its id.
    QString sendConversationText(
        const QString &bareJid, const QString &text, const QString &replaced = QString());
    void deliverText(
        const QString &from, const QString &header, const QString &text, const QString &id);
    // Receipts, read markers and chat states that `message` from the contact `from` carries.
    void readSignals(const QXmppMessage &message, const QString &from);
    // True when `message` corrects the contact's last text, which it then replaces.
    bool takeCorrection(const QXmppMessage &message, const QString &from, const QString &text);
    // Tells `to` (a full address) that its text `id` has come, or been seen.
    void acknowledge(const QString &to, const QString &id, bool displayed);
    void sendChatState(const QString &bareJid, int state);
    // Where chat states to `bareJid` go: the device we write to when it announces them, else
    // null. Unknown devices are asked, and the state is sent once they answer.
    QString chatStateAddress(const QString &bareJid);
    bool announces(const QString &fullJid, const QString &feature) const;
    bool fitsOneStanza(const QXmppMessage &message, int characters) const;
    // The contact's device that shares boards with us, the most wanted first; null when none.
    QString boardDevice(const QString &bareJid) const;
    bool sharesBoards(const QString &fullJid, const QXmppPresence &presence) const;
    bool sendFileLink(const QString &bareJid, const QString &url);
    void emitLocalState(long hr);
    QString ownBareJid() const { return account().jid; }
    QString ownNickname() const;

    signin::CertificateTrust m_trust;
    QXmppClient *m_xmpp = nullptr;
    Connection *m_connection = nullptr;
    QXmppRosterManager *m_roster = nullptr;
    IqRequests *m_iq = nullptr;
    ContactDirectory *m_directory = nullptr;
    OwnPresence *m_presence = nullptr;
    IncomingTexts *m_incoming = nullptr;
    StreamManagement *m_streams = nullptr;
    conversations::ConversationWindows *m_windows = nullptr;
    FileTransfers *m_transfers = nullptr;
    SubscriptionPrompts *m_subscriptions = nullptr;
    history::HistoryStore *m_history = nullptr;
    Carbons *m_carbons = nullptr;
    GroupChats *m_groupChats = nullptr;
    AvatarCache m_pictureCache;
    ContactAvatars *m_avatars = nullptr;
    GroupChatRooms *m_rooms = nullptr;
    conversations::ConversationWindows *m_roomWindows = nullptr;
    conversations::DesktopNotifier *m_notifier = nullptr;
    BoardRouting m_boardRouting;
    ConversationLocks m_locks;
    // Where a received text came from and what it asked for, from its arrival until it
    // reaches the windows (by contact and id), and the last one of each contact.
    struct Arrival
    {
        QString from; // full address
        QString id;
        QString originId;
        bool receipt = false;
        bool markable = false;
    };
    QHash<QString, Arrival> m_arrivals;
    QHash<QString, Arrival> m_lastArrivals;
    // The last text of each contact that asked for a read marker, until it is sent.
    QHash<QString, Arrival> m_toMark;
    // The chat state the user is in with each contact, and the one last sent to them.
    QHash<QString, int> m_wantedStates;
    QHash<QString, int> m_sentStates;
    // Texts that came as a file's link, by sender and URL, until they reach the windows.
    QSet<QString> m_fileLinks;
    QSet<QString> m_toldTooLarge; // contacts whose text was too large to show: told once
    std::function<void()> m_signInSource;

    // What signing in waits for on this stream.
    bool m_rosterReady = false;
    bool m_presencesReady = false;
    QString m_lastFailure;
    long m_cookie = 0;
};

} // namespace xmpp
