#include "xmpp/XmppClient.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "conversations/DesktopNotifier.h"
#include "history/HistoryStore.h"
#include "messenger/Address.h"
#include "messenger/BoardTexts.h"
#include "messenger/CodePoints.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/SharedTexts.h"
#include "messenger/StateCode.h"
#include "ui/AvatarImage.h"
#include "ui/BidiIsolation.h"
#include "ui/ShownText.h"
#include "xmpp/BoardRouting.h"
#include "xmpp/Carbons.h"
#include "xmpp/ClientObjects.h"
#include "xmpp/ContactAvatars.h"
#include "xmpp/ContactDirectory.h"
#include "xmpp/FileTransfers.h"
#include "xmpp/GroupChatInvitation.h"
#include "xmpp/GroupChatRooms.h"
#include "xmpp/GroupChats.h"
#include "xmpp/IncomingTexts.h"
#include "xmpp/OwnFeatures.h"
#include "xmpp/OwnPresence.h"
#include "xmpp/PeerFeatures.h"
#include "xmpp/PresenceMapping.h"
#include "xmpp/RequestAnswers.h"
#include "xmpp/RoomArchive.h"
#include "xmpp/RoomBookmarks.h"
#include "xmpp/RoomCreation.h"
#include "xmpp/RoomInvitations.h"
#include "xmpp/RoomService.h"
#include "xmpp/RosterView.h"
#include "xmpp/SubscriptionPrompts.h"
#include "xmpp/TextEnvelope.h"
#include "xmpp/hooks/IqRequests.h"
#include "xmpp/hooks/RosterPushGuard.h"
#include "xmpp/hooks/StanzaGate.h"
#include "xmpp/hooks/StreamManagement.h"

#include <QXmppClient.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppLogger.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppRosterManager.h>
#include <QXmppUtils.h>
#include <QXmppVersionManager.h>

#include <QCoreApplication>
#include <QDebug>
#include <QScopeGuard>
#include <QXmlStreamWriter>

#include <algorithm>

