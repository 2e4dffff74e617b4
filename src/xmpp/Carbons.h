#pragma once

#include <QXmppClientExtension.h>
#include <QXmppMessage.h>

#include <functional>

namespace xmpp {

// Message carbons (XEP-0280): the copies the server sends us of the texts our account's other
// devices send and receive. Only copies from our own account are believed: anybody can wrap a
// message in a carbon element. Installed before QXmpp's own handling of messages, which would
// see a copy as a text from ourselves.
class Carbons : public QXmppClientExtension
{
    Q_OBJECT

public:
    // `sent`: another device of ours sent `message`; else another device received it.
    using Copy = std::function<void(const QXmppMessage &message, bool sent)>;
    explicit Carbons(Copy copy);

    bool handleStanza(const QDomElement &stanza) override;
    // Asks the server for copies; false if the request could not be sent.
    bool enable();

private:
    Copy m_copy;
};

} // namespace xmpp
