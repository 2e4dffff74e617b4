// What a contact sees of the user across a cut link, on a real server: a resumed stream changes
// nothing (never offline for a moment, the same state before and after; never online for a
// moment while the user appears offline), and after a refused resumption the program signs in
// as usual and the contact sees the user back in the state they chose.

#include "E2eTest.h"
#include "RawXmppClient.h"
#include "TcpRelay.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "messenger/MessageEnvelope.h"
#include "messenger/StateCode.h"
#include "xmpp/PresenceMapping.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using xmpp::XmppClient;
namespace StateCode = messenger::StateCode;

namespace {

constexpr int Wait = 30000;

// The presences `watcher` received from `jid` (any of its devices), from the `from`th on.
QList<QXmppPresence> presencesOf(const RawXmppClient &watcher, const QString &jid, int from = 0)
{
    QList<QXmppPresence> found;
    for (int i = from; i < watcher.presences.size(); ++i) {
        if (QXmppUtils::jidToBareJid(watcher.presences.at(i).from()) == jid)
            found << watcher.presences.at(i);
    }
    return found;
}

// What a presence says of its sender's state, as a contact's client reads it.
QString saying(const QXmppPresence &presence)
{
    if (presence.type() != QXmppPresence::Available)
        return QStringLiteral("unavailable");
    return QStringLiteral("show %1, \"%2\"")
        .arg(int(presence.availableStatusType()))
        .arg(presence.statusText());
}

bool textArrived(const QSignalSpy &texts, const QString &from, const QString &text)
{
    for (const QList<QVariant> &arguments : texts) {
        if (arguments.at(0).toString() == from && arguments.at(2).toString() == text)
            return true;
    }
    return false;
}

} // namespace

class PresenceAcrossCutsTest : public E2eTest
{
    Q_OBJECT

public:
    PresenceAcrossCutsTest()
        : E2eTest(2)
    { }

private slots:
    void aResumedStreamChangesNothingForContacts_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("away") << int(StateCode::Away);
        QTest::newRow("on the phone") << int(StateCode::OnThePhone);
        // Hidden by a privacy list on ejabberd; with no presence at all on Prosody.
        QTest::newRow("appearing offline") << int(StateCode::AppearOffline);
    }

    void aResumedStreamChangesNothingForContacts()
    {
        QFETCH(int, state);
        const bool hidden = state == StateCode::AppearOffline;
        const QString annJid = account(0).jid;
        const QString bobJid = account(1).jid;
        RawXmppClient bob(account(1), QStringLiteral("watch"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.isConnected(), Wait);
        TcpRelay relay(server().port());
        TestServer::Account annAccount = account(0);
        annAccount.port = relay.port();
        auto ann = XmppTestClient::signedIn(annAccount);
        QVERIFY(ann);
        QTRY_VERIFY_WITH_TIMEOUT(!presencesOf(bob, annJid).isEmpty(), Wait);
        ann->setLocalState(state);
        QTRY_COMPARE_WITH_TIMEOUT(ann->localState(), state, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(
            (saying(presencesOf(bob, annJid).last()) == QLatin1String("unavailable")) == hidden,
            Wait);
        // The server has confirmed all of Ann's stanzas once Bob's answer to her text reaches
        // her (she asks after each, and it answers before it passes her text on): a resumption
        // sends none of them again.
        QSignalSpy annTexts(ann.get(), &XmppClient::textReceived);
        ann->sendText(bobJid, messenger::messageHeader(), QStringLiteral("before the cut"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodiesEqualTo(QStringLiteral("before the cut")), 1, Wait);
        if (!hidden) {
            bob.sendText(annJid, QStringLiteral("seen"));
            QTRY_VERIFY_WITH_TIMEOUT(textArrived(annTexts, bobJid, QStringLiteral("seen")), Wait);
        }
        const QString before = saying(presencesOf(bob, annJid).last());
        const int seen = bob.presences.size();

        QSignalSpy signedIn(ann.get(), &XmppClient::signedIn);
        relay.watchFromServer(QByteArrayLiteral("<resumed "));
        relay.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!signedIn.isEmpty(), 60000);
        QCOMPARE(relay.seenFromServer(), 1);
        QCOMPARE(ann->localState(), state);
        // Whatever Ann's program sent after the resumption reaches Bob before her next text.
        ann->sendText(bobJid, messenger::messageHeader(), QStringLiteral("after the cut"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodiesEqualTo(QStringLiteral("after the cut")), 1, Wait);

        const QList<QXmppPresence> since = presencesOf(bob, annJid, seen);
        QStringList said;
        for (const QXmppPresence &presence : since)
            said << saying(presence);
        // Nothing at all: the server had Ann's presence, and kept it over the cut.
        QVERIFY2(since.isEmpty(), qPrintable(said.join(QLatin1String("; "))));
        QCOMPARE(saying(presencesOf(bob, annJid).last()), before);
    }

    // The server forgot Ann's session (it ended it, or it was restarted): her resumption is
    // refused, and she signs in as usual, seen by Bob in the state she chose, and never online
    // while she appears offline.
    void aRefusedResumptionSignsInAsUsual_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("restart");
        QTest::newRow("on the phone") << int(StateCode::OnThePhone) << false;
        QTest::newRow("appearing offline") << int(StateCode::AppearOffline) << false;
        QTest::newRow("on the phone, server restarted") << int(StateCode::OnThePhone) << true;
        QTest::newRow("appearing offline, server restarted")
            << int(StateCode::AppearOffline) << true;
    }

    void aRefusedResumptionSignsInAsUsual()
    {
        QFETCH(int, state);
        QFETCH(bool, restart);
        const bool hidden = state == StateCode::AppearOffline;
        const QString annJid = account(0).jid;
        TcpRelay relay(server().port());
        TestServer::Account annAccount = account(0);
        annAccount.port = relay.port();
        auto ann = XmppTestClient::signedIn(annAccount);
        QVERIFY(ann);
        ann->setLocalState(state);
        QTRY_COMPARE_WITH_TIMEOUT(ann->localState(), state, Wait);
        const QString chosen = saying(xmpp::PresenceMapping::presenceFor(state, QString()));

        // Ann comes back only after Bob is there to watch.
        ann->setReconnectDelays(3000, 3000);
        QSignalSpy signedIn(ann.get(), &XmppClient::signedIn);
        relay.watchFromServer(QByteArrayLiteral("<failed "));
        if (restart) {
            server().stop();
            QVERIFY2(server().start(), qPrintable(server().errorString()));
        } else {
            QVERIFY2(server().endSessions(), qPrintable(server().errorString()));
        }
        RawXmppClient bob(account(1), QStringLiteral("watch"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.isConnected(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!signedIn.isEmpty(), 60000);
        QCOMPARE(relay.seenFromServer(), 1);
        QCOMPARE(ann->localState(), state);
        ann->sendText(account(1).jid, messenger::messageHeader(), QStringLiteral("back"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodiesEqualTo(QStringLiteral("back")), 1, Wait);
        QStringList said;
        for (const QXmppPresence &presence : presencesOf(bob, annJid))
            said << saying(presence);
        const QString all = said.join(QLatin1String("; "));
        if (hidden) {
            QVERIFY2(said.filter(QStringLiteral("show")).isEmpty(), qPrintable(all));
        } else {
            QVERIFY2(!said.isEmpty() && said.last() == chosen, qPrintable(all));
        }
    }
};

QTEST_MAIN(PresenceAcrossCutsTest)
#include "tst_presenceacrosscuts.moc"