namespace xmpp {

using messenger::Failure;
using messenger::StateCode::NotSignedIn;

namespace {

// A shared file's URL longer than this is taken as a text, not as a file.
constexpr int MaxLinkLength = 4096;
// Links whose text is still on its way to the windows; more than this are not waiting at once.
constexpr int MaxFileLinksHeld = 1024;

// Received texts on their way to the windows whose origin is remembered; more are forgotten.
constexpr int MaxArrivalsHeld = 4096;

QXmppMessage::State wireState(conversations::ConversationWindow::Typing typing)
{
    using Typing = conversations::ConversationWindow::Typing;
    switch (typing) {
    case Typing::Composing:
        return QXmppMessage::Composing;
    case Typing::Paused:
        return QXmppMessage::Paused;
    case Typing::Inactive:
        return QXmppMessage::Inactive;
    case Typing::Active:
        break;
    }
    return QXmppMessage::Active;
}

// hr of a local-state-change event for a sign-in that failed (E_FAIL).
constexpr long SignInFailedResult = static_cast<long>(0x80004005UL);

// SASL exchanges carry the credentials, and a group chat invitation or join may carry the
// room's password; they never reach the log.
bool mayBeLogged(const QString &text)
{
    static const char *const secretTags[] = { "<auth", "<response", "<challenge", "<success",
        "jabber:iq:auth", "jabber:iq:register", "jabber:x:conference", "<password" };
    for (const char *tag : secretTags) {
        if (text.contains(QLatin1String(tag)))
            return false;
    }
    return true;
}

} // namespace

XmppClient::XmppClient(const signin::Account &account, const QString &password, QObject *parent)
    : messenger::Client(parent)
{
    m_xmpp = new QXmppClient(this);
    m_xmpp->setLogger(nullptr);
    if (qEnvironmentVariable("VANTRY_XMPP_LOG") == QLatin1String("1")) {
        connect(m_xmpp, &QXmppLoggable::logMessage, this,
            [](QXmppLogger::MessageType, const QString &text) {
                if (mayBeLogged(text))
                    qDebug().noquote() << "xmpp:" << text;
            });
    }
    // What the program does, in its own words: QXmpp's discovery manager would answer with its
    // list, and put that list's hash into every presence.
    if (auto *discovery = m_xmpp->findExtension<QXmppDiscoveryManager>())
        m_xmpp->removeExtension(discovery);
    m_xmpp->insertExtension(0, new RequestAnswers);
    m_iq = new IqRequests;
    m_xmpp->insertExtension(0, m_iq);
    m_xmpp->insertExtension(1, new RosterPushGuard);
    m_carbons
        = new Carbons([this](const QXmppMessage &message, bool sent) { onCopy(message, sent); });
    m_xmpp->insertExtension(2, m_carbons);
    // Bookmark changes and archive results are no texts: taken before QXmpp's handling.
    m_groupChats = new GroupChats(*m_xmpp, *m_iq, 3, this);
    connect(&m_groupChats->bookmarks(), &RoomBookmarks::bookmarksChanged, this,
        &XmppClient::roomBookmarksChanged);
    connect(&m_groupChats->bookmarks(), &RoomBookmarks::failed, this, &XmppClient::problem);
    GroupChatRooms::Wire roomWire;
    roomWire.send = [this](const QXmppStanza &stanza, int characters) {
        requireSignedIn();
        if (const auto *message = dynamic_cast<const QXmppMessage *>(&stanza)) {
            sendMessage(*message, message->to(), characters);
            return;
        }
        if (!m_xmpp->sendPacket(stanza))
            throw Failure(tr("The group chat could not be reached."));
    };
    roomWire.isContact = [this](const QString &jid) { return m_directory->knows(jid); };
    roomWire.privateText = [this](const QString &occupant, const QString &text) {
        // Never a text for the chat group or a board: only its own conversation.
        m_roomWindows->deliver(occupant, text, [] {});
    };
    roomWire.history = [this] { return m_history; };
    roomWire.signedIn = [this] { return isSignedIn(); };
    roomWire.ownPresence = [this]() -> std::optional<QXmppPresence> {
        const int state = m_presence->confirmedState();
        if (!PresenceMapping::isSettableState(state)
            || state == messenger::StateCode::AppearOffline)
            return std::nullopt;
        return PresenceMapping::presenceFor(state, m_presence->nickname());
    };
    roomWire.fetchArchive
        = [this](const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer) {
              return m_groupChats->archive().fetch(query, std::move(answer));
          };
    m_rooms = new GroupChatRooms(*this, *m_iq, std::move(roomWire));
    m_xmpp->insertExtension(3, m_rooms);
    // A room made is one the user is in, with its window, from the moment it is made.
    m_groupChats->creation().setHandOver(
        [this](const QString &room, const RoomStanzas::Presence &self) {
            m_rooms->takeMade(room, self);
        });
    connect(&m_groupChats->service(), &RoomService::discovered, this,
        &XmppClient::groupChatServiceChanged);
    m_connection = new Connection(*m_xmpp, m_trust, this);
    m_connection->setAccount(account, password);
    m_streams = new StreamManagement(*m_xmpp, m_connection->gate(), this);
    // Closing the stream, we tell the server that we have every stanza it sent that we have
    // handled. The server asks for that only now and then; whatever it sent since it last
    // asked it takes as not received and stores again for the next sign-in, so texts, or a
    // board invitation, already seen and answered would come a second time; and what we had
    // not handed to the windows yet, it does send again.
    m_connection->setLastWords([this] { m_streams->sayLastWords(); });

    m_roster = m_xmpp->findExtension<QXmppRosterManager>();
    if (auto *version = m_xmpp->findExtension<QXmppVersionManager>()) {
        // Contacts may ask which program we are; which system we run on is none of theirs.
        version->setClientName(messenger::SharedTexts::programName());
        version->setClientVersion(QCoreApplication::applicationVersion());
        version->setClientOs(QString());
    }
    m_directory = new ContactDirectory(*m_xmpp, *m_roster, this);
    m_presence = new OwnPresence(
        *m_xmpp, *m_iq, *m_directory, [this] { return this->account().domain(); }, this);
    m_incoming
        = new IncomingTexts([this](const QString &from, const QString &header, const QString &text,
                                const QString &id) { deliverText(from, header, text, id); },
            [this] { return isSignedIn(); }, this);
    m_incoming->setDelivered([this] { m_streams->handledGrew(); });
    // Drawing commands go on at once: a stroke is hundreds of them, each on its way to a board
    // that paints it, a chat group's transcript or a conversation window, none of which asks
    // the user anything (the board reports a command it cannot read in a box that does not
    // wait). The board's invitation and end, which ask, wait their turn like any other text.
    m_incoming->setAtOnce(messenger::isDrawingCommand);
    // The history is what knows a text from before: one the server sends again after the
    // program ended before it confirmed it, or that its offline store or archive brings back,
    // is neither shown nor kept a second time. Board traffic is never kept, so never looked for.
    m_incoming->setKept([this](const QString &from, const QString &id, const QString &text) {
        return m_history && !messenger::isBoardTraffic(text)
            && m_history->holds(from, false, id, text);
    });
    m_streams->setOldestUnhandled([this] { return m_incoming->oldestUndelivered(); });
    connect(m_streams, &StreamManagement::broken, m_connection, &Connection::refuse);
    if (StanzaGate *gate = m_connection->gate()) {
        // Queued: not from inside the gate's reading.
        connect(
            gate, &StanzaGate::skippedTooLarge, this,
            [this](const QString &name, const QString &from, qint64 bytes) {
                const QString bare = QXmppUtils::jidToBareJid(from);
                if (name != QLatin1String("message") || !m_directory->knows(bare)
                    || m_toldTooLarge.contains(bare))
                    return;
                m_toldTooLarge.insert(bare);
                emit problem(tr("A text from %1 was too large to show (%2 MB); it was left out.")
                                 .arg(bare)
                                 .arg(double(bytes) / (1024 * 1024), 0, 'f', 1));
            },
            Qt::QueuedConnection);
    }
    connect(m_streams, &StreamManagement::textRefused, this, [this](const QString &to) {
        emit problem(tr("The server refused a text to %1 (perhaps it was too long for the "
                        "server); it was not sent.")
                         .arg(QXmppUtils::jidToBareJid(to)));
    });
    m_windows = new conversations::ConversationWindows(
        [this](const QString &jid, const QString &text) {
            // Typed in the conversation: to the device the contact last wrote from.
            sendTo(m_locks.addressFor(jid), jid, messenger::messageHeader(), text);
        },
        [this](const QString &jid) {
            return m_directory->knows(jid) ? m_directory->friendlyName(jid)
                                           : QXmppUtils::jidToUser(jid);
        },
        [this](const QString &) { return ownNickname(); }, this);
    conversations::ConversationWindows::Wire wire;
    wire.send = [this](const QString &jid, const QString &text) {
        return sendConversationText(jid, text);
    };
    wire.correct = [this](const QString &jid, const QString &key, const QString &text) {
        return sendConversationText(jid, text, key);
    };
    wire.typing = [this](const QString &jid, conversations::ConversationWindow::Typing typing) {
        sendChatState(jid, wireState(typing));
    };
    wire.seen = [this](const QString &jid) {
        // One marker for the newest text that asked: it stands for every one before it.
        const auto it = m_toMark.find(jid);
        if (it == m_toMark.end() || !isSignedIn())
            return;
        const Arrival arrival = *it;
        m_toMark.erase(it);
        acknowledge(arrival.from, arrival.id, true);
    };
    m_windows->setWire(std::move(wire));
    m_transfers = new FileTransfers(*m_xmpp, *m_directory, *m_iq, this);
    m_transfers->setCertificateTrust(&m_trust);
    m_transfers->setUrlSender(
        [this](const QString &bareJid, const QString &url) { return sendFileLink(bareJid, url); });
    connect(m_windows, &conversations::ConversationWindows::unreadChanged, this,
        [this](const QString &jid, int count) {
            if (isSignedIn())
                emit unreadTextsChanged(jid, count);
        });
    connect(m_windows, &conversations::ConversationWindows::saveRequested, m_transfers,
        [this](const QString &jid, const QString &url) {
            if (m_directory->knows(jid))
                m_transfers->download(jid, url);
        });
    m_subscriptions = new SubscriptionPrompts(*m_roster, this);
    m_avatars = new ContactAvatars(
        [this](const QXmppIq &iq, IqRequests::Reply reply) { return m_iq->send(iq, reply); },
        [this](const QString &jid) { return m_directory->knows(jid); }, m_pictureCache);
    m_xmpp->addExtension(m_avatars);
    connect(m_xmpp, &QXmppClient::presenceReceived, m_avatars, &ContactAvatars::presenceReceived);
    connect(m_avatars, &ContactAvatars::changed, this, [this](const QString &jid) {
        m_windows->pictureChanged(jid);
        if (isSignedIn())
            emit userPictureChanged(jid);
    });
    m_windows->setPictures([this](const QString &jid) { return m_avatars->pictureOf(jid); });
    m_roomWindows = new conversations::ConversationWindows(
        [this](const QString &occupant, const QString &text) {
            requireSignedIn();
            m_rooms->sendPrivate(occupant, text);
        },
        [](const QString &occupant) {
            return tr("%1 in %2")
                .arg(QXmppUtils::jidToResource(occupant), QXmppUtils::jidToBareJid(occupant));
        },
        [this](const QString &occupant) {
            const QString nick = m_rooms->nickIn(QXmppUtils::jidToBareJid(occupant));
            return nick.isEmpty() ? ownNickname() : nick;
        },
        this);

    connect(m_connection, &Connection::attemptStarted, this, &XmppClient::signingIn);
    connect(m_connection, &Connection::streamUp, this, &XmppClient::onStreamUp);
    connect(m_connection, &Connection::streamGone, this, [this] {
        // On a managed stream, the texts not yet handed on stay: a resumption skips them as the
        // server sends them again, and a fresh session drops the server's copies by their ids.
        // Without stream management the server thinks we have all it sent. Every stream, also
        // one lost while signing in again.
        if (!m_streams->connectionGone())
            m_incoming->dropHeld();
    });
    connect(m_streams, &StreamManagement::freshSession, m_incoming, &IncomingTexts::forgetNumbers);
    connect(m_connection, &Connection::ended, this, &XmppClient::onEnded);
    connect(m_xmpp, &QXmppClient::messageReceived, this, &XmppClient::onMessage);
    connect(m_roster, &QXmppRosterManager::rosterReceived, this, [this] {
        m_rosterReady = true;
        finishSyncIfReady();
    });
    connect(m_directory, &ContactDirectory::contactChanged, this,
        [this](const QString &jid, int previous) {
            if (isSignedIn())
                emit userStateChanged(jid, previous);
        });
    connect(m_directory, &ContactDirectory::resourceAvailable, this,
        [this](const QString &jid, const QString &resource) {
            // Another version of this program: what it does is asked once, so that a board can
            // be offered to it at once when the user asks.
            const QXmppPresence presence = m_directory->presencesOf(jid).value(resource);
            if (presence.capabilityNode() == OwnFeatures::CapabilitiesNode
                && presence.capabilityVer() != OwnFeatures::verification())
                m_transfers->peerFeatures().ask(
                    jid + QLatin1Char('/') + resource, [](const PeerFeatures::Features &) {});
        });
    connect(m_directory, &ContactDirectory::resourceGone, this,
        [this](const QString &jid, const QString &resource) {
            m_boardRouting.resourceGone(jid, resource);
            // A state told to a device that left does not hold for the next one.
            m_sentStates.remove(jid);
            m_locks.resourceGone(jid, resource);
            m_transfers->forgetDevice(jid + QLatin1Char('/') + resource);
        });
}

XmppClient::~XmppClient()
{
    m_connection->leaveForGood();
}

void XmppClient::useAccount(const signin::Account &account, const QString &password)
{
    if (account.jid != this->account().jid) {
        // Another account's conversations are not this one's.
        m_windows->reset();
        if (m_history)
            m_history->setAccount(account.jid);
    }
    m_connection->setAccount(account, password);
}

void XmppClient::setReconnectDelays(int firstMs, int maxMs)
{
    m_connection->setReconnectDelays(firstMs, maxMs);
}

void XmppClient::setSignInStepTimeout(int ms)
{
    m_connection->setStepTimeout(ms);
}

void XmppClient::setRequestTimeout(int ms)
{
    m_iq->setTimeout(qMax(1, ms));
    m_groupChats->setTimeout(ms);
}

void XmppClient::setQuestions(ui::MessageBoxes &boxes)
{
    m_subscriptions->setBoxes(&boxes);
    m_trust.setBoxes(&boxes);
    m_transfers->setBoxes(&boxes);
}

// --- signing in ----------------------------------------------------------------------------

void XmppClient::signInNow()
{
    m_connection->connectSoon();
}

void XmppClient::onStreamUp()
{
    m_presencesReady = false;
    // A resumed stream keeps the presences we know, and the server sends again what we had not
    // handled; a new one tells us every presence afresh.
    m_rosterReady = false;
    const bool resumed = m_streams->isResumed();
    if (!resumed) {
        m_directory->clearPresences();
        m_avatars->startOver();
        m_presence->startOver();
    }
    // Not from inside the signal: on a fresh session QXmppClient sends its (unavailable)
    // presence right after it.
    QMetaObject::invokeMethod(
        this,
        [this, resumed] {
            if (m_connection->phase() != Connection::Phase::Syncing)
                return;
            m_presence->readVCard([this, resumed] {
                if (m_connection->phase() != Connection::Phase::Syncing)
                    return;
                const bool sent = m_presence->announce(resumed, [this] {
                    if (m_connection->phase() != Connection::Phase::Syncing)
                        return;
                    m_presencesReady = true;
                    finishSyncIfReady();
                });
                if (!sent)
                    m_xmpp->disconnectFromServer();
            });
        },
        Qt::QueuedConnection);
}

void XmppClient::finishSyncIfReady()
{
    if (m_connection->phase() != Connection::Phase::Syncing || !m_rosterReady || !m_presencesReady)
        return;
    m_connection->markSignedIn();
    const int confirmedBefore = m_presence->confirmedState();
    m_presence->confirmWanted();
    m_lastFailure.clear();
    m_transfers->discoverProxy();
    // What our other devices send and receive shows here too.
    m_carbons->enable();
    m_groupChats->signedIn();
    m_rooms->signedIn(m_streams->isResumed());
    // A change of state the cut kept from being confirmed: the rooms a resumed stream kept hear
    // of it now, as contacts did.
    if (m_streams->isResumed() && m_presence->confirmedState() != confirmedBefore)
        m_rooms->ownPresenceChanged();
    emit signedIn();
    emitLocalState(0);
    m_incoming->release();
}

void XmppClient::onEnded(Connection::Ending ending, const QString &reason, int retryInMs)
{
    m_iq->clear();
    m_groupChats->connectionGone();
    m_arrivals.clear();
    m_sentStates.clear();
    switch (ending) {
    case Connection::Ending::SignedOut:
        m_streams->forget();
        m_rooms->signedOut();
        emitLocalState(0);
        return;
    case Connection::Ending::Lost:
        emitLocalState(0); // the connection is lost; we keep trying
        emit signingIn();
        return;
    case Connection::Ending::Retrying: {
        // A server that broke its stream or stopped answering: the user hears why, once per
        // attempt, and that the client keeps trying.
        const int seconds = qMax(1, (retryInMs + 999) / 1000);
        const QString told = reason + QLatin1Char(' ')
            + (seconds == 1 ? tr("Trying again in a second.")
                            : tr("Trying again in %1 seconds.").arg(seconds));
        emit problem(told);
        if (!m_connection->everSignedIn()) {
            m_lastFailure = told;
            emit signInFailed(told, true);
            emitLocalState(SignInFailedResult);
        } else {
            emitLocalState(0);
        }
        // Still signing in, in a while: that can be cancelled.
        emit signingIn();
        return;
    }
    case Connection::Ending::Failed:
        m_lastFailure = reason;
        emit signInFailed(reason, false);
        emitLocalState(SignInFailedResult);
        return;
    }
}

void XmppClient::emitLocalState(long hr)
{
    AccountService service(*this);
    emit localStateChangeResult(hr, localState(), &service);
}

// --- texts ---------------------------------------------------------------------------------

QString XmppClient::sendText(const QString &bareJid, const QString &header, const QString &text)
{
    requireSignedIn();
    requireContact(bareJid);
    QString address = m_boardRouting.addressFor(bareJid, text);
    if (text == messenger::BoardTexts::Invitation) {
        // A board is shared only with a client that draws it: any other would show the user
        // hundreds of texts of drawing commands.
        const QString device = boardDevice(bareJid);
        if (device.isNull()) {
            throw Failure(
                tr("%1's client cannot share a board.")
                    .arg(ui::isolated(ui::ShownText::elided(m_directory->friendlyName(bareJid)))));
        }
        address = bareJid + QLatin1Char('/') + device;
    }
    return sendTo(address, bareJid, header, text);
}

bool XmppClient::sharesBoards(const QString &fullJid, const QXmppPresence &presence) const
{
    // The same capabilities as ours, by their hash: the same program, with the same list.
    if (presence.capabilityNode() == OwnFeatures::CapabilitiesNode
        && presence.capabilityVer() == OwnFeatures::verification())
        return true;
    const PeerFeatures::Features *features = m_transfers->peerFeatures().known(fullJid);
    return features && features->has(OwnFeatures::Board);
}

bool XmppClient::takesCommandBatches(const QString &bareJid)
{
    if (!isSignedIn() || !m_directory->knows(bareJid))
        return false;
    // The device in the session; before one has answered, the bare address, which any of the
    // contact's devices that share boards may get: every one of them must read batches.
    const QString address = m_boardRouting.addressFor(bareJid, messenger::BoardTexts::End);
    QStringList devices;
    if (address.contains(QLatin1Char('/'))) {
        devices << address;
    } else {
        const auto presences = m_directory->presencesOf(bareJid);
        for (auto it = presences.cbegin(); it != presences.cend(); ++it) {
            const QString device = bareJid + QLatin1Char('/') + it.key();
            if (it->type() == QXmppPresence::Available && sharesBoards(device, *it))
                devices << device;
        }
    }
    return !devices.isEmpty()
        && std::all_of(devices.cbegin(), devices.cend(),
            [this](const QString &device) { return announces(device, OwnFeatures::BoardBatches); });
}

QString XmppClient::boardDevice(const QString &bareJid) const
{
    const auto presences = m_directory->presencesOf(bareJid);
    QString best;
    int bestPriority = 0;
    for (auto it = presences.cbegin(); it != presences.cend(); ++it) {
        if (it->type() != QXmppPresence::Available
            || !sharesBoards(bareJid + QLatin1Char('/') + it.key(), *it))
            continue;
        if (best.isNull() || it->priority() > bestPriority) {
            best = it.key();
            bestPriority = it->priority();
        }
    }
    return best;
}

QString XmppClient::sendTo(
    const QString &address, const QString &bareJid, const QString &header, const QString &text)
{
    requireSignedIn();
    requireContact(bareJid);
    // Board traffic is for the device in the session only: no archive, offline store or
    // carbon copy keeps thousands of drawing commands.
    const bool board = messenger::isBoardTraffic(text);
    // A stroke is hundreds of texts: to a device that is as new as we are, each says its id once
    // and short; an older one drops copies by an origin id.
    const auto ids = board && takesCommandBatches(bareJid) ? TextEnvelope::Ids::ShortOnce
                                                           : TextEnvelope::Ids::UuidTwice;
    const QXmppMessage message = TextEnvelope::wrap(address, header, text, board, ids);
    sendMessage(message, bareJid, header.size() + text.size());
    return message.id();
}

QString XmppClient::sendConversationText(
    const QString &bareJid, const QString &text, const QString &replaced)
{
    requireSignedIn();
    requireContact(bareJid);
    // Typed in the conversation: to the device the contact last wrote from.
    QXmppMessage message = TextEnvelope::wrap(m_locks.addressFor(bareJid),
        messenger::messageHeader(), text, messenger::isBoardTraffic(text));
    if (!messenger::isBoardTraffic(text)) {
        message.setReceiptRequested(true);
        message.setMarkable(true);
        message.setReplaceId(replaced);
        // The text says by itself that the user stopped typing.
        if (!chatStateAddress(bareJid).isNull()) {
            message.setState(QXmppMessage::Active);
            m_wantedStates.insert(bareJid, QXmppMessage::Active);
        }
    }
    sendMessage(message, bareJid, text.size());
    if (message.state() == QXmppMessage::Active)
        m_sentStates.insert(bareJid, QXmppMessage::Active);
    return message.id();
}

void XmppClient::sendMessage(const QXmppMessage &message, const QString &bareJid, int characters)
{
    // The server would close the connection on it.
    if (!fitsOneStanza(message, characters)) {
        throw Failure(tr("The text is too long to send: the server takes at most %1 KB at once.")
                          .arg(account().largestStanza / 1024));
    }
    if (!m_xmpp->sendPacket(message))
        throw Failure(tr("The text could not be sent to %1.").arg(bareJid));
}

bool XmppClient::announces(const QString &fullJid, const QString &feature) const
{
    const QString bareJid = QXmppUtils::jidToBareJid(fullJid);
    const QXmppPresence presence
        = m_directory->presencesOf(bareJid).value(QXmppUtils::jidToResource(fullJid));
    // The same capabilities as ours, by their hash: the same program, with the same list.
    if (presence.capabilityNode() == OwnFeatures::CapabilitiesNode
        && presence.capabilityVer() == OwnFeatures::verification())
        return OwnFeatures::features().contains(feature);
    const PeerFeatures::Features *features = m_transfers->peerFeatures().known(fullJid);
    return features && features->has(feature);
}

QString XmppClient::chatStateAddress(const QString &bareJid)
{
    const QString address = m_locks.addressFor(bareJid);
    const auto presences = m_directory->presencesOf(bareJid);
    // Written to the bare address, any of its devices may show it: every one must take them.
    QStringList devices;
    if (address.contains(QLatin1Char('/'))) {
        devices << address;
    } else {
        for (auto it = presences.cbegin(); it != presences.cend(); ++it) {
            if (it->type() == QXmppPresence::Available)
                devices << bareJid + QLatin1Char('/') + it.key();
        }
    }
    bool all = !devices.isEmpty();
    for (const QString &device : std::as_const(devices)) {
        if (announces(device, OwnFeatures::ChatStates))
            continue;
        all = false;
        if (m_transfers->peerFeatures().known(device))
            continue; // it told, and they are not among what it does
        m_transfers->peerFeatures().ask(device, [this, bareJid](const PeerFeatures::Features &) {
            if (isSignedIn() && m_wantedStates.contains(bareJid))
                sendChatState(bareJid, m_wantedStates.value(bareJid));
        });
    }
    return all ? address : QString();
}

void XmppClient::sendChatState(const QString &bareJid, int state)
{
    if (!isSignedIn() || !m_directory->knows(bareJid))
        return;
    m_wantedStates.insert(bareJid, state);
    if (m_sentStates.value(bareJid, -1) == state)
        return;
    const QString address = chatStateAddress(bareJid);
    if (address.isNull())
        return;
    QXmppMessage message;
    message.setTo(address);
    message.setType(QXmppMessage::Chat);
    message.setState(QXmppMessage::State(state));
    // Of the moment only: nothing stores it for later.
    message.addHint(QXmppMessage::NoStore);
    if (m_xmpp->sendPacket(message))
        m_sentStates.insert(bareJid, state);
}

void XmppClient::acknowledge(const QString &to, const QString &id, bool displayed)
{
    if (id.isEmpty() || to.isEmpty())
        return;
    QXmppMessage message;
    message.setTo(to);
    message.setType(QXmppMessage::Chat);
    message.setId(QXmppUtils::generateStanzaUuid());
    if (displayed) {
        message.setMarker(QXmppMessage::Displayed);
        message.setMarkerId(id);
    } else {
        message.setReceiptId(id);
    }
    m_xmpp->sendPacket(message);
}

void XmppClient::readSignals(const QXmppMessage &message, const QString &from)
{
    if (!isSignedIn() || !m_directory->knows(from)
        || (message.type() != QXmppMessage::Chat && message.type() != QXmppMessage::Normal))
        return;
    // Only ids of our own texts to this contact are marked (ConversationWindows checks).
    if (!message.receiptId().isEmpty())
        m_windows->delivered(from, message.receiptId(), QDateTime::currentDateTimeUtc());
    if (!message.markedId().isEmpty()) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (message.marker() == QXmppMessage::Received)
            m_windows->delivered(from, message.markedId(), now);
        else if (message.marker() == QXmppMessage::Displayed
            || message.marker() == QXmppMessage::Acknowledged)
            m_windows->read(from, message.markedId(), now);
    }
    if (message.state() != QXmppMessage::None)
        m_windows->contactTyping(from, message.state() == QXmppMessage::Composing);
}

