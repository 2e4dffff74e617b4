/*
 * Drives a chat group window on a scripted messenger client and checks both directions of the
 * chat, with the user's line going out to the contacts online and contacts' texts coming in.
 * Incoming texts are raised on the client double, outgoing ones come from typing or clicking in
 * the window. The outcome is read back from the window's transcript, its notice label, the
 * client's record of calls and the reporter's list of failures. The transcript is looked at in two
 * forms that differ on purpose: the text the window keeps, with CR LF line ends, and what the
 * read-only box shows. A fixture scripts the contacts before the window exists, since the window
 * may already read the client while it is being built.
 */
#include "Controls.h"
#include "ScriptedBoxes.h"

#include "chat/ChatGroupWindow.h"
#include "messenger/MessageEnvelope.h"
#include "ui/ShownText.h"
#include "ui/Twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using chat::ChatGroupWindow;
using namespace messenger;

namespace {

// Sign-in names, which the client double uses as keys. The send table also cuts friendly names out
// of them, the part before the @.
const QString Ann = QStringLiteral("ann@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Cy = QStringLiteral("cy@example.org");

// These four helpers find the window's controls by object name, so renaming a control in the
// window breaks them. Text1 is the line to send, Command1 the Send button, Label3 the notice
// beside it and RTBRec the read-only transcript.
QLineEdit *text1(ChatGroupWindow &window)
{
    return control<QLineEdit>(window, "Text1");
}
QPushButton *command1(ChatGroupWindow &window)
{
    return control<QPushButton>(window, "Command1");
}
QLabel *label3(ChatGroupWindow &window)
{
    return control<QLabel>(window, "Label3");
}
QPlainTextEdit *rtbRec(ChatGroupWindow &window)
{
    return control<QPlainTextEdit>(window, "RTBRec");
}

// A fixed time for setClock(), which takes this function itself as the clock. The day is the first
// of November, so the notice's 11-01-2002 shows that the month comes first.
QDateTime quarterPastTwo()
{
    return QDateTime(QDate(2002, 11, 1), QTime(14, 15, 0));
}

// Gives one entry for each text sent, in sending order. A contact served twice would be listed
// twice, so comparing with the expected list also catches duplicates and a changed order.
QStringList recipients(const ScriptedClient &client)
{
    QStringList result;
    for (const auto &sent : client.sentTexts())
        result.append(sent.to);
    return result;
}

// The text a window shows once the whole transcript is written into it at once.
QString shownWhenRewritten(const QString &transcript)
{
    // The box turns a CR LF into a single line break and gives it back as \n, so its text can't be
    // compared with the raw transcript. Sending the transcript through a second box applies the
    // same conversion to the expected side.
    QPlainTextEdit twin;
    twin.setPlainText(transcript);
    return twin.toPlainText();
}

} // namespace

using Contacts = QVector<ScriptedClient::Contact>;
// Lets a contact list travel through a test table as a column. It has to stand at global scope and
// ahead of the first addColumn<Contacts>() and QFETCH that use it.
Q_DECLARE_METATYPE(Contacts)

// The scripted doubles and a chat group window on them. The client knows `contacts` (Ann,
// online, unless told otherwise), and `script` scripts it further before the window first
// reads it.
struct ChatFixture : ScriptedContext
{
    // The window is built from what scripted() returns, so the contacts and the script are in
    // place before its constructor runs. The base class, with client and context, is complete by
    // then.
    explicit ChatFixture(
        const Contacts &contacts = { { Ann, QStringLiteral("Ann"), StateCode::Online } },
        const std::function<void(ScriptedClient &)> &script = {})
        : window(scripted(contacts, script))
    { }

