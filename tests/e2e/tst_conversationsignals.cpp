// What travels with the texts of a conversation, with a contact's client that speaks today's
// XMPP (a plain QXmpp client here): delivery receipts, chat states, corrections of the last text
// and read markers, both ways.

#include "E2eTest.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "history/HistoryStore.h"
#include "xmpp/XmppClient.h"

#include <QApplication>
#include <QDomElement>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QXmppClientExtension.h>
#include <QXmppDiscoveryManager.h>

using conversations::ConversationWindow;

namespace {

// Lets Ann's real program talk with plain QXmpp clients and checks the signals that go with a
// text. A Contact joins a raw connection to a Messages extension that stores the messages coming
// in; the tests send hand-written XML through it and look for the program's replies in that store.
// The program's side is read from its ConversationWindow and its history. Each test first waits in
// sees until both ends know of each other. Where something must not happen, a later text often
// serves as a marker: once it shows, the signals sent before it on the same connection have been
// dealt with.
constexpr int Wait = 10000;

// Elements are matched by these namespaces as well as by tag name, since a name such as active or
// received has its meaning only within its namespace.
const QString Receipts = QStringLiteral("urn:xmpp:receipts");
const QString States = QStringLiteral("http://jabber.org/protocol/chatstates");
const QString Markers = QStringLiteral("urn:xmpp:chat-markers:0");
const QString Correct = QStringLiteral("urn:xmpp:message-correct:0");

// Every message a plain client gets, whole, in order.
class Messages : public QXmppClientExtension
{
public:
    // Returns false for messages too, so that the client and its other extensions still handle
    // what is recorded here.
    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() != QLatin1String("message"))
            return false;
        // A deep copy in a document of its own, so that the tests can read the message long after
        // the client is done with the stanza.
        QDomDocument copy;
        copy.appendChild(copy.importNode(stanza, true));
        all.append(copy);
        return false;
    }
    // The first message holding an element `tag` in `ns` (with `id` when given); null if none.
    QDomElement with(const QString &tag, const QString &ns, const QString &id = QString()) const
    {
        for (const QDomDocument &message : all) {
            const QDomElement found = child(message.documentElement(), tag, ns);
            // The id compared is that of the inner element, not of the message. Looking for
            // received with "r1" finds the receipt for text r1, whatever id the receipt's own
            // message has. What is returned is the whole message, so callers can read its sender.
            if (!found.isNull() && (id.isNull() || found.attribute("id") == id))
                return message.documentElement();
        }
        return QDomElement();
    }
    // The body must match exactly, and the first such message wins. The null element returned when
    // there is none is what the polling checks wait to see replaced.
    QDomElement withBody(const QString &body) const
    {
        for (const QDomDocument &message : all) {
            if (message.documentElement().firstChildElement("body").text() == body)
                return message.documentElement();
        }
        return QDomElement();
    }
    // Looks at direct children only, so an element nested deeper, as in a wrapped message, is not
    // found. It goes on past a child with the right name and another namespace.
    static QDomElement child(const QDomElement &message, const QString &tag, const QString &ns)
    {
        for (QDomElement e = message.firstChildElement(tag); !e.isNull();
             e = e.nextSiblingElement(tag)) {
            if (e.namespaceURI() == ns)
                return e;
        }
        return QDomElement();
    }
    // Counts elements, not messages: a message with two children in the namespace adds 2. The
    // tests use it to show that nothing beyond the expected signals came.
    int count(const QString &ns) const
    {
        int n = 0;
        for (const QDomDocument &message : all) {
            for (QDomElement e = message.documentElement().firstChildElement(); !e.isNull();
                 e = e.nextSiblingElement())
                n += e.namespaceURI() == ns;
        }
        return n;
    }
    // Only ever appended to, so searches and counts cover everything since the client was created.
    QList<QDomDocument> all;
};

// A contact's client: a plain QXmpp client that keeps every message it gets.
struct Contact
{
    Contact(const TestServer::Account &account, const QString &resource, bool announcesStates)
        : raw(account, resource)
    {
        messages = new Messages;
        // Placed first, so that it sees a message before another extension can take it. The client
        // becomes the owner of the extension.
        raw.client.insertExtension(0, messages);
        if (!announcesStates) {
            // A client that announces nothing at all, chat states included.
            if (auto *discovery = raw.client.findExtension<QXmppDiscoveryManager>())
                raw.client.removeExtension(discovery);
        }
    }
    // The XML goes out as written, so the caller has to provide a complete, well-formed stanza.
    void send(const QString &xml) { raw.sendXml(xml.toUtf8()); }

