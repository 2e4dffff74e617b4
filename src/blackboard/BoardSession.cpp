#include "BoardSession.h"

#include <limits>

namespace blackboard {

namespace {

// Numbers beyond what a command can carry are given as 0: nothing can name such a command.
qint32 asNumber(qint64 count)
{
    return count <= std::numeric_limits<qint32>::max() ? static_cast<qint32>(count) : 0;
}

} // namespace

void BoardSession::begin(Role role)
{
    m_state = State::Shared;
    m_catchup = role == Role::Inviter ? Catchup::Owed : Catchup::Asked;
    // The peer tells its numbers when it asks for or sends the picture; until then they are
    // counted from the start.
    m_peerCommands = 0;
}

qint32 BoardSession::nextOwn() const
{
    return asNumber(m_ownCommands + 1);
}

qint32 BoardSession::countOwn()
{
    return asNumber(++m_ownCommands);
}

qint32 BoardSession::countPeer()
{
    return asNumber(++m_peerCommands);
}

} // namespace blackboard
