/*
 * Stands in for a messenger client in tests: it answers from state held in memory and reaches no
 * network. Operations pass through enter(), which logs the call and throws if the test set a
 * failure for it, before they touch any state. The raise functions work the other way: they store
 * a change and then emit the signal for it. Sessions, windows, services and contact lists handed
 * out refer back to the client, so they must not outlive it. Room requests put their callbacks in
 * queues, and the test decides when and how each is answered.
 */
#include "ScriptedClient.h"

#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"

#include <algorithm>

namespace {

// Carries its session number and contact into each call it logs, so a test can tell texts sent
// through different sessions apart.
class ScriptedSession : public messenger::ImSession
{
public:
    ScriptedSession(ScriptedClient &client, int number, const QString &to)
        : m_client(client)
        , m_number(number)
        , m_to(to)
    { }

    void sendText(const QString &header, const QString &text, int type, long &cookie) override
    {
        // A failure set for sendText throws here, so the text is not recorded as sent and the
        // cookie stays untouched.
        m_client.enter(QStringLiteral("sendText"),
            { QString::number(m_number), m_to, text, QString::number(type) });
        m_client.recordSent({ m_number, m_to, header, text, type });
        // The cookie is the session's number: two texts sent through one session get the same one.
        // It is set after recordSent(), so a whenSent callback runs before the caller has it.
        cookie = m_number;
    }

private:
    ScriptedClient &m_client;
    int m_number;
    QString m_to;
};

class ScriptedWindow : public messenger::ConversationWindow
{
public:
    ScriptedWindow(ScriptedClient &client, const QString &with)
        : m_client(client)
        , m_with(with)
    { }

    // Logs the contact's name; destroying the window without close() logs nothing.
    void close() override { m_client.enter(QStringLiteral("close"), { m_with }); }

private:
    ScriptedClient &m_client;
    QString m_with;
};

// Holds a reference to the client's own friendly name, so a name set through one service object is
// the one other service objects work on.
class ScriptedService : public messenger::Service
{
public:
    ScriptedService(ScriptedClient &client, QString &friendlyName)
        : m_client(client)
        , m_friendlyName(friendlyName)
    { }

    QString serviceName() override
    {
        m_client.enter(QStringLiteral("serviceName"));
        return QStringLiteral("Scripted");
    }

    void setFriendlyName(const QString &name) override
    {
        m_client.enter(QStringLiteral("setFriendlyName"), { name });
        m_friendlyName = name;
    }

private:
    ScriptedClient &m_client;
    QString &m_friendlyName;
};

// Reads the client's contacts at each call instead of a copy, so contacts added later show up in a
// list opened earlier.
class ScriptedContactList : public messenger::ContactList
{
public:
    explicit ScriptedContactList(ScriptedClient &client)
        : m_client(client)
    { }

    int count() override
    {
        m_client.enter(QStringLiteral("count"));
        return m_client.contactsHeld().size();
    }

    QString signinNameAt(int index) override
    {
        m_client.enter(QStringLiteral("signinNameAt"), { QString::number(index) });
        // The call is logged before the index is checked. Valid indexes run from 0 to count() - 1.
        if (index < 0 || index >= m_client.contactsHeld().size())
            throw messenger::Failure(QStringLiteral("No contact at index %1.").arg(index));
        return m_client.contactsHeld().at(index).signinName;
    }

private:
    ScriptedClient &m_client;
};

} // namespace

ScriptedClient::ScriptedClient(QObject *parent)
    : messenger::Client(parent)
{ }

// Replaces a known contact in its place, so its index stays the same. No signal is emitted; use
// raiseUserStateChanged() to have a change announced.
void ScriptedClient::putContact(const QString &signinName, const QString &friendlyName, int state)
{
    const int index = contactIndex(signinName);
    if (index >= 0)
        m_contacts[index] = { signinName, friendlyName, state };
    else
        appendContact({ signinName, friendlyName, state });
}

void ScriptedClient::setContactState(const QString &signinName, int state)
{
    const int index = contactIndex(signinName);
    // The contact must have been put before; -1 can't be used as an index.
    Q_ASSERT(index >= 0);
    m_contacts[index].state = state;
}

void ScriptedClient::setLocal(const QString &friendlyName, int state)
{
    m_localName = friendlyName;
    m_localState = state;
}

