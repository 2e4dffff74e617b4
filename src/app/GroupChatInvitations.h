#pragma once

#include "ui/QuestionQueue.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace ui {
class MessageBoxes;
}

namespace app {

// The invitations to group chats, direct or through the room, shown one box at a time: who
// invites, to which room and why. Yes joins the room (with the user's name as the nickname; a
// join the room refuses brings the Join dialog back, saying why); No declines.
class GroupChatInvitations : public QObject
{
    Q_OBJECT

public:
    using Join = std::function<void(const QString &room)>;
    using Decline = std::function<void(const QString &room, const QString &inviter)>;

    GroupChatInvitations(
        ui::MessageBoxes &boxes, Join join, Decline decline, QObject *parent = nullptr);

    static QString title();
    // The text of the box: `inviterName` and `reason` come from the network and are shown as
    // they are, cut and isolated.
    static QString text(const QString &inviterName, const QString &room, const QString &reason);

    // Asks about the invitation of `inviter` (their address), unless one of theirs is asked or
    // waiting; Yes joins `room`, No declines.
    void show(QWidget *parent, const QString &inviter, const QString &inviterName,
        const QString &room, const QString &reason);

private:
    ui::QuestionQueue m_questions;
    Join m_join;
    Decline m_decline;
};

} // namespace app