    // As a member it is destroyed before the ScriptedContext base, so the client and context
    // outlive the window that uses them.
    ChatGroupWindow window;

private:
    // Does its scripting as a side effect and hands back the context, which is what lets it run
    // inside the initializer of window.
    ui::AppContext &scripted(
        const Contacts &contacts, const std::function<void(ScriptedClient &)> &script)
    {
        // The order of the list becomes the order of the client's indexes: the first contact
        // answers to signinNameAt(0), the second to signinNameAt(1).
        for (const auto &contact : contacts)
            client.putContact(contact.signinName, contact.friendlyName, contact.state);
        // The default argument is an empty function, and calling one would throw. The script runs
        // after the contacts are in, so it can override what they set.
        if (script)
            script(client);
        return context;
    }
};

// Qt Test runs a slot once for each row of the slot with the same name plus _data, so the two must
// be renamed together. The tests build their own doubles and window, and nothing carries over from
// one to the next.
class ChatGroupWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Checks the fixed layout, with positions given in twips and converted by the same twips::
    // helpers on the expected side. The window has an owner and must still be a top-level window
    // of its own.
    void layoutAsDrawn()
    {
        ScriptedContext ctx;
        QWidget owner;
        ChatGroupWindow window(ctx.context, &owner);
        QVERIFY(window.isWindow());
        QCOMPARE(window.windowTitle(), QStringLiteral("Chat Group"));
        QCOMPARE(window.size(), twips::size(10740, 6690));

        struct Expected
        {
            const char *name;
            QRect geometry;
            QString text;
        };
        const Expected labels[] = {
            { "Label1", twips::rect(240, 120, 3735, 255), QStringLiteral("Recieved Messages") },
            { "Label2", twips::rect(240, 5160, 1575, 255), QStringLiteral("Message to send") },
            { "Label3", twips::rect(1320, 6240, 6255, 255), QString() },
        };
        // Doubled before any control is measured: the geometries below must still be those of the
        // original size, which shows that the controls neither stretch nor move with the window.
        window.resize(window.size() * 2);
        for (const auto &expected : labels) {
            auto *label = control<QLabel>(window, expected.name);
            QCOMPARE(label->geometry(), expected.geometry);
            QCOMPARE(label->text(), expected.text);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(rtbRec(window)->geometry(), twips::rect(240, 360, 10215, 4575));
        QVERIFY(rtbRec(window)->isReadOnly());
        QCOMPARE(text1(window)->geometry(), twips::rect(240, 5400, 10215, 735));
        QVERIFY(text1(window)->text().isEmpty());
        QCOMPARE(command1(window)->geometry(), twips::rect(240, 6240, 975, 375));
        QCOMPARE(command1(window)->text(), QStringLiteral("Send"));
        QVERIFY(command1(window)->isDefault());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The label has no text at this point, yet it must be shown, ready for the first notice.
        QVERIFY(label3(window)->isVisible());
    }

    void typingBoxHasTheFocusAndTabGoesRoundTheWindow()
    {
        // What the user types at once goes into the line to send, not the read-only transcript;
        // Tab still goes transcript, Send, line, as laid out.
        ChatFixture s(Contacts {});
        s.window.show();
        s.window.activateWindow();
        // The application has no focus widget while none of its windows is active, so the focus
        // can be asked for only after this wait.
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        QTRY_COMPARE(QApplication::focusWidget(), text1(s.window));
        // The keys go to whichever widget has the focus rather than to Text1 directly. Sent to
        // Text1, they would arrive even if the focus were elsewhere and prove nothing.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
        QCOMPARE(text1(s.window)->text(), QStringLiteral("hi"));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rtbRec(s.window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), command1(s.window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), text1(s.window));
    }

