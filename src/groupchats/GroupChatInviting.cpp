/*
 * Takes a snapshot of the client's contacts into a dialog, then sends the invitations chosen there
 * and waits for the answer. A failure goes back into the dialog if it is still open, and to the
 * reporter otherwise; a success closes the dialog and calls the owner's callback. The dialog may
 * vanish at any time, so it is held by a QPointer and tested before use.
 */
#include "groupchats/GroupChatInviting.h"

#include "groupchats/InviteContactsDialog.h"
#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/Placement.h"

#include <QWidget>

namespace groupchats {

namespace {

// A list longer than this is no list to tick in.
constexpr int MaxListed = 5000;

} // namespace

GroupChatInviting::GroupChatInviting(
    ui::AppContext &context, const QString &room, Sent sent, QWidget *window)
    : QObject(window)
    , m_context(context)
    , m_room(room)
    , m_sent(std::move(sent))
    , m_window(window)
{ }

GroupChatInviting::~GroupChatInviting()
{
    // The dialog is a child of the window, not of this object, so it has to be deleted here. If it
    // went first, the QPointer is null and the delete does nothing.
    delete m_dialog;
}

InviteContactsDialog *GroupChatInviting::dialog() const
{
    return m_dialog;
}

void GroupChatInviting::ask()
{
    QVector<InviteContactsDialog::Entry> entries;
    // The whole list is read before the dialog is touched: a failure halfway is reported and opens
    // nothing.
    try {
        const auto contacts = m_context.client.contacts();
        const int count = qMin(contacts->count(), MaxListed);
        for (int i = 0; i < count; ++i) {
            InviteContactsDialog::Entry entry;
            entry.signinName = contacts->signinNameAt(i);
            entry.shownName = m_context.client.userFriendlyName(entry.signinName);
            const int state = m_context.client.userState(entry.signinName);
            entry.online = state != messenger::StateCode::Offline
                && state != messenger::StateCode::NotSignedIn && state != 0;
            entries.append(entry);
        }
    } catch (const messenger::Failure &failure) {
        m_context.reporter.report(failure.reason());
        return;
    }
    // A dialog that is already open keeps the list it was filled with; only a new one is given
    // `entries`.
    if (!m_dialog) {
        m_dialog = new InviteContactsDialog(m_room, m_window);
        m_dialog->setWindowFlag(Qt::Window);
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_dialog, &InviteContactsDialog::inviteRequested, this, &GroupChatInviting::invite);
        connect(m_dialog, &InviteContactsDialog::rejected, m_dialog, &QObject::deleteLater);
        m_dialog->setContacts(entries);
    }
    m_dialog->show();
    ui::bringForward(m_dialog);
}

void GroupChatInviting::invite(const QStringList &contacts, const QString &reason)
{
    // The answer may come after the window was closed and took this object with it, so the
    // callback checks `self` before anything else.
    QPointer<GroupChatInviting> self(this);
    auto done = [self, contacts](const QString &problem) {
        if (!self)
            return;
        if (!problem.isEmpty()) {
            if (self->m_dialog) {
                self->m_dialog->setWaiting(false);
                self->m_dialog->setMessage(problem);
            } else {
                self->m_context.reporter.report(problem);
            }
            return;
        }
        if (self->m_dialog)
            self->m_dialog->close();
        if (self->m_sent)
            self->m_sent(contacts);
    };
    try {
        // Set before the call, so that an answer given during the call has the last word on the
        // waiting state.
        if (m_dialog)
            m_dialog->setWaiting(true);
        m_context.client.inviteToGroupChat(m_room, contacts, reason, done);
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
