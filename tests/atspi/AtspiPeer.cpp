// The other side of the accessibility tree check: a bare XMPP client signed in as a contact of
// the program's account, Busy with a status text, that sends one text once the program is
// online (so that the program opens a conversation window). The account comes in the
// environment (VANTRY_PEER_JID, _PASSWORD, _HOST, _PORT and _TO), never on the command line.
// It prints "sent" once the text has gone, and ends when its stdin closes.

#include <QCoreApplication>
#include <QSocketNotifier>

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>

#include <cstdio>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString to = qEnvironmentVariable("VANTRY_PEER_TO");
    QXmppConfiguration configuration;
    configuration.setJid(qEnvironmentVariable("VANTRY_PEER_JID"));
    configuration.setPassword(qEnvironmentVariable("VANTRY_PEER_PASSWORD"));
    configuration.setHost(qEnvironmentVariable("VANTRY_PEER_HOST"));
    configuration.setPort(quint16(qEnvironmentVariableIntValue("VANTRY_PEER_PORT")));
    configuration.setStreamSecurityMode(QXmppConfiguration::TLSDisabled); // on 127.0.0.1
    configuration.setResource(QStringLiteral("peer"));
    configuration.setAutoReconnectionEnabled(false);

    QXmppPresence busy(QXmppPresence::Available);
    busy.setAvailableStatusType(QXmppPresence::DND);
    busy.setStatusText(QStringLiteral("At the dentist"));
    QXmppClient client;
    bool sent = false;
    QObject::connect(&client, &QXmppClient::presenceReceived, [&](const QXmppPresence &presence) {
        if (sent || presence.type() != QXmppPresence::Available
            || presence.from().section(QLatin1Char('/'), 0, 0) != to)
            return;
        QXmppMessage message(QString(), to, QStringLiteral("Hello from the accessibility check"));
        message.setType(QXmppMessage::Chat);
        sent = client.sendPacket(message);
        if (sent) {
            std::printf("sent\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(&client, &QXmppClient::disconnected, &application, [] {
        std::fprintf(stderr, "the peer was disconnected\n");
        QCoreApplication::exit(1);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    client.connectToServer(configuration, busy);
    return application.exec();
}
