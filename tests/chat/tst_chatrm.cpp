#include "Controls.h"
#include "ScriptedBoxes.h"

#include "chat/ChatRm.h"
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

using chat::ChatRm;
using namespace messenger;

namespace {

const QString Ann = QStringLiteral("ann@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Cy = QStringLiteral("cy@example.org");

// The tests reach the widgets by these names, so renaming a child of the window breaks the lookup
// even if its behaviour stays the same.
QLineEdit *text1(ChatRm &window)
{
    return control<QLineEdit>(window, "Text1");
}
QPushButton *command1(ChatRm &window)
{
    return control<QPushButton>(window, "Command1");
}
// Carries the notices: who is writing, when the last message came, or that nobody is signed in.
QLabel *label3(ChatRm &window)
{
    return control<QLabel>(window, "Label3");
}
// The visible side of the transcript. It can differ from transcriptText(), since line ends come
// back as a single line feed and very long names or texts are shown shortened.
QPlainTextEdit *rtbRec(ChatRm &window)
{
    return control<QPlainTextEdit>(window, "RTBRec");
}

// A fixed time for setClock(). Month 11 and day 1 differ, so a notice with the two swapped would
// read 01-11-2002 instead of 11-01-2002 and fail.
QDateTime quarterPastTwo()
{
    return QDateTime(QDate(2002, 11, 1), QTime(14, 15, 0));
}

// Keeps the order of sending and any repeats, so comparing with a list of addresses also catches a
// contact served twice or out of turn.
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
    // A second QPlainTextEdit applies Qt's own treatment of CR LF, lone CR and lone LF, so the
    // expected text need not spell those rules out.
    QPlainTextEdit twin;
    twin.setPlainText(transcript);
    return twin.toPlainText();
}

} // namespace

using Contacts = QVector<ScriptedClient::Contact>;
// Test data columns are stored as QVariant, which needs the element type registered before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Contacts)

class ChatRmTest : public QObject
{
    Q_OBJECT

private slots:
    void layoutAsDrawn()
    {
        ScriptedContext ctx;
        QWidget owner;
        ChatRm window(ctx.context, &owner);
        // The window has an owner but must still be a top-level window, not a child drawn inside
        // it.
        QVERIFY(window.isWindow());
        QCOMPARE(window.windowTitle(), QStringLiteral("Chat Group"));
        // A twip is 1/1440 inch, so at the 96 dots per inch set in main 15 of them make a pixel,
        // and 10740 by 6690 comes to 716 by 446.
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
        // Doubling the size before the geometry checks shows that the controls keep their fixed
        // places and do not stretch with the window.
        window.resize(window.size() * 2);
        for (const auto &expected : labels) {
            auto *label = control<QLabel>(window, expected.name);
            QCOMPARE(label->geometry(), expected.geometry);
            QCOMPARE(label->text(), expected.text);
            // Plain text matters most for Label3, whose notices contain contact names: a name like
            // <b>Bo</b> must show its tags as characters.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(rtbRec(window)->geometry(), twips::rect(240, 360, 10215, 4575));
        QVERIFY(rtbRec(window)->isReadOnly());
        QCOMPARE(text1(window)->geometry(), twips::rect(240, 5400, 10215, 735));
        QVERIFY(text1(window)->text().isEmpty());
        QCOMPARE(command1(window)->geometry(), twips::rect(240, 6240, 975, 375));
        QCOMPARE(command1(window)->text(), QStringLiteral("Send"));
        // Being the default button is what lets Return in another control press Send, which
        // enterSends relies on.
        QVERIFY(command1(window)->isDefault());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // An empty notice leaves the label visible; it is not hidden until there is something to
        // say.
        QVERIFY(label3(window)->isVisible());
    }

    void transcriptHasTheFocusAndTabGoesToSendThenTheLine()
    {
        ScriptedContext ctx;
        ChatRm window(ctx.context);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(QApplication::focusWidget(), rtbRec(window));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), command1(window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), text1(window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rtbRec(window));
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
        // With nobody online nothing is sent, yet the shared checks still expect the line in the
        // transcript, an emptied input and no reported reason.
        QTest::newRow("every other state skipped") << Contacts { contact(Ann, StateCode::Offline),
            contact(Bob, StateCode::BeRightBack), contact(Cy, StateCode::OutToLunch) }
                                                   << QStringLiteral("hi") << QStringList {};
        QTest::newRow("nobody at all") << Contacts {} << QStringLiteral("hi") << QStringList {};
        // An empty message is sent like any other, and the transcript gets just "Ann Other:===="
        // and a line end.
        QTest::newRow("empty text") << Contacts { contact(Ann, StateCode::Online),
            contact(Bob, StateCode::OnThePhone), contact(Cy, StateCode::Online) }
                                    << QString() << QStringList { Ann, Cy };
        // Outer spaces, markup and a leading "BB," must all reach the contact unaltered, so this
        // row would catch trimming or escaping.
        QTest::newRow("text unchanged")
            << Contacts { contact(Ann, StateCode::Online) }
            << QStringLiteral("  spaced <b>and</b> BB,6  ") << QStringList { Ann };
    }

