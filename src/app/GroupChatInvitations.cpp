/*
 * Turns each invitation into a yes-or-no question on a queue and passes the answer to one of two
 * callbacks given at construction. Nothing is joined or declined here directly.
 */
#include "GroupChatInvitations.h"

#include "ui/BidiIsolation.h"
#include "ui/ShownText.h"

namespace app {

namespace {

// A reason from the network is at most a few lines in a box.
constexpr int ReasonShown = 500;

} // namespace

GroupChatInvitations::GroupChatInvitations(
    ui::MessageBoxes &boxes, Join join, Decline decline, QObject *parent)
    : QObject(parent)
    , m_questions(boxes, title(), this)
    , m_join(std::move(join))
    , m_decline(std::move(decline))
{ }

QString GroupChatInvitations::title()
{
    return tr("Group Chat Invitation");
}

QString GroupChatInvitations::text(
    const QString &inviterName, const QString &room, const QString &reason)
{
    using namespace ui::ShownText;
    const QString who = ui::isolated(elided(visible(inviterName)));
    const QString where = ui::isolated(elided(visible(room), 300));
    // Both values go in with one arg() call, so a name that itself contains "%2" is not filled in
    // with the room.
    QString text = tr("%1 invites you to the group chat %2.").arg(who, where);
    // A reason of nothing but spaces becomes empty and its paragraph is left out.
    const QString why = visible(reason.trimmed());
    if (!why.isEmpty())
        text += QStringLiteral("\n\n")
            + tr("Reason: %1").arg(ui::isolated(shortened(why, ReasonShown)));
    text += QStringLiteral("\n\n") + tr("Join the group chat?");
    return text;
}

void GroupChatInvitations::show(QWidget *parent, const QString &inviter, const QString &inviterName,
    const QString &room, const QString &reason)
{
    // The room and inviter are captured by value, because the answer can come after show() has
    // returned and its reference parameters are gone.
    m_questions.ask(
        parent, inviter, text(inviterName, room, reason), [this, room, inviter](bool yes) {
            if (yes)
                m_join(room);
            else
                m_decline(room, inviter);
        });
}

} // namespace app
