// Across a link that breaks: two programs exchange texts both ways, share a board and use the
// chat group while the link of one of them is cut again and again, the way networks break. Every
// text arrives once and in order on both sides, both boards show the same picture, and every
// chat-group line is in the transcript once.

#include "Program.h"
#include "RawXmppClient.h"
#include "TcpRelay.h"
#include "TestServer.h"

#include "messenger/Failure.h"
#include "messenger/StateCode.h"

#include <QTest>
#include <QThread>
#include <QTimer>

using namespace e2e;

namespace {

enum class Break {
    Reset,
    BlackHole,
    InStanza, // inside a stanza from the server
    AfterRestart, // a reset on the fresh sessions after the server restarted
    InOwnText, // inside one of Ann's own texts
    InOwnBoardCommand, // inside one of Ann's own drawing commands
};

bool isBoardText(const QString &text)
{
    return text.startsWith(QStringLiteral("BB")) || text.endsWith(QStringLiteral("BLACKBOARD!!!"));
}

// The texts `arrivals` holds from `from`, board texts left out.
QStringList textsFrom(const Arrivals &arrivals, const QString &from)
{
    QStringList texts;
    for (const QString &arrival : arrivals.texts()) {
        const QString text = arrival.section(QLatin1Char(':'), 1);
        if (arrival.section(QLatin1Char(':'), 0, 0) == from && !isBoardText(text))
            texts << text;
    }
    return texts;
}

// One side's traffic: what it managed to send, in order.
struct Side
{
    Side(Program &program, Program &peer, const QString &name)
        : program(program)
        , peer(peer)
        , name(name)
    { }

    Program &program;
    Program &peer;
    QString name;
    QStringList sent; // private texts and chat-group lines
    QStringList lines; // chat-group lines only
    int shapes = 0;

    bool canSend() const { return program.signedIn(); }

    void text(int n)
    {
        const QString text = QStringLiteral("%1 text %2").arg(name).arg(n);
        try {
            program.send(peer.jid(), text);
            sent << text;
        } catch (const messenger::Failure &) {
            // Reported as not sent: not expected at the other end.
        }
    }

    void line(int n)
    {
        // The chat group sends to the contacts it sees online.
        if (!canSend() || program.stateOf(peer.jid()) == messenger::StateCode::Offline)
            return;
        const QString line = QStringLiteral("%1 line %2").arg(name).arg(n);
        program.say(line);
        sent << line;
        lines << line;
    }

    void shape(int n)
    {
        // A shape drawn while not signed in stays on this board only, and is reported.
        if (!canSend())
            return;
        const int y = 10 + (shapes % 40) * 6;
        const int x = name == QLatin1String("ann") ? 10 : 160;
        press(program.area(), QPoint(x, y));
        release(program.area(), QPoint(x + 100 + n % 20, y + 3));
        ++shapes;
    }

