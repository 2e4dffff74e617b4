#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace messenger {
class GroupChatObject;
struct RoomBookmark;
} // namespace messenger

namespace ui {
struct AppContext;
}

namespace groupchats {

class GroupChatMaking;
class GroupChatWindow;
class JoinGroupChatDialog;
class KeptRoomJoins;

// The rooms' windows and the one Join dialog. A room joined opens its window; a join the room
// refuses brings the dialog back saying why, with another nickname when the one asked for is
// taken, and the cursor in the password when the room asks for one. There is one dialog at a
// time: asking again fills in the one that is open.
class GroupChatWindows : public QObject
{
    Q_OBJECT

public:
    explicit GroupChatWindows(ui::AppContext &context, QObject *parent = nullptr);
    ~GroupChatWindows() override;

    // Opens the Join dialog with `room` filled in (empty: none) and the user's name as the
    // nickname.
    void askToJoin(QWidget *parent, const QString &room = QString());
    // Joins at once, as the dialog's Join does.
    void join(const QString &room, const QString &nick, const QString &password);
    // Joins a room the user keeps (chosen in the main window's list), as join() does.
    void joinKept(const messenger::RoomBookmark &bookmark);
    KeptRoomJoins &keptRooms() const { return *m_kept; }
    // Opens the Create dialog, for a new room on the user's server.
    void askToCreate(QWidget *parent);
    GroupChatMaking &making() const { return *m_making; }

    GroupChatWindow *window(const QString &room) const;
    JoinGroupChatDialog *dialog() const;
    // A nickname like `nick` that is not `nick`, for a room where it is taken.
    static QString otherNick(const QString &nick);
    // The user's name as a nickname: one line without a slash.
    QString defaultNick() const;

private:
    void onJoined(const QString &room, const QString &nick);
    void onJoinFailed(const QString &room, int error, const QString &reason);
    JoinGroupChatDialog &ensureDialog(QWidget *parent);

    ui::AppContext &m_context;
    messenger::GroupChatObject *m_events = nullptr;
    KeptRoomJoins *m_kept = nullptr;
    GroupChatMaking *m_making = nullptr;
    QPointer<JoinGroupChatDialog> m_dialog;
    QHash<QString, QPointer<GroupChatWindow>> m_windows;
    // The nickname each join asked for, until it ends.
    QHash<QString, QString> m_joining;
};

} // namespace groupchats