    void sendGoesToEveryContactOnlineNow_data()
    {
        QTest::addColumn<Contacts>("contacts");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        const auto contact = [](const QString &who, int state) {
            return ScriptedClient::Contact { who, who.section(QLatin1Char('@'), 0, 0), state };
        };
        QTest::newRow("two online")
            << Contacts { contact(Ann, StateCode::Online), contact(Bob, StateCode::Online) }
            << QStringLiteral("hi") << QStringList { Ann, Bob };
        QTest::newRow("only status 2 counts") << Contacts { contact(Ann, StateCode::Busy),
            contact(Bob, StateCode::Online), contact(Cy, StateCode::Away) }
                                              << QStringLiteral("hi") << QStringList { Bob };
        // This row and the next expect no recipients. The test still wants the line in the
        // transcript and the box emptied, because a round that reaches nobody counts as sent.
        QTest::newRow("every other state skipped") << Contacts { contact(Ann, StateCode::Offline),
            contact(Bob, StateCode::BeRightBack), contact(Cy, StateCode::OutToLunch) }
                                                   << QStringLiteral("hi") << QStringList {};
        QTest::newRow("nobody at all") << Contacts {} << QStringLiteral("hi") << QStringList {};
        // Outer spaces, markup and a text that looks like a command must all go out as typed:
        // nothing is trimmed, escaped or interpreted.
        QTest::newRow("text unchanged")
            << Contacts { contact(Ann, StateCode::Online) }
            << QStringLiteral("  spaced <b>and</b> BB,6  ") << QStringList { Ann };
    }

    // Tries both ways of sending, the button and Return. With the calls cleared after show(), an
    // empty call list means the empty line is dropped before the client is asked anything, even
    // the number of contacts.
    void anEmptyLineGoesNowhere()
    {
        ChatFixture s(Contacts { { Ann, QStringLiteral("Ann"), StateCode::Online },
            { Cy, QStringLiteral("Cy"), StateCode::Online } });
        s.window.show();
        s.client.clearCalls();

        QTest::mouseClick(command1(s.window), Qt::LeftButton);
        QTest::keyClick(text1(s.window), Qt::Key_Return);

        QVERIFY(s.client.sentTexts().isEmpty());
        QVERIFY(s.client.calls().isEmpty());
        QVERIFY(s.window.transcriptText().isEmpty());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void sendGoesToEveryContactOnlineNow()
    {
        QFETCH(Contacts, contacts);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);

        // Gives the local user a name of their own, so the transcript line shows that it comes
        // from the client.
        ChatFixture s(contacts, [](ScriptedClient &client) {
            client.setLocal(QStringLiteral("Ann Other"), StateCode::Online);
        });
        s.window.show();

        QTest::keyClicks(text1(s.window), text);
        QCOMPARE(text1(s.window)->text(), text);
        QTest::mouseClick(command1(s.window), Qt::LeftButton);

        QCOMPARE(recipients(s.client), expected);
        for (const auto &sent : s.client.sentTexts()) {
            QCOMPARE(sent.text, text);
            QCOMPARE(sent.header, messageHeader());
            QCOMPARE(sent.type, 2);
        }
        QCOMPARE(s.client.callsOf(QStringLiteral("openImSession")).size(), expected.size());
        // The number of contacts is read once for a send, not once per contact.
        QCOMPARE(s.client.callsOf(QStringLiteral("count")).size(), 1);
        // The user's own lines join name and text with ":====" and no space, while received ones
        // use ":---- " with a space after it. Both end in CR LF.
        QCOMPARE(s.window.transcriptText(), QStringLiteral("Ann Other:====") + text + "\r\n");
        QVERIFY(text1(s.window)->text().isEmpty());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    // The two contacts swap roles after the window is built: Ann goes from online to busy, Bob
    // from offline to online. Only a window that asks for the states at the moment of sending
    // picks Bob.
    void statusIsReadWhenSending()
    {
        ChatFixture s(Contacts { { Ann, QStringLiteral("Ann"), StateCode::Online },
            { Bob, QStringLiteral("Bob"), StateCode::Offline } });
        s.client.setContactState(Ann, StateCode::Busy);
        s.client.setContactState(Bob, StateCode::Online);
        s.client.clearCalls();

        text1(s.window)->setText(QStringLiteral("now"));
        command1(s.window)->click();

        QCOMPARE(recipients(s.client), QStringList { Bob });
        // The exact order of calls for one send. Ann, at index 0, is asked for her state and
        // passed over. Bob, at index 1, is online, so his name is read again before the session is
        // opened and the text sent. The local name comes last, after the deliveries, when the
        // transcript line is written.
        QCOMPARE(s.client.calls(),
            QStringList({ QStringLiteral("count()"), QStringLiteral("signinNameAt(0)"),
                QStringLiteral("userState(ann@example.org)"), QStringLiteral("signinNameAt(1)"),
                QStringLiteral("userState(bob@example.org)"), QStringLiteral("signinNameAt(1)"),
                QStringLiteral("openImSession(bob@example.org)"),
                QStringLiteral("sendText(1,bob@example.org,now,2)"),
                QStringLiteral("localFriendlyName()") }));
    }

    // Return and the keypad's Enter are different keys to Qt, so each has a row. The other rows
    // press Return with the transcript or the button as the target, and the typed line must go out
    // from there too.
    void enterSends_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("return in the line") << QStringLiteral("Text1") << int(Qt::Key_Return);
        QTest::newRow("keypad enter in the line") << QStringLiteral("Text1") << int(Qt::Key_Enter);
        QTest::newRow("return in the transcript")
            << QStringLiteral("RTBRec") << int(Qt::Key_Return);
        QTest::newRow("return on the button") << QStringLiteral("Command1") << int(Qt::Key_Return);
    }

