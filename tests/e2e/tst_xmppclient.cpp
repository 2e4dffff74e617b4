// The XMPP client against a real Prosody: two (or three) of our clients in one process.

#include "E2eTest.h"
#include "FailureOf.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"
#include "messenger/StateCode.h"
#include "xmpp/TextEnvelope.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamWriter>
#include <QXmppMessage.h>

#include <utility>

using namespace messenger;
using xmpp::XmppClient;

// Signs several XMPP clients in to a test server from one process and checks what each of them
// reports, sends and sees. Ann (account 0) mostly acts and Bob (account 1) watches; account 2
// serves where somebody has to arrive late. Signals are recorded by spies created before the step
// that raises them, and what crosses the server is awaited with the QTRY macros. Presence,
// nicknames and stored texts outlive a client on the server, so tests undo what they set, and a
// text sent last serves as a fence: once it has arrived, whatever was sent before it has arrived
// too.
class XmppClientTest : public E2eTest
{
    Q_OBJECT

public:
    XmppClientTest()
        : E2eTest(3)
    { }

private:
    TestServer::Account ann() const { return account(0); }
    TestServer::Account bob() const { return account(1); }
    // The tests use the indexes 0 to 2, and the contact counts of 2 are these three accounts less
    // the one signed in.
    void setUpOnce() override { QCOMPARE(server().accounts().size(), 3); }

private slots:

    // One client goes through a whole cycle of signing in, out and in again, with the same wrapper
    // objects kept throughout, so they have to follow the client's state and not remember their
    // own.
    void signInAndOut()
    {
        auto client = XmppTestClient::make(ann());
        MessengerObject messengerObject(*client);
        // Created before the sign-in, because a spy misses whatever was emitted before it existed.
        // Its rows hold the signal's arguments: the result code first, then the state reached.
        QSignalSpy results(&messengerObject, &MessengerObject::localStateChangeResult);
        QCOMPARE(messengerObject.ownState(), StateCode::NotSignedIn);
        QCOMPARE(failureOf([&] { messengerObject.ownFriendlyName(); }),
            QStringLiteral("You are not signed in."));

        QVERIFY(XmppTestClient::signIn(*client));
        QCOMPARE(results.size(), 1);
        // Zero stands for success here; the wrong password test expects a nonzero code in the same
        // place.
        QCOMPARE(results.at(0).at(0).toLongLong(), 0LL);
        QCOMPARE(results.at(0).at(1).toInt(), StateCode::Online);
        QCOMPARE(messengerObject.ownState(), StateCode::Online);
        // The name is the local part of the address, which holds only while no nickname is stored
        // on the server. That is why the tests that set one clear it again.
        QCOMPARE(messengerObject.ownFriendlyName(), QStringLiteral("ann"));

        // The roster is there when the event comes: both other accounts are contacts.
        MessengerApi api(*client);
        const ContactCollection contacts = api.contacts();
        QCOMPARE(contacts.count(), 2);
        QCOMPARE(contacts.item(0).signinName(), bob().jid);
        QCOMPARE(contacts.item(0).friendlyName(), QStringLiteral("bob"));
        QCOMPARE(contacts.item(0).status(), StateCode::Offline);

        messengerObject.signOut();
        QTRY_COMPARE(results.size(), 2);
        QCOMPARE(results.at(1).at(1).toInt(), StateCode::NotSignedIn);
        QCOMPARE(messengerObject.ownState(), StateCode::NotSignedIn);
        QCOMPARE(failureOf([&] { api.contacts(); }), QStringLiteral("You are not signed in."));
        // The collection was fetched while signed in, yet asking it now fails too: it is tied to
        // the sign-in and is no lasting copy of the contacts.
        QCOMPARE(failureOf([&] { contacts.count(); }), QStringLiteral("You are not signed in."));
        QCOMPARE(failureOf([&] { messengerObject.signOut(); }),
            QStringLiteral("You are not signed in."));

        // And in again on the same client.
        QVERIFY(XmppTestClient::signIn(*client));
        QCOMPARE(messengerObject.ownState(), StateCode::Online);
    }