bool XmppClient::takeCorrection(
    const QXmppMessage &message, const QString &from, const QString &text)
{
    const QString replaced = message.replaceId();
    if (replaced.isEmpty() || !isSignedIn() || messenger::isBoardTraffic(text))
        return false;
    const auto last = m_lastArrivals.constFind(from);
    // Only the device that wrote the text may correct it; anything else is a text of its own.
    if (last == m_lastArrivals.cend() || last->from != message.from()
        || (replaced != last->id && replaced != last->originId)
        || !m_windows->correctReceived(from, last->id, text))
        return false;
    if (message.isReceiptRequested())
        acknowledge(message.from(), message.id(), false);
    return true;
}

bool XmppClient::sendFileLink(const QString &bareJid, const QString &url)
{
    if (!isSignedIn() || !m_directory->knows(bareJid))
        return false;
    // The link as other clients send it: the URL alone in the body, and again as OOB data.
    QXmppMessage message = TextEnvelope::wrap(bareJid, messenger::messageHeader(), url);
    message.setOutOfBandUrl(url);
    if (!m_xmpp->sendPacket(message))
        return false;
    const QUrl parsed(url);
    m_windows->sentFile(bareJid,
        { url, FileTransfers::safeFileName(parsed.fileName(QUrl::FullyDecoded)), 0 }, message.id());
    return true;
}

