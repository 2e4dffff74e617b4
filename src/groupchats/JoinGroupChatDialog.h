#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace groupchats {

// Actions > Join a Group Chat...: the room's address, the nickname to be known by there and,
// when the room asks for one, its password. Not modal: Join hands the three on, and a join the
// room refuses brings the dialog back with the reason (and, for a nickname taken, another).
class JoinGroupChatDialog : public QDialog
{
    Q_OBJECT

public:
    // As long as a nickname anyone types.
    static constexpr int MaxNickTyped = 100;

    explicit JoinGroupChatDialog(QWidget *parent = nullptr);

    static QString title();

    void setRoom(const QString &room);
    void setNick(const QString &nick);
    // The reason the last join failed, shown above the fields; empty: none.
    void setMessage(const QString &message);
    // Moves the cursor to the password, which the room asked for.
    void askPassword();
    // Moves the cursor to the nickname, and selects it to be typed over.
    void askNick();
    QString room() const;
    QString nick() const;
    QString password() const;

    // Join, as its button does.
    void join();

signals:
    void joinRequested(const QString &room, const QString &nick, const QString &password);

private:
    QLabel *m_message = nullptr;
    QLineEdit *m_room = nullptr;
    QLineEdit *m_nick = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_join = nullptr;
};

} // namespace groupchats
