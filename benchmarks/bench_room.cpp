// A crowded, busy group chat: a room of 2,000 participants tells the program who is there as it
// joins, then 5,000 texts come at once, as fast as a server on this computer writes them. The
// server is the tests' small one (FakeXmppServer) playing the room, in this process, writing a
// hundred stanzas a turn of the event loop as a socket hands them on.
//
//   bench_room                   the bare QXmpp receiver (the baseline), then the program
//   bench_room --only NAME       one of them: bare or program
//   bench_room --texts N --people M
//
// The program joins the room through its client and shows it in the room's window (the list of
// participants and the transcript). The baseline is a bare QXmppClient whose presences go into a
// QListWidget, one item each, and whose texts are appended to a QPlainTextEdit, one at a time.
// Both report the longest stall of the event loop from the first presence until the last text is
// shown, and how long that took.

#include "FakeXmppServer.h"
#include "ScriptedBoxes.h"
#include "StallProbe.h"

#include "groupchats/GroupChatWindow.h"
#include "groupchats/GroupChatWindows.h"
#include "groupchats/OccupantModel.h"
#include "ui/AppContext.h"
#include "xmpp/XmppClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>

#include <cstdio>
#include <functional>

namespace {

const QString Room = QStringLiteral("crowd@conference.localhost");
constexpr int StanzasPerTurn = 100;
constexpr qint64 GiveUpNs = qint64(180) * 1000000000;

QByteArray presenceOf(int index)
{
    return QStringLiteral("<presence from='%1/person %2' to='ann@localhost/fake'><x "
                          "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' "
                          "role='participant'/></x></presence>")
        .arg(Room)
        .arg(index)
        .toUtf8();
}

QByteArray selfPresence()
{
    return QStringLiteral("<presence from='%1/ann' to='ann@localhost/fake'><x "
                          "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
                          "role='participant'/><status code='110'/></x></presence>")
        .arg(Room)
        .toUtf8();
}

QByteArray textOf(int index, int people)
{
    return QStringLiteral("<message from='%1/person %2' to='ann@localhost/fake' type='groupchat' "
                          "id='t%3'><body>Flood text number %3, a sentence of the usual length "
                          "of a chat line.</body></message>")
        .arg(Room)
        .arg(index % people)
        .arg(index)
        .toUtf8();
}

bool waitFor(const std::function<bool()> &done)
{
    const qint64 start = bench::nowNs();
    while (!done()) {
        if (bench::nowNs() - start > GiveUpNs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Outcome
{
    double longestStallMs = 0;
    double totalMs = 0;
};

// Writes the room's presences and texts to the client, a turn's share at a time, and measures
// until `done` says the last text is shown.
Outcome flood(FakeXmppServer &server, int people, int texts, const std::function<bool()> &done)
{
    QVector<QByteArray> stanzas;
    stanzas.reserve(people + texts + 1);
    for (int i = 0; i < people; ++i)
        stanzas.append(presenceOf(i));
    stanzas.append(selfPresence());
    for (int i = 0; i < texts; ++i)
        stanzas.append(textOf(i, people));
    Outcome outcome;
    bench::StallProbe probe;
    probe.start();
    const qint64 start = bench::nowNs();
    int next = 0;
    QTimer writer;
    writer.setInterval(0);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        QByteArray chunk;
        for (int i = 0; i < StanzasPerTurn && next < stanzas.size(); ++i)
            chunk += stanzas.at(next++);
        server.send(chunk);
        if (next >= stanzas.size())
            writer.stop();
    });
    writer.start();
    if (!waitFor(done))
        bench::note(QStringLiteral("the room's flood did not reach the window"));
    outcome.totalMs = (bench::nowNs() - start) / 1e6;
    outcome.longestStallMs = probe.longestMs();
    probe.stop();
    return outcome;
}

QByteArray roomInfo(const QByteArray &id, const QString &childNamespace)
{
    if (childNamespace != QLatin1String("http://jabber.org/protocol/disco#info"))
        return QByteArray();
    return "<iq type='result' id='" + id + "' from='" + Room.toUtf8()
        + "' to='ann@localhost/fake'><query xmlns='http://jabber.org/protocol/disco#info'>"
          "<identity category='conference' type='text' name='crowd'/>"
          "<feature var='http://jabber.org/protocol/muc'/></query></iq>";
}

Outcome floodProgram(int people, int texts)
{
    FakeXmppServer server;
    server.answer = roomInfo;
    signin::Account account;
    account.jid = QStringLiteral("ann@localhost");
    account.host = QStringLiteral("127.0.0.1");
    account.port = server.port();
    account.tls = signin::Account::Tls::Disabled;
    xmpp::XmppClient client(account, QStringLiteral("secret"));
    ScriptedBoxes boxes;
    RecordingReporter reporter;
    ui::AppContext context { client, boxes, reporter };
    client.signInNow();
    if (!waitFor([&] { return client.isSignedIn(); }))
        qFatal("the program did not sign in to the room's server");
    groupchats::GroupChatWindows windows(context);
    windows.join(Room, QStringLiteral("ann"), QString());
    const QByteArray join = (Room + QStringLiteral("/ann")).toUtf8();
    if (!waitFor([&] { return server.heardBytes().contains(join); }))
        qFatal("the program did not ask to join");
    const QString last = QStringLiteral("Flood text number %1,").arg(texts - 1);
    const Outcome outcome = flood(server, people, texts, [&] {
        groupchats::GroupChatWindow *window = windows.window(Room);
        return window && window->occupants().count() == people + 1
            && window->transcriptText().contains(last);
    });
    if (groupchats::GroupChatWindow *window = windows.window(Room); !window)
        bench::note(QStringLiteral("no window: %1").arg(reporter.reasons.join(QLatin1Char(' '))));
    else
        bench::note(QStringLiteral("%1 participants, %2 characters shown")
                        .arg(window->occupants().count())
                        .arg(window->transcriptText().size()));
    return outcome;
}

Outcome floodBare(int people, int texts)
{
    FakeXmppServer server;
    QXmppClient client;
    client.setLogger(nullptr);
    QXmppConfiguration config;
    config.setJid(QStringLiteral("ann@localhost/fake"));
    config.setPassword(QStringLiteral("secret"));
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(server.port());
    config.setStreamSecurityMode(QXmppConfiguration::TLSDisabled);
    QWidget window;
    auto *list = new QListWidget(&window);
    auto *transcript = new QPlainTextEdit(&window);
    transcript->setReadOnly(true);
    list->setGeometry(500, 0, 220, 480);
    transcript->setGeometry(0, 0, 500, 480);
    window.resize(720, 480);
    window.show();
    int shownTexts = 0;
    QObject::connect(&client, &QXmppClient::presenceReceived, [&](const QXmppPresence &presence) {
        if (presence.type() == QXmppPresence::Available)
            list->addItem(presence.from().section(QLatin1Char('/'), 1));
    });
    QObject::connect(&client, &QXmppClient::messageReceived, [&](const QXmppMessage &message) {
        if (message.type() != QXmppMessage::GroupChat || message.body().isEmpty())
            return;
        transcript->appendPlainText(
            message.from().section(QLatin1Char('/'), 1) + QStringLiteral(": ") + message.body());
        ++shownTexts;
    });
    client.connectToServer(config);
    if (!waitFor([&] { return server.isSignedIn() && client.isConnected(); }))
        qFatal("the bare client did not sign in");
    return flood(
        server, people, texts, [&] { return list->count() >= people + 1 && shownTexts >= texts; });
}

void report(const QByteArray &prefix, const Outcome &outcome)
{
    bench::figure(prefix + ".stall_ms", outcome.longestStallMs, "ms");
    bench::figure(prefix + ".total_ms", outcome.totalMs, "ms");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({ { QStringLiteral("texts"), QStringLiteral("texts"), QStringLiteral("n") },
        { QStringLiteral("people"), QStringLiteral("participants"), QStringLiteral("n") },
        { QStringLiteral("only"), QStringLiteral("bare or program"),
            QStringLiteral("receiver") } });
    parser.process(application);
    const int texts = parser.isSet(QStringLiteral("texts"))
        ? parser.value(QStringLiteral("texts")).toInt()
        : 5000;
    const int people = parser.isSet(QStringLiteral("people"))
        ? parser.value(QStringLiteral("people")).toInt()
        : 2000;
    const QString only = parser.value(QStringLiteral("only"));
    // Each receiver in a process of its own, so that neither finds the other's heap.
    if (only.isEmpty()) {
        for (const QString &name : { QStringLiteral("bare"), QStringLiteral("program") }) {
            QProcess receiver;
            receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            receiver.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--only"), name, QStringLiteral("--texts"), QString::number(texts),
                    QStringLiteral("--people"), QString::number(people) });
            if (!receiver.waitForFinished(int(GiveUpNs / 1000000) * 2) || receiver.exitCode() != 0)
                bench::note(QStringLiteral("the %1 receiver failed").arg(name));
            const QByteArray figures = receiver.readAllStandardOutput();
            std::fwrite(figures.constData(), 1, size_t(figures.size()), stdout);
            std::fflush(stdout);
        }
        return 0;
    }
    if (only == QLatin1String("bare"))
        report("room.baseline", floodBare(people, texts));
    else
        report("room.program", floodProgram(people, texts));
    return 0;
}