// With `nth` 0 each call fails; otherwise one does, counted from here on. With 2 the next call
// passes, the one after it throws, and the third passes again.
void ScriptedClient::failOn(const QString &operation, int nth, const QString &reason)
{
    m_failures.insert(operation, { nth, 0, reason });
}

void ScriptedClient::clearFailures()
{
    m_failures.clear();
}

void ScriptedClient::raiseTextReceived(const QString &from, const QString &text)
{
    raiseTextReceived(from, messenger::messageHeader(), text);
}

void ScriptedClient::raiseTextReceived(
    const QString &from, const QString &header, const QString &text)
{
    // As the real client does: whether a window takes it is asked before any window hears of it.
    if (isTextTaken(from, text))
        m_taken.append(from + QLatin1Char(':') + text);
    emit textReceived(from, header, text);
}

void ScriptedClient::raiseLocalStateChange(int state, long hr)
{
    // Stored before the signal, so a slot that asks localState() gets the new state.
    m_localState = state;
    // Lives on the stack: a slot may use the service during the signal but must not keep the
    // pointer.
    ScriptedService service(*this, m_serviceFriendlyName);
    emit localStateChangeResult(hr, state, &service);
}

// The signal carries the state before the change; the new one is already stored for slots to read
// with userState(). A name not yet known becomes a contact, with its sign-in name as friendly name
// and Offline as the state before.
void ScriptedClient::raiseUserStateChanged(const QString &signinName, int newState)
{
    const int index = contactIndex(signinName);
    int previous = messenger::StateCode::Offline;
    if (index >= 0) {
        previous = m_contacts[index].state;
        m_contacts[index].state = newState;
    } else {
        appendContact({ signinName, signinName, newState });
    }
    emit userStateChanged(signinName, previous);
}

QStringList ScriptedClient::callsOf(const QString &operation) const
{
    QStringList result;
    // The bracket makes the name match as a whole: "openInstantMessage" doesn't pick up calls of
    // "openInstantMessageAt".
    const QString prefix = operation + QLatin1Char('(');
    for (const QString &call : m_calls) {
        if (call.startsWith(prefix))
            result.append(call);
    }
    return result;
}

// Failures set with failOn() stay in force, and so do their counts of calls seen.
void ScriptedClient::clearCalls()
{
    m_calls.clear();
    m_sent.clear();
}

// Every logged call has the form "sendFile(bob,a.txt)", or "signOut()" without arguments. Logging
// comes first, so a call that then fails is in the log too.
void ScriptedClient::enter(const QString &operation, std::initializer_list<QString> arguments)
{
    if (m_record == Record::Everything)
        m_calls.append(operation + QLatin1Char('(') + QStringList(arguments).join(QLatin1Char(','))
            + QLatin1Char(')'));
    auto rule = m_failures.find(operation);
    if (rule == m_failures.end())
        return;
    // Raised before the comparison, so the first call is number 1. Calls are counted even when the
    // log is switched off.
    ++rule->seen;
    if (rule->nth == 0 || rule->nth == rule->seen)
        throw messenger::Failure(rule->reason);
}

void ScriptedClient::recordSent(const SentText &sent)
{
    if (m_record == Record::Everything)
        m_sent.append(sent);
    // Runs whether or not the text was kept, so a test that records nothing can still react to it.
    if (whenSent)
        whenSent(sent);
}

int ScriptedClient::contactIndex(const QString &signinName) const
{
    return m_contactIndex.value(signinName, -1);
}

void ScriptedClient::appendContact(const Contact &contact)
{
    // The size before appending is the index the contact is about to get: 2 when two are there.
    // The map holds positions in m_contacts, so removing or reordering entries there would need
    // the map rebuilt.
    m_contactIndex.insert(contact.signinName, m_contacts.size());
    m_contacts.append(contact);
}

// Throws for an unknown name, as a failed operation does. The reference points into m_contacts, so
// don't hold it while contacts are added.
const ScriptedClient::Contact &ScriptedClient::knownContact(const QString &signinName) const
{
    const int index = contactIndex(signinName);
    if (index < 0)
        throw messenger::Failure(QStringLiteral("%1 is not a contact.").arg(signinName));
    return m_contacts[index];
}

QString ScriptedClient::localFriendlyName()
{
    enter(QStringLiteral("localFriendlyName"));
    return m_localName;
}

