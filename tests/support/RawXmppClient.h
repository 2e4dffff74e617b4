#pragma once

// A plain QXmpp client for end-to-end tests, playing a contact, a stranger or another device of
// an account that sends whatever it likes: any stanza, or raw XML. Header only: a test that
// includes it links vantry_xmpp (and so QXmpp).
//
//     RawXmppClient bob(server.accounts().at(1), "phone");
//     QTRY_VERIFY(bob.isConnected());
//     bob.sendXml("<message to='ann@localhost' type='chat'><body>hi</body></message>");

#include "TestServer.h"

#include <QHash>
#include <QSslSocket>
#include <QStringList>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppIq.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

// How a plain QXmpp client signs in to the test server as `account` on `resource`.
inline QXmppConfiguration rawConfiguration(
    const TestServer::Account &account, const QString &resource)
{
    QXmppConfiguration config;
    config.setJid(account.jid + QLatin1Char('/') + resource);
    config.setPassword(account.password);
    config.setHost(account.host);
    config.setPort(account.port);
    config.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
    return config;
}

class RawXmppClient
{
public:
    // With `tls` it requires STARTTLS and takes any certificate: it stands for a contact's
    // client, whose own checks are not under test.
    RawXmppClient(const TestServer::Account &account, const QString &resource, bool tls = false)
    {
        QXmppConfiguration config = rawConfiguration(account, resource);
        if (tls) {
            config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
            config.setIgnoreSslErrors(true);
        }
        config.setAutoAcceptSubscriptions(false);
        client.setLogger(nullptr);
        QObject::connect(&client, &QXmppClient::presenceReceived, &client,
            [this](const QXmppPresence &presence) {
                if (presence.type() == QXmppPresence::Available)
                    seen.insert(QXmppUtils::jidToBareJid(presence.from()), presence.from());
                presences.append(presence);
            });
        QObject::connect(&client, &QXmppClient::iqReceived, &client,
            [this](const QXmppIq &iq) { answers.insert(iq.id(), iq.type()); });
        QObject::connect(
            &client, &QXmppClient::messageReceived, &client, [this](const QXmppMessage &message) {
                if (!message.body().isEmpty())
                    bodies.append(message.body());
            });
        client.connectToServer(config);
    }

    bool isConnected() const { return client.isConnected(); }
    // Bytes as they are, past QXmpp (which has no public way to send them).
    void sendXml(const QByteArray &xml)
    {
        QSslSocket *socket = client.findChild<QXmppOutgoingClient *>()->socket();
        socket->write(xml);
        socket->flush();
    }
    void sendText(const QString &to, const QString &body)
    {
        QXmppMessage message(QString(), to, body);
        message.setType(QXmppMessage::Chat);
        client.sendPacket(message);
    }
    int bodiesEqualTo(const QString &body) const { return bodies.count(body); }

    QXmppClient client;
    QHash<QString, QString> seen; // full address last seen available, by bare address
    QList<QXmppPresence> presences; // every one received, in order
    QHash<QString, QXmppIq::Type> answers; // by id
    QStringList bodies; // of every message received, in order
};
