#include "groupchats/JoinGroupChatDialog.h"

#include <QDialogButtonBox>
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
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->hide();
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
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_join = buttons->addButton(tr("Join"), QDialogButtonBox::AcceptRole);
    m_join->setObjectName(QStringLiteral("join"));
    m_join->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &JoinGroupChatDialog::join);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(form);
    layout->addWidget(buttons);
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
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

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

QString JoinGroupChatDialog::nick() const
{
    return m_nick->text().trimmed();
}

QString JoinGroupChatDialog::password() const
{
    return m_password->text();
}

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
    hide();
    emit joinRequested(room(), nick(), password());
}

} // namespace groupchats
