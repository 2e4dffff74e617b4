// Hostile contacts through a real Prosody: the program's real windows on Ann's side, a bare
// client on Bob's that sends what a hostile peer would.

#include "E2eTest.h"
#include "Program.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"
#include "ui/BidiIsolation.h"

#include "blackboard/DrawingArea.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"
#include "messenger/StateCode.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppOutgoingClient.h>

using e2e::Program;
using namespace messenger;
using xmpp::XmppClient;

namespace {

const QString Invitation = QStringLiteral("START BLACKBOARD!!!");

QString longName()
{
    QString name;
    while (name.size() < 10000)
        name += QStringLiteral("<b>Bob</b> &amp; <img src=x> \u202Eevil\u200F ");
    return name.left(10000);
}

} // namespace

// One program and one hostile contact, signed in once for all the tests.
class HostileTest : public E2eTest
{
    Q_OBJECT

public:
    HostileTest()
        : E2eTest(2, Sessions::KeptAcrossTests)
    { }

private:
    std::unique_ptr<Program> m_ann;
    std::unique_ptr<XmppClient> m_bob;
    std::unique_ptr<ImSession> m_toAnn;
    QStringList m_bobGot;
    QString annJid() const { return account(0).jid; }
    QString bobJid() const { return account(1).jid; }

    void bobSends(const QString &text)
    {
        long cookie = 0;
        m_toAnn->sendText(messageHeader(), text, 0, cookie);
    }
    // A text both sides know was the last: everything Bob sent before it has arrived.
    void roundTrip()
    {
        static int n = 0;
        const QString marker = QStringLiteral("marker %1").arg(++n);
        bobSends(marker);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_ann->window->chatWindow()->transcriptText().contains(marker), 30000);
    }
    // The program still works both ways.
    void stillWorks()
    {
        roundTrip();
        m_ann->say(QStringLiteral("still here"));
        QTRY_VERIFY_WITH_TIMEOUT(m_bobGot.contains(QStringLiteral("still here")), 30000);
        QVERIFY(m_ann->client->isSignedIn() && m_bob->isSignedIn());
    }

    void setUpOnce() override
    {
        m_ann = std::make_unique<Program>(account(0));
        QVERIFY(m_ann->signedIn());
        // Bob sends whatever the server takes, as a hostile contact would.
        m_bob = XmppTestClient::signedIn(account(1), 4 * 1024 * 1024);
        QVERIFY(m_bob);
        connect(m_bob.get(), &XmppClient::textReceived, this,
            [this](const QString &, const QString &, const QString &text) { m_bobGot << text; });
        m_toAnn = m_bob->openImSession(annJid());
        QTRY_COMPARE(m_ann->client->userState(bobJid()), StateCode::Online);
        m_ann->trigger("ChatRoom");
        QVERIFY(m_ann->window->chatWindow());
    }

    void tearDownOnce() override
    {
        m_toAnn.reset();
        m_bob.reset();
        m_ann.reset();
    }

