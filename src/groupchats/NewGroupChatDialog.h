#pragma once

#include "groupchats/JoinGroupChatDialog.h"
#include "messenger/Rooms.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace groupchats {

// Actions > Create a Group Chat...: the new room's name (optional), the nickname to be known by
// there and whether it outlives its last participant. The address is made from the name, or
// random without one; the room is made on the user's server. Not modal: Create hands the room
// on and waits, and a room that could not be made brings the reason back into the dialog.
class NewGroupChatDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MaxNameTyped = 100;
    // The same nicknames as joining takes.
    static constexpr int MaxNickTyped = JoinGroupChatDialog::MaxNickTyped;
    // The most of a name that goes into the address.
    static constexpr int MaxLocalPart = 40;

    explicit NewGroupChatDialog(QWidget *parent = nullptr);

    static QString title();
    // Why a room with these cannot be asked for, for the user; empty when it can.
    static QString problemWith(const QString &name, const QString &nick);
    // The address's local part made from `name`: lower-case letters and digits, the rest as
    // single dashes; empty (a random one) when nothing of it fits.
    static QString localPartFor(const QString &name);
    // The room the fields ask for.
    messenger::NewRoom room() const;

    void setNick(const QString &nick);
    void setMessage(const QString &message);
    // While the room is being made: the fields wait, Create cannot be pressed twice.
    void setWaiting(bool waiting);
    bool isWaiting() const { return m_waiting; }

    // Create, as its button does.
    void create();

signals:
    void createRequested(const messenger::NewRoom &room);

private:
    QLabel *m_message = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_nick = nullptr;
    QCheckBox *m_persistent = nullptr;
    QPushButton *m_create = nullptr;
    bool m_waiting = false;
};

} // namespace groupchats