int ScriptedClient::localState()
{
    enter(QStringLiteral("localState"));
    return m_localState;
}

// Only logs the wish. localState() keeps its old answer until the test calls
// raiseLocalStateChange() or setLocal().
void ScriptedClient::setLocalState(int state)
{
    enter(QStringLiteral("setLocalState"), { QString::number(state) });
}

void ScriptedClient::signOut()
{
    enter(QStringLiteral("signOut"));
}

std::unique_ptr<messenger::ImSession> ScriptedClient::openImSession(const QString &signinName)
{
    enter(QStringLiteral("openImSession"), { signinName });
    // The number is taken after enter() has passed, so a failed attempt uses none up.
    return std::make_unique<ScriptedSession>(*this, ++m_sessions, signinName);
}

// The index is logged but not checked: each one leads to the same scripted service.
std::unique_ptr<messenger::Service> ScriptedClient::service(int index)
{
    enter(QStringLiteral("service"), { QString::number(index) });
    return std::make_unique<ScriptedService>(*this, m_serviceFriendlyName);
}

void ScriptedClient::autoSignin()
{
    enter(QStringLiteral("autoSignin"));
}

std::unique_ptr<messenger::ContactList> ScriptedClient::contacts()
{
    enter(QStringLiteral("contacts"));
    return std::make_unique<ScriptedContactList>(*this);
}

int ScriptedClient::userState(const QString &signinName)
{
    // Logged before the lookup, so a question about an unknown contact appears in the log as well.
    enter(QStringLiteral("userState"), { signinName });
    return knownContact(signinName).state;
}

QString ScriptedClient::userFriendlyName(const QString &signinName)
{
    enter(QStringLiteral("userFriendlyName"), { signinName });
    return knownContact(signinName).friendlyName;
}

void ScriptedClient::setStatusText(const QString &signinName, const QString &text)
{
    m_statusTexts.insert(signinName, text);
}

// Neither logged nor open to failOn(). A contact without a status text gives an empty one.
QString ScriptedClient::userStatusText(const QString &signinName)
{
    return m_statusTexts.value(signinName);
}

void ScriptedClient::raisePictureChanged(const QString &signinName, const QByteArray &picture)
{
    // An empty picture means that the contact has none, so its entry goes. The signal names just
    // the contact, which is why the picture is stored first.
    if (picture.isEmpty())
        m_pictures.remove(signinName);
    else
        m_pictures.insert(signinName, picture);
    emit userPictureChanged(signinName);
}

void ScriptedClient::raiseUnreadTextsChanged(const QString &signinName, int count)
{
    m_unread.insert(signinName, count);
    emit unreadTextsChanged(signinName, count);
}

void ScriptedClient::setOwnPicture(const QByteArray &imageData)
{
    // The log holds the size in bytes, not the picture.
    enter(QStringLiteral("setOwnPicture"), { QString::number(imageData.size()) });
    m_ownPicture = imageData;
    emit ownPictureChanged();
}

// Adding and removing are logged but leave the contacts as they are; the test makes the change
// itself, for example with putContact().
void ScriptedClient::addContact(const QString &signinName)
{
    enter(QStringLiteral("addContact"), { signinName });
}

void ScriptedClient::removeContact(const QString &signinName)
{
    enter(QStringLiteral("removeContact"), { signinName });
}

std::unique_ptr<messenger::ConversationWindow> ScriptedClient::openInstantMessage(
    const QString &signinName)
{
    enter(QStringLiteral("openInstantMessage"), { signinName });
    return std::make_unique<ScriptedWindow>(*this, signinName);
}

// Gives one page of matches, highest id first. With matching ids 1 to 5 and a count of 2, the
// first page is 5 and 4 with next 4; asking before 4 gives 3 and 2 with next 2; asking before 2
// gives 1 and leaves next unset.
messenger::FoundTexts ScriptedClient::searchTexts(const QString &words, qint64 beforeId, int count)
{
    enter(QStringLiteral("searchTexts"),
        { words, QString::number(beforeId), QString::number(count) });
    // Sorts a copy, so the kept texts stay in the order the test gave them.
    QVector<messenger::FoundText> kept = m_kept;
    std::sort(kept.begin(), kept.end(),
        [](const messenger::FoundText &a, const messenger::FoundText &b) { return a.id > b.id; });
    messenger::FoundTexts found;
    for (const messenger::FoundText &text : std::as_const(kept)) {
        // `beforeId` itself is left out, which keeps pages from overlapping; 0 means no limit.
        if ((beforeId > 0 && text.id >= beforeId)
            || !text.text.contains(words, Qt::CaseInsensitive))
            continue;
        // Reached only when one more match exists beyond a full page, so a last page that is
        // exactly full doesn't promise another.
        if (found.texts.size() == count) {
            found.next = found.texts.last().id;
            break;
        }
        found.texts.append(text);
    }
    return found;
}

