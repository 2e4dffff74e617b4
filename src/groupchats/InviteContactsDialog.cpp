/*
 * Lets the user tick contacts and type a reason, then hands both on through inviteRequested. The
 * list widget itself holds the state: setContacts fills it with sorted, unticked rows, and
 * chosen() reads the ticks back. invite() checks the choice with problemWith and either shows the
 * problem in the dialog or emits the signal. The dialog does not close or lock itself after that;
 * its owner does so with setWaiting and setMessage.
 */
#include "groupchats/InviteContactsDialog.h"

#include "groupchats/DialogParts.h"

#include "messenger/CodePoints.h"
#include "messenger/Rooms.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace groupchats {

namespace {

// Keeps the sign-in name apart from the row's text, which may also carry the shown name and
// "offline" and so cannot be used to identify the contact.
constexpr int SigninRole = Qt::UserRole + 1;

} // namespace

InviteContactsDialog::InviteContactsDialog(const QString &room, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("InviteContacts"));
    setWindowTitle(title());
    auto *intro = new QLabel(tr("Invite contacts to %1:").arg(room), this);
    // Without this QLabel guesses the format, and a room name that looks like markup would be
    // rendered as such.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    m_message = DialogParts::messageLine(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("contacts"));
    m_reason = new QLineEdit(this);
    m_reason->setObjectName(QStringLiteral("reason"));
    // In UTF-16 units, at least as many as the code points allowed; problemWith counts those.
    m_reason->setMaxLength(messenger::MaxInvitationReasonLength * 2);
    m_reason->setPlaceholderText(tr("optional"));
    auto *form = new QFormLayout;
    form->addRow(tr("Reason:"), m_reason);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_message);
    layout->addWidget(m_list);
    layout->addLayout(form);
    m_invite = DialogParts::addAnswerButtons(
        this, layout, tr("Invite"), QStringLiteral("invite"), [this] { invite(); });
}

QString InviteContactsDialog::title()
{
    return tr("Invite to the Group Chat");
}

// Takes the count, not the names, and returns the first problem found. The reason is measured
// trimmed, as reason() sends it, and in code points, so an emoji stored as two UTF-16 units counts
// once.
QString InviteContactsDialog::problemWith(int chosen, const QString &reason)
{
    if (chosen <= 0)
        return tr("Tick the contacts to invite.");
    if (chosen > messenger::MaxInvitedAtOnce)
        return tr("At most %1 contacts can be invited at once.").arg(messenger::MaxInvitedAtOnce);
    if (messenger::codePoints(reason.trimmed()) > messenger::MaxInvitationReasonLength)
        return tr("The reason is too long (at most %1 characters).")
            .arg(messenger::MaxInvitationReasonLength);
    return QString();
}

// Sorts its own copy. Offline Ann, online Zoe and online Bob come out as Bob, Zoe, Ann; entries
// that compare equal keep the order they came in.
QVector<InviteContactsDialog::Entry> InviteContactsDialog::ordered(QVector<Entry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.online != b.online)
            return a.online;
        const QString an = a.shownName.isEmpty() ? a.signinName : a.shownName;
        const QString bn = b.shownName.isEmpty() ? b.signinName : b.shownName;
        return an.localeAwareCompare(bn) < 0;
    });
    return entries;
}

void InviteContactsDialog::setContacts(const QVector<Entry> &entries)
{
    // Ticks go with the old rows, so filling the list again loses the user's choice.
    m_list->clear();
    for (const Entry &entry : ordered(entries)) {
        const QString name = entry.shownName.isEmpty() ? entry.signinName : entry.shownName;
        // Both names go into one arg() call, so a "%2" inside a shown name is not taken for a
        // placeholder. Shown name "Ann" with sign-in name "ann1", offline, reads "Ann (ann1),
        // offline"; without a shown name it is "ann1, offline".
        const QString shown
            = name == entry.signinName ? name : tr("%1 (%2)").arg(name, entry.signinName);
        auto *item
            = new QListWidgetItem(entry.online ? shown : tr("%1, offline").arg(shown), m_list);
        item->setData(SigninRole, entry.signinName);
        // Not selectable: a row is chosen by its tick alone, which is what chosen() reads.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Needed even for an unticked row, since Qt draws no check box until a state is set.
        item->setCheckState(Qt::Unchecked);
    }
    if (entries.isEmpty())
        setMessage(tr("You have no contacts to invite."));
}

// Compares the sign-in name exactly, case included. Offline contacts can be ticked too.
bool InviteContactsDialog::choose(const QString &signinName)
{
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->data(SigninRole).toString() == signinName) {
            m_list->item(i)->setCheckState(Qt::Checked);
            return true;
        }
    }
    return false;
}

// Gives sign-in names in the order of the list, not the order of ticking.
QStringList InviteContactsDialog::chosen() const
{
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            names.append(m_list->item(i)->data(SigninRole).toString());
    }
    return names;
}

QString InviteContactsDialog::reason() const
{
    return m_reason->text().trimmed();
}

void InviteContactsDialog::setReason(const QString &reason)
{
    m_reason->setText(reason);
}

void InviteContactsDialog::setMessage(const QString &message)
{
    DialogParts::setMessage(m_message, message);
}

// Turning the wait off leaves the message as it is, so the owner has to replace "Sending the
// invitations..." with the outcome.
void InviteContactsDialog::setWaiting(bool waiting)
{
    m_waiting = waiting;
    m_list->setEnabled(!waiting);
    m_reason->setEnabled(!waiting);
    m_invite->setEnabled(!waiting);
    if (waiting)
        setMessage(tr("Sending the invitations..."));
}

void InviteContactsDialog::invite()
{
    // invite() is public and can be called without the button, so disabling the button alone would
    // not stop a second request.
    if (m_waiting)
        return;
    const QStringList names = chosen();
    const QString problem = problemWith(int(names.size()), m_reason->text());
    if (!problem.isEmpty()) {
        setMessage(problem);
        return;
    }
    // Sent only once problemWith found nothing: at least one name, no more than MaxInvitedAtOnce,
    // and a reason within its limit.
    emit inviteRequested(names, reason());
}

} // namespace groupchats