    RawXmppClient raw;
    // Owned by raw.client, so it is not deleted here and is valid as long as raw is.
    Messages *messages = nullptr;
};

// Builds a chat message, with `more` put in as XML after the body. Nothing is escaped, so a body
// must not hold characters special to XML. All four values go in with one arg call, so a percent
// sign and digit within a body are not taken for a placeholder.
QString text(const QString &to, const QString &id, const QString &body, const QString &more = {})
{
    return QStringLiteral("<message to='%1' type='chat' id='%2'><body>%3</body>%4</message>")
        .arg(to, id, body, more);
}

// Replaces whatever draft is in the box and sends it with Return. Setting the text counts as
// typing for the program, so chat states may go out as well.
void type(ConversationWindow *window, const QString &text)
{
    window->input()->setPlainText(text);
    QTest::keyClick(window->input(), Qt::Key_Return);
}

void activate(QWidget *window)
{
    // A hidden window cannot become active, so it is shown first. Callers still wait for the
    // activation, which need not be complete on return.
    window->show();
    window->activateWindow();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 5's offscreen windows become active only when told.
    QApplication::setActiveWindow(window);
#endif
}

} // namespace

// Account 0 is Ann with the real program. Account 1 is Bob, at times with two devices at once, and
// account 2 is Carl, needed only where a stranger to the conversation interferes.
class ConversationSignalsTest : public E2eTest
{
    Q_OBJECT

public:
    ConversationSignalsTest()
        : E2eTest(3)
    { }

private:
    // Shared by all the tests and deleted with the test object.
    QTemporaryDir m_dir;