bool XmppClient::fitsOneStanza(const QXmppMessage &message, int characters) const
{
    // Escaped in the body and base64 in our element, a character takes at most 9 bytes; only
    // texts near the limit are measured.
    constexpr qint64 bytesPerCharacter = 9;
    constexpr qint64 envelope = 4096;
    if (characters * bytesPerCharacter + envelope <= account().largestStanza)
        return true;
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    message.toXml(&writer);
    return xml.size() <= account().largestStanza;
}

void XmppClient::onMessage(const QXmppMessage &message)
{
    if (m_connection->phase() == Connection::Phase::Down)
        return;
    const QString from = QXmppUtils::jidToBareJid(message.from());
    // Our own texts come back as carbons or from our other resources: they are not received.
    // Texts from people who are not our contacts are dropped; while we sign in the roster may
    // not be there yet (a resumed stream brings the texts first), so that is seen to when they
    // are handed on.
    if (from.isEmpty() || from == ownBareJid() || (isSignedIn() && !m_directory->knows(from)))
        return;
    // An invitation to a group chat is no text, whatever its body says: it is shown on its own,
    // and only a contact's (a stranger's goes unseen, as their texts do).
    if (GroupChatInvitation::isIn(message)) {
        receiveInvitation(message, from);
        return;
    }
    readSignals(message, from);
    const auto text = TextEnvelope::unwrap(message);
    if (!text)
        return;
    if (takeCorrection(message, from, text->text))
        return;
    const QString resource = QXmppUtils::jidToResource(message.from());
    // A board session's texts from a device of the contact's not in the session go nowhere.
    if (!m_boardRouting.accepts(from, resource, text->text))
        return;
    const bool board = messenger::isBoardTraffic(text->text);
    if (!board)
        m_locks.wrote(from, resource);
    // A file shared as a link (HTTP File Upload): the body is its URL, and so is the OOB data.
    const QString link = message.outOfBandUrl().trimmed();
    if (!link.isEmpty() && link.size() <= MaxLinkLength && text->text.trimmed() == link) {
        if (m_fileLinks.size() >= MaxFileLinksHeld)
            m_fileLinks.clear();
        m_fileLinks.insert(from + QLatin1Char('\n') + link);
    }
    // The origin id where there is one (the same on every copy), else the stanza's.
    const QString id = message.originId().isEmpty() ? message.id() : message.originId();
    // What is kept of an arrival answers a receipt or names a text to correct or mark: board
    // traffic is answered by none of these, and a stroke is hundreds of texts.
    if (!id.isEmpty() && !board) {
        if (m_arrivals.size() >= MaxArrivalsHeld)
            m_arrivals.clear();
        m_arrivals.insert(from + QLatin1Char('\n') + id,
            { message.from(), message.id(), message.originId(), message.isReceiptRequested(),
                message.isMarkable() });
    }
    const IncomingTexts::Taken taken
        = m_incoming->take(from, text->header, text->text, m_streams->current(), id);
    if (taken == IncomingTexts::Taken::CopyOfOneHandedOn) {
        if (!board)
            m_arrivals.remove(from + QLatin1Char('\n') + id);
        if (!link.isEmpty())
            m_fileLinks.remove(from + QLatin1Char('\n') + link);
        // Shown and kept before, this text goes no further. Its sender may still wait to hear
        // that it came: our answer may have gone with the connection the server sent it on.
        if (message.isReceiptRequested() && m_directory->knows(from) && !board)
            acknowledge(message.from(), message.id(), false);
    }
}

