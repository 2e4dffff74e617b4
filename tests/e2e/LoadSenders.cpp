// Signs in many accounts and has each send numbered texts to one contact, for the load test.
// Reads from stdin, one account a line: "jid password host port", then a line "send TARGET N".
// Prints "signed in" when all are, "sent" when every text has gone out. A line "fence" then has
// each send one more text, "JID fence", after all its others; it ends at end of input.
// The passwords come on stdin so that they never show on a command line.

#include "messenger/MessageEnvelope.h"
#include "xmpp/XmppClient.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    std::vector<std::unique_ptr<xmpp::XmppClient>> senders;
    QString target;
    int count = 0;
    std::string read;
    // Blocking reads: the lines may come in slowly through the pipe.
    while (std::getline(std::cin, read)) {
        const QStringList words
            = QString::fromStdString(read).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() == 3 && words.at(0) == QLatin1String("send")) {
            target = words.at(1);
            count = words.at(2).toInt();
            break;
        }
        if (words.size() != 4)
            continue;
        signin::Account account;
        account.jid = words.at(0);
        account.host = words.at(2);
        account.port = words.at(3).toInt();
        account.tls = signin::Account::Tls::Disabled;
        senders.push_back(std::make_unique<xmpp::XmppClient>(account, words.at(1)));
    }
    for (auto &sender : senders)
        sender->autoSignin();

    QTimer poll;
    bool sent = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sent)
            return;
        for (auto &sender : senders) {
            if (!sender->isSignedIn())
                return;
        }
        out << "signed in" << Qt::endl;
        sent = true;
        // Round robin, so the texts of all senders are interleaved at the server.
        for (int i = 1; i <= count; ++i) {
            for (auto &sender : senders)
                sender->sendText(target, messenger::messageHeader(),
                    sender->account().jid + QLatin1Char(' ') + QString::number(i));
            QCoreApplication::processEvents();
        }
        out << "sent" << Qt::endl;
    });
    poll.start(50);

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // What has come, without waiting for more.
        char buffer[256];
        const ssize_t got = ::read(fileno(stdin), buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        if (QByteArray(buffer, int(got)).contains("fence")) {
            for (auto &sender : senders)
                sender->sendText(target, messenger::messageHeader(),
                    sender->account().jid + QLatin1String(" fence"));
        }
    });
    return QCoreApplication::exec();
}
