#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QXmppDiscoveryIq;

namespace xmpp {

// What this program tells others it does (XEP-0030 disco#info) and the entity capabilities
// (XEP-0115) its presences carry: one list, of exactly what it handles. QXmpp's own list names
// much that the program does not do (XHTML-IM, spoilers, group chat invitations, ...), so it is
// not used.
namespace OwnFeatures {

// A board shared with another copy of this program: its invitation, session and drawing texts.
inline const QString Board = QStringLiteral("urn:x-vantry:board:1");
// The board's second version: several shapes in one text ("BB,M,..."), read and sent. Announced
// beside the first, which every copy that shares a board looks for.
inline const QString BoardBatches = QStringLiteral("urn:x-vantry:board:2");
// Delivery receipts (XEP-0184), chat states (XEP-0085), corrections of the last text
// (XEP-0308) and read markers (XEP-0333).
inline const QString Receipts = QStringLiteral("urn:xmpp:receipts");
inline const QString ChatStates = QStringLiteral("http://jabber.org/protocol/chatstates");
inline const QString Correction = QStringLiteral("urn:xmpp:message-correct:0");
inline const QString Markers = QStringLiteral("urn:xmpp:chat-markers:0");
// Contacts' pictures (XEP-0084): the server sends us their metadata as it changes, and
// ContactAvatars takes it.
inline const QString AvatarNotify = QStringLiteral("urn:xmpp:avatar:metadata+notify");
// Group chats (XEP-0045).
inline const QString GroupChat = QStringLiteral("http://jabber.org/protocol/muc");
// Names this program in entity capabilities.
inline const QString CapabilitiesNode = QStringLiteral("urn:x-vantry:messenger");

// The features, sorted.
QStringList features();
// disco#info as this program answers it: its identity and its features.
QXmppDiscoveryIq info();
// The XEP-0115 verification string of info(): the hash itself, as QXmppPresence takes it.
QByteArray verification();
// The node a contact asks disco#info of when it knows our capabilities from a presence.
QString capabilitiesNodeAndVersion();

} // namespace OwnFeatures

} // namespace xmpp