    void sendGoesToEveryContactOnlineNow()
    {
        QFETCH(Contacts, contacts);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);

        ScriptedContext ctx;
        ctx.client.setLocal(QStringLiteral("Ann Other"), StateCode::Online);
        for (const auto &contact : contacts)
            ctx.client.putContact(contact.signinName, contact.friendlyName, contact.state);
        ChatRm window(ctx.context);
        window.show();

        QTest::keyClicks(text1(window), text);
        QCOMPARE(text1(window)->text(), text);
        QTest::mouseClick(command1(window), Qt::LeftButton);

        QCOMPARE(recipients(ctx.client), expected);
        for (const auto &sent : ctx.client.sentTexts()) {
            QCOMPARE(sent.text, text);
            QCOMPARE(sent.header, messageHeader());
            QCOMPARE(sent.type, 2);
        }
        QCOMPARE(ctx.client.callsOf(QStringLiteral("openImSession")).size(), expected.size());
        QCOMPARE(ctx.client.callsOf(QStringLiteral("count")).size(), 1);
        QCOMPARE(window.transcriptText(), QStringLiteral("Ann Other:====") + text + "\r\n");
        QVERIFY(text1(window)->text().isEmpty());
        QVERIFY(ctx.reporter.reasons.isEmpty());
    }

    void statusIsReadWhenSending()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ctx.client.putContact(Bob, QStringLiteral("Bob"), StateCode::Offline);
        ChatRm window(ctx.context);
        ctx.client.setContactState(Ann, StateCode::Busy);
        ctx.client.setContactState(Bob, StateCode::Online);
        ctx.client.clearCalls();

        text1(window)->setText(QStringLiteral("now"));
        command1(window)->click();

        QCOMPARE(recipients(ctx.client), QStringList { Bob });
        QCOMPARE(ctx.client.calls(),
            QStringList({ QStringLiteral("count()"), QStringLiteral("signinNameAt(0)"),
                QStringLiteral("userState(ann@example.org)"), QStringLiteral("signinNameAt(1)"),
                QStringLiteral("userState(bob@example.org)"), QStringLiteral("signinNameAt(1)"),
                QStringLiteral("openImSession(bob@example.org)"),
                QStringLiteral("sendText(1,bob@example.org,now,2)"),
                QStringLiteral("localFriendlyName()") }));
    }

    void enterSends_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("return in the line") << QStringLiteral("Text1") << int(Qt::Key_Return);
        QTest::newRow("keypad enter in the line") << QStringLiteral("Text1") << int(Qt::Key_Enter);
        QTest::newRow("return in the transcript")
            << QStringLiteral("RTBRec") << int(Qt::Key_Return);
        // Here Return reaches the button itself, while the other rows depend on the key getting
        // from another control to the default button.
        QTest::newRow("return on the button") << QStringLiteral("Command1") << int(Qt::Key_Return);
    }

    void enterSends()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(ctx.context);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::keyClicks(text1(window), QStringLiteral("hello"));
        auto *target = control<QWidget>(window, focus);
        QTest::keyClick(
            target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

        QCOMPARE(ctx.client.sentTexts().size(), 1);
        QCOMPARE(ctx.client.sentTexts().first().text, QStringLiteral("hello"));
        QCOMPARE(window.transcriptText(), QStringLiteral("Me:====hello\r\n"));
    }

    void failedDeliveryStopsAtThatContact_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("session") << QStringLiteral("openImSession");
        QTest::newRow("send") << QStringLiteral("sendText");
    }

    void failedDeliveryStopsAtThatContact()
    {
        QFETCH(QString, operation);
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ctx.client.putContact(Bob, QStringLiteral("Bob"), StateCode::Online);
        ctx.client.putContact(Cy, QStringLiteral("Cy"), StateCode::Online);
        ChatRm window(ctx.context);
        ctx.client.failOn(operation, 2, QStringLiteral("Bob cannot be reached."));

        text1(window)->setText(QStringLiteral("hi all"));
        command1(window)->click();

        QCOMPARE(recipients(ctx.client), QStringList { Ann });
        QVERIFY(ctx.client.callsOf(QStringLiteral("openImSession(cy")).isEmpty());
        QVERIFY(window.transcriptText().isEmpty());
        QVERIFY(rtbRec(window)->toPlainText().isEmpty());
        QCOMPARE(text1(window)->text(), QStringLiteral("hi all"));
        QCOMPARE(ctx.reporter.reasons, QStringList { QStringLiteral("Bob cannot be reached.") });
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
        // Each field except the year has one digit here, so 9:05:07 on 3 February must appear as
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
        // In this window a text starting with "BB," is an ordinary message and lands in the
        // transcript whole.
        QTest::newRow("blackboard command")
            << QStringLiteral("Ann") << QStringLiteral("BB,2,100,200,300,400,255")
            << quarterPastTwo()
            << QStringLiteral("Last Message recieved at 14:15:00, On 11-01-2002, from Ann");
        QTest::newRow("empty text") << QStringLiteral("Ann") << QString() << quarterPastTwo()
                                    << QStringLiteral("Last Message recieved at 14:15:00, "
                                                      "On 11-01-2002, from Ann");
        // Two CR LF pairs count as a message. The signal that someone is writing is exactly one
        // pair, as exactCrLfOnlyTellsWhoIsWriting shows.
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

        ScriptedContext ctx;
        ctx.client.putContact(Ann, name, StateCode::Busy);
        ChatRm window(ctx.context);
        window.setClock([now] { return now; });
        window.show();
        ctx.client.clearCalls();

        ctx.client.raiseTextReceived(Ann, text);

        const QString line = name + QStringLiteral(":---- ") + text + "\r\n";
        QCOMPARE(window.transcriptText(), line);
        QCOMPARE(rtbRec(window)->toPlainText(), shownWhenRewritten(line));
        QVERIFY(rtbRec(window)->toPlainText().startsWith(name + QStringLiteral(":---- ")));
        QCOMPARE(label3(window)->text(), notice);
        QCOMPARE(ctx.client.calls().mid(0, 4),
            QStringList({ QStringLiteral("openInstantMessage(ann@example.org)"),
                QStringLiteral("close(ann@example.org)"), QStringLiteral("close(ann@example.org)"),
                QStringLiteral("close(ann@example.org)") }));
        QVERIFY(ctx.reporter.reasons.isEmpty());
    }

    void markupStaysLiteralInTheTranscript()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(ctx.context);

        ctx.client.raiseTextReceived(Ann, QStringLiteral("<b>x</b>"));
        ctx.client.raiseTextReceived(Ann, QStringLiteral("<img src=\"file:///etc/hosts\">"));
        text1(window)->setText(QStringLiteral("<i>mine</i> &amp;"));
        command1(window)->click();

        QCOMPARE(rtbRec(window)->toPlainText(),
            QStringLiteral("Ann:---- <b>x</b>\nAnn:---- <img src=\"file:///etc/hosts\">\n"
                           "Me:====<i>mine</i> &amp;\n"));
    }

    void exactCrLfOnlyTellsWhoIsWriting()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ctx.client.putContact(Bob, QStringLiteral("Bob"), StateCode::Online);
        ChatRm window(ctx.context);
        window.setClock(quarterPastTwo);
        ctx.client.raiseTextReceived(Bob, QStringLiteral("first"));
        const QString before = window.transcriptText();
        ctx.client.clearCalls();

        ctx.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));

        QCOMPARE(label3(window)->text(), QStringLiteral("Incoming message from: Ann"));
        QCOMPARE(window.transcriptText(), before);
        QVERIFY(ctx.client.callsOf(QStringLiteral("openInstantMessage")).isEmpty());
        QVERIFY(ctx.client.callsOf(QStringLiteral("close")).isEmpty());
    }

    void failedDismissalAddsNoLine_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("nth");
        QTest::newRow("window cannot be opened") << QStringLiteral("openInstantMessage") << 1;
        QTest::newRow("second close fails") << QStringLiteral("close") << 2;
    }

    void failedDismissalAddsNoLine()
    {
        QFETCH(QString, operation);
        QFETCH(int, nth);
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(ctx.context);
        window.setClock(quarterPastTwo);
        ctx.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));
        ctx.client.failOn(operation, nth, QStringLiteral("no window"));

        ctx.client.raiseTextReceived(Ann, QStringLiteral("hi"));

        QVERIFY(window.transcriptText().isEmpty());
        QCOMPARE(label3(window)->text(), QStringLiteral("Incoming message from: Ann"));
        QCOMPARE(ctx.reporter.reasons, QStringList { QStringLiteral("no window") });
    }

    void textsFromSeveralContactsLandInOrder()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ctx.client.putContact(Bob, QStringLiteral("Bob"), StateCode::Away);
        ChatRm window(ctx.context);
        window.setClock(quarterPastTwo);

        ctx.client.raiseTextReceived(Ann, QStringLiteral("one"));
        ctx.client.raiseTextReceived(Bob, QStringLiteral("two"));
        text1(window)->setText(QStringLiteral("three"));
        command1(window)->click();

        QCOMPARE(window.transcriptText(),
            QStringLiteral("Ann:---- one\r\nBob:---- two\r\nMe:====three\r\n"));
        QCOMPARE(label3(window)->text(),
            QStringLiteral("Last Message recieved at 14:15:00, On 11-01-2002, from Bob"));
    }

    void notSignedInThenSendAfterSignin_data()
    {
        QTest::addColumn<bool>("signinEvent");
        QTest::newRow("sign-in event") << true;
        QTest::newRow("no event, the send reads the contacts") << false;
    }

    void notSignedInThenSendAfterSignin()
    {
        QFETCH(bool, signinEvent);
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ctx.client.setLocal(QStringLiteral("Me"), StateCode::NotSignedIn);
        ctx.client.failOn(QStringLiteral("contacts"), 0, QStringLiteral("Not signed in."));
        ChatRm window(ctx.context);
        window.show();
        QCOMPARE(label3(window)->text(), QStringLiteral("You are not signed in."));

        text1(window)->setText(QStringLiteral("too soon"));
        command1(window)->click();
        QVERIFY(ctx.client.sentTexts().isEmpty());
        QVERIFY(window.transcriptText().isEmpty());
        QCOMPARE(text1(window)->text(), QStringLiteral("too soon"));
        QCOMPARE(ctx.reporter.reasons.size(), 1);
        QCOMPARE(label3(window)->text(), QStringLiteral("You are not signed in."));

        ctx.client.clearFailures();
        if (signinEvent) {
            ctx.client.raiseLocalStateChange(StateCode::Online);
            QVERIFY(label3(window)->text().isEmpty());
        }
        command1(window)->click();

        QCOMPARE(recipients(ctx.client), QStringList { Ann });
        QCOMPARE(ctx.client.sentTexts().first().header, messageHeader());
        QCOMPARE(ctx.client.sentTexts().first().text, QStringLiteral("too soon"));
        QCOMPARE(window.transcriptText(), QStringLiteral("Me:====too soon\r\n"));
        QVERIFY(label3(window)->text().isEmpty());
        QCOMPARE(ctx.reporter.reasons.size(), 1);
    }

    void signinLeavesOtherNoticesAlone()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(ctx.context);
        ctx.client.raiseTextReceived(Ann, QStringLiteral("\r\n"));

        ctx.client.raiseLocalStateChange(StateCode::Away);

        QCOMPARE(label3(window)->text(), QStringLiteral("Incoming message from: Ann"));
    }

    void appendingEqualsRewritingForManyLines()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(ctx.context);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QStringList bodies { QStringLiteral("plain"), QString(), QStringLiteral("a\r\nb"),
            QStringLiteral("lone\nfeed"), QStringLiteral("lone\rcr"), QStringLiteral("<b>x</b>"),
            QStringLiteral("\r\n\r\n"), QStringLiteral("ünï©ødé") };
        QString expected;
        for (int i = 0; i < 10000; ++i) {
            const QString body = bodies.at(i % bodies.size()) + QString::number(i);
            if (i % 3 == 0) {
                text1(window)->setText(body);
                command1(window)->click();
                expected += QStringLiteral("Me:====") + body + "\r\n";
            } else {
                ctx.client.raiseTextReceived(Ann, body);
                expected += QStringLiteral("Ann:---- ") + body + "\r\n";
            }
        }

        QCOMPARE(window.transcriptText(), expected);
        QCOMPARE(rtbRec(window)->toPlainText(), shownWhenRewritten(expected));
        QScrollBar *bar = rtbRec(window)->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void closedWindowStopsAtOnceAndReopensAfresh()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(ctx.context);
        window.show();
        ctx.client.raiseTextReceived(Ann, QStringLiteral("before"));
        text1(window)->setText(QStringLiteral("typed"));
        QVERIFY(window.close());
        ctx.client.clearCalls();

        ctx.client.raiseTextReceived(Ann, QStringLiteral("while closed"));
        QVERIFY(ctx.client.calls().isEmpty());

        window.show();
        QVERIFY(window.transcriptText().isEmpty());
        QVERIFY(rtbRec(window)->toPlainText().isEmpty());
        QVERIFY(text1(window)->text().isEmpty());
        QVERIFY(label3(window)->text().isEmpty());

        ctx.client.clearCalls();
        ctx.client.raiseTextReceived(Ann, QStringLiteral("after"));
        QCOMPARE(window.transcriptText(), QStringLiteral("Ann:---- after\r\n"));
        QCOMPARE(ctx.client.callsOf(QStringLiteral("openInstantMessage")).size(), 1);
    }

    void windowDeletedOnCloseLeavesNothingBehind()
    {
        ScriptedContext ctx;
        ctx.client.putContact(Ann, QStringLiteral("Ann"), StateCode::Online);
        QWidget owner;
        // On the heap because the window deletes itself, and held by a QPointer, which turns null
        // when that happens.
        QPointer<ChatRm> window = new ChatRm(ctx.context, &owner);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        window->close();
        ctx.client.clearCalls();
        // Deletion on close is deferred to the event loop, so here the window is closed but still
        // exists. The second event below arrives after it has gone.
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
        QTest::newRow("1 MB") << 1024 * 1024;
        QTest::newRow("10 MB") << 10 * 1024 * 1024;
    }

    void aHugeLineIsShownCutAndKeptWhole()
    {
        QFETCH(int, size);
        ScriptedContext s;
        s.client.putContact(QStringLiteral("ann@x"), QStringLiteral("Ann"), StateCode::Online);
        ChatRm window(s.context);
        const QString text(size, QLatin1Char('z'));
        s.client.raiseTextReceived(QStringLiteral("ann@x"), text);
        // The transcript's format is untouched: the whole line, as it came.
        QCOMPARE(
            window.transcriptText(), QStringLiteral("Ann:---- ") + text + QStringLiteral("\r\n"));
        const QString shown = rtbRec(window)->toPlainText();
        const int kept = ui::ShownText::TextLimit - 9;
        QCOMPARE(shown,
            QStringLiteral("Ann:---- ") + QString(kept, QLatin1Char('z'))
                + ui::ShownText::moreNote(size - kept) + QStringLiteral("\n"));
    }
};

int main(int argc, char **argv)
{
    // The notice must read the same under any regional settings: run under a locale with its
    // own digits and date order.
    qputenv("LC_ALL", "ar_EG.UTF-8");
    // The environment variable is set first because the application picks up its locale when it is
    // constructed.
    QApplication app(argc, argv);
    // Pins the resolution, so geometry converted from twips does not vary with the screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Makes the Arabic locale Qt's default even where the system does not have it installed, so
    // dates or digits formatted through the default locale would fail the notice checks.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    ChatRmTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chatrm.moc"