    // A refused sign-in is told twice, by signInFailed with a reason to show and by
    // localStateChangeResult with a nonzero code, and each comes once.
    void wrongPassword()
    {
        auto client = XmppTestClient::make(ann(), QStringLiteral("not-the-password"));
        QSignalSpy failed(client.get(), &XmppClient::signInFailed);
        QSignalSpy results(client.get(), &XmppClient::localStateChangeResult);
        QVERIFY(!XmppTestClient::signIn(*client));
        QCOMPARE(failed.size(), 1);
        // Only the one word is looked for, so the rest of the sentence may change; the full text
        // is printed when the check fails.
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("password")),
            qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(client->localState(), StateCode::NotSignedIn);
        QCOMPARE(results.size(), 1);
        QVERIFY(results.at(0).at(0).toLongLong() != 0);
        QCOMPARE(results.at(0).at(1).toInt(), StateCode::NotSignedIn);
        // It does not keep trying with a wrong password.
        QTest::qWait(300);
        QCOMPARE(failed.size(), 1);
    }

    void refusedConnection()
    {
        // ann() returns a copy, so the changed port stays within this test.
        TestServer::Account nowhere = ann();
        nowhere.port = 1; // nothing listens there
        auto client = XmppTestClient::make(nowhere);
        QSignalSpy failed(client.get(), &XmppClient::signInFailed);
        QVERIFY(!XmppTestClient::signIn(*client));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("refused")),
            qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(client->localState(), StateCode::NotSignedIn);
    }

    void encryptionIsRequiredByDefault()
    {
        // make() takes a server account and has no place for a changed signin::Account, so this
        // client is constructed directly, with the password handed over beside the account.
        signin::Account account = XmppTestClient::accountFor(ann());
        account.tls = signin::Account::Tls::Required;
        XmppClient annClient(account, ann().password);
        QSignalSpy failed(&annClient, &XmppClient::signInFailed);
        QVERIFY(!XmppTestClient::signIn(annClient));
        QCOMPARE(failed.size(), 1);
        // The reason has to name encryption: a sign-in that failed for some other cause, such as
        // the password, would not pass.
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("encryption")),
            qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(annClient.localState(), StateCode::NotSignedIn);
    }

    void unencryptedOnlyToThisComputer()
    {
        signin::Account account = XmppTestClient::accountFor(ann());
        // Only the host changes; the TLS setting stays as accountFor() made it for the local
        // server. The reason must speak of the unencrypted connection, so a client that went ahead
        // and reported a failed host lookup would not pass.
        account.host = QStringLiteral("xmpp.example.org");
        XmppClient annClient(account, ann().password);
        QSignalSpy failed(&annClient, &XmppClient::signInFailed);
        QVERIFY(!XmppTestClient::signIn(annClient));
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("unencrypted")));
    }

    void unknownContactsFail()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        const QString stranger = QStringLiteral("nobody@localhost");
        MessengerObject object(*annClient);
        MessengerApi api(*annClient);
        // std::function<void()> drops the return values, so calls of different types fit in one
        // list. All must fail with the same sentence; sendFile gets an empty path as well, and the
        // contact is still what the failure names.
        for (const auto &call : std::vector<std::function<void()>> {
                 [&] { object.openImSession(stranger); },
                 [&] { api.openConversation(stranger); },
                 [&] { annClient->userState(stranger); },
                 [&] { annClient->userFriendlyName(stranger); },
                 [&] { api.sendFile(stranger, QString()); },
             })
            QCOMPARE(
                failureOf(call), QStringLiteral("nobody@localhost is not one of your contacts."));
        // For an unknown state and an unknown service number it is enough that the call fails with
        // some text; the wording is left open.
        QVERIFY(!failureOf([&] { object.setOwnState(12345); }).isEmpty());
        QVERIFY(!failureOf([&] { object.service(2); }).isEmpty());
    }

    void addingWhatIsNoAddressIsRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("resource") << QStringLiteral("dan@localhost/home");
        // The hex escape ends at the @ because that is no hex digit. A letter from a to f right
        // after it would become part of the escape and change the character.
        QTest::newRow("control character") << QStringLiteral("dan\x01@localhost");
        QTest::newRow("right-to-left override")
            << QString(QStringLiteral("dan") + QChar(0x202E) + QStringLiteral("@localhost"));
        QTest::newRow("tab inside") << QStringLiteral("dan\tx@localhost");
        QTest::newRow("sign a localpart may not hold") << QStringLiteral("dan<x@localhost");
        QTest::newRow("no host name") << QStringLiteral("dan@local_host");
    }

    // The client checks the address as the main window does, and tells what it refused.
    void addingWhatIsNoAddressIsRefused()
    {
        QFETCH(QString, typed);
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        // The refused address is quoted exactly as typed, control characters included, so the
        // expected text is built from the same string.
        QCOMPARE(failureOf([&] { annClient->addContact(typed); }),
            QStringLiteral("\"%1\" is not an address like name@server.").arg(typed));
        // Still the two contacts from the start: the refused address was not added on the way to
        // the failure.
        QCOMPARE(MessengerApi(*annClient).contacts().count(), 2);
    }

    void stateSeenByContact_data()
    {
        // The three columns are the state Ann sets, the state her own client then reports, and the
        // state Bob sees. Writing Offline, for example, reads back as AppearOffline and looks like
        // Offline to Bob.
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("readBack");
        QTest::addColumn<int>("seen");
        QTest::newRow("online") << StateCode::Online << StateCode::Online << StateCode::Online;
        QTest::newRow("appear offline")
            << StateCode::AppearOffline << StateCode::AppearOffline << StateCode::Offline;
        // The "Appear Offline" menu item writes the offline code.
        QTest::newRow("offline written")
            << StateCode::Offline << StateCode::AppearOffline << StateCode::Offline;
        QTest::newRow("busy") << StateCode::Busy << StateCode::Busy << StateCode::Busy;
        QTest::newRow("be right back")
            << StateCode::BeRightBack << StateCode::BeRightBack << StateCode::BeRightBack;
        QTest::newRow("away") << StateCode::Away << StateCode::Away << StateCode::Away;
        QTest::newRow("on the phone")
            << StateCode::OnThePhone << StateCode::OnThePhone << StateCode::OnThePhone;
        QTest::newRow("out to lunch")
            << StateCode::OutToLunch << StateCode::OutToLunch << StateCode::OutToLunch;
    }

    void stateSeenByContact()
    {
        QFETCH(int, state);
        QFETCH(int, readBack);
        QFETCH(int, seen);
        auto annClient = XmppTestClient::signedIn(ann());
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(annClient && bobClient);
        // Ann's sign-in presence must have arrived before Bob's spy is created, or it would be
        // recorded as a change made by this test.
        QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Online);

        MessengerObject annObject(*annClient);
        QSignalSpy annResults(&annObject, &MessengerObject::localStateChangeResult);
        QSignalSpy bobChanges(bobClient.get(), &XmppClient::userStateChanged);

        annObject.setOwnState(state);
        QTRY_COMPARE(annResults.size(), 1);
        QCOMPARE(annResults.at(0).at(1).toInt(), readBack);
        QCOMPARE(annObject.ownState(), readBack);
        QTRY_COMPARE(bobClient->userState(ann().jid), seen);
        // In the "online" row Bob already sees Online, so no change needs to be signalled and
        // there may be nothing to check.
        if (seen != StateCode::Online) {
            QVERIFY(!bobChanges.isEmpty());
            QCOMPARE(bobChanges.last().at(0).toString(), ann().jid);
            // The second argument is the state before the change, not the new one: in the "busy"
            // row Bob's client already answers Busy while the signal carries Online.
            QCOMPARE(bobChanges.last().at(1).toInt(), StateCode::Online);
        }

        // Back to online: seen at once, also after appearing offline.
        annObject.setOwnState(StateCode::Online);
        // Every setOwnState is answered by its own result, even in the "online" row, where the
        // same state is set twice.
        QTRY_COMPARE(annResults.size(), 2);
        QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Online);
    }

    void appearOfflineStaysHiddenFromContactsWhoSignInLater()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        QSignalSpy annResults(annClient.get(), &XmppClient::localStateChangeResult);
        annClient->setLocalState(StateCode::AppearOffline);
        // Bob may sign in only after the change has been confirmed; before that he could still
        // catch Ann as online.
        QTRY_COMPARE(annResults.size(), 1);

        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        // Where the server holds back her presence (ejabberd's privacy lists), Ann still sees
        // Bob. Prosody has no way to: she sends it no presence at all, so it tells her none.
        const bool serverHides = server().serverName() == QLatin1String("ejabberd");
        QTRY_COMPARE(
            annClient->userState(bob().jid), serverHides ? StateCode::Online : StateCode::Offline);
        // Offline is also what Bob sees before any presence has come, so this can succeed too
        // early. The check repeated after the passed text is the one that proves she stayed
        // hidden.
        QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Offline);
        // Whatever Ann's client tells Bob about her comes before a text she sends after it.
        QVERIFY(XmppTestClient::passText(*annClient, *bobClient, QStringLiteral("hello")));
        QCOMPARE(bobClient->userState(ann().jid), StateCode::Offline);
    }

    void textsArriveExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("hello");
        QTest::newRow("empty") << QString();
        QTest::newRow("cr lf") << QStringLiteral("\r\n");
        QTest::newRow("a cr lf b") << QStringLiteral("a\r\nb");
        QTest::newRow("spaces only") << QStringLiteral("   ");
        QTest::newRow("tab and line feeds") << QStringLiteral("\t\n\n");
        QTest::newRow("edge spaces") << QStringLiteral("  x  ");
        QTest::newRow("markup") << QStringLiteral("<b>not bold</b> & \"quotes\" ]]>");
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße, naïve café, 日本語, \U0001F600");
        QTest::newRow("board command") << QStringLiteral("BB,2,100,200,300,400,255");
        QTest::newRow("64 KB") << QString(64 * 1024, QLatin1Char('x'));
        // 64 * 1024 / 6 is 10922 in whole numbers, so this text has 65532 characters in lines of
        // six.
        QTest::newRow("64 KB lines") << QStringLiteral("line\r\n").repeated(64 * 1024 / 6);
        QTest::newRow("largest accepted, cr lf and edge spaces") << largestAcceptedText();
    }

    // The longest text of lines between edge spaces that the client still sends as one stanza.
    static QString largestAcceptedText()
    {
        const auto text = [](int lines) {
            return QStringLiteral("  ") + QStringLiteral("line\r\n").repeated(lines)
                + QStringLiteral("  ");
        };
        // The limit applies to the stanza as written out, so the XML is built and its bytes are
        // counted: recipient, header and markup use up room as well. A longer address than this
        // one would leave less for the text.
        const auto fits = [&](int lines) {
            QByteArray xml;
            QXmlStreamWriter writer(&xml);
            xmpp::TextEnvelope::wrap(QStringLiteral("bob@localhost"), messageHeader(), text(lines))
                .toXml(&writer);
            return xml.size() <= signin::Account::DefaultLargestStanza;
        };
        int lines = 1;
        // A binary search by halving steps, which relies on one line fitting and on longer texts
        // never becoming smaller. lines is at all times a count that fits. If 13 were the most, it
        // would go from 1 to 9 with step 8, to 13 with step 4, and then refuse 15 and 14.
        for (int step = 1 << 20; step > 0; step /= 2) {
            if (fits(lines + step))
                lines += step;
        }
        return text(lines);
    }

    void textsArriveExactly()
    {
        QFETCH(QString, text);
        auto annClient = XmppTestClient::signedIn(ann());
        // A second sign-in to the same account, to show that what Ann sends from one client is not
        // reported as received by her other one.
        auto annElsewhere = XmppTestClient::signedIn(ann());
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(annClient && annElsewhere && bobClient);
        MessengerObject annObject(*annClient);
        QSignalSpy bobTexts(bobClient.get(), &XmppClient::textReceived);
        QSignalSpy annTexts(annClient.get(), &XmppClient::textReceived);
        QSignalSpy annElsewhereTexts(annElsewhere.get(), &XmppClient::textReceived);

        // The server redelivers, as stored texts at the next sign-in, what a client had not yet
        // acknowledged when it went away, so an earlier row's texts may come first. The fence is
        // this row's own, and it follows the text at once: a large text holds back nothing sent
        // after it.
        const QString fence = QStringLiteral("after ") + QLatin1String(QTest::currentDataTag());
        deliverText(annObject, messageHeader(), bob().jid, text);
        deliverText(annObject, messageHeader(), bob().jid, fence);

        // Gives the place of this row's fence among Bob's texts, or -1 while it has not come. With
        // an older text, the row's text and the fence received, it gives 2, and the text under
        // test is at 1.
        const auto fenceAt = [&] {
            for (int i = 0; i < bobTexts.size(); ++i) {
                if (bobTexts.at(i).at(2).toString() == fence)
                    return i;
            }
            return -1;
        };
        // A fence at 0 is not enough: it would have nothing before it, and the lookup below would
        // ask for index -1.
        QTRY_VERIFY(fenceAt() >= 1);
        const QList<QVariant> received = bobTexts.at(fenceAt() - 1);
        QCOMPARE(received.at(0).toString(), ann().jid);
        QCOMPARE(received.at(1).toString(), messageHeader());
        // The sizes are compared first, so a shortened large text fails with two numbers. An empty
        // text passes whether it arrives null or empty, as QString treats the two as equal.
        QCOMPARE(received.at(2).toString().size(), text.size());
        QCOMPARE(received.at(2).toString(), text);
        // Our own texts are not texts received, on this resource or another one.
        QCOMPARE(annTexts.size(), 0);
        QCOMPARE(annElsewhereTexts.size(), 0);
    }

    void textsJustTooLargeAreRefused()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        MessengerObject annObject(*annClient);
        // One line more than fits, in the same number of bytes as one more line.
        const QString text = largestAcceptedText() + QStringLiteral("line\r\n");
        // Only the start of the message is compared, so what follows it may vary. The text ends up
        // one line longer than the search allowed, its former trailing spaces now inside it.
        QVERIFY(failureOf([&] {
            deliverText(annObject, messageHeader(), bob().jid, text);
        }).startsWith(QStringLiteral("The text is too long to send")));
    }

    void textsStoredWhileOfflineComeAfterSignIn()
    {
        // Cat has not been signed in by any test before, so nothing of hers is still around.
        const TestServer::Account cat = account(2);
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        MessengerObject annObject(*annClient);
        deliverText(annObject, messageHeader(), cat.jid, QStringLiteral("while you were out"));

        // make() and not signedIn(): the handlers have to be connected before the sign-in, or the
        // state change and perhaps the stored text would be missed.
        auto catClient = XmppTestClient::make(cat);
        QStringList order;
        connect(catClient.get(), &XmppClient::localStateChangeResult, this,
            [&](long, int state) { order << QStringLiteral("state %1").arg(state); });
        connect(catClient.get(), &XmppClient::textReceived, this,
            [&](const QString &, const QString &, const QString &text) { order << text; });
        QVERIFY(XmppTestClient::signIn(*catClient));
        // The server hands stored texts on after the first presence, which follows the privacy
        // lists' round trips: a loaded machine takes more than QTRY_COMPARE's five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 20000);
        // State 2 is the online code a successful sign-in reports. It has to come first, so that a
        // handler of a stored text already finds the client signed in.
        QCOMPARE(order,
            QStringList({ QStringLiteral("state 2"), QStringLiteral("while you were out") }));
    }

    void displayNameSeenByContact()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(annClient && bobClient);
        QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Online);
        QSignalSpy bobChanges(bobClient.get(), &XmppClient::userStateChanged);

        const QString name = QStringLiteral("Ann Ämsig <the first>");
        MessengerObject annObject(*annClient);
        annObject.service(1)->setFriendlyName(name);
        // Compared without waiting: Ann's own client has the new name at once, while Bob's needs
        // the round trip through the server.
        QCOMPARE(annObject.ownFriendlyName(), name);
        QTRY_COMPARE(bobClient->userFriendlyName(ann().jid), name);
        QVERIFY(!bobChanges.isEmpty());
        QCOMPARE(bobChanges.last().at(0).toString(), ann().jid);

        // Kept on the server: a new sign-in reads it back, and a contact who signs in later
        // sees it too.
        auto annAgain = XmppTestClient::signedIn(ann());
        QVERIFY(annAgain);
        QCOMPARE(annAgain->localFriendlyName(), name);
        auto catClient = XmppTestClient::signedIn(account(2));
        QVERIFY(catClient);
        QTRY_COMPARE(catClient->userFriendlyName(ann().jid), name);

        // An empty name removes the stored one, and Bob falls back to the local part. This also
        // leaves the account as the later tests expect it.
        annObject.service(1)->setFriendlyName(QString());
        QTRY_COMPARE(bobClient->userFriendlyName(ann().jid), QStringLiteral("ann"));
    }

    void storedDisplayNameSeenFromTheFirstPresence_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("alreadyOnline");
        QTest::newRow("first resource") << QStringLiteral("Ann Stored") << false;
        QTest::newRow("second resource") << QStringLiteral("Ann Stored") << true;
        QTest::newRow("edge spaces") << QStringLiteral("  Ann Spaced  ") << false;
    }

    // A contact's list renames entries as names come in: a first presence under the local
    // part ("ann") before the stored name shows as a flicker there.
    void storedDisplayNameSeenFromTheFirstPresence()
    {
        QFETCH(QString, name);
        QFETCH(bool, alreadyOnline);
        {
            // The inner block ends this client once the name is stored, so Ann is offline again
            // before Bob starts watching.
            auto setter = XmppTestClient::signedIn(ann());
            QVERIFY(setter);
            setter->setOwnNickname(name);
        }
        // The check macros return from the function when they fail, so clearing the name is left
        // to a guard. Being declared before the other clients, it runs after they are destroyed
        // and therefore signs in anew.
        auto cleanup = qScopeGuard([this] {
            if (auto annClient = XmppTestClient::signedIn(ann()))
                annClient->setOwnNickname(QString());
        });

        // Declared outside the if so that the first client stays signed in while the second one
        // arrives.
        std::unique_ptr<XmppClient> annFirst;
        if (alreadyOnline) {
            annFirst = XmppTestClient::signedIn(ann());
            QVERIFY(annFirst);
            QCOMPARE(annFirst->localFriendlyName(), name);
        }
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        if (alreadyOnline) {
            QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Online);
            QTRY_COMPARE(bobClient->userFriendlyName(ann().jid), name);
        } else {
            QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Offline);
        }

        // Notes the name Bob's client gives at the moment of each change, so a name that was wrong
        // only briefly is caught too; the waits further down would see just the final one.
        QStringList seen;
        connect(bobClient.get(), &XmppClient::userStateChanged, this, [&](const QString &jid, int) {
            if (jid == ann().jid)
                seen << bobClient->userFriendlyName(jid);
        });
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        QCOMPARE(annClient->localFriendlyName(), name);
        QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Online);
        QTRY_COMPARE(bobClient->userFriendlyName(ann().jid), name);
        // Anything still on its way from Ann's sign-in reaches Bob before a text sent after it.
        QSignalSpy bobTexts(bobClient.get(), &XmppClient::textReceived);
        annClient->sendText(bob().jid, messageHeader(), QStringLiteral("after"));
        QTRY_COMPARE(bobTexts.size(), 1);

        // Without this the loop below would pass on an empty list. With Ann already online, a
        // second client of hers need not change anything for Bob, so there the list may be empty.
        if (!alreadyOnline)
            QVERIFY(!seen.isEmpty());
        for (const QString &shown : std::as_const(seen))
            QCOMPARE(shown, name);
    }

    void displayNameKeptExactlyAsGiven_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("edge spaces") << QStringLiteral("  Ann  ");
        QTest::newRow("leading tab") << QStringLiteral("\tAnn");
        QTest::newRow("trailing space") << QStringLiteral("Ann ");
    }

    void displayNameKeptExactlyAsGiven()
    {
        QFETCH(QString, name);
        auto annClient = XmppTestClient::signedIn(ann());
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(annClient && bobClient);
        // Declared after the clients, so it runs while annClient still exists. It clears the name
        // only if that client is still signed in.
        auto cleanup = qScopeGuard([&] {
            if (annClient->isSignedIn())
                annClient->setOwnNickname(QString());
        });
        QTRY_COMPARE(bobClient->userState(ann().jid), StateCode::Online);

        MessengerObject annObject(*annClient);
        annObject.service(1)->setFriendlyName(name);
        QCOMPARE(annObject.ownFriendlyName(), name);
        QTRY_COMPARE(bobClient->userFriendlyName(ann().jid), name);

        // A fresh client has no memory of the name, so this shows that the server kept the spaces
        // and tabs at its edges.
        auto annAgain = XmppTestClient::signedIn(ann());
        QVERIFY(annAgain);
        QCOMPARE(annAgain->localFriendlyName(), name);
    }

    void receivedTextOpensConversationWindowAfterHandlers()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(annClient && bobClient);
        MessengerObject annObject(*annClient);
        MessengerObject bobObject(*bobClient);
        // Starts as true so that the check further down also fails if the handler never ran. The
        // handler sets it to false when there is no window yet or the window is hidden.
        bool shownDuringHandler = true;
        connect(&bobObject, &MessengerObject::textReceived, this, [&] {
            auto *window = bobClient->conversationWindows().window(ann().jid);
            shownDuringHandler = window && window->isVisible();
        });

        deliverText(annObject, messageHeader(), bob().jid, QStringLiteral("hi Bob"));
        // The window comes only after the handlers have returned, so it has to be waited for.
        QTRY_VERIFY(bobClient->conversationWindows().window(ann().jid));
        auto *window = bobClient->conversationWindows().window(ann().jid);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!shownDuringHandler);
        QVERIFY(window->history().contains(QStringLiteral("hi Bob")));

        // Typing into it sends to Ann.
        QSignalSpy annTexts(annClient.get(), &XmppClient::textReceived);
        QTest::keyClicks(window->input(), QStringLiteral("hi Ann"));
        QTest::keyClick(window->input(), Qt::Key_Return);
        QTRY_COMPARE(annTexts.size(), 1);
        QCOMPARE(annTexts.at(0).at(2).toString(), QStringLiteral("hi Ann"));
        QVERIFY(window->history().contains(QStringLiteral("hi Ann")));
        QVERIFY(window->input()->toPlainText().isEmpty());
    }

    void dismissedConversationWindowStaysClosed()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(annClient && bobClient);
        MessengerObject annObject(*annClient);
        MessengerObject bobObject(*bobClient);
        MessengerApi bobApi(*bobClient);
        // Held outside the handler because the window is closed twice later on, the second time
        // after its client has been destroyed.
        std::unique_ptr<messenger::ConversationWindow> msgrWindow;
        int handled = 0;
        connect(&bobObject, &MessengerObject::textReceived, this,
            [&](const messenger::User &from, const QString &, const QString &) {
                // This runs before the client would open its own window for the text, so the
                // dismissal has to count for a window that is not on screen yet.
                dismissConversationWindow(bobApi, from.signinName(), msgrWindow);
                ++handled;
            });

        deliverText(annObject, messageHeader(), bob().jid, QStringLiteral("BB,6"));
        QTRY_COMPARE(handled, 1);
        // A window that would open late for the first text is open by the time a second has
        // come and gone.
        QVERIFY(XmppTestClient::passText(*annClient, *bobClient, QStringLiteral("after")));
        auto *window = bobClient->conversationWindows().window(ann().jid);
        // Both outcomes are right: no window was ever made, or there is one that stays hidden.
        QVERIFY(!window || !window->isVisible());
        msgrWindow->close(); // already closed: harmless
        bobClient.reset();
        msgrWindow->close(); // even once the client is gone
    }
};

QTEST_MAIN(XmppClientTest)
#include "tst_xmppclient.moc"
