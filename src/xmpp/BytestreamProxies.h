#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class QDomElement;
class QXmppClient;

namespace xmpp {

class IqRequests;

// The SOCKS5 bytestream proxies of our own server, as the server lists them (its disco items,
// then the disco info of each), with the address each proxy gives for itself. Incoming
// transfers connect to these and to nothing else.
//
// A proxy may name itself with a resource, one per node of a cluster (ejabberd does). Each node
// tells only its own address, and a stream through two nodes does not join (ejabberd's do not),
// so a sender on another node goes in-band.
class BytestreamProxies : public QObject
{
    Q_OBJECT

public:
    struct Proxy
    {
        QString component; // the server's item: a domain JID
        QString jid; // as the proxy names itself in its stream host: the component or a node
        QString host;
        quint16 port = 0;
    };

    BytestreamProxies(QXmppClient &xmpp, IqRequests &iq, QObject *parent = nullptr);

    // Forgets what was known and asks the server again; called once signed in.
    void discover();
    // The proxies whose address is known, in the order they were found.
    const QVector<Proxy> &usable() const { return m_usable; }
    // The proxy among `proxies` that a sender means by `jid`: the node of that name, or for a
    // component's own name, the first of its nodes. Null when there is none.
    static const Proxy *find(const QVector<Proxy> &proxies, const QString &jid);
    // The stream host a proxy gives for itself in its answer to a bytestreams query: the one
    // named `asked` or, asking a component, one of its nodes. An empty host when there is none.
    static Proxy ownAddress(const QString &asked, const QDomElement &reply);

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

} // namespace xmpp