void XmppClient::receiveInvitation(const QXmppMessage &message, const QString &from)
{
    if (!m_directory->knows(from))
        return;
    const auto invitation = GroupChatInvitation::read(message);
    if (!invitation)
        return;
    // After the stanza has been handled: the windows answer it with a modal box.
    QMetaObject::invokeMethod(
        this,
        [this, from, room = invitation->room, reason = invitation->reason] {
            if (isSignedIn() && m_directory->knows(from))
                emit groupChatInvitation(from, room, reason);
        },
        Qt::QueuedConnection);
}

void XmppClient::onCopy(const QXmppMessage &message, bool sent)
{
    const QString contact = QXmppUtils::jidToBareJid(sent ? message.to() : message.from());
    if (!isSignedIn() || !m_directory->knows(contact))
        return;
    const auto text = TextEnvelope::unwrap(message);
    if (!text || messenger::isBoardTraffic(text->text))
        return;
    // A copy kept before (the server may send it again, as it does any stanza) is not shown
    // again.
    const QString id = message.originId().isEmpty() ? message.id() : message.originId();
    if (m_history && m_history->holds(contact, sent, id, text->text))
        return;
    // Part of the conversation here; never a text for the chat group or the board.
    if (sent)
        m_windows->sent(contact, text->text, id);
    else
        m_windows->deliver(
            contact, text->text, [] {}, QString(), id);
}

