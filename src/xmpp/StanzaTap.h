#pragma once

#include <QXmppClientExtension.h>

#include <QVector>

#include <functional>

namespace xmpp {

// Hands the messages and presences QXmpp reads to the group chat pieces before QXmpp's own
// handling. A message handler that returns true takes the message: nobody else sees it. Every
// presence goes on to the others whatever a handler does with it, as the room windows need them
// too.
class StanzaTap : public QXmppClientExtension
{
    Q_OBJECT

public:
    using Handler = std::function<bool(const QDomElement &stanza)>;

    void onMessage(Handler handler) { m_messages.append(std::move(handler)); }
    void onPresence(Handler handler) { m_presences.append(std::move(handler)); }

    bool handleStanza(const QDomElement &stanza) override;

private:
    QVector<Handler> m_messages;
    QVector<Handler> m_presences;
};

} // namespace xmpp
