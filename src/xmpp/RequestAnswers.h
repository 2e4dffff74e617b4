#pragma once

#include <QXmppClientExtension.h>

namespace xmpp {

// Answers what others ask of this program that QXmpp would answer in words of its own, or not at
// all: its features and items (XEP-0030), with OwnFeatures' list (QXmpp's discovery manager is
// taken out of the client, as its list is not this program's), and pings (XEP-0199), which
// QXmpp 1.4 answers and 1.10 leaves unanswered.
class RequestAnswers : public QXmppClientExtension
{
    Q_OBJECT

public:
    bool handleStanza(const QDomElement &stanza) override;
};

} // namespace xmpp
