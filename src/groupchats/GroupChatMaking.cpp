/*
 * Runs the one dialog for creating a room and passes the request to the client. The result comes
 * back through a callback: on success the room is recorded among the kept ones and the dialog
 * closes, on failure the dialog is made usable again with the reason. Without a dialog, problems
 * go to the reporter.
 */
#include "groupchats/GroupChatMaking.h"

#include "groupchats/KeptRoomJoins.h"
#include "groupchats/NewGroupChatDialog.h"
#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/Placement.h"

namespace groupchats {

GroupChatMaking::GroupChatMaking(
    ui::AppContext &context, KeptRoomJoins &kept, DefaultNick defaultNick, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_kept(kept)
    , m_defaultNick(std::move(defaultNick))
{ }

GroupChatMaking::~GroupChatMaking()
{
    // The dialog belongs to the widget given to ask(), so it is not deleted as a child of this
    // object.
    delete m_dialog;
}

NewGroupChatDialog *GroupChatMaking::dialog() const
{
    return m_dialog;
}

void GroupChatMaking::ask(QWidget *parent)
{
    // `parent` and the default nickname count only when a dialog is built: asking again brings the
    // open one forward with what was typed in it.
    if (!m_dialog) {
        m_dialog = new NewGroupChatDialog(parent);
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_dialog->setNick(m_defaultNick ? m_defaultNick() : QString());
        connect(m_dialog, &NewGroupChatDialog::createRequested, this, &GroupChatMaking::create);
        connect(m_dialog, &NewGroupChatDialog::rejected, m_dialog, &QObject::deleteLater);
    }
    m_dialog->show();
    ui::bringForward(m_dialog);
}

void GroupChatMaking::create(const messenger::NewRoom &room)
{
    QPointer<GroupChatMaking> self(this);
    // Copied, because `room` is a reference that need not outlive this call, while the callback
    // may run later.
    const QString nick = room.nick;
    auto made = [self, nick](const QString &address, const QString &problem) {
        if (!self)
            return;
        if (!problem.isEmpty()) {
            if (self->m_dialog) {
                self->m_dialog->setWaiting(false);
                self->m_dialog->setMessage(problem);
                self->m_dialog->show();
            } else {
                self->m_context.reporter.report(problem);
            }
            return;
        }
        // The client says it joined just after this: the room is kept as one the user asked
        // to join.
        self->m_kept.joinAsked(address, nick, QString());
        if (self->m_dialog)
            self->m_dialog->close();
    };
    try {
        // Waiting starts before the call, so that a callback run during the call can still end it.
        if (m_dialog)
            m_dialog->setWaiting(true);
        m_context.client.createRoom(room, made);
    } catch (const messenger::Failure &failure) {
        if (m_dialog) {
            m_dialog->setWaiting(false);
            m_dialog->setMessage(failure.reason());
        } else {
            m_context.reporter.report(failure.reason());
        }
    }
}

} // namespace groupchats
