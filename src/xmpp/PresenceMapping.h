#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QXmppPresence;

namespace xmpp {

// State codes <-> XMPP presence. XMPP has no "Be Right Back", "On The Phone" or "Out To Lunch":
// those travel as the nearest show (away, dnd, xa) with their name as status text, plus a small
// element of ours that our own clients read back exactly. Other clients see the show and text.
namespace PresenceMapping {

inline const QString StateNamespace = QStringLiteral("urn:x-vantry:presence-state");
inline const QString NickNamespace = QStringLiteral("http://jabber.org/protocol/nick");

// True for the codes a user can be in while signed in (2, 6, 10, 14, 34, 50, 66).
bool isSettableState(int state);

// The broadcast presence for `state` (not 6: Appear Offline is a matter of whom it goes to),
// carrying `nick` as the XEP-0172 nickname when there is one, and the program's capabilities.
QXmppPresence presenceFor(int state, const QString &nick);

// Says in `presence` which photo our vCard holds (XEP-0153): its SHA-1, that it holds none
// (empty `photo`), or, while our vCard could not be read (`known` false), that we cannot tell.
void setPhoto(QXmppPresence &presence, bool known, const QByteArray &photo);

// The state code a contact's presence stands for: 1 when unavailable.
int stateOf(const QXmppPresence &presence);

// The XEP-0172 nickname a presence carries (empty: none any more), or nothing when it does not
// say. A presence of this program's without one says there is none.
std::optional<QString> nickOf(const QXmppPresence &presence);

} // namespace PresenceMapping

} // namespace xmpp