    void traffic(int from, int count)
    {
        for (int n = from; n < from + count; ++n) {
            text(n);
            shape(n);
            if (n % 4 == 0)
                line(n);
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(Break)

class RelayTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTextOnceAndInOrder_data()
    {
        QTest::addColumn<Break>("how");
        QTest::newRow("reset") << Break::Reset;
        QTest::newRow("black hole") << Break::BlackHole;
        QTest::newRow("cut inside a stanza") << Break::InStanza;
        QTest::newRow("reset after the server restarted") << Break::AfterRestart;
        QTest::newRow("cut inside one of our own texts") << Break::InOwnText;
        QTest::newRow("cut inside one of our own board commands") << Break::InOwnBoardCommand;
    }

    void everyTextOnceAndInOrder()
    {
        QFETCH(Break, how);
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TcpRelay relay(server.port());
        TestServer::Account annAccount = server.accounts().at(0);
        annAccount.port = relay.port();
        Program ann(annAccount, Program::Scripted, Program::NotSignedIn);
        // A black hole is noticed by the pings alone.
        ann.client->setKeepAlive(2, 1);
        QVERIFY(XmppTestClient::signIn(*ann.client));
        Program bob(server.accounts().at(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()) && bob.onlineEntry(ann.jid()), Wait);
        if (how == Break::AfterRestart) {
            // The sessions are gone with the server: both sign in afresh, and what breaks
            // later breaks sessions that were never resumed.
            server.stop();
            QVERIFY2(server.start(), qPrintable(server.errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(
                relay.connections() >= 2 && ann.signedIn() && bob.signedIn(), Wait);
            QTRY_VERIFY_WITH_TIMEOUT(
                ann.onlineEntry(bob.jid()) && bob.onlineEntry(ann.jid()), Wait);
        }
        const int connectionsBefore = relay.connections() - 1;
        ann.trigger("ChatRoom");
        bob.trigger("ChatRoom");
        QVERIFY(ann.select(bob.jid()));
        bob.boxes.answer(true);
        ann.trigger("BlackBoard");
        QTRY_VERIFY_WITH_TIMEOUT(bob.board(), Wait);
        ann.click("Line1");
        bob.click("Line1");
        Arrivals annGot(ann);
        Arrivals bobGot(bob);
        Side a { ann, bob, QStringLiteral("ann") };
        Side b { bob, ann, QStringLiteral("bob") };

        int n = 0;
        for (int round = 0; round < 3; ++round) {
            a.traffic(n, 10);
            b.traffic(n, 10);
            n += 10;
            switch (how) {
            case Break::Reset:
                relay.reset();
                break;
            case Break::BlackHole:
                relay.blackHole();
                break;
            case Break::InStanza:
                relay.cutInStanza();
                break;
            case Break::AfterRestart:
                relay.reset();
                break;
            case Break::InOwnText:
                // The first of the texts she sends next.
                relay.cutOwnInStanza(QStringLiteral("ann text %1<").arg(n).toUtf8());
                break;
            case Break::InOwnBoardCommand:
                relay.cutOwnInStanza(QByteArrayLiteral("BB,"));
                break;
            }
            // In flight as the link goes: Bob's texts reach Ann's session on the server, Ann's
            // go into the broken link or are refused while she is not signed in.
            b.traffic(n, 5);
            a.traffic(n, 5);
            n += 5;
            QTRY_VERIFY_WITH_TIMEOUT(
                relay.connections() >= connectionsBefore + round + 2 && ann.signedIn(), Wait);
            QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(ann.jid()), messenger::StateCode::Online, Wait);
            QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(bob.jid()), messenger::StateCode::Online, Wait);
        }
        a.traffic(n, 5);
        b.traffic(n, 5);

        // Texts between two programs keep their order: once the last is there, all are.
        a.text(1000);
        b.text(1000);
        QTRY_COMPARE_WITH_TIMEOUT(textsFrom(bobGot, ann.jid()), a.sent, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(textsFrom(annGot, bob.jid()), b.sent, Wait);
        QVERIFY(a.shapes > 0 && b.shapes > 0);
        QCOMPARE(ann.image(), bob.image());
        // A transcript line: the sender, ":---- ", the text and CR LF.
        for (const QString &line : a.lines)
            QCOMPARE(bob.chat()->transcriptText().count(":---- " + line + "\r\n"), 1);
        for (const QString &line : b.lines)
            QCOMPARE(ann.chat()->transcriptText().count(":---- " + line + "\r\n"), 1);
    }

    void aSubscriptionRequestJustBeforeACutArrivesOnce_data()
    {
        QTest::addColumn<bool>("insideIt");
        QTest::newRow("reset right behind it") << false;
        QTest::newRow("cut inside it") << true;
    }

    // Ann asks a stranger to let her see when she is online, and the link breaks right then:
    // the request was not a text, and still the stranger gets it, once.
    void aSubscriptionRequestJustBeforeACutArrivesOnce()
    {
        QFETCH(bool, insideIt);
        TestServer server(2, TestServer::Strangers { 1 });
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TcpRelay relay(server.port());
        TestServer::Account annAccount = server.accounts().at(0);
        annAccount.port = relay.port();
        auto ann = XmppTestClient::make(annAccount);
        QVERIFY(XmppTestClient::signIn(*ann));
        auto bob = XmppTestClient::signedIn(server.accounts().at(1));
        QVERIFY(bob);
        const TestServer::Account carol = server.strangers().at(0);
        RawXmppClient stranger(carol, QStringLiteral("phone"));
        QTRY_VERIFY_WITH_TIMEOUT(stranger.isConnected(), Wait);
        const auto requests = [&] {
            int n = 0;
            for (const QXmppPresence &presence : stranger.presences) {
                if (presence.type() == QXmppPresence::Subscribe
                    && QXmppUtils::jidToBareJid(presence.from()) == annAccount.jid)
                    ++n;
            }
            return n;
        };

        const int connections = relay.connections();
        if (insideIt)
            relay.cutOwnInStanza(QByteArrayLiteral("type=\"subscribe\""));
        ann->addContact(carol.jid);
        if (!insideIt)
            relay.reset();
        QTRY_VERIFY_WITH_TIMEOUT(relay.connections() > connections && ann->isSignedIn(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(requests() >= 1, Wait);
        // The server has handled all Ann sent before a text of hers that Bob has, and the
        // stranger has all it was sent before the answer to a request of its own.
        QVERIFY(XmppTestClient::passText(*ann, *bob, QStringLiteral("after")));
        stranger.sendXml("<iq type='get' id='barrier'><ping xmlns='urn:xmpp:ping'/></iq>");
        QTRY_VERIFY_WITH_TIMEOUT(stranger.answers.contains(QStringLiteral("barrier")), Wait);
        QCOMPARE(requests(), 1);
    }

    // The program ends while texts are still coming: what it has not shown the server sends
    // again at the next sign-in, and nothing comes twice. (Fewer texts than the most the
    // client leaves unconfirmed while they wait for the windows.)
    void quittingWhileTextsArrive()
    {
        TestServer server(2);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const TestServer::Account annAccount = server.accounts().at(0);
        auto bob = XmppTestClient::signedIn(server.accounts().at(1));
        auto ann = XmppTestClient::signedIn(annAccount);
        QVERIFY(ann && bob);
        QTRY_COMPARE(bob->userState(annAccount.jid), messenger::StateCode::Online);
        QStringList shown;
        const auto keep = [&](const QString &from, const QString &, const QString &text) {
            if (from == bob->account().jid)
                shown << text;
        };
        QString resource = ann->resource();
        // Windows that take a while for each text; the program ends after the twentieth.
        connect(ann.get(), &xmpp::XmppClient::textReceived, this,
            [&](const QString &from, const QString &header, const QString &text) {
                keep(from, header, text);
                QThread::msleep(2);
                if (shown.size() == 20)
                    QTimer::singleShot(0, this, [&] { ann.reset(); });
            });
        auto session = bob->openImSession(annAccount.jid);
        QStringList sent;
        long cookie = 0;
        for (int i = 0; i < 150; ++i) {
            sent << QStringLiteral("text %1").arg(i);
            session->sendText(messenger::messageHeader(), sent.last(), 0, cookie);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!ann, Wait);
        QVERIFY(shown.size() < sent.size());

        // The program signs in on the resource it had: the server hands what it kept for the
        // session left behind to the new one.
        signin::Account details = XmppTestClient::accountFor(annAccount);
        details.resource = resource;
        auto again = std::make_unique<xmpp::XmppClient>(details, annAccount.password);
        connect(again.get(), &xmpp::XmppClient::textReceived, this, keep);
        QVERIFY(XmppTestClient::signIn(*again));
        // A text sent now comes after whatever the server kept.
        sent << QStringLiteral("last");
        session->sendText(messenger::messageHeader(), sent.last(), 0, cookie);
        QTRY_VERIFY_WITH_TIMEOUT(shown.contains(sent.last()), Wait);
        QCOMPARE(shown, sent);
    }
};

QTEST_MAIN(RelayTest)
#include "tst_relay.moc"
