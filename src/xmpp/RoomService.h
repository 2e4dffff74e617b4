#pragma once

#include <QDomElement>
#include <QObject>
#include <QString>
#include <QTimer>

namespace xmpp {

class StanzaLink;

// Finds the group chat service of the user's server: the server's disco#items, then the
// disco#info of each (at most MaxItemsAsked of them), the first with an identity of category
// "conference" and type "text" that speaks XEP-0045. The whole search has one deadline; what
// did not answer by then does not count.
class RoomService : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxItemsAsked = 32;
    static constexpr int DefaultTimeoutMs = 20000;

    explicit RoomService(StanzaLink &link, QObject *parent = nullptr);

    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }
    // Forgets what was known and asks the server; once signed in.
    void discover();
    void connectionGone();
    bool isDiscovering() const { return m_pending > 0; }
    // The service's address; empty when the server has none (or has not said yet).
    QString jid() const { return m_jid; }

signals:
    // The search ended, with the service found (empty: none).
    void discovered(const QString &jid);

private:
    void onItems(const QDomElement &reply, int round);
    void onInfo(const QString &jid, int order, const QDomElement &reply, int round);
    void answered(int round);

    StanzaLink &m_link;
    int m_timeoutMs = DefaultTimeoutMs;
    QString m_jid;
    int m_jidOrder = -1; // where the server listed the service found, the first wins
    int m_round = 0;
    int m_pending = 0;
    QTimer m_deadline;
};

} // namespace xmpp
