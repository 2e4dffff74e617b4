#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QString>

namespace xmpp::RoomXml {

// The namespaces the group chat pieces speak.
inline const QString PubSub = QStringLiteral("http://jabber.org/protocol/pubsub");
inline const QString PubSubEvent = QStringLiteral("http://jabber.org/protocol/pubsub#event");
inline const QString DataForms = QStringLiteral("jabber:x:data");
inline const QString DiscoInfo = QStringLiteral("http://jabber.org/protocol/disco#info");
inline const QString DiscoItems = QStringLiteral("http://jabber.org/protocol/disco#items");
inline const QString Muc = QStringLiteral("http://jabber.org/protocol/muc");
inline const QString MucUser = QStringLiteral("http://jabber.org/protocol/muc#user");
inline const QString MucOwner = QStringLiteral("http://jabber.org/protocol/muc#owner");
inline const QString Stanzas = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");

// A new element `name` in `ns`, the top of `document` (which must outlive it).
QDomElement element(QDomDocument &document, const QString &ns, const QString &name);
// A child of `parent` in its namespace, with `text` when given.
QDomElement child(QDomElement parent, const QString &name, const QString &text = QString());
// The first child element of `parent` named `name` in `ns`; null when none.
QDomElement firstIn(const QDomElement &parent, const QString &ns, const QString &name);
// <field var='var'><value>value</value></field> in a form; a hidden one for FORM_TYPE.
void addField(QDomElement form, const QString &var, const QString &value);

bool isResult(const QDomElement &iq);
// The stanza error's condition ("item-not-found"), empty when it has none.
QString condition(const QDomElement &stanza);
// The error of a stanza said for the user: what the server did not do, in a few words.
QString problemOf(const QDomElement &stanza);

// Text from the network cut to `max` UTF-16 units, never in the middle of a pair.
QString cut(const QString &text, int max);

} // namespace xmpp::RoomXml
