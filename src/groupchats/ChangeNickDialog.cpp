/*
 * Asks for a nickname and hands it on by signal; nothing here changes it in the room. The owner
 * fills in the present nickname, shows the dialog and waits for the request. A request only hides
 * the dialog, so after a refusal the owner can set a message and show the same one again.
 */
#include "groupchats/ChangeNickDialog.h"

#include "groupchats/DialogParts.h"
#include "groupchats/JoinGroupChatDialog.h"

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
    m_message = DialogParts::messageLine(this);
    m_nick = new QLineEdit(this);
    m_nick->setObjectName(QStringLiteral("nick"));
    m_nick->setMaxLength(JoinGroupChatDialog::MaxNickTyped);
    auto *form = new QFormLayout;
    form->addRow(tr("New nickname:"), m_nick);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(form);
    m_change = DialogParts::addAnswerButtons(
        this, layout, tr("Change"), QStringLiteral("change"), [this] { change(); });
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
    DialogParts::setMessage(m_message, message);
}

void ChangeNickDialog::change()
{
    if (nick().isEmpty()) {
        setMessage(tr("Type the nickname you want to be known by in the group chat."));
        m_nick->setFocus();
        return;
    }
    // Hidden before the signal goes out: a slot that refuses at once and shows the dialog again
    // would otherwise see it hidden right afterwards.
    hide();
    emit changeRequested(nick());
}

} // namespace groupchats
