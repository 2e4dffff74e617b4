// The chat group between programs against a real Prosody: a line goes to the contacts online
// at that moment, and the texts of several contacts meet in one transcript.

#include "E2eTest.h"
#include "Program.h"
#include "history/HistoryStore.h"

#include "messenger/StateCode.h"

#include <QLineEdit>
#include <QTemporaryDir>

using namespace e2e;
using namespace messenger;

namespace {

// Types `text` into the chat group's line and presses Enter.
void say(chat::ChatGroupWindow *chat, const QString &text)
{
    auto *line = control<QLineEdit>(chat, "Text1");
    QVERIFY(line);
    line->setText(text);
    QTest::keyClick(line, Qt::Key_Return);
}

QString notice(chat::ChatGroupWindow *chat)
{
    return control<QLabel>(chat, "Label3")->text();
}

} // namespace

class E2eChatTest : public E2eTest
{
    Q_OBJECT

public:
    E2eChatTest()
        : E2eTest(4)
    { }

private slots:
    void aLineReachesTheOnlineContactsOnly()
    {
        Program ann(account(0));
        Program bob(account(1));
        Program cat(account(2));
        Program dan(account(3));
        QVERIFY(ann.signedIn() && bob.signedIn() && cat.signedIn() && dan.signedIn());
        dan.trigger("status2busy");
        for (Program *contact : { &bob, &cat })
            QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(contact->jid()), StateCode::Online, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(dan.jid()), StateCode::Busy, Wait);
        for (Program *program : { &ann, &bob, &cat, &dan }) {
            program->trigger("ChatRoom");
            QVERIFY(program->chat() && program->chat()->isVisible());
        }
        Arrivals toDan(dan);
        QTemporaryDir historyFolder;
        QVERIFY(historyFolder.isValid());
        for (Program *contact : { &bob, &cat })
            contact->client->keepHistoryIn(historyFolder.filePath(contact->jid() + ".sqlite"));

        say(ann.chat(), QStringLiteral("hello <b>all</b>"));
        QCOMPARE(ann.chat()->transcriptText(), QStringLiteral("ann:====hello <b>all</b>\r\n"));
        QVERIFY(control<QLineEdit>(ann.chat(), "Text1")->text().isEmpty());
        for (Program *contact : { &bob, &cat }) {
            QTRY_COMPARE_WITH_TIMEOUT(contact->chat()->transcriptText(),
                QStringLiteral("ann:---- hello <b>all</b>\r\n"), Wait);
            QVERIFY(
                notice(contact->chat()).startsWith(QStringLiteral("Last Message recieved at ")));
            QVERIFY(notice(contact->chat()).endsWith(QStringLiteral(", from ann")));
            // The chat group took the text as it arrived: no conversation window was made for
            // it, and the conversation keeps it once, to be read when it is opened.
            QVERIFY(!contact->conversation(ann.jid()));
            const auto kept = contact->client->history()->page(ann.jid(), 0, 10, 100);
            QCOMPARE(kept.size(), 1);
            QCOMPARE(kept.first().text, QStringLiteral("hello <b>all</b>"));
            QVERIFY(!kept.first().outgoing);
            contact->client->openInstantMessage(ann.jid());
            QVERIFY(contact->conversation(ann.jid())->history().contains(
                QStringLiteral("ann says:\nhello <b>all</b>")));
        }

        // Texts from one sender arrive in order: once this one is there, the line would be too.
        ann.send(dan.jid(), QStringLiteral("just to you"));
        QTRY_COMPARE_WITH_TIMEOUT(
            dan.chat()->transcriptText(), QStringLiteral("ann:---- just to you\r\n"), Wait);
        QCOMPARE(toDan.texts(), QStringList { ann.jid() + QStringLiteral(":just to you") });

        // Back online, Dan gets the next line.
        dan.trigger("status2online");
        QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(dan.jid()), StateCode::Online, Wait);
        say(ann.chat(), QStringLiteral("again"));
        QTRY_VERIFY_WITH_TIMEOUT(
            dan.chat()->transcriptText().endsWith(QStringLiteral("ann:---- again\r\n")), Wait);
        for (Program *program : { &ann, &bob, &cat, &dan })
            QVERIFY(program->reporter.reasons.isEmpty());
    }

    void textsFromTwoContactsLandInOneTranscriptInOrder()
    {
        Program ann(account(0));
        Program bob(account(1));
        Program cat(account(2));
        QVERIFY(ann.signedIn() && bob.signedIn() && cat.signedIn());
        for (Program *contact : { &bob, &cat })
            QTRY_COMPARE_WITH_TIMEOUT(ann.stateOf(contact->jid()), StateCode::Online, Wait);
        for (Program *program : { &ann, &bob, &cat })
            program->trigger("ChatRoom");
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(cat.jid()), StateCode::Online, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(cat.stateOf(bob.jid()), StateCode::Online, Wait);

        QString expected;
        const auto line = [&](Program &from, const QString &text) {
            say(from.chat(), text);
            expected += from.name() + QStringLiteral(":---- ") + text + QStringLiteral("\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(ann.chat()->transcriptText(), expected, Wait);
            // The other sender has it too before it answers, so that both keep one order.
            Program &other = &from == &bob ? cat : bob;
            QTRY_VERIFY_WITH_TIMEOUT(
                other.chat()->transcriptText().endsWith(text + QStringLiteral("\r\n")), Wait);
        };
        line(bob, QStringLiteral("one"));
        line(cat, QStringLiteral("two"));
        line(bob, QStringLiteral("three"));
        line(cat, QStringLiteral("a\r\nb"));
        QVERIFY(notice(ann.chat()).endsWith(QStringLiteral(", from cat")));

        // A text that is only CR LF reaches no transcript; it only says who writes.
        bob.send(ann.jid(), QStringLiteral("\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(
            notice(ann.chat()), QStringLiteral("Incoming message from: bob"), Wait);
        QCOMPARE(ann.chat()->transcriptText(), expected);

        // Each sender's own transcript has its lines and the other's.
        QTRY_COMPARE_WITH_TIMEOUT(bob.chat()->transcriptText(),
            QStringLiteral("bob:====one\r\ncat:---- two\r\nbob:====three\r\ncat:---- a\r\nb\r\n"),
            Wait);
        for (Program *program : { &ann, &bob, &cat })
            QVERIFY(program->reporter.reasons.isEmpty());
    }
};

QTEST_MAIN(E2eChatTest)
#include "tst_e2e_chat.moc"
