#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QXmppRosterManager;

namespace ui {
class MessageBoxes;
class QuestionQueue;
} // namespace ui

namespace xmpp {

// Someone asks to see our presence (to add us as a contact). Someone we asked first is let in
// at once; anyone else only when the user agrees, and then becomes our contact as well. Anyone
// on the network can ask, as often as they like: the questions come one box at a time.
class SubscriptionPrompts : public QObject
{
    Q_OBJECT

public:
    explicit SubscriptionPrompts(QXmppRosterManager &roster, QObject *parent = nullptr);
    ~SubscriptionPrompts() override;

    // Where the user is asked. Without boxes nobody is asked, and every request is refused.
    void setBoxes(ui::MessageBoxes *boxes);
    // Requests waiting behind the open question.
    int waiting() const;

signals:
    void answered(const QString &bareJid, bool allowed);

private:
    void onRequest(const QString &bareJid);
    void decide(const QString &bareJid);
    void answer(const QString &bareJid, bool allowed, bool weAskedFirst);

    QXmppRosterManager &m_roster;
    std::unique_ptr<ui::QuestionQueue> m_questions;
};

} // namespace xmpp
