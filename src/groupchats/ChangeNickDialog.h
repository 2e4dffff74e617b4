#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace groupchats {

// A room's window, Change Nickname...: the nickname to be known by in the room from now on,
// filled in with the one the user has. Not modal: Change hands it on, and a nickname the room
// refuses brings the dialog back with the reason (and, for one taken, another).
class ChangeNickDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ChangeNickDialog(QWidget *parent = nullptr);

    static QString title();

    void setNick(const QString &nick);
    QString nick() const;
    // Why the last change failed, shown above the field; empty: none.
    void setMessage(const QString &message);

    // Change, as its button does.
    void change();

signals:
    void changeRequested(const QString &nick);

private:
    QLabel *m_message = nullptr;
    QLineEdit *m_nick = nullptr;
    QPushButton *m_change = nullptr;
};

} // namespace groupchats
