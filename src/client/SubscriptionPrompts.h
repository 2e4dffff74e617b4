#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QXmppRosterManager;

namespace client {

// Someone asks to see our presence (to add us as a contact). Someone we asked first is let in
// at once; anyone else only when the user agrees, and then becomes our contact as well.
class SubscriptionPrompts : public QObject
{
    Q_OBJECT

public:
    // True to allow `bareJid`. The default asks the user.
    using Question = std::function<bool(const QString &bareJid)>;

    explicit SubscriptionPrompts(QXmppRosterManager &roster, QObject *parent = nullptr);

    void setQuestion(Question question) { m_question = std::move(question); }

signals:
    void answered(const QString &bareJid, bool allowed);

private:
    void onRequest(const QString &bareJid);
    void decide(const QString &bareJid);
    static bool askUser(const QString &bareJid);

    QXmppRosterManager &m_roster;
    Question m_question;
    QSet<QString> m_asking;
};

} // namespace client
