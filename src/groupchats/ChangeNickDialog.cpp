#include "groupchats/ChangeNickDialog.h"

#include "groupchats/JoinGroupChatDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace groupchats {

ChangeNickDialog::ChangeNickDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ChangeNick"));
    setWindowTitle(title());
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->hide();
    m_nick = new QLineEdit(this);
    m_nick->setObjectName(QStringLiteral("nick"));
    m_nick->setMaxLength(JoinGroupChatDialog::MaxNickTyped);
    auto *form = new QFormLayout;
    form->addRow(tr("New nickname:"), m_nick);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_change = buttons->addButton(tr("Change"), QDialogButtonBox::AcceptRole);
    m_change->setObjectName(QStringLiteral("change"));
    m_change->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ChangeNickDialog::change);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QString ChangeNickDialog::title()
{
    return tr("Change Nickname");
}

void ChangeNickDialog::setNick(const QString &nick)
{
    m_nick->setText(nick.left(JoinGroupChatDialog::MaxNickTyped));
    m_nick->setFocus();
    m_nick->selectAll();
}

QString ChangeNickDialog::nick() const
{
    return m_nick->text().trimmed();
}

void ChangeNickDialog::setMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void ChangeNickDialog::change()
{
    if (nick().isEmpty()) {
        setMessage(tr("Type the nickname you want to be known by in the group chat."));
        m_nick->setFocus();
        return;
    }
    hide();
    emit changeRequested(nick());
}

} // namespace groupchats