void XmppClient::deliverText(
    const QString &from, const QString &header, const QString &text, const QString &id)
{
    const bool board = messenger::isBoardTraffic(text);
    const Arrival arrival
        = id.isEmpty() || board ? Arrival() : m_arrivals.take(from + QLatin1Char('\n') + id);
    if (!m_directory->knows(from))
        return;
    if (!board) {
        // What a correction may replace, and what a read marker may name.
        m_lastArrivals.insert(from, arrival);
        if (arrival.markable && !arrival.id.isEmpty())
            m_toMark.insert(from, arrival);
    }
    // Shown and kept by now: the sender may hear that it came. Board traffic is neither.
    const auto answer = qScopeGuard([&] {
        if (!board && arrival.receipt && isSignedIn())
            acknowledge(arrival.from, arrival.id, false);
    });
    // Whether the chat group or a board takes it is known before anyone hears of it: a text
    // they take needs no conversation window.
    // Most texts are no link: the text is not copied to find that out.
    const QString link = m_fileLinks.isEmpty() ? QString() : text.trimmed();
    if (!m_fileLinks.isEmpty() && m_fileLinks.remove(from + QLatin1Char('\n') + link)
        && !isTextTaken(from, text)) {
        const QUrl url(link, QUrl::StrictMode);
        m_windows->deliverFile(
            from, { link, FileTransfers::safeFileName(url.fileName(QUrl::FullyDecoded)), 0 },
            [&] { emit textReceived(from, header, text); }, id);
        return;
    }
    if (isTextTaken(from, text)) {
        m_windows->keepTaken(from, text, arrival.id, id);
        emit textReceived(from, header, text);
        return;
    }
    m_windows->deliver(
        from, text, [&] { emit textReceived(from, header, text); }, arrival.id, id);
}

// --- the interface -------------------------------------------------------------------------

void XmppClient::requireSignedIn() const
{
    if (!isSignedIn())
        notSignedIn();
}

void XmppClient::requireContact(const QString &bareJid) const
{
    if (!m_directory->knows(bareJid))
        throw Failure(tr("%1 is not one of your contacts.").arg(bareJid));
}

QString XmppClient::ownNickname() const
{
    const QString nick = m_presence->nickname();
    return nick.isEmpty() ? QXmppUtils::jidToUser(ownBareJid()) : nick;
}

QString XmppClient::localFriendlyName()
{
    requireSignedIn();
    return ownNickname();
}

int XmppClient::localState()
{
    return isSignedIn() ? m_presence->confirmedState() : NotSignedIn;
}

