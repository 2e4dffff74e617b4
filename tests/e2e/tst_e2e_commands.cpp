// The main window's commands between two programs against a real Prosody: signing in and out
// from the menu, the presence items and the display name set in Options, as the contact's
// program sees them.

#include "E2eTest.h"
#include "Program.h"

#include "app/OptionsDialog.h"
#include "messenger/StateCode.h"

#include <QLineEdit>

using namespace e2e;
using namespace messenger;

namespace {

// Compared with the whole status text, so the wording must match exactly. The enumerator of the
// same name is written Program::NotSignedIn below, which keeps the two apart.
const QString NotSignedIn = QStringLiteral("You are not signed in.");

// The suffix brings its own leading space: the name ann with " (Online)" gives "You are signed in
// as: ", CR LF, "ann (Online)". The blank before the CR LF counts too, as the callers compare the
// whole text.
QString signedInAs(const QString &name, const QString &suffix)
{
    return QStringLiteral("You are signed in as: \r\n") + name + suffix;
}

} // namespace

class E2eCommandsTest : public E2eTest
{
    Q_OBJECT

public:
    // Accounts 0 and 1 run as Ann and Bob; no test here starts a program for account 2, which
    // serves as the contact who stays offline.
    E2eCommandsTest()
        : E2eTest(3)
    { }

private slots:
    // Walks Ann through signed out, signed in, signed out and signed in again, and checks at each
    // step both her own window and the list in which Bob has her.
    void signInAndOutFromTheMenu()
    {
        // Bob signs in first, so he is there to be listed when Ann comes online and to see her
        // come and go.
        Program bob(account(1));
        QVERIFY(bob.signedIn());
        Program ann(account(0), Program::Scripted, Program::NotSignedIn);
        QCOMPARE(ann.statusText(), NotSignedIn);
        QVERIFY(!ann.online()->isVisible());

        ann.trigger("autosignin");
        QTRY_COMPARE_WITH_TIMEOUT(ann.statusText(), signedInAs(ann.name(), " (Online)"), Wait);
        QVERIFY(ann.online()->isVisible());
        QVERIFY(ann.action("SignOut")->isEnabled());
        QVERIFY(ann.action("SendFile")->isEnabled());
        // The status text can change before the contacts' presence has come in, so the entry is
        // waited for and not checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QCOMPARE(ann.onlineEntry(bob.jid())->text(), bob.name());
        const QString cat = account(2).jid;
        QVERIFY(ann.offlineEntry(cat));
        QTRY_VERIFY_WITH_TIMEOUT(bob.onlineEntry(ann.jid()), Wait);

        ann.trigger("SignOut");
        QTRY_COMPARE_WITH_TIMEOUT(ann.statusText(), NotSignedIn, Wait);
        QVERIFY(!ann.online()->isVisible());
        QVERIFY(!ann.action("SignOut")->isEnabled());
        // Once the offline entry is there the online one must be gone already: a contact may not
        // stand in both lists, so the next check does not wait.
        QTRY_VERIFY_WITH_TIMEOUT(bob.offlineEntry(ann.jid()), Wait);
        QVERIFY(!bob.onlineEntry(ann.jid()));

        // And in again: the lists come back, read afresh.
        ann.trigger("autosignin");
        QTRY_COMPARE_WITH_TIMEOUT(ann.statusText(), signedInAs(ann.name(), " (Online)"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.onlineEntry(ann.jid()), Wait);
        QVERIFY(ann.reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }

    // Each row holds the menu item, the state code the contact should see, the ending of the own
    // status text and whether the contact lists the user as online.
    void presenceItemSeenByTheContact_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("seen");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("listedOnline");
        QTest::newRow("Online") << "status2online" << StateCode::Online << " (Online)" << true;
        QTest::newRow("Busy") << "status2busy" << StateCode::Busy << " (Busy)" << true;
        QTest::newRow("Be right back")
            << "brb" << StateCode::BeRightBack << " (Be Right Back)" << true;
        QTest::newRow("Away") << "status2away" << StateCode::Away << " (Away)" << true;
        QTest::newRow("On The Phone")
            << "status2onphone" << StateCode::OnThePhone << " (On The Phone)" << true;
        QTest::newRow("Out to Lunch")
            << "status2lunch" << StateCode::OutToLunch << " (Out To Lunch)" << true;
        // The one row where the two sides differ: Ann's window says " (Appear Offline)" while Bob
        // sees plain Offline and has her in his offline list.
        QTest::newRow("Appear Offline")
            << "status2appearoff" << StateCode::Offline << " (Appear Offline)" << false;
    }

    void presenceItemSeenByTheContact()
    {
        QFETCH(QString, item);
        QFETCH(int, seen);
        QFETCH(QString, suffix);
        QFETCH(bool, listedOnline);
        Program ann(account(0));
        Program bob(account(1));
        QVERIFY(ann.signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(bob.onlineEntry(ann.jid()), Wait);
        // Bob must have seen Ann online before the item is used. Otherwise the Appear Offline row
        // could pass on the state he had before her first presence arrived.
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(ann.jid()), StateCode::Online, Wait);

        ann.trigger(qPrintable(item));
        QTRY_COMPARE_WITH_TIMEOUT(ann.statusText(), signedInAs(ann.name(), suffix), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(ann.jid()), seen, Wait);
        // The entry pointer is turned into a bool first, so one comparison serves the rows that
        // expect an entry and the row that expects none.
        QTRY_COMPARE_WITH_TIMEOUT(bob.onlineEntry(ann.jid()) != nullptr, listedOnline, Wait);
        QCOMPARE(bob.offlineEntry(ann.jid()) != nullptr, !listedOnline);
        // Ann still sees Bob, whatever she shows him; but to appear offline on a server that
        // cannot hold her presence back (Prosody), she sends none, and the server tells her none
        // either, which the item's tool tip says.
        const bool seesNobody = item == QLatin1String("status2appearoff")
            && server().serverName() == QLatin1String("prosody");
        if (seesNobody) {
            QTRY_VERIFY_WITH_TIMEOUT(ann.offlineEntry(bob.jid()), Wait);
            QVERIFY(ann.action("status2appearoff")
                        ->toolTip()
                        .contains(QStringLiteral("Your server offers no way to appear offline")));
        } else {
            // Bob's presence may still be on its way to Ann after his own changes.
            QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), Wait);
        }

