#pragma once

#include <QXmppClientExtension.h>

#include <QDomElement>
#include <QHash>

#include <functional>

class QXmppIq;

namespace client {

// Sends IQ requests and hands each reply (result or error) to the callback given with it.
// Only the entity a request went to may answer it. Installed first among the client's
// extensions, so its replies never reach another manager. A request still open when the
// connection drops gets no reply: its callback is dropped.
class IqRequests : public QXmppClientExtension
{
    Q_OBJECT

public:
    using Reply = std::function<void(const QDomElement &iq)>;

    // False if the request could not be sent.
    bool send(const QXmppIq &iq, Reply reply);
    void clear() { m_pending.clear(); }

    bool handleStanza(const QDomElement &stanza) override;

private:
    struct Pending
    {
        QString to;
        Reply reply;
    };
    bool answersTo(const QString &from, const QString &to);

    QHash<QString, Pending> m_pending;
};

} // namespace client