    // Signs Ann in and gives her a history file named after the running test, such as
    // history-receiptsBothWays.sqlite. The tests count the kept texts, so those of another test
    // must not be among them. The result is null if signing in fails, and each test checks for
    // that first.
    std::unique_ptr<xmpp::XmppClient> program()
    {
        auto ann = XmppTestClient::signedIn(account(0));
        if (ann)
            ann->keepHistoryIn(
                m_dir.filePath(QStringLiteral("history-%1.sqlite")
                                   .arg(QString::fromLatin1(QTest::currentTestFunction()))));
        return ann;
    }
    QString ann() const { return account(0).jid; }
    QString bob() const { return account(1).jid; }
    // Ann's program has seen the contact's device come online.
    bool sees(xmpp::XmppClient &program, const Contact &contact)
    {
        // Waits for both directions: the contact has Ann's presence, and her program has news of
        // Bob. The last condition asks about Bob's account whichever contact is passed, so Carl's
        // arrival has to be awaited separately.
        return QTest::qWaitFor(
            [&] {
                return contact.raw.isConnected() && contact.raw.seen.contains(ann())
                    && program.userState(bob()) != 1;
            },
            Wait);
    }
    // Opens the conversation from Ann's side and then looks its window up. Tests in which the
    // contact writes first do without it and take the window that the arriving text opened.
    static ConversationWindow *windowOf(xmpp::XmppClient &program, const QString &jid)
    {
        program.openInstantMessage(jid);
        return program.conversationWindows().window(jid);
    }

private slots:
    // Asked for a receipt, the program answers once the text is shown and kept; its own texts
    // ask for one, and the receipt marks them delivered.
    void receiptsBothWays()
    {
        // The local variable hides the method of the same name, hence this-> here and in the other
        // tests. The same goes for bob() once a Contact named bob is declared.
        auto program = this->program();
        QVERIFY(program);
        Contact bob(account(1), QStringLiteral("gajim"), true);
        QVERIFY(sees(*program, bob));

        bob.send(text(ann(), QStringLiteral("r1"), QStringLiteral("hello"),
            QStringLiteral("<request xmlns='urn:xmpp:receipts'/>")));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->with("received", Receipts, "r1").isNull(), Wait);
        // By then it is in the window and the history.
        ConversationWindow *window = program->conversationWindows().window(this->bob());
        QVERIFY(window);
        QVERIFY(window->history().contains(QStringLiteral("hello")));
        const auto kept = program->history()->page(this->bob(), 0, 10, 100);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().text, QStringLiteral("hello"));
        // The receipt comes from Ann's full address, resource included, and so from the very
        // device that showed the text.
        QCOMPARE(bob.messages->with("received", Receipts, "r1").attribute("from"),
            ann() + '/' + program->resource());

        // A text without a request gets no receipt.
        bob.send(text(ann(), QStringLiteral("r2"), QStringLiteral("no receipt, please")));
        // A receipt for r2 would show up in the count at the end of the test, which would then be
        // 3 instead of 2.
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("no receipt, please"), Wait);

        type(window, QStringLiteral("and hello to you"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("and hello to you").isNull(), Wait);
        const QDomElement sent = bob.messages->withBody("and hello to you");
        QVERIFY(!Messages::child(sent, "request", Receipts).isNull());
        // The receipt has to name this id, and the window keeps its mark under it.
        const QString id = sent.attribute("id");
        QVERIFY(!id.isEmpty());
        QCOMPARE(window->markOf(id), ConversationWindow::Mark::None);

        // The message has an id of its own, x1. The id on the inner element is the one that tells
        // which text was delivered.
        bob.send(QStringLiteral("<message to='%1' id='x1'><received xmlns='urn:xmpp:receipts' "
                                "id='%2'/></message>")
                     .arg(ann(), id));
        QTRY_COMPARE_WITH_TIMEOUT(window->markOf(id), ConversationWindow::Mark::Delivered, Wait);
        QVERIFY2(window->markToolTip(id).startsWith(QStringLiteral("Delivered")),
            qPrintable(window->markToolTip(id)));
        QCOMPARE(bob.messages->count(Receipts), 2); // ours for r1, and the request
        // The mark is the window's, not part of the conversation.
        QVERIFY(!window->history().contains(QChar(0x2713)));
    }

    // A receipt from anyone but the contact the text went to marks nothing.
    void receiptsOnlyFromTheContactTheTextWentTo()
    {
        auto program = this->program();
        QVERIFY(program);
        Contact bob(account(1), QStringLiteral("gajim"), true);
        Contact carl(account(2), QStringLiteral("psi"), true);
        QVERIFY(sees(*program, bob));
        QTRY_VERIFY_WITH_TIMEOUT(carl.raw.seen.contains(ann()), Wait);
        ConversationWindow *window = windowOf(*program, this->bob());
        type(window, QStringLiteral("for Bob"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("for Bob").isNull(), Wait);
        const QString id = bob.messages->withBody("for Bob").attribute("id");

        // Carl names the right id in both signals, so the sender is the only reason to ignore
        // them.
        carl.send(QStringLiteral("<message to='%1'><received xmlns='urn:xmpp:receipts' "
                                 "id='%2'/></message>")
                      .arg(ann(), id));
        carl.send(QStringLiteral("<message to='%1'><displayed xmlns='urn:xmpp:chat-markers:0' "
                                 "id='%2'/></message>")
                      .arg(ann(), id));
        carl.send(text(ann(), QStringLiteral("c1"), QStringLiteral("sync")));
        // Carl's text followed his two signals on the same connection, so once it shows they have
        // been handled. His window exists only after that text has come, so it is tested for null
        // before its history is read.
        QTRY_VERIFY_WITH_TIMEOUT(program->conversationWindows().window(account(2).jid)
                && program->conversationWindows()
                       .window(account(2).jid)
                       ->history()
                       .contains("sync"),
            Wait);
        QCOMPARE(window->markOf(id), ConversationWindow::Mark::None);

        // Any of Bob's devices may tell.
        Contact phone(account(1), QStringLiteral("phone"), true);
        // Anything sent before the phone is connected would not reach Ann.
        QTRY_VERIFY_WITH_TIMEOUT(phone.raw.isConnected(), Wait);
        phone.send(QStringLiteral("<message to='%1'><received xmlns='urn:xmpp:receipts' "
                                  "id='%2'/></message>")
                       .arg(ann(), id));
        QTRY_COMPARE_WITH_TIMEOUT(window->markOf(id), ConversationWindow::Mark::Delivered, Wait);
    }

    // The contact's typing shows under the conversation; the user's goes to a client that takes
    // chat states, and to no other.
    void typingBothWays()
    {
        auto program = this->program();
        QVERIFY(program);
        Contact bob(account(1), QStringLiteral("gajim"), true);
        QVERIFY(sees(*program, bob));
        ConversationWindow *window = windowOf(*program, this->bob());
        QVERIFY(!window->typingNotice()->isVisible());

        bob.send(QStringLiteral("<message to='%1' type='chat'><composing xmlns='%2'/></message>")
                     .arg(ann(), States));
        QTRY_VERIFY_WITH_TIMEOUT(window->typingNotice()->isVisible(), Wait);
        QVERIFY2(window->typingNotice()->text().endsWith(QStringLiteral(" is typing\u2026")),
            qPrintable(window->typingNotice()->text()));
        // As plain text, a name that contains markup is shown as it is and not rendered.
        QCOMPARE(window->typingNotice()->textFormat(), Qt::PlainText);
        bob.send(QStringLiteral("<message to='%1' type='chat'><paused xmlns='%2'/></message>")
                     .arg(ann(), States));
        QTRY_VERIFY_WITH_TIMEOUT(!window->typingNotice()->isVisible(), Wait);
        // The notice is brought back so that its next disappearance can come only from the text
        // t1, which carries no chat state of its own.
        bob.send(QStringLiteral("<message to='%1' type='chat'><composing xmlns='%2'/></message>")
                     .arg(ann(), States));
        QTRY_VERIFY_WITH_TIMEOUT(window->typingNotice()->isVisible(), Wait);
        // The text they typed has come: they are no longer typing it.
        bob.send(text(ann(), QStringLiteral("t1"), QStringLiteral("typed")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->typingNotice()->isVisible(), Wait);

        // Ann types: composing, then paused after a few seconds of nothing.
        window->input()->setPlainText(QStringLiteral("half a tho"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->with("composing", States).isNull(), Wait);
        // Nothing is typed in the meantime, so this waits out the program's own pause. Wait has to
        // stay longer than that pause.
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->with("paused", States).isNull(), Wait);
        // Sends the draft already in the box. The type helper would set the text anew, which is
        // another edit.
        QTest::keyClick(window->input(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("half a tho").isNull(), Wait);
        // The text itself says that she stopped.
        QVERIFY(!Messages::child(bob.messages->withBody("half a tho"), "active", States).isNull());

        // Texts that are not typed in the conversation (the chat group's) carry no state.
        long cookie = 0;
        program->openImSession(this->bob())
            ->sendText(messenger::messageHeader(), QStringLiteral("to the group"), 0, cookie);
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("to the group").isNull(), Wait);
        // This text went straight through the session and not through the window's input box, so
        // none of the three states may be attached.
        const QDomElement group = bob.messages->withBody("to the group");
        for (const char *state : { "active", "composing", "paused" })
            QVERIFY(Messages::child(group, state, States).isNull());
    }

    void noChatStatesToAClientThatDoesNotAnnounceThem()
    {
        auto program = this->program();
        QVERIFY(program);
        // With false the client has no discovery manager, so the program cannot find chat states
        // among its features.
        Contact bob(account(1), QStringLiteral("terminal"), false);
        QVERIFY(sees(*program, bob));
        ConversationWindow *window = windowOf(*program, this->bob());
        // Starting a draft, emptying the box and starting again are all edits that could make the
        // program send a state.
        window->input()->setPlainText(QStringLiteral("first"));
        window->input()->clear();
        window->input()->setPlainText(QStringLiteral("something"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("something").isNull(), Wait);
        // Its features are known by now (asked at the first keystroke): still none.
        type(window, QStringLiteral("sync"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("sync").isNull(), Wait);
        // The count covers the whole test, so a state sent on its own and one attached to either
        // text would both be caught.
        QCOMPARE(bob.messages->count(States), 0);
    }

    // A correction replaces the contact's last text in the window and in the history, which
    // keeps the first version.
    void aCorrectionReplacesTheLastText()
    {
        auto program = this->program();
        QVERIFY(program);
        Contact bob(account(1), QStringLiteral("profanity"), true);
        QVERIFY(sees(*program, bob));
        bob.send(text(ann(), QStringLiteral("c1"), QStringLiteral("helo wrold")));
        QTRY_VERIFY_WITH_TIMEOUT(program->conversationWindows().window(this->bob()), Wait);
        // Fetched only now, because the window is opened by the first text that arrives.
        ConversationWindow *window = program->conversationWindows().window(this->bob());
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("helo wrold"), Wait);

        // The correction is a message with its own id, c2, while its replace element names c1, the
        // text it stands for.
        bob.send(text(ann(), QStringLiteral("c2"), QStringLiteral("hello world"),
            QStringLiteral("<replace xmlns='%1' id='c1'/>").arg(Correct)));
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("hello world (edited)"), Wait);
        QVERIFY(!window->history().contains("helo wrold"));
        // Each text in the window has one " says:" heading, so a count of 1 shows that the line
        // was replaced and no second one added.
        QCOMPARE(window->history().count(QStringLiteral(" says:")), 1);
        const auto kept = program->history()->page(this->bob(), 0, 10, 100);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().text, QStringLiteral("hello world"));
        QVERIFY(kept.first().edited);
        QCOMPARE(program->history()->firstVersion(kept.first().id), QStringLiteral("helo wrold"));

        // A second correction names the first text too.
        bob.send(text(ann(), QStringLiteral("c3"), QStringLiteral("Hello, world!"),
            QStringLiteral("<replace xmlns='%1' id='c1'/>").arg(Correct)));
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("Hello, world! (edited)"), Wait);
        // The id read before this correction still finds the entry, since a correction keeps it.
        // The first version stays "helo wrold" and does not become "hello world", the text that
        // was just replaced.
        QCOMPARE(program->history()->firstVersion(kept.first().id), QStringLiteral("helo wrold"));
        QCOMPARE(program->history()->page(this->bob(), 0, 10, 100).size(), 1);
    }

    void aCorrectionFromADifferentResourceChangesNothing()
    {
        auto program = this->program();
        QVERIFY(program);
        // Two devices of one account. Their texts land in the same window and history, so only the
        // resource tells them apart.
        Contact bob(account(1), QStringLiteral("laptop"), true);
        Contact other(account(1), QStringLiteral("other"), true);
        QVERIFY(sees(*program, bob));
        QTRY_VERIFY_WITH_TIMEOUT(other.raw.isConnected(), Wait);
        bob.send(text(ann(), QStringLiteral("o1"), QStringLiteral("the original")));
        QTRY_VERIFY_WITH_TIMEOUT(program->conversationWindows().window(this->bob()), Wait);
        ConversationWindow *window = program->conversationWindows().window(this->bob());
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("the original"), Wait);

        // The replace element names the right text, o1, so the different resource is the only
        // reason for not applying it.
        other.send(text(ann(), QStringLiteral("o2"), QStringLiteral("not yours to change"),
            QStringLiteral("<replace xmlns='%1' id='o1'/>").arg(Correct)));
        // It is a text of its own; the original stays as it came.
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("not yours to change"), Wait);
        QVERIFY(window->history().contains("the original"));
        QVERIFY(!window->history().contains("(edited)"));
        const auto kept = program->history()->page(this->bob(), 0, 10, 100);
        // Two entries: the original and the would-be correction, kept as an ordinary text.
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.first().text, QStringLiteral("the original"));
        QVERIFY(!kept.first().edited);
        // A first version exists only for a text that was corrected, so null here also means
        // untouched.
        QVERIFY(program->history()->firstVersion(kept.first().id).isNull());

        // Nor does a correction of a text that is not the last one.
        bob.send(text(ann(), QStringLiteral("o3"), QStringLiteral("too late"),
            QStringLiteral("<replace xmlns='%1' id='o1'/>").arg(Correct)));
        // This time the resource is the right one, but o2 has come after o1, so the correction is
        // shown as a text of its own.
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("too late"), Wait);
        QVERIFY(window->history().contains("the original"));
        // The page begins with the oldest text, so first() is still the original after the third
        // text.
        QVERIFY(!program->history()->page(this->bob(), 0, 10, 100).first().edited);
    }

    // Up in an empty box brings back the user's last text; Enter sends it as a correction.
    void theUserCorrectsTheirLastText()
    {
        auto program = this->program();
        QVERIFY(program);
        Contact bob(account(1), QStringLiteral("gajim"), true);
        QVERIFY(sees(*program, bob));
        ConversationWindow *window = windowOf(*program, this->bob());
        type(window, QStringLiteral("teh first"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("teh first").isNull(), Wait);
        // Taken from the text as first sent. The correction has to refer to it.
        const QString id = bob.messages->withBody("teh first").attribute("id");

        QTest::keyClick(window->input(), Qt::Key_Up);
        QVERIFY(window->isCorrecting());
        QCOMPARE(window->input()->toPlainText(), QStringLiteral("teh first"));
        window->input()->setPlainText(QStringLiteral("the first"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("the first").isNull(), Wait);
        // The corrected text travels as a full message with its own body. Only the replace
        // element, with the id of the first text, makes it a correction.
        const QDomElement replace
            = Messages::child(bob.messages->withBody("the first"), "replace", Correct);
        QVERIFY(!replace.isNull());
        QCOMPARE(replace.attribute("id"), id);
        QVERIFY(!window->isCorrecting());
        QVERIFY(window->input()->toPlainText().isEmpty());
        // Ann's own window and history change just as for a correction from a contact: the line is
        // replaced, one entry remains, and the first version is kept beside it.
        QVERIFY(window->history().contains("the first (edited)"));
        QVERIFY(!window->history().contains("teh first"));
        const auto kept = program->history()->page(this->bob(), 0, 10, 100);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().text, QStringLiteral("the first"));
        QCOMPARE(program->history()->firstVersion(kept.first().id), QStringLiteral("teh first"));

        // Escape leaves the text as it was.
        QTest::keyClick(window->input(), Qt::Key_Up);
        QVERIFY(window->isCorrecting());
        QTest::keyClick(window->input(), Qt::Key_Escape);
        QVERIFY(!window->isCorrecting());
        QVERIFY(window->input()->toPlainText().isEmpty());
    }

    // `displayed` goes once the user has seen a text that asked for markers; the contact's marks
    // ours read.
    void readMarkersBothWays()
    {
        auto program = this->program();
        QVERIFY(program);
        Contact bob(account(1), QStringLiteral("gajim"), true);
        QVERIFY(sees(*program, bob));
        const QString markable = QStringLiteral("<markable xmlns='%1'/>").arg(Markers);
        // m0 asks for no marker. It is there to open the window, so that the next texts meet one
        // that exists but is not active.
        bob.send(text(ann(), QStringLiteral("m0"), QStringLiteral("opens the window")));
        QTRY_VERIFY_WITH_TIMEOUT(program->conversationWindows().window(this->bob()), Wait);
        ConversationWindow *window = program->conversationWindows().window(this->bob());
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), Wait);
        // The user is in another window.
        QWidget elsewhere;
        // Another widget must really hold the activation before m1 arrives, or m1 would count as
        // seen at once.
        activate(&elsewhere);
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        bob.send(text(ann(), QStringLiteral("m1"), QStringLiteral("unseen yet"), markable));
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("unseen yet"), Wait);
        // Not seen while the window is not the active one.
        bob.send(text(ann(), QStringLiteral("m2"), QStringLiteral("not markable")));
        // m2 follows m1 on the same connection, so by now m1 has been handled in full while the
        // window was inactive.
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("not markable"), Wait);
        QVERIFY(bob.messages->with("displayed", Markers).isNull());

        activate(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->with("displayed", Markers, "m1").isNull(), Wait);
        // One marker in all: m0 and m2 did not ask for any, and m1 gets no second one. This has to
        // be checked before Ann writes again, as her texts carry an element of the same namespace.
        QCOMPARE(bob.messages->count(Markers), 1);

        // Ann's texts ask for markers, and Bob's marks them read.
        type(window, QStringLiteral("did you read this?"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.messages->withBody("did you read this?").isNull(), Wait);
        const QDomElement sent = bob.messages->withBody("did you read this?");
        // Without this element Bob's client would have no request to answer with a marker.
        QVERIFY(!Messages::child(sent, "markable", Markers).isNull());
        const QString id = sent.attribute("id");
        bob.send(QStringLiteral("<message to='%1' type='chat'><displayed xmlns='%2' id='%3'/>"
                                "</message>")
                     .arg(ann(), Markers, id));
        QTRY_COMPARE_WITH_TIMEOUT(window->markOf(id), ConversationWindow::Mark::Read, Wait);
        QVERIFY2(window->markToolTip(id).startsWith(QStringLiteral("Read")),
            qPrintable(window->markToolTip(id)));
        // A later receipt leaves it read.
        bob.send(QStringLiteral("<message to='%1'><received xmlns='urn:xmpp:receipts' "
                                "id='%2'/></message>")
                     .arg(ann(), id));
        bob.send(text(ann(), QStringLiteral("m3"), QStringLiteral("sync")));
        // Bob's text was sent after his receipt, so once it shows the receipt has been handled,
        // and the mark can be checked for not having gone back from Read to Delivered.
        QTRY_VERIFY_WITH_TIMEOUT(window->history().contains("sync"), Wait);
        QCOMPARE(window->markOf(id), ConversationWindow::Mark::Read);
    }
};

QTEST_MAIN(ConversationSignalsTest)
#include "tst_conversationsignals.moc"
