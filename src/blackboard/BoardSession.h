#pragma once

#include <QtGlobal>

namespace blackboard {

// Where a board stands with its peer: whether the peer is still there, where the catching up
// of a newly accepted board is, and how the drawing commands of each side are numbered.
class BoardSession
{
public:
    enum class Role { Inviter, Invitee };
    enum class State {
        Shared, // the peer's board is open: what is drawn here goes there
        PeerLeft, // the peer has ended and the user kept the board: drawn here only
    };
    // Bringing the invitee's board up to the inviter's, once per session.
    enum class Catchup {
        None, // no session was started here
        Owed, // inviter: the peer may ask once for what is drawn
        Given, // inviter: answered; further requests are ignored
        Asked, // invitee: asked, nothing has come yet
        Arriving, // invitee: the picture has begun
        Arrived, // invitee: the picture is complete
    };

    void begin(Role role);
    void peerLeft() { m_state = State::PeerLeft; }

    State state() const { return m_state; }
    Catchup catchup() const { return m_catchup; }
    void setCatchup(Catchup catchup) { m_catchup = catchup; }

    // The number the next drawing command sent from here will have.
    qint32 nextOwn() const;
    // A drawing command went out (or had nowhere to go): its number.
    qint32 countOwn();
    // The last `count` drawing commands counted never went out after all.
    void uncountOwn(qint32 count) { m_ownCommands = qMax<qint64>(0, m_ownCommands - count); }
    // A drawing command came from the peer: its number, as the peer gave it.
    qint32 countPeer();
    // The peer's next drawing command will have number `next`.
    void setNextPeer(qint32 next) { m_peerCommands = qint64(next) - 1; }

private:
    State m_state = State::Shared;
    Catchup m_catchup = Catchup::None;
    qint64 m_ownCommands = 0;
    qint64 m_peerCommands = 0;
};

} // namespace blackboard