    void enterSends()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        ChatFixture s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));

        QTest::keyClicks(text1(s.window), QStringLiteral("hello"));
        auto *target = control<QWidget>(s.window, focus);
        // A real keypad press carries this modifier. A handler that accepts Enter only without
        // modifiers would pass without it and fail for the user.
        QTest::keyClick(
            target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

        QCOMPARE(s.client.sentTexts().size(), 1);
        QCOMPARE(s.client.sentTexts().first().text, QStringLiteral("hello"));
        QCOMPARE(s.window.transcriptText(), QStringLiteral("Me:====hello\r\n"));
    }

    // A delivery has two steps that can fail, opening the session and sending the text. Both must
    // end the round in the same way.
    void failedDeliveryStopsAtThatContact_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("session") << QStringLiteral("openImSession");
        QTest::newRow("send") << QStringLiteral("sendText");
    }

    void failedDeliveryStopsAtThatContact()
    {
        QFETCH(QString, operation);
        ChatFixture s(Contacts { { Ann, QStringLiteral("Ann"), StateCode::Online },
            { Bob, QStringLiteral("Bob"), StateCode::Online },
            { Cy, QStringLiteral("Cy"), StateCode::Online } });
        // The 2 picks the second call of the operation. Ann is served first, so her call succeeds
        // and Bob's fails, with Cy still waiting behind him.
        s.client.failOn(operation, 2, QStringLiteral("Bob cannot be reached."));

        text1(s.window)->setText(QStringLiteral("hi all"));
        command1(s.window)->click();

        // The failure ends the whole round: Cy isn't tried, and no line is written although Ann
        // has the text. The typed line stays in its box, and the reason is reported once.
        QCOMPARE(recipients(s.client), QStringList { Ann });
        QVERIFY(s.client.callsOf(QStringLiteral("openImSession(cy")).isEmpty());
        QVERIFY(s.window.transcriptText().isEmpty());
        QVERIFY(rtbRec(s.window)->toPlainText().isEmpty());
        QCOMPARE(text1(s.window)->text(), QStringLiteral("hi all"));
        QCOMPARE(s.reporter.reasons, QStringList { QStringLiteral("Bob cannot be reached.") });
    }

    void receivedLineAndNotice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("notice");

        QTest::newRow("afternoon")
            << QStringLiteral("Ann") << QStringLiteral("hi") << quarterPastTwo()
            << QStringLiteral("Last Message recieved at 14:15:00, "
                              "On 11-01-2002, from Ann");
        // Each number of the time and date needs its zero: 9:05:07 on 3 February 2003 reads
        // 09:05:07 and 02-03-2003.
        QTest::newRow("leading zeros")
            << QStringLiteral("Ann") << QStringLiteral("early")
            << QDateTime(QDate(2003, 2, 3), QTime(9, 5, 7))
            << QStringLiteral("Last Message recieved at 09:05:07, On 02-03-2003, from Ann");
        QTest::newRow("just before midnight")
            << QStringLiteral("Ann") << QStringLiteral("late")
            << QDateTime(QDate(2004, 12, 31), QTime(23, 59, 59))
            << QStringLiteral("Last Message recieved at 23:59:59, On 12-31-2004, from Ann");
        QTest::newRow("markup is text")
            << QStringLiteral("<b>Bo</b>") << QStringLiteral("<b>x</b> <img src=\"a.png\">")
            << quarterPastTwo()
            << QStringLiteral("Last Message recieved at 14:15:00, On 11-01-2002, from <b>Bo</b>");
        QTest::newRow("blackboard command")
            << QStringLiteral("Ann") << QStringLiteral("BB,2,100,200,300,400,255")
            << quarterPastTwo()
            << QStringLiteral("Last Message recieved at 14:15:00, On 11-01-2002, from Ann");
        // An empty text is still a message: it adds the line "Ann:---- " and sets the notice.
        QTest::newRow("empty text") << QStringLiteral("Ann") << QString() << quarterPastTwo()
                                    << QStringLiteral("Last Message recieved at 14:15:00, "
                                                      "On 11-01-2002, from Ann");
        // Two line breaks are an ordinary text. Only a text of exactly one CR LF is the sign that
        // somebody is writing.
        QTest::newRow("cr lf inside")
            << QStringLiteral("Ann") << QStringLiteral("\r\n\r\n") << quarterPastTwo()
            << QStringLiteral("Last Message recieved at 14:15:00, "
                              "On 11-01-2002, from Ann");
    }

    void receivedLineAndNotice()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QDateTime, now);
        QFETCH(QString, notice);

        // The contact is busy, which keeps it from being sent to but must not keep its own texts
        // out.
        ChatFixture s(Contacts { { Ann, name, StateCode::Busy } });
        s.window.setClock([now] { return now; });
        s.window.show();
        // Clears what building and showing the window called, so the checks below see only what
        // the arriving text caused.
        s.client.clearCalls();

        s.client.raiseTextReceived(Ann, text);

        const QString line = name + QStringLiteral(":---- ") + text + "\r\n";
        QCOMPARE(s.window.transcriptText(), line);
        // The window adds to its box line by line, and the result must equal the transcript
        // written in one go. The next check guards against both sides being wrong alike, for
        // instance both empty.
        QCOMPARE(rtbRec(s.window)->toPlainText(), shownWhenRewritten(line));
        QVERIFY(rtbRec(s.window)->toPlainText().startsWith(name + QStringLiteral(":---- ")));
        QCOMPARE(label3(s.window)->text(), notice);
        // Taken as it arrived, so no conversation window is opened or closed for it.
        QCOMPARE(s.client.takenTexts(), QStringList { Ann + QLatin1Char(':') + text });
        QVERIFY(s.client.callsOf(QStringLiteral("openInstantMessage")).isEmpty());
        QVERIFY(s.client.callsOf(QStringLiteral("close")).isEmpty());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void markupStaysLiteralInTheTranscript()
    {
        ChatFixture s;

        s.client.raiseTextReceived(Ann, QStringLiteral("<b>x</b>"));
        s.client.raiseTextReceived(Ann, QStringLiteral("<img src=\"file:///etc/hosts\">"));
        text1(s.window)->setText(QStringLiteral("<i>mine</i> &amp;"));
        command1(s.window)->click();

        // The box shows tags and entities as typed, in received and sent lines alike. Its line
        // ends are \n where the kept transcript has \r\n.
        QCOMPARE(rtbRec(s.window)->toPlainText(),
            QStringLiteral("Ann:---- <b>x</b>\nAnn:---- <img src=\"file:///etc/hosts\">\n"
                           "Me:====<i>mine</i> &amp;\n"));
    }

    void exactCrLfOnlyTellsWhoIsWriting()
    {
        ChatFixture s(Contacts { { Ann, QStringLiteral("Ann"), StateCode::Online },
            { Bob, QStringLiteral("Bob"), StateCode::Online } });
        s.window.setClock(quarterPastTwo);
        // Puts a line into the transcript first, so "unchanged" below is compared with something
        // other than an empty text.
        s.client.raiseTextReceived(Bob, QStringLiteral("first"));
        const QString before = s.window.transcriptText();
        s.client.clearCalls();

        s.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));

        QCOMPARE(label3(s.window)->text(), QStringLiteral("Incoming message from: Ann"));
        QCOMPARE(s.window.transcriptText(), before);
        QVERIFY(s.client.callsOf(QStringLiteral("openInstantMessage")).isEmpty());
        QVERIFY(s.client.callsOf(QStringLiteral("close")).isEmpty());
        // Left to the conversation with Ann.
        QVERIFY(!s.client.takenTexts().contains(Ann + QStringLiteral(":\r\n")));
    }

    void failedClientCallAddsNoLine_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("nth");
        QTest::newRow("sender's name cannot be read") << QStringLiteral("userFriendlyName") << 1;
    }

    void failedClientCallAddsNoLine()
    {
        QFETCH(QString, operation);
        QFETCH(int, nth);
        ChatFixture s;
        s.window.setClock(quarterPastTwo);
        // Sets a notice while the name can still be read. The failure is scripted only afterwards,
        // so it hits the next text, and the notice left standing shows that the failed one changed
        // neither label nor transcript.
        s.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));
        s.client.failOn(operation, nth, QStringLiteral("no window"));

        s.client.raiseTextReceived(Ann, QStringLiteral("hi"));

        QVERIFY(s.window.transcriptText().isEmpty());
        QCOMPARE(label3(s.window)->text(), QStringLiteral("Incoming message from: Ann"));
        QCOMPARE(s.reporter.reasons, QStringList { QStringLiteral("no window") });
    }

    void textsFromSeveralContactsLandInOrder()
    {
        ChatFixture s(Contacts { { Ann, QStringLiteral("Ann"), StateCode::Online },
            { Bob, QStringLiteral("Bob"), StateCode::Away } });
        s.window.setClock(quarterPastTwo);

        s.client.raiseTextReceived(Ann, QStringLiteral("one"));
        s.client.raiseTextReceived(Bob, QStringLiteral("two"));
        text1(s.window)->setText(QStringLiteral("three"));
        command1(s.window)->click();

        QCOMPARE(s.window.transcriptText(),
            QStringLiteral("Ann:---- one\r\nBob:---- two\r\nMe:====three\r\n"));
        // Bob's text was the last to arrive. The user's own line came after it and must not touch
        // the notice. Bob is away, which does not matter for receiving.
        QCOMPARE(label3(s.window)->text(),
            QStringLiteral("Last Message recieved at 14:15:00, On 11-01-2002, from Bob"));
    }

    // The notice can go in two ways: at the sign-in event, or, when no event comes, at the next
    // send that gets through to the contacts.
    void notSignedInThenSendAfterSignin_data()
    {
        QTest::addColumn<bool>("signinEvent");
        QTest::newRow("sign-in event") << true;
        QTest::newRow("no event, the send reads the contacts") << false;
    }

    void notSignedInThenSendAfterSignin()
    {
        QFETCH(bool, signinEvent);
        // Both settings are scripted before the window is built, so it must already say "not
        // signed in" when first shown, without any event.
        ChatFixture s(Contacts { { Ann, QStringLiteral("Ann"), StateCode::Online } },
            [](ScriptedClient &client) {
                client.setLocal(QStringLiteral("Me"), StateCode::NotSignedIn);
                client.failOn(QStringLiteral("contacts"), 0, QStringLiteral("Not signed in."));
            });
        s.window.show();
        QCOMPARE(label3(s.window)->text(), QStringLiteral("You are not signed in."));

        text1(s.window)->setText(QStringLiteral("too soon"));
        command1(s.window)->click();
        QVERIFY(s.client.sentTexts().isEmpty());
        QVERIFY(s.window.transcriptText().isEmpty());
        QCOMPARE(text1(s.window)->text(), QStringLiteral("too soon"));
        // One report, from the send that failed. The count is checked again at the end and must
        // still be 1, so the second send went through without a report.
        QCOMPARE(s.reporter.reasons.size(), 1);
        QCOMPARE(label3(s.window)->text(), QStringLiteral("You are not signed in."));

        s.client.clearFailures();
        if (signinEvent) {
            s.client.raiseLocalStateChange(StateCode::Online);
            QVERIFY(label3(s.window)->text().isEmpty());
        }
        // Nothing is typed again: the failed send left its text in the box, and this click sends
        // that same text.
        command1(s.window)->click();

        QCOMPARE(recipients(s.client), QStringList { Ann });
        QCOMPARE(s.client.sentTexts().first().header, messageHeader());
        QCOMPARE(s.client.sentTexts().first().text, QStringLiteral("too soon"));
        QCOMPARE(s.window.transcriptText(), QStringLiteral("Me:====too soon\r\n"));
        QVERIFY(label3(s.window)->text().isEmpty());
        QCOMPARE(s.reporter.reasons.size(), 1);
    }

    // A change of the local state may clear the "not signed in" notice, but a notice about a
    // contact has to survive it.
    void signinLeavesOtherNoticesAlone()
    {
        ChatFixture s;
        s.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));

        s.client.raiseLocalStateChange(StateCode::Away);

        QCOMPARE(label3(s.window)->text(), QStringLiteral("Incoming message from: Ann"));
    }

    void appendingEqualsRewritingForManyLines()
    {
        ChatFixture s;
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));

        const QStringList bodies { QStringLiteral("plain"), QString(), QStringLiteral("a\r\nb"),
            QStringLiteral("lone\nfeed"), QStringLiteral("lone\rcr"), QStringLiteral("<b>x</b>"),
            QStringLiteral("\r\n\r\n"), QStringLiteral("ünï©ødé") };
        QString expected;
        for (int i = 0; i < 10000; ++i) {
            const QString body = bodies.at(i % bodies.size()) + QString::number(i);
            if (i % 3 == 0) {
                text1(s.window)->setText(body);
                command1(s.window)->click();
                expected += QStringLiteral("Me:====") + body + "\r\n";
            } else {
                s.client.raiseTextReceived(Ann, body);
                expected += QStringLiteral("Ann:---- ") + body + "\r\n";
            }
        }

        QCOMPARE(s.window.transcriptText(), expected);
        QCOMPARE(rtbRec(s.window)->toPlainText(), shownWhenRewritten(expected));
        QScrollBar *bar = rtbRec(s.window)->verticalScrollBar();
        // Without this the next check could pass with nothing to scroll, both values being 0. With
        // it, the equal values show that the box follows the newest line to the end.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Closing must cut the window off from the client at once, though the object lives on. Showing
    // it again starts with transcript, line and notice all empty, and it receives as before.
    void closedWindowStopsAtOnceAndReopensAfresh()
    {
        ChatFixture s;
        s.window.show();
        s.client.raiseTextReceived(Ann, QStringLiteral("before"));
        text1(s.window)->setText(QStringLiteral("typed"));
        QVERIFY(s.window.close());
        s.client.clearCalls();

        s.client.raiseTextReceived(Ann, QStringLiteral("while closed"));
        QVERIFY(s.client.calls().isEmpty());
        // Left to the conversation with Ann.
        QVERIFY(!s.client.takenTexts().contains(Ann + QStringLiteral(":while closed")));

        s.window.show();
        QVERIFY(s.window.transcriptText().isEmpty());
        QVERIFY(rtbRec(s.window)->toPlainText().isEmpty());
        QVERIFY(text1(s.window)->text().isEmpty());
        QVERIFY(label3(s.window)->text().isEmpty());

        s.client.clearCalls();
        s.client.raiseTextReceived(Ann, QStringLiteral("after"));
        QCOMPARE(s.window.transcriptText(), QStringLiteral("Ann:---- after\r\n"));
        QCOMPARE(s.client.takenTexts().last(), Ann + QStringLiteral(":after"));
    }

    void windowDeletedOnCloseLeavesNothingBehind()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        QWidget owner;
        // A QPointer turns null when its object is destroyed, which makes the deletion visible
        // below.
        QPointer<ChatGroupWindow> window = new ChatGroupWindow(ctx.context, &owner);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        window->close();
        ctx.client.clearCalls();
        // With WA_DeleteOnClose the object is deleted later, from the event loop, so this text
        // arrives while the closed window still exists. The one after QTRY_VERIFY, which lets the
        // loop run, arrives when it is gone. Neither may cause a client call.
        ctx.client.raiseTextReceived(Ann, QStringLiteral("late"));
        QVERIFY(ctx.client.calls().isEmpty());
        QTRY_VERIFY(window.isNull());

        ctx.client.raiseTextReceived(Ann, QStringLiteral("later"));
        QVERIFY(ctx.client.calls().isEmpty());
        QVERIFY(ctx.reporter.reasons.isEmpty());
    }

    void aHugeLineIsShownCutAndKeptWhole_data()
    {
        QTest::addColumn<int>("size");
        // The sizes count characters: 1,048,576 here and 10,485,760 in the next row.
        QTest::newRow("1 MB") << 1024 * 1024;
        QTest::newRow("10 MB") << 10 * 1024 * 1024;
    }

    void aHugeLineIsShownCutAndKeptWhole()
    {
        QFETCH(int, size);
        ChatFixture s;
        const QString text(size, QLatin1Char('z'));
        s.client.raiseTextReceived(Ann, text);
        // The transcript's format is untouched: the whole line, as it came.
        QCOMPARE(
            s.window.transcriptText(), QStringLiteral("Ann:---- ") + text + QStringLiteral("\r\n"));
        const QString shown = rtbRec(s.window)->toPlainText();
        // The name, then the start of the contact's text, as a conversation window shows it.
        const int kept = ui::ShownText::TextLimit;
        // The note is given the number of characters left out, the size less the limit. It follows
        // the cut text on the same line, so the box still shows one line for one message.
        QCOMPARE(shown,
            QStringLiteral("Ann:---- ") + QString(kept, QLatin1Char('z'))
                + ui::ShownText::moreNote(size - kept) + QStringLiteral("\n"));
    }

    void aHugeNameIsShownShortAndKeptWhole()
    {
        // A contact's nickname comes from the network, and can be as long as a text.
        const QString name(1024 * 1024, QLatin1Char('n'));
        ChatFixture s(Contacts { { Ann, name, StateCode::Online } });
        s.client.raiseTextReceived(Ann, QStringLiteral("hi"));
        QCOMPARE(s.window.transcriptText(), name + QStringLiteral(":---- hi\r\n"));
        const QString shown = ui::ShownText::elided(name);
        // The shortened name may run one character past NameLimit, no more.
        QVERIFY(shown.size() <= ui::ShownText::NameLimit + 1);
        QCOMPARE(rtbRec(s.window)->toPlainText(), shown + QStringLiteral(":---- hi\n"));
        QVERIFY(label3(s.window)->text().endsWith(shown));
        // A lone CR LF brings up the other notice, which must shorten the name as well.
        s.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));
        QCOMPARE(label3(s.window)->text(), QStringLiteral("Incoming message from: ") + shown);
    }
};

int main(int argc, char **argv)
{
    // The notice must read the same under any regional settings: run under a locale with its
    // own digits and date order.
    qputenv("LC_ALL", "ar_EG.UTF-8");
    // Built by hand rather than by one of Qt Test's main macros, so that the environment is set
    // before the application starts and reads its locale.
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Covers code that asks for the default QLocale, while the variable above covers the system
    // locale. The expected notices, such as 14:15:00, stay in plain digits under both.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    ChatGroupWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chatgroupwindow.moc"
