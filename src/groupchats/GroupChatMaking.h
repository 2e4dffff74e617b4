#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace messenger {
struct NewRoom;
}

namespace ui {
struct AppContext;
}

namespace groupchats {

class KeptRoomJoins;
class NewGroupChatDialog;

// Actions > Create a Group Chat...: the one dialog, and the room made on the user's server's
// service. Once made, the room is the user's as a joined one is: its window opens (the client
// says it was joined) and it is kept. A room that could not be made leaves nothing behind (the
// client leaves what it half made) and brings the reason into the dialog.
class GroupChatMaking : public QObject
{
    Q_OBJECT

public:
    using DefaultNick = std::function<QString()>;

    GroupChatMaking(ui::AppContext &context, KeptRoomJoins &kept, DefaultNick defaultNick,
        QObject *parent = nullptr);
    ~GroupChatMaking() override;

    // Opens the dialog (or brings it forward) with the user's name as the nickname.
    void ask(QWidget *parent);
    // Makes the room, as the dialog's Create does.
    void create(const messenger::NewRoom &room);
    NewGroupChatDialog *dialog() const;

private:
    ui::AppContext &m_context;
    KeptRoomJoins &m_kept;
    DefaultNick m_defaultNick;
    QPointer<NewGroupChatDialog> m_dialog;
};

} // namespace groupchats