        // Going back to Online must undo every row, including Appear Offline, after which Bob has
        // to move Ann back from his offline list.
        ann.trigger("status2online");
        QTRY_COMPARE_WITH_TIMEOUT(ann.statusText(), signedInAs(ann.name(), " (Online)"), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(ann.jid()), StateCode::Online, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.onlineEntry(ann.jid()), Wait);
        QVERIFY(!bob.offlineEntry(ann.jid()));
        QVERIFY(ann.reporter.reasons.isEmpty());
    }

    void displayNameSetInOptionsSeenByTheContact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a name") << QStringLiteral("Ann Smith");
        QTest::newRow("markup stays text") << QStringLiteral("<b>Ann</b> & <i>co</i>");
        QTest::newRow("non-ASCII") << QStringLiteral("Änne 日本");
    }

    // Follows one name through Ann's status text, Bob's contact list and his chat transcript, then
    // through clearing it, a restart of Ann's program and a change followed at once by a text.
    void displayNameSetInOptionsSeenByTheContact()
    {
        QFETCH(QString, name);
        // Held by pointer because the test ends this program halfway and starts a second one for
        // the same account, while Bob's keeps running.
        auto ann = std::make_unique<Program>(account(0));
        Program bob(account(1));
        QVERIFY(ann->signedIn() && bob.signedIn());
        QTRY_VERIFY_WITH_TIMEOUT(bob.onlineEntry(ann->jid()), Wait);
        // Bob's chat group is opened before any text is sent, so that the texts land in its
        // transcript, where the sender's name can be read.
        bob.trigger("ChatRoom");
        QVERIFY(bob.chat());

        ann->trigger("Options");
        QPointer<app::OptionsDialog> options = ann->window->optionsWindow();
        QVERIFY(options && options->isVisible());
        QCOMPARE(control<QLineEdit>(options, "Text1")->text(), ann->name());
        // Captures the pointer by reference, so after the restart, when options is pointed at the
        // new program's dialog, the same lambda works on that one.
        const auto set = [&options](const QString &text) {
            control<QLineEdit>(options, "Text1")->setText(text);
            control<QPushButton>(options, "Command1")->click();
        };

        set(name);
        // The dialog has to stay open after the button is clicked, as the next call of set uses it
        // again.
        QVERIFY(options->isVisible());
        // The own name in the main window changes at once.
        QTRY_COMPARE_WITH_TIMEOUT(ann->statusText(),
            QStringLiteral("You are signed in as: \r\n") + name + QStringLiteral(" (Online)"),
            Wait);
        // Waiting for the new name here means that the text sent below must already show under it.
        QTRY_COMPARE_WITH_TIMEOUT(bob.nameOf(ann->jid()), name, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.onlineEntry(ann->jid())->text(), name, Wait);
        ann->send(bob.jid(), QStringLiteral("hi"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.chat()->transcriptText(), name + ":---- hi\r\n", Wait);

        // An empty name is set as it is: contacts see the sign-in name's local part again.
        set(QString());
        QTRY_COMPARE_WITH_TIMEOUT(bob.nameOf(ann->jid()), ann->name(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.onlineEntry(ann->jid())->text(), ann->name(), Wait);

        // The server keeps the name: the next program run reads it.
        set(name);
        QTRY_COMPARE_WITH_TIMEOUT(bob.nameOf(ann->jid()), name, Wait);
        // Copied out because ann is null after the reset, and Bob's view of her is still asked
        // for.
        const QString jid = ann->jid();
        ann.reset();
        // Bob must see the first run go before the second starts, so that the sign-in after it is
        // a fresh one for him as well.
        QTRY_COMPARE_WITH_TIMEOUT(bob.stateOf(jid), StateCode::Offline, Wait);
        ann = std::make_unique<Program>(account(0));
        QVERIFY(ann->signedIn());
        // Bob may still have this name from before the restart; the Options field of the new
        // program, checked below, is what shows that the name was read back.
        QTRY_COMPARE_WITH_TIMEOUT(bob.nameOf(jid), name, Wait);
        ann->trigger("Options");
        options = ann->window->optionsWindow();
        QVERIFY(options);
        QCOMPARE(control<QLineEdit>(options, "Text1")->text(), name);

        // A text sent after the change arrives after it, under the name it set.
        set(QString());
        // Sent with no wait after the name is cleared, unlike the first text: this checks the
        // order in which the change and the text reach Bob. His transcript already holds the "hi"
        // line, so only its end is compared.
        ann->send(bob.jid(), QStringLiteral("bye"));
        QTRY_VERIFY_WITH_TIMEOUT(
            bob.chat()->transcriptText().endsWith(ann->name() + ":---- bye\r\n"), Wait);
        // No waiting here: the text has arrived, so the name change sent before it must have been
        // taken in.
        QCOMPARE(bob.nameOf(jid), ann->name());
        QVERIFY(ann->reporter.reasons.isEmpty());
        QVERIFY(bob.reporter.reasons.isEmpty());
    }
};

// Supplies main(), which runs the private slots as tests. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(E2eCommandsTest)
#include "tst_e2e_commands.moc"
