#include "xmpp/StanzaTap.h"

#include <QDomElement>

namespace xmpp {

bool StanzaTap::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() == QLatin1String("message")) {
        for (const Handler &handler : std::as_const(m_messages)) {
            if (handler(stanza))
                return true;
        }
        return false;
    }
    if (stanza.tagName() == QLatin1String("presence")) {
        for (const Handler &handler : std::as_const(m_presences))
            handler(stanza);
    }
    return false;
}

} // namespace xmpp