std::unique_ptr<messenger::ConversationWindow> ScriptedClient::openInstantMessageAt(
    const QString &signinName, qint64 id, const QString &words)
{
    enter(QStringLiteral("openInstantMessageAt"), { signinName, QString::number(id), words });
    return std::make_unique<ScriptedWindow>(*this, signinName);
}

void ScriptedClient::sendFile(const QString &signinName, const QString &fileName)
{
    enter(QStringLiteral("sendFile"), { signinName, fileName });
}

void ScriptedClient::setRoomBookmarks(const QVector<messenger::RoomBookmark> &bookmarks)
{
    m_roomBookmarks = bookmarks;
    emit roomBookmarksChanged();
}

void ScriptedClient::keepRoomBookmark(
    const messenger::RoomBookmark &bookmark, messenger::RoomDone done)
{
    // Without autojoin the last argument is empty, and the logged call ends in ",)".
    enter(QStringLiteral("keepRoomBookmark"),
        { bookmark.address, bookmark.name, bookmark.nick,
            bookmark.autojoin ? QStringLiteral("autojoin") : QString() });
    // Nothing changes until the test calls this with a problem, or with an empty text for success.
    // The bookmark and `done` are captured by value because the caller has long returned by then.
    roomChangesWaiting.append([this, bookmark, done](const QString &problem) {
        if (problem.isEmpty()) {
            // Reads the list when answered, not when asked, so of two changes waiting together the
            // later doesn't undo the earlier.
            auto list = m_roomBookmarks;
            auto it = std::find_if(list.begin(), list.end(),
                [&](const messenger::RoomBookmark &b) { return b.address == bookmark.address; });
            if (it != list.end())
                *it = bookmark;
            else
                list.append(bookmark);
            // The list is updated and its signal emitted before `done` runs, so the callback
            // already sees the result.
            setRoomBookmarks(list);
        }
        if (done)
            done(problem);
    });
}

void ScriptedClient::dropRoomBookmark(const QString &address, messenger::RoomDone done)
{
    enter(QStringLiteral("dropRoomBookmark"), { address });
    roomChangesWaiting.append([this, address, done](const QString &problem) {
        if (problem.isEmpty()) {
            auto list = m_roomBookmarks;
            // An address that isn't in the list removes nothing, yet success still emits the
            // signal and reaches `done`.
            list.erase(std::remove_if(list.begin(), list.end(),
                           [&](const messenger::RoomBookmark &b) { return b.address == address; }),
                list.end());
            setRoomBookmarks(list);
        }
        if (done)
            done(problem);
    });
}

void ScriptedClient::fetchRoomArchive(
    const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer)
{
    // A failure set for this call throws before the answer is queued, so the callback is then
    // never called. An unset `since` is logged as an empty argument.
    enter(QStringLiteral("fetchRoomArchive"),
        { query.room, query.afterId, query.since.toString(Qt::ISODate),
            QString::number(query.max) });
    archiveQueriesWaiting.append(std::move(answer));
}

void ScriptedClient::createRoom(const messenger::NewRoom &room, messenger::RoomMade made)
{
    enter(QStringLiteral("createRoom"), { room.localPart, room.nick, room.name });
    // The log has three of the fields; the whole request is kept here, the latest one replacing
    // the one before.
    lastNewRoom = room;
    roomsBeingMade.append(std::move(made));
}

void ScriptedClient::inviteToGroupChat(const QString &room, const QStringList &contacts,
    const QString &reason, messenger::RoomDone done)
{
    // Contacts are joined with ";" because "," separates the arguments:
    // "inviteToGroupChat(room,bob;eve,hi)".
    enter(QStringLiteral("inviteToGroupChat"), { room, contacts.join(QLatin1Char(';')), reason });
    invitationsWaiting.append(std::move(done));
}
