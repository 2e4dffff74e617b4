#pragma once

#include <QXmppClientExtension.h>

#include <QDeadlineTimer>
#include <QDomElement>
#include <QHash>
#include <QTimer>

#include <functional>

class QXmppIq;

namespace xmpp {

// Sends IQ requests and hands each reply (result or error) to the callback given with it.
// Only the entity a request went to may answer it. Installed first among the client's
// extensions, so its replies never reach another manager. A request still open when the
// connection drops gets no reply: its callback is dropped. One that gets no answer within the
// timeout is answered here, with an error of type wait (remote-server-timeout).
class IqRequests : public QXmppClientExtension
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 30000;
    using Reply = std::function<void(const QDomElement &iq)>;

    IqRequests();

    // False if the request could not be sent.
    bool send(const QXmppIq &iq, Reply reply);
    void clear() { m_pending.clear(); }
    void setTimeout(int ms) { m_timeoutMs = ms; }

    bool handleStanza(const QDomElement &stanza) override;

private:
    struct Pending
    {
        QString to;
        Reply reply;
        QDeadlineTimer deadline;
    };
    bool answersTo(const QString &from, const QString &to);
    void expire();

    QHash<QString, Pending> m_pending;
    int m_timeoutMs = DefaultTimeoutMs;
    QTimer m_expiry;
};

} // namespace xmpp
