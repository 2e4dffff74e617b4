/*
 * Opens a window for each room joined and runs the one Join dialog. A request from the dialog, or
 * from a kept room by way of KeptRoomJoins, ends in join(), which asks the client and notes the
 * nickname in m_joining. The client answers later through m_events: onJoined makes or raises the
 * window, while onJoinFailed refills the dialog. The m_joining entry is what tells a join asked
 * here from one the client or the sign-in list started. Windows and dialog are held by QPointer,
 * so one that has been deleted reads as null and is made anew.
 */
#include "groupchats/GroupChatWindows.h"

#include "groupchats/GroupChatMaking.h"
#include "groupchats/GroupChatWindow.h"
#include "groupchats/JoinGroupChatDialog.h"
#include "groupchats/KeptRoomJoins.h"
#include "messenger/Client.h"
#include "messenger/GroupChat.h"
#include "messenger/GroupChatObject.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/Placement.h"

namespace groupchats {

using messenger::GroupChat::JoinError;

GroupChatWindows::GroupChatWindows(ui::AppContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    m_events = new messenger::GroupChatObject(context.client, QString(), this);
    connect(m_events, &messenger::GroupChatObject::joined, this, &GroupChatWindows::onJoined);
    connect(
        m_events, &messenger::GroupChatObject::joinFailed, this, &GroupChatWindows::onJoinFailed);
    // After the windows' own handlers, so that a room's window is there before it is kept.
    m_kept = new KeptRoomJoins(
        context,
        [this](const QString &room, const QString &nick, const QString &password) {
            join(room, nick, password);
        },
        [this] { return defaultNick(); }, this);
    m_making = new GroupChatMaking(
        context, *m_kept, [this] { return defaultNick(); }, this);
}

// The room windows are made without a parent, so nothing else here would delete them. A window
// already gone left a null QPointer, and deleting null does nothing.
GroupChatWindows::~GroupChatWindows()
{
    delete m_dialog;
    for (const QPointer<GroupChatWindow> &window : std::as_const(m_windows))
        delete window;
}

// Lower-cases the address, while onJoined files a window under the room just as the event gives
// it; the two meet only if events carry lower-case addresses. Null when the room has no window or
// its window is gone.
GroupChatWindow *GroupChatWindows::window(const QString &room) const
{
    return m_windows.value(room.toLower());
}

JoinGroupChatDialog *GroupChatWindows::dialog() const
{
    return m_dialog;
}

QString GroupChatWindows::otherNick(const QString &nick)
{
    // nick, nick_2, nick_3, ...: the number grows with each nickname taken.
    const int underscore = nick.lastIndexOf(QLatin1Char('_'));
    bool numbered = false;
    // An underscore in first place does not count, so something stays in front of the number.
    // "ann" gives "ann_2" and "ann_2" gives "ann_3", but "ann_1" gives "ann_1_2" because counting
    // starts at 2, and "ann_1000" gives "ann_1000_2".
    const int number = underscore > 0 ? nick.mid(underscore + 1).toInt(&numbered) : 0;
    if (numbered && number >= 2 && number < 1000)
        return nick.left(underscore) + QLatin1Char('_') + QString::number(number + 1);
    return nick + QStringLiteral("_2");
}

QString GroupChatWindows::defaultNick() const
{
    // Stays empty when the client cannot give the name; the Join dialog then asks for a nickname.
    QString name;
    try {
        name = m_context.client.localFriendlyName();
    } catch (const std::exception &) { }
    // A nickname is one line without a slash.
    name.replace(QLatin1Char('/'), QLatin1Char(' '));
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    name.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Runs after the replacements so that the spaces they leave collapse: "Ann / Bob" becomes "Ann
    // Bob". The cut matches JoinGroupChatDialog::MaxNickTyped.
    return name.simplified().left(100);
}

// The parent counts only when a dialog is made; an open or hidden one keeps its own. Cancelling
// deletes the dialog, whereas Join only hides it, so what was typed is still there if the room
// refuses.
JoinGroupChatDialog &GroupChatWindows::ensureDialog(QWidget *parent)
{
    if (!m_dialog) {
        m_dialog = new JoinGroupChatDialog(parent);
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_dialog, &JoinGroupChatDialog::joinRequested, this, &GroupChatWindows::join);
        connect(m_dialog, &JoinGroupChatDialog::rejected, m_dialog, &QObject::deleteLater);
    }
    return *m_dialog;
}

void GroupChatWindows::askToJoin(QWidget *parent, const QString &room)
{
    JoinGroupChatDialog &dialog = ensureDialog(parent);
    if (!room.isEmpty())
        dialog.setRoom(room);
    // A nickname already typed in an open dialog is left alone.
    if (dialog.nick().isEmpty())
        dialog.setNick(defaultNick());
    dialog.setMessage(QString());
    dialog.show();
    ui::bringForward(&dialog);
}

void GroupChatWindows::askToCreate(QWidget *parent)
{
    m_making->ask(parent);
}

void GroupChatWindows::join(const QString &room, const QString &nick, const QString &password)
{
    // Becomes true only if joinGroupChat returns without throwing. Otherwise no answer will come,
    // so nothing is noted and the dialog, which hid itself before asking, is shown again.
    bool asked = false;
    ui::runReported(m_context.reporter, [&] {
        m_context.client.joinGroupChat(room, nick, password);
        asked = true;
    });
    if (asked) {
        m_joining.insert(room.trimmed().toLower(), nick);
        m_kept->joinAsked(room, nick, password);
    } else if (m_dialog) {
        m_dialog->show();
    }
}

// KeptRoomJoins picks the nickname and password and calls back into join(), so a refusal comes to
// the dialog like that of a typed join.
void GroupChatWindows::joinKept(const messenger::RoomBookmark &bookmark)
{
    m_kept->joinKept(bookmark);
}

void GroupChatWindows::onJoined(const QString &room, const QString &nick)
{
    // False when the client rejoined by itself or the room was joined from the list; a window
    // already open is then updated without being pulled to the front.
    const bool asked = m_joining.remove(room) > 0;
    QPointer<GroupChatWindow> &window = m_windows[room];
    if (!window) {
        window = new GroupChatWindow(m_context, room, nick, nullptr);
        connect(window, &GroupChatWindow::leaveChosen, m_kept, &KeptRoomJoins::leftByChoice);
        window->joinedAs(nick);
        window->show();
        return;
    }
    if (asked)
        ui::bringForward(window);
}

void GroupChatWindows::onJoinFailed(const QString &room, int error, const QString &reason)
{
    const QString nick = m_joining.take(room);
    // take() gives a null string for a room not in m_joining. Failures of joins from the list end
    // here, as KeptRoomJoins reports those itself.
    if (nick.isNull())
        return; // not a join asked here
    // The dialog may be new, as after a kept room's join, so room and nickname are filled in
    // again.
    JoinGroupChatDialog &dialog = ensureDialog(nullptr);
    dialog.setRoom(room);
    dialog.setMessage(reason);
    switch (JoinError(error)) {
    case JoinError::NicknameTaken:
        dialog.setNick(otherNick(nick));
        dialog.setMessage(reason + QLatin1Char(' ') + tr("Join with another nickname?"));
        dialog.askNick();
        break;
    case JoinError::Password:
        dialog.setNick(nick);
        dialog.askPassword();
        break;
    default:
        dialog.setNick(nick);
        break;
    }
    dialog.show();
    ui::bringForward(&dialog);
}

} // namespace groupchats
