#pragma once

#include <QDialog>
#include <QStringList>
#include <QVector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace groupchats {

// A room's Invite...: the user's contacts to tick (online ones first) and a reason to give.
// Invite hands them on; a problem comes back into the dialog.
class InviteContactsDialog : public QDialog
{
    Q_OBJECT

public:
    struct Entry
    {
        QString signinName;
        QString shownName; // empty: the sign-in name
        bool online = false;
    };

    InviteContactsDialog(const QString &room, QWidget *parent = nullptr);

    static QString title();
    // Why these cannot be invited, for the user; empty when they can.
    static QString problemWith(int chosen, const QString &reason);
    // Online contacts first, each part by the name shown.
    static QVector<Entry> ordered(QVector<Entry> entries);

    void setContacts(const QVector<Entry> &entries);
    // Ticks `signinName`, as the user would; false when it is not listed.
    bool choose(const QString &signinName);
    QStringList chosen() const;
    QString reason() const;
    void setReason(const QString &reason);
    void setMessage(const QString &message);
    void setWaiting(bool waiting);

    // Invite, as its button does.
    void invite();

signals:
    void inviteRequested(const QStringList &contacts, const QString &reason);

private:
    QLabel *m_message = nullptr;
    QListWidget *m_list = nullptr;
    QLineEdit *m_reason = nullptr;
    QPushButton *m_invite = nullptr;
    bool m_waiting = false;
};

} // namespace groupchats
