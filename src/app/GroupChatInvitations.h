#pragma once

#include "ui/QuestionQueue.h"

#include <QObject>
#include <QString>

class QWidget;

namespace ui {
class MessageBoxes;
}

namespace app {

// The invitations to group chats, shown one box at a time. The program has no group chats
// yet, so a box says who invites, to which room and why, and offers to copy the room's
// address for another client.
class GroupChatInvitations : public QObject
{
    Q_OBJECT

public:
    explicit GroupChatInvitations(ui::MessageBoxes &boxes, QObject *parent = nullptr);

    static QString title();
    // The text of the box: `inviterName` and `reason` come from the network and are shown as
    // they are, cut and isolated.
    static QString text(const QString &inviterName, const QString &room, const QString &reason);

    // Asks about the invitation of `inviter` (their address), unless one of theirs is asked or
    // waiting; Yes puts `room` on the clipboard.
    void show(QWidget *parent, const QString &inviter, const QString &inviterName,
        const QString &room, const QString &reason);

private:
    ui::QuestionQueue m_questions;
};

} // namespace app
