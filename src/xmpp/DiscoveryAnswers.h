#pragma once

#include <QXmppClientExtension.h>

namespace xmpp {

// Answers what others ask of this program's features and items (XEP-0030), with OwnFeatures'
// list: installed ahead of QXmpp's own discovery manager, which is taken out of the client, as
// its list is not this program's.
class DiscoveryAnswers : public QXmppClientExtension
{
    Q_OBJECT

public:
    bool handleStanza(const QDomElement &stanza) override;
};

} // namespace xmpp
