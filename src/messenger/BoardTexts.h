#pragma once

#include <QString>

namespace messenger {

// The texts a board session travels in. Peers running the same program read them to the
// letter, so they are never translated or changed.
namespace BoardTexts {

// The main window's invitation, the invitee's refusal and the end of a session.
inline const QString Invitation = QStringLiteral("START BLACKBOARD!!!");
inline const QString Decline = QStringLiteral("DECLINE BLACKBOARD!!!");
inline const QString End = QStringLiteral("END BLACKBOARD!!!");
// Every drawing command begins with it, e.g. "BB,2,240,360,1200,975,255".
inline const QString CommandPrefix = QStringLiteral("BB,");
// The board reads every text of its peer that begins with this as a drawing command.
inline const QString CommandMarker = QStringLiteral("BB");

} // namespace BoardTexts

// Every text of a drawing (a shape, an undo, a clear, a picture or a request for one).
inline bool isDrawingCommand(const QString &text)
{
    return text.startsWith(BoardTexts::CommandPrefix);
}

// Drawing commands and the board's invitation, refusal and end: what the client keeps out of
// conversations and histories and sends to the device in the session only.
inline bool isBoardTraffic(const QString &text)
{
    return isDrawingCommand(text) || text == BoardTexts::Invitation || text == BoardTexts::Decline
        || text == BoardTexts::End;
}

} // namespace messenger
