/*
 * Collects a room address, a nickname and an optional password, and emits them together in
 * joinRequested. join() refuses an empty room or nickname on the spot and otherwise hides the
 * dialog without clearing it. Whoever handles the signal can therefore show the same dialog again
 * after a refusal, using setMessage with askNick or askPassword to point at the field to change.
 */
#include "groupchats/JoinGroupChatDialog.h"

#include "groupchats/DialogParts.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace groupchats {

namespace {

// As long as an address or a nickname anyone types.
constexpr int MaxRoomTyped = 300;
constexpr int MaxPasswordTyped = 1000;

} // namespace

JoinGroupChatDialog::JoinGroupChatDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("JoinGroupChat"));
    setWindowTitle(title());
    m_message = DialogParts::messageLine(this);
    m_room = new QLineEdit(this);
    m_room->setObjectName(QStringLiteral("room"));
    m_room->setMaxLength(MaxRoomTyped);
    m_room->setPlaceholderText(tr("room@conference.example.org"));
    m_nick = new QLineEdit(this);
    m_nick->setObjectName(QStringLiteral("nick"));
    m_nick->setMaxLength(MaxNickTyped);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(MaxPasswordTyped);
    m_password->setPlaceholderText(tr("only if the room asks for one"));
    auto *form = new QFormLayout;
    form->addRow(tr("Room:"), m_room);
    form->addRow(tr("Nickname:"), m_nick);
    form->addRow(tr("Password:"), m_password);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(form);
    m_join = DialogParts::addAnswerButtons(
        this, layout, tr("Join"), QStringLiteral("join"), [this] { join(); });
}

QString JoinGroupChatDialog::title()
{
    return tr("Join a Group Chat");
}

void JoinGroupChatDialog::setRoom(const QString &room)
{
    m_room->setText(room);
}

void JoinGroupChatDialog::setNick(const QString &nick)
{
    m_nick->setText(nick.left(MaxNickTyped));
}

void JoinGroupChatDialog::setMessage(const QString &message)
{
    DialogParts::setMessage(m_message, message);
}

// Empties the field first, so a refused password is not sent again or typed onto by mistake.
void JoinGroupChatDialog::askPassword()
{
    m_password->clear();
    m_password->setFocus();
}

void JoinGroupChatDialog::askNick()
{
    m_nick->setFocus();
    m_nick->selectAll();
}

QString JoinGroupChatDialog::room() const
{
    return m_room->text().trimmed();
}

// Trimmed, so a nickname of blanks alone counts as empty, both in join() and when GroupChatWindows
// decides whether to fill in the default.
QString JoinGroupChatDialog::nick() const
{
    return m_nick->text().trimmed();
}

// Not trimmed, unlike the room and nickname: spaces can be part of a password.
QString JoinGroupChatDialog::password() const
{
    return m_password->text();
}

// Checks the room before the nickname, and puts the cursor in the first field found empty.
void JoinGroupChatDialog::join()
{
    if (room().isEmpty()) {
        setMessage(tr("Type the group chat's address, like room@conference.example.org."));
        m_room->setFocus();
        return;
    }
    if (nick().isEmpty()) {
        setMessage(tr("Type the nickname you want to be known by in the group chat."));
        m_nick->setFocus();
        return;
    }
    // Must come before the signal. GroupChatWindows::join shows the dialog again when the request
    // fails at once, and hiding afterwards would undo that.
    hide();
    emit joinRequested(room(), nick(), password());
}

} // namespace groupchats