QString XmppClient::appearOfflineNote()
{
    return isSignedIn() ? m_presence->appearOfflineNote() : QString();
}

void XmppClient::setLocalState(int state)
{
    requireSignedIn();
    // The rooms are left before the presence that hides the user goes out.
    if (state == messenger::StateCode::AppearOffline || state == messenger::StateCode::Offline)
        m_rooms->appearOffline();
    m_presence->setState(state, [this] {
        if (!isSignedIn())
            return;
        m_rooms->ownPresenceChanged();
        emitLocalState(0);
    });
}

void XmppClient::signOut()
{
    if (m_connection->phase() == Connection::Phase::Down) {
        if (!m_connection->isRetrying())
            notSignedIn();
        // Signed out while the connection was lost, or a failed attempt waits to be made
        // again: it is not.
        m_connection->signOut();
        QMetaObject::invokeMethod(
            this, [this] { emitLocalState(0); }, Qt::QueuedConnection);
        return;
    }
    m_windows->closeAll();
    m_roomWindows->closeAll();
    m_connection->signOut();
}

std::unique_ptr<messenger::ImSession> XmppClient::openImSession(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return std::make_unique<XmppImSession>(*this, signinName, m_cookie);
}

std::unique_ptr<messenger::Service> XmppClient::service(int index)
{
    requireSignedIn();
    if (index != 1)
        throw Failure(tr("There is no service %1.").arg(index));
    return std::make_unique<AccountService>(*this);
}

void XmppClient::autoSignin()
{
    switch (m_connection->phase()) {
    case Connection::Phase::Connecting:
    case Connection::Phase::Syncing:
        // Asked again while an attempt is under way (and perhaps stuck): a fresh one, now.
        m_connection->restart();
        return;
    case Connection::Phase::SignedIn:
        return;
    case Connection::Phase::Down:
        break;
    }
    if (m_connection->isRetrying()) {
        m_connection->connectSoon();
        return;
    }
    if (m_signInSource) {
        m_signInSource();
        return;
    }
    signInNow();
}

std::unique_ptr<messenger::ContactList> XmppClient::contacts()
{
    requireSignedIn();
    return std::make_unique<RosterView>(*this, *m_directory);
}

int XmppClient::userState(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->stateOf(signinName);
}

QString XmppClient::userFriendlyName(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->friendlyName(signinName);
}

QString XmppClient::userStatusText(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->statusText(signinName);
}

QString XmppClient::userSubscription(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_directory->subscriptionOf(signinName);
}

void XmppClient::addContact(const QString &signinName)
{
    requireSignedIn();
    const QString jid = signinName.trimmed().toLower();
    if (!messenger::isBareAddress(jid))
        throw Failure(tr("\"%1\" is not an address like name@server.").arg(signinName));
    if (jid == ownBareJid())
        throw Failure(tr("You cannot add yourself."));
    if (!m_roster->subscribe(jid))
        throw Failure(tr("%1 could not be added.").arg(jid));
}

void XmppClient::removeContact(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    if (!m_roster->removeItem(signinName))
        throw Failure(tr("%1 could not be removed.").arg(signinName));
}

std::unique_ptr<messenger::ConversationWindow> XmppClient::openInstantMessage(
    const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_windows->open(signinName);
}

messenger::FoundTexts XmppClient::searchTexts(const QString &words, qint64 beforeId, int count)
{
    // How much of each text a list of matches shows.
    constexpr int ShownStart = 120;
    messenger::FoundTexts result;
    if (!m_history || words.isEmpty() || count <= 0)
        return result;
    // The store looks at a bounded part of the history at a time: as many parts as it takes.
    result.next = beforeId;
    do {
        const history::HistoryStore::Found found = m_history->search(
            QString(), words, result.next, count - int(result.texts.size()), ShownStart);
        for (const history::HistoryStore::Match &match : found.matches)
            result.texts.append({ match.contact, match.entry.id, match.entry.outgoing,
                match.entry.at, match.entry.text });
        result.next = found.nextBeforeId;
    } while (result.next > 0 && result.texts.size() < count);
    return result;
}

std::unique_ptr<messenger::ConversationWindow> XmppClient::openInstantMessageAt(
    const QString &signinName, qint64 id, const QString &words)
{
    requireSignedIn();
    requireContact(signinName);
    return m_windows->openAt(signinName, id, words);
}

void XmppClient::sendFile(const QString &signinName, const QString &fileName)
{
    requireSignedIn();
    requireContact(signinName);
    m_transfers->send(signinName, fileName);
}

// --- group chats ---------------------------------------------------------------------------

QVector<messenger::RoomBookmark> XmppClient::roomBookmarks()
{
    return m_groupChats->bookmarks().bookmarks();
}

void XmppClient::keepRoomBookmark(const messenger::RoomBookmark &bookmark, messenger::RoomDone done)
{
    requireSignedIn();
    const QString problem = m_groupChats->bookmarks().keep(bookmark, std::move(done));
    if (!problem.isEmpty())
        throw messenger::Failure(problem);
}

void XmppClient::dropRoomBookmark(const QString &address, messenger::RoomDone done)
{
    requireSignedIn();
    const QString problem = m_groupChats->bookmarks().drop(address, std::move(done));
    if (!problem.isEmpty())
        throw messenger::Failure(problem);
}

void XmppClient::fetchRoomArchive(
    const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer)
{
    requireSignedIn();
    const QString problem = m_groupChats->archive().fetch(query, std::move(answer));
    if (!problem.isEmpty())
        throw messenger::Failure(problem);
}

QString XmppClient::groupChatService()
{
    return m_groupChats->service().jid();
}

void XmppClient::createRoom(const messenger::NewRoom &room, messenger::RoomMade made)
{
    requireSignedIn();
    if (m_groupChats->service().jid().isEmpty() && m_groupChats->service().isDiscovering())
        throw messenger::Failure(
            tr("The server has not said yet where its group chats are; try again in a moment."));
    // As for a join: the room would not see the user come in.
    const int state = m_presence->confirmedState();
    if (state == messenger::StateCode::AppearOffline)
        throw messenger::Failure(tr("You appear offline: a group chat would not see you join. "
                                    "Choose another state first."));
    if (m_rooms->rooms().size() >= GroupChatRooms::MaxRooms)
        throw messenger::Failure(tr("You are in %1 group chats already; leave one first.")
                                     .arg(GroupChatRooms::MaxRooms));
    messenger::NewRoom wanted = room;
    if (wanted.nick.trimmed().isEmpty())
        wanted.nick = ownNickname();
    const QString problem
        = m_groupChats->creation().create(m_groupChats->service().jid(), wanted, std::move(made));
    if (!problem.isEmpty())
        throw messenger::Failure(problem);
}

