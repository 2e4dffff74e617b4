#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class QDomElement;
class QXmppClient;

namespace client {

class IqRequests;

// The SOCKS5 bytestream proxies of our own server, as the server lists them (its disco items,
// then the disco info of each), with the address each proxy gives for itself. Incoming
// transfers connect to these and to nothing else.
class BytestreamProxies : public QObject
{
    Q_OBJECT

public:
    struct Proxy
    {
        QString jid;
        QString host;
        quint16 port = 0;
    };

    BytestreamProxies(QXmppClient &xmpp, IqRequests &iq, QObject *parent = nullptr);

    // Forgets what was known and asks the server again; called once signed in.
    void discover();
    // The proxies whose address is known, in the order they were found.
    const QVector<Proxy> &usable() const { return m_usable; }

    // The address a proxy gives for itself in its answer to a bytestreams query; a proxy
    // without a usable one gives an empty host.
    static Proxy ownAddress(const QString &proxyJid, const QDomElement &reply);

signals:
    // The server named a proxy; its address is asked next.
    void proxyFound(const QString &jid);

private:
    void askAddress(const QString &jid, int round);

    QXmppClient &m_xmpp;
    IqRequests &m_iq;
    QVector<Proxy> m_usable;
    // Answers to an earlier round, from before a reconnect, count for nothing.
    int m_round = 0;
};

} // namespace client
