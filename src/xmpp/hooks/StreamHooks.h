#pragma once

class QString;
class QDomElement;
class QXmppOutgoingClient;

namespace xmpp::StreamHooks {

// The ways into QXmppOutgoingClient that its public interface does not offer. Both are
// checked by tst_qxmpphooks: a QXmpp without them fails there, not silently in use.

// True when `stream` reads its socket in the private slot that the input gate takes the place
// of (by taking the socket's readyRead from it).
bool canReadFor(const QXmppOutgoingClient &stream);
// Has `stream` parse `text` as if its reader had just read it from its socket (the reader hands
// what it read, as UTF-16, to a private method, which this calls).
void parse(QXmppOutgoingClient &stream, const QString &text);
// Has `stream` handle `element` as if it had come in (a protected method of QXmpp's).
void handle(QXmppOutgoingClient &stream, const QDomElement &element);

} // namespace xmpp::StreamHooks