private slots:
    void displayNamesShownLiterally_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("10,000 characters of markup and direction marks") << longName();
        QTest::newRow("markup") << QStringLiteral("<h1>Bob</h1><a href='x'>click</a>&lt;");
        QTest::newRow("line breaks and tabs") << QStringLiteral("Bob\r\nis\tnot\nhere");
        QTest::newRow("right-to-left override") << QStringLiteral("\u202Egnp.exe\u202C Bob \u200F");
    }
    void displayNamesShownLiterally()
    {
        QFETCH(QString, name);
        m_bob->service(1)->setFriendlyName(name);
        // XML turns every CR LF into LF on the way.
        const QString expected
            = QString(name).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
        QTRY_COMPARE_WITH_TIMEOUT(m_ann->client->userFriendlyName(bobJid()), expected, 30000);

        // The invitation box and the chat group show it as it is.
        m_ann->boxes.clear();
        bobSends(Invitation);
        roundTrip();
        VERIFY_ASKED(m_ann->boxes, 1);
        // Isolated: however its direction marks run, they cannot turn the words after it.
        QVERIFY(m_ann->boxes.asked().at(0).text.startsWith(ui::isolated(expected)));
        QVERIFY(m_ann->window->chatWindow()->transcriptText().contains(
            expected + QStringLiteral(":---- ")));
        stillWorks();
    }

    void deeplyNestedStanzasAreSkipped_data()
    {
        QTest::addColumn<int>("levels");
        QTest::newRow("10,000") << 10000;
        QTest::newRow("30,000") << 30000;
    }

    // Nesting deep enough to crash a recursive parser, through a real server: the stanza is
    // skipped, the server is told it arrived (it does not come again), nothing else is lost.
    void deeplyNestedStanzasAreSkipped()
    {
        QFETCH(int, levels);
        // tst_brokenserver sends the same from a fake server, whatever the real one.
        if (server().serverName() == QLatin1String("ejabberd"))
            QSKIP("ejabberd itself (23.01 and 24.12) goes down on a stanza nested this deep");
        QXmppClient raw;
        raw.connectToServer(rawConfiguration(account(1), QStringLiteral("raw")));
        QTRY_VERIFY(raw.isConnected());
        auto *stream = raw.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        const QString deepText = QStringLiteral("deep %1").arg(levels);
        stream->socket()->write("<message to='" + annJid().toUtf8() + "' type='chat'><body>"
            + deepText.toUtf8() + "</body>" + QByteArray("<x xmlns='urn:x:deep'>")
            + QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels)
            + "</x></message>");
        stillWorks();
        QVERIFY(!m_ann->window->chatWindow()->transcriptText().contains(deepText));
        QVERIFY(m_ann->client->isSignedIn());
        raw.disconnectFromServer();
    }

    void textsShownLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QString megabyte;
        megabyte.reserve(1000000);
        while (megabyte.size() < 1000000)
            megabyte += QStringLiteral("<b>x</b>&amp;\t\n");
        QTest::newRow("1 MB") << megabyte.left(1000000);
        QTest::newRow("markup") << QStringLiteral("<script>alert(1)</script><b>bold</b>&nbsp;");
        QTest::newRow("direction marks") << QStringLiteral("\u202Etxet\u202C\u200F\u200E");
    }
    void textsShownLiterally()
    {
        QFETCH(QString, text);
        bobSends(text);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_ann->window->chatWindow()->transcriptText().contains(text), 60000);
        const auto *shown = control<QPlainTextEdit>(m_ann->window->chatWindow(), "RTBRec");
        QVERIFY(shown);
        QVERIFY(shown->toPlainText().contains(
            text.left(100).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
        stillWorks();
    }

    void boardCommandsOutOfRange_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("reported");
        QTest::newRow("100,000 fields")
            << QStringLiteral("BB,2,0,0,150,150,0") + QStringLiteral(",1").repeated(100000)
            << false;
        QTest::newRow("1 MB number")
            << QStringLiteral("BB,5,") + QString(1 << 20, QLatin1Char('9')) + QStringLiteral(",0,0")
            << true;
        QTest::newRow("huge") << QStringLiteral("BB,2,1e308,1e308,9e307,-9e307,0") << true;
        QTest::newRow("huge circle") << QStringLiteral("BB,3,0,0,3e38,0") << false;
        QTest::newRow("huge integers")
            << QStringLiteral("BB,4,99999999999999999999,2147483648,-2147483649,5,0") << false;
        QTest::newRow("colour beyond 32 bits") << QStringLiteral("BB,5,150,150,2147483648") << true;
        QTest::newRow("negative") << QStringLiteral("BB,4,-100000,-100000,-5,-5,-1") << false;
        QTest::newRow("nan") << QStringLiteral("BB,2,nan,NaN,-nan,1,0") << true;
        QTest::newRow("infinite") << QStringLiteral("BB,5,inf,-inf,0") << true;
        QTest::newRow("empty fields") << QStringLiteral("BB,,,,,") << false;
    }
    void boardCommandsOutOfRange()
    {
        QFETCH(QString, command);
        QFETCH(bool, reported);
        if (!m_ann->window->boardWindow()) {
            m_ann->boxes.answer(true);
            bobSends(Invitation);
            QTRY_VERIFY_WITH_TIMEOUT(m_ann->window->boardWindow(), 30000);
            QCOMPARE(m_ann->window->peer(), bobJid());
        }
        const int reasons = m_ann->reporter.reasons.size();
        bobSends(command);
        roundTrip();
        QVERIFY(m_ann->window->boardWindow());
        // One report for a command that fails, none for one that is only out of sight.
        QCOMPARE(m_ann->reporter.reasons.size(), reasons + (reported ? 1 : 0));
        // The board still draws what is fine: a red point of its own for each row.
        static int row = 0;
        const int pixel = 100 + 10 * row++;
        bobSends(QStringLiteral("BB,5,%1,%1,255").arg(pixel * 15));
        roundTrip();
        QTRY_VERIFY(e2e::inkNear(m_ann->image(), QPoint(pixel, pixel), Qt::red));
        stillWorks();
    }

    void invitationFloodAsksOnce()
    {
        if (auto *board = m_ann->window->boardWindow()) {
            m_ann->boxes.answer(true); // "Do You want to Exit?"
            board->close();
            QTRY_VERIFY(!m_ann->window->boardWindow());
        }
        m_ann->boxes.clear();
        m_bobGot.clear();
        // The box stays up until the whole flood has arrived, as a user who does not answer.
        m_ann->boxes.whenAsked = [this] {
            QTRY_VERIFY_WITH_TIMEOUT(m_ann->window->chatWindow()->transcriptText().contains(
                                         QStringLiteral("flood over")),
                30000);
        };
        for (int i = 0; i < 500; ++i)
            bobSends(Invitation);
        bobSends(QStringLiteral("flood over"));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_ann->window->chatWindow()->transcriptText().contains(QStringLiteral("flood over")),
            60000);
        roundTrip();
        VERIFY_ASKED(m_ann->boxes, 1);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_bobGot.count(QStringLiteral("DECLINE BLACKBOARD!!!")), 1, 30000);
        QVERIFY(!m_ann->window->boardWindow());
        stillWorks();
    }
};

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
