/*
 * Takes the name, nickname and persistence of a new room, checks them and hands them on as a
 * messenger::NewRoom through createRequested. create() runs problemWith() on the raw fields first;
 * only when that returns an empty string does room() tidy them and derive the address with
 * localPartFor(). Emitting does not start the waiting state: setWaiting() is left to whoever
 * handles the signal, and while it is on, create() does nothing.
 */
#include "groupchats/NewGroupChatDialog.h"

#include "groupchats/DialogParts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace groupchats {

NewGroupChatDialog::NewGroupChatDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CreateGroupChat"));
    setWindowTitle(title());
    m_message = DialogParts::messageLine(this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setMaxLength(MaxNameTyped);
    m_name->setPlaceholderText(tr("optional"));
    m_nick = new QLineEdit(this);
    m_nick->setObjectName(QStringLiteral("nick"));
    m_nick->setMaxLength(MaxNickTyped);
    m_persistent = new QCheckBox(tr("Keep it after everyone has left"), this);
    m_persistent->setObjectName(QStringLiteral("persistent"));
    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Nickname:"), m_nick);
    form->addRow(QString(), m_persistent);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(form);
    // The button calls the public create(), so a click and a call from code pass the same checks.
    m_create = DialogParts::addAnswerButtons(
        this, layout, tr("Create"), QStringLiteral("create"), [this] { create(); });
}

QString NewGroupChatDialog::title()
{
    return tr("Create a Group Chat");
}

QString NewGroupChatDialog::problemWith(const QString &name, const QString &nick)
{
    const QString n = nick.trimmed();
    if (n.isEmpty())
        return tr("Type the nickname you want to be known by in the room.");
    if (n.size() > MaxNickTyped || n.contains(QLatin1Char('/')))
        return tr("A nickname is one to %1 characters, without a slash.").arg(MaxNickTyped);
    // Runs over the untrimmed texts, so a tab at the end of either one is refused even though
    // room() would strip it.
    for (const QChar c : name + nick) {
        if (c.category() == QChar::Other_Control)
            return tr("The name and the nickname cannot hold control characters.");
    }
    // room() uses simplified(), which is never longer than trimmed(), so a name that passes here
    // still fits afterwards.
    if (name.trimmed().size() > MaxNameTyped)
        return tr("The name is too long (at most %1 characters).").arg(MaxNameTyped);
    return QString();
}

QString NewGroupChatDialog::localPartFor(const QString &name)
{
    QString part;
    bool dash = false;
    // "Café & Friends 2" becomes "caf-friends-2": the é, the spaces and the & only set `dash`, and
    // a run of them yields one dash.
    for (const QChar c : name.toLower()) {
        // Only what every service takes in an address, and what reads the same everywhere.
        const bool fits = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (fits) {
            // The dash is written just before the next fitting character, so none can stand at the
            // start or the end.
            if (dash && !part.isEmpty())
                part += QLatin1Char('-');
            dash = false;
            part += c;
            if (part.size() >= MaxLocalPart)
                break;
        } else {
            dash = true;
        }
    }
    return part;
}

messenger::NewRoom NewGroupChatDialog::room() const
{
    messenger::NewRoom room;
    room.name = m_name->text().simplified();
    // Made from the simplified name; one such as "Привет" has no fitting character and leaves this
    // empty.
    room.localPart = localPartFor(room.name);
    room.nick = m_nick->text().trimmed();
    room.persistent = m_persistent->isChecked();
    return room;
}

void NewGroupChatDialog::setNick(const QString &nick)
{
    m_nick->setText(nick.left(MaxNickTyped));
}

void NewGroupChatDialog::setMessage(const QString &message)
{
    DialogParts::setMessage(m_message, message);
}

// Turning the waiting off leaves the message line as it is, so the caller has to replace the
// progress text.
void NewGroupChatDialog::setWaiting(bool waiting)
{
    m_waiting = waiting;
    m_name->setEnabled(!waiting);
    m_nick->setEnabled(!waiting);
    m_persistent->setEnabled(!waiting);
    m_create->setEnabled(!waiting);
    if (waiting)
        setMessage(tr("Making the room on your server..."));
}

void NewGroupChatDialog::create()
{
    // Disabling the button does not stop direct calls of create(); this does.
    if (m_waiting)
        return;
    const QString problem = problemWith(m_name->text(), m_nick->text());
    if (!problem.isEmpty()) {
        setMessage(problem);
        return;
    }
    emit createRequested(room());
}

} // namespace groupchats
