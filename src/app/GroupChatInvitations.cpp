#include "GroupChatInvitations.h"

#include "ui/BidiIsolation.h"
#include "ui/ShownText.h"

#include <QClipboard>
#include <QGuiApplication>

namespace app {

namespace {

// A reason from the network is at most a few lines in a box.
constexpr int ReasonShown = 500;

} // namespace

GroupChatInvitations::GroupChatInvitations(ui::MessageBoxes &boxes, QObject *parent)
    : QObject(parent)
    , m_questions(boxes, title(), this)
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
    QString text = tr("%1 invites you to the group chat %2.").arg(who, where);
    const QString why = visible(reason.trimmed());
    if (!why.isEmpty())
        text += QStringLiteral("\n\n")
            + tr("Reason: %1").arg(ui::isolated(shortened(why, ReasonShown)));
    text += QStringLiteral("\n\n")
        + tr("Group chats cannot be joined from this program yet. Copy the room's address to the "
             "clipboard?");
    return text;
}

void GroupChatInvitations::show(QWidget *parent, const QString &inviter, const QString &inviterName,
    const QString &room, const QString &reason)
{
    m_questions.ask(parent, inviter, text(inviterName, room, reason), [room](bool copy) {
        if (copy)
            QGuiApplication::clipboard()->setText(room);
    });
}

} // namespace app
