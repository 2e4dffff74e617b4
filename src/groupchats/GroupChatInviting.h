#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QWidget;

namespace ui {
struct AppContext;
}

namespace groupchats {

class InviteContactsDialog;

// A room's Invite...: the dialog with the user's contacts, and the invitations sent through the
// client (which chooses how: see xmpp/RoomInvitations). `sent` hears whom, once they went.
class GroupChatInviting : public QObject
{
    Q_OBJECT

public:
    using Sent = std::function<void(const QStringList &contacts)>;

    GroupChatInviting(ui::AppContext &context, const QString &room, Sent sent, QWidget *window);
    ~GroupChatInviting() override;

    // Opens the dialog (or brings it forward) listing the contacts as the client has them now.
    void ask();
    // Sends the invitations, as the dialog's Invite does.
    void invite(const QStringList &contacts, const QString &reason);
    InviteContactsDialog *dialog() const;

private:
    ui::AppContext &m_context;
    QString m_room;
    Sent m_sent;
    QWidget *m_window;
    QPointer<InviteContactsDialog> m_dialog;
};

} // namespace groupchats
