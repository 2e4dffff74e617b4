#pragma once

class QDomElement;
class QXmppOutgoingClient;

namespace client::StreamHooks {

// The two ways into QXmppOutgoingClient that its public interface does not offer. Both are
// checked by tst_qxmpphooks: a QXmpp without them fails there, not silently in use.

// True when `stream` reads its socket in the private slot the input gate calls.
bool canReadFor(const QXmppOutgoingClient &stream);
// Lets `stream` read what is in its socket now, as on readyRead. False without that slot.
bool readSocket(QXmppOutgoingClient &stream);
// Has `stream` handle `element` as if it had come in (a protected method of QXmpp's).
void handle(QXmppOutgoingClient &stream, const QDomElement &element);

} // namespace client::StreamHooks
