#pragma once

#include "messenger/GroupChat.h"

#include <QHash>
#include <QPointer>
#include <QQueue>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;

namespace messenger {
class GroupChatObject;
}

namespace ui {
struct AppContext;
}

namespace groupchats {

class GroupChatInviting;
class OccupantModel;

// The window of one room the user is in: its subject, its participants with their roles and
// states, what is said there (the history the room sends as the user joins, then live), a line
// to say something, Invite... (contacts to the room) and Leave. A text that names the user's
// nickname stands out and, while the
// window is not active, the desktop is told; other texts are only counted in the title.
// Up in the empty line brings back the user's last text to correct it (XEP-0308).
//
// The transcript keeps at most MaxLines lines and takes each batch of texts in one edit, so a
// flood in the room never freezes the window.
class GroupChatWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MaxLines = 5000;
    // How long after the last key the user counts as having paused.
    static constexpr int PausedAfterMs = 5000;

    GroupChatWindow(ui::AppContext &context, const QString &room, const QString &nick,
        QWidget *parent = nullptr);
    ~GroupChatWindow() override;

    QString room() const { return m_room; }
    QString nick() const { return m_nick; }
    bool isJoined() const { return m_joined; }
    int unread() const { return m_unread; }
    QString subject() const { return m_subjectText; }
    // Everything the transcript shows, for tests.
    QString transcriptText() const;
    OccupantModel &occupants() const { return *m_model; }
    // Invite...: the contacts' dialog and the invitations.
    GroupChatInviting &inviting() const { return *m_inviting; }

    // The room let us in as `nick`: before the window heard of it itself.
    void joinedAs(const QString &nick);
    // Sends what is in the line (or its correction), as Enter does.
    void sendLine();
    // Leaves the room, as Leave does; the window closes once the room has let us out.
    void leave();

signals:
    // The user chose to leave the room (Leave), not just to close its window.
    void leaveChosen(const QString &room);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onJoined(const QString &nick);
    void onLeft(const QString &reason);
    void onSubject(const QString &subject, const QString &nick);
    void onTexts(const QVector<messenger::GroupChat::Text> &texts);
    void onCorrected(const QString &id, const QString &text);
    void onTyping(const QString &nick, bool typing);
    void note(const QString &text);
    void updateTitle();
    void setTyping(int typing);

    ui::AppContext &m_context;
    QString m_room;
    QString m_nick;
    bool m_joined = false;
    bool m_leaving = false;
    messenger::GroupChatObject *m_events = nullptr;
    QLabel *m_subject = nullptr;
    QString m_subjectText;
    bool m_subjectKnown = false;
    QListView *m_list = nullptr;
    OccupantModel *m_model = nullptr;
    QPlainTextEdit *m_transcript = nullptr;
    QLabel *m_typing = nullptr;
    QLineEdit *m_input = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_leave = nullptr;
    QPushButton *m_invite = nullptr;
    GroupChatInviting *m_inviting = nullptr;
    int m_unread = 0;
    // Where each shown text is, by its id, for its correction; the oldest are forgotten.
    QHash<QString, QTextBlock> m_blocks;
    QQueue<QString> m_blockOrder;
    QString m_lastOwnId;
    QString m_lastOwnText;
    bool m_correcting = false;
    QStringList m_typingNicks;
    int m_sentTyping = 0;
    QTimer m_paused;
};

} // namespace groupchats