void XmppClient::inviteToGroupChat(const QString &room, const QStringList &contacts,
    const QString &reason, messenger::RoomDone done)
{
    requireSignedIn();
    const auto standing = m_rooms->standingIn(room);
    if (!standing)
        throw Failure(tr("You are not in the group chat %1.").arg(room));
    if (contacts.isEmpty())
        throw Failure(tr("Choose whom to invite."));
    if (contacts.size() > messenger::MaxInvitedAtOnce)
        throw Failure(
            tr("At most %1 contacts can be invited at once.").arg(messenger::MaxInvitedAtOnce));
    if (messenger::codePoints(reason) > messenger::MaxInvitationReasonLength)
        throw Failure(tr("The reason is too long (at most %1 characters).")
                          .arg(messenger::MaxInvitationReasonLength));
    QStringList invited;
    for (const QString &contact : contacts) {
        const QString bare = contact.trimmed().toLower();
        requireContact(bare);
        if (!invited.contains(bare))
            invited.append(bare);
    }
    const QString problem = m_groupChats->invitations().invite(room.toLower(), invited,
        reason.trimmed(), standing->affiliation, standing->password, std::move(done));
    if (!problem.isEmpty())
        throw Failure(problem);
}

QByteArray XmppClient::userPicture(const QString &signinName)
{
    requireSignedIn();
    requireContact(signinName);
    return m_avatars->pictureOf(signinName);
}

int XmppClient::unreadTexts(const QString &signinName)
{
    return isSignedIn() ? m_windows->unread(signinName) : 0;
}

QByteArray XmppClient::ownPicture()
{
    requireSignedIn();
    return m_presence->picture();
}

void XmppClient::setOwnPicture(const QByteArray &imageData)
{
    requireSignedIn();
    QByteArray png;
    QSize size;
    if (!imageData.isEmpty()) {
        QString why;
        png = ui::AvatarImage::publishable(imageData, &size, &why);
        if (png.isEmpty())
            throw Failure(why);
    }
    m_presence->setPicture(png, size, [this](bool vCard, bool pep) {
        if (!vCard && !pep && isSignedIn())
            emit problem(tr("Your server keeps no picture: your contacts cannot see it."));
        emit ownPictureChanged();
    });
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isSignedIn())
                emit ownPictureChanged();
        },
        Qt::QueuedConnection);
}

void XmppClient::setOwnNickname(const QString &nick)
{
    requireSignedIn();
    m_presence->setNickname(nick);
    // The windows show the own name with the state: they hear of the new one as of a change
    // of the local state, after the call that made it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isSignedIn())
                emitLocalState(0);
        },
        Qt::QueuedConnection);
}

// --- history and attention -----------------------------------------------------------------

void XmppClient::keepHistoryIn(const QString &path)
{
    m_windows->setHistory(nullptr);
    m_roomWindows->setHistory(nullptr);
    delete m_history;
    m_history = new history::HistoryStore(path, this);
    m_history->setAccount(ownBareJid());
    m_windows->setHistory(m_history);
    m_roomWindows->setHistory(m_history);
    connect(m_history, &history::HistoryStore::failed, this, &XmppClient::historyFailed);
    // A file that could not even be opened has told nobody yet.
    if (!m_history->problem().isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, store = QPointer<history::HistoryStore>(m_history)] {
                if (store && store == m_history)
                    emit historyFailed(store->problem());
            },
            Qt::QueuedConnection);
    }
}

void XmppClient::notifyThrough(conversations::DesktopNotifier *notifier)
{
    m_windows->setNotify(nullptr);
    m_roomWindows->setNotify(nullptr);
    m_notifier = notifier;
    if (!notifier)
        return;
    m_roomWindows->setNotify([notifier](const QString &jid, const QString &name,
                                 const QString &text) { notifier->notify(jid, name, text); });
    m_windows->setNotify([notifier](const QString &jid, const QString &name, const QString &text) {
        notifier->notify(jid, name, text);
    });
    m_windows->setSeen([notifier](const QString &jid) { notifier->withdraw(jid); });
    connect(notifier, &conversations::DesktopNotifier::activated, this, [this](const QString &jid) {
        // The user asked for it: the window may come forward and take the focus.
        if (m_directory->knows(jid))
            m_windows->open(jid);
        else if (m_rooms->isOccupant(jid))
            m_roomWindows->open(jid);
    });
}

// --- group chats ---------------------------------------------------------------------------

void XmppClient::joinGroupChat(const QString &room, const QString &nick, const QString &password)
{
    requireSignedIn();
    m_rooms->join(room, nick, password);
}

void XmppClient::leaveGroupChat(const QString &room)
{
    m_rooms->leave(room);
}

QString XmppClient::sendGroupChatText(const QString &room, const QString &text)
{
    requireSignedIn();
    return m_rooms->send(room, text);
}

void XmppClient::correctGroupChatText(const QString &room, const QString &id, const QString &text)
{
    requireSignedIn();
    m_rooms->correct(room, id, text);
}

void XmppClient::setGroupChatTyping(const QString &room, int typing)
{
    m_rooms->setTyping(room, typing);
}

void XmppClient::changeGroupChatNick(const QString &room, const QString &nick)
{
    requireSignedIn();
    m_rooms->changeNick(room, nick);
}

void XmppClient::openGroupChatPrivate(const QString &room, const QString &nick)
{
    requireSignedIn();
    const QString occupant = room.toLower() + QLatin1Char('/') + nick;
    if (!m_rooms->isOccupant(occupant))
        throw Failure(tr("You are not in the group chat %1.").arg(room));
    m_roomWindows->open(occupant);
}

void XmppClient::declineGroupChatInvitation(const QString &room, const QString &inviter)
{
    m_rooms->decline(room, inviter);
}

void XmppClient::notifyGroupChatMention(
    const QString &room, const QString &nick, const QString &text)
{
    if (m_notifier)
        m_notifier->notify(room, tr("%1 in %2").arg(nick, room), text);
}

} // namespace xmpp
