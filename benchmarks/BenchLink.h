#pragma once

#include "blackboard/BoardLink.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerObject.h"

// What a board borrows from the main window, without a main window. The peer may be set later,
// as the main window sets it when it invites or accepts.
namespace bench {

class BenchLink : public blackboard::BoardLink
{
public:
    BenchLink(messenger::Client &client, const QString &peer)
        : m_object(client)
        , m_peer(peer)
        , m_header(messenger::messageHeader())
    { }
    messenger::MessengerObject *messengerObject() override { return &m_object; }
    QString header() const override { return m_header; }
    QString peer() const override { return m_peer; }
    void setPeer(const QString &peer) { m_peer = peer; }

private:
    messenger::MessengerObject m_object;
    QString m_peer;
    QString m_header;
};

} // namespace bench
