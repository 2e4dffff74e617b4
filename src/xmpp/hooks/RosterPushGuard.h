#pragma once

#include <QXmppClientExtension.h>

namespace xmpp {

// Lets through only the roster pushes that come from our own server: without a sender, or from
// our bare address. Anyone else (a contact, a stranger, even another device of our own
// account) is answered with an error and changes nothing; QXmpp 1.4's roster manager would
// take the push from whoever sent it. Installed before the roster manager.
class RosterPushGuard : public QXmppClientExtension
{
    Q_OBJECT

public:
    bool handleStanza(const QDomElement &stanza) override;
};

} // namespace xmpp
