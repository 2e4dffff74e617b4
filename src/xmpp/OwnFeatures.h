#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QXmppDiscoveryIq;

namespace xmpp {

// What this program tells others it does (XEP-0030 disco#info) and the entity capabilities
// (XEP-0115) its presences carry: one list, of exactly what it handles. QXmpp's own list names
// much that the program does not do (chat states, XHTML-IM, group chat invitations, ...), so it is
// not used.
namespace OwnFeatures {

// A board shared with another copy of this program: its invitation, session and drawing texts.
inline const QString Board = QStringLiteral("urn:x-vantry:board:1");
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
