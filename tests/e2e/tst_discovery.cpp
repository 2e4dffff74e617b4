// What the program tells a contact's client it does (disco#info and the capabilities in its
// presences) is exactly what it handles, and what it does not handle gets the standard error.

#include "AnswersById.h"
#include "E2eTest.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "xmpp/NamespacedXml.h"
#include "xmpp/OwnFeatures.h"
#include "xmpp/XmppClient.h"

#include <QDomElement>
#include <QTest>
#include <QXmppClientExtension.h>
#include <QXmppDiscoveryIq.h>

namespace {

// Milliseconds. The waits below end as soon as their condition holds, so only a failing test takes
// this long.
constexpr int Wait = 10000;

// A request of the plain client's, as its text, to `to`; returns its id.
QString ask(RawXmppClient &raw, const QString &to, const QString &query, const QString &id)
{
    // The three-argument arg() fills all places in one pass, so a percent sign inside the query or
    // the address is not taken for another place. The id and the query go in as they are: callers
    // pass text that is already valid inside XML.
    raw.sendXml(QStringLiteral("<iq type='get' id='%1' to='%2'>%3</iq>")
                    .arg(id, to.toHtmlEscaped(), query)
                    .toUtf8());
    // Handed back so that the caller can look the answer up in AnswersById, where answers are kept
    // by id.
    return id;
}

} // namespace

// Each test signs in the real program on one account and a plain client on the other, sends
// hand-written requests from the plain client to the program, and reads the raw answers by id.
// Nothing is shared between tests but the accounts: each calls signIn() for a fresh pair, and the
// pair signs off when it goes out of scope. The ids need to differ only within one test, since
// each pair has its own AnswersById.
class DiscoveryTest : public E2eTest
{
    Q_OBJECT

public:
    // Two accounts: account(0) is the program's and account(1) the plain client's.
    DiscoveryTest()
        : E2eTest(2)
    { }

private:
    // Both ends of one test's conversation. The unique pointers make it movable but not copyable.
    // Members are destroyed in reverse order, so the plain client goes before the program.
    struct Pair
    {
        std::unique_ptr<xmpp::XmppClient> program;
        std::unique_ptr<RawXmppClient> raw;
        // Not owned here: the plain client takes ownership when the extension is inserted, so the
        // pointer is good only as long as `raw` lives.
        AnswersById *answers = nullptr;
        // The full address, with the resource. A request to the bare address would be answered by
        // the server on the account's behalf and never reach the program.
        QString programAddress;
    };

    // Builds the pair in order: program, plain client, then the collector of answers. QVERIFY
    // cannot be used here, because it returns without a value; a program that could not sign in is
    // therefore handed back as null, and each test checks `program` before anything else.
    Pair signIn()
    {
        Pair pair;
        pair.program = XmppTestClient::signedIn(account(0));
        pair.raw = std::make_unique<RawXmppClient>(account(1), QStringLiteral("probe"));
        // Ahead of the plain client's own managers, which take the answers they know.
        pair.answers = new AnswersById;
        pair.raw->client.insertExtension(0, pair.answers);
        if (!pair.program)
            return pair;
        if (!QTest::qWaitFor([&] { return pair.raw->isConnected(); }, Wait))
            pair.program.reset();
        pair.programAddress = account(0).jid + QLatin1Char('/') + pair.program->resource();
        return pair;
    }

private slots:
    // Follows the chain a contact's client relies on: the presence carries a hash, the hash names
    // a node, the node's answer gives the list, and hashing that answer gives the presence's hash
    // again.
    void infoIsTheListAndCapabilitiesMatchIt()
    {
        Pair pair = signIn();
        QVERIFY(pair.program);
        // The presences are read once below, without waiting, so the program's must have come by
        // now.
        QTRY_VERIFY_WITH_TIMEOUT(pair.raw->seen.contains(account(0).jid), Wait);

        // The presence names the program and the hash of its list.
        QXmppPresence presence;
        // There is no break, so of several matching presences the last in the list counts. With no
        // match the presence stays empty and the hash comparison below fails.
        for (const QXmppPresence &p : pair.raw->presences) {
            if (p.from() == pair.programAddress)
                presence = p;
        }
        QCOMPARE(presence.capabilityHash(), QStringLiteral("sha-1"));
        QCOMPARE(presence.capabilityNode(), xmpp::OwnFeatures::CapabilitiesNode);

        // The node a client asks about is the program's node, a # and the hash in base64.
        // capabilityVer() holds the raw bytes, so they are encoded here: the 20 bytes of a SHA-1
        // become 28 characters.
        const QString node = presence.capabilityNode() + '#'
            + QString::fromLatin1(presence.capabilityVer().toBase64());
        // Asked without a node and with the capabilities node, the program has to give the same
        // list.
        for (const QString &asked : { QString(), node }) {
            // For the plain question the node attribute is left out altogether, not sent empty.
            const QString query = asked.isEmpty()
                ? QStringLiteral("<query xmlns='http://jabber.org/protocol/disco#info'/>")
                : QStringLiteral("<query xmlns='http://jabber.org/protocol/disco#info' node='%1'/>")
                      .arg(asked.toHtmlEscaped());
            // The id differs between the rounds, "info" alone and then "info" with the node. With
            // one id for both, the first answer would satisfy the second wait.
            const QString id = ask(*pair.raw, pair.programAddress, query, "info" + asked);
            QTRY_VERIFY_WITH_TIMEOUT(pair.answers->byId.contains(id), Wait);
            QDomElement answer = pair.answers->of(id);
            QCOMPARE(answer.attribute("type"), QStringLiteral("result"));
            QXmppDiscoveryIq info;
            info.parse(answer);
            QStringList features = info.features();
            // The order of features in an answer means nothing, so it is sorted away. The
            // program's own list is compared as it comes, so it has to be in sorted order and
            // without duplicates.
            features.sort();
            QCOMPARE(features, xmpp::OwnFeatures::features());
            QCOMPARE(info.identities().size(), 1);
            QCOMPARE(info.identities().first().category(), QStringLiteral("client"));
            QCOMPARE(info.identities().first().name(), QStringLiteral("Vantry Messenger"));
            // The answer has to repeat the node it was asked about. In the first round both are
            // empty, and a null and an empty QString compare equal.
            QCOMPARE(info.queryNode(), asked);
            // What the presence promised is what the answer holds.
            QCOMPARE(info.verificationString(), presence.capabilityVer());
        }
    }

    // Both requests go out before either answer is awaited. The answers may come in either order,
    // since each is looked up by its id.
    void itemsAreNoneAndUnknownNodesAreNotFound()
    {
        Pair pair = signIn();
        QVERIFY(pair.program);
        const QString items = ask(*pair.raw, pair.programAddress,
            QStringLiteral("<query xmlns='http://jabber.org/protocol/disco#items'/>"), "items");
        const QString unknown = ask(*pair.raw, pair.programAddress,
            QStringLiteral("<query xmlns='http://jabber.org/protocol/disco#info' node='nothing'/>"),
            "unknown");
        QTRY_VERIFY_WITH_TIMEOUT(pair.answers->byId.contains(unknown), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(pair.answers->byId.contains(items), Wait);
        const QDomElement itemsAnswer = pair.answers->of(items);
        QCOMPARE(itemsAnswer.attribute("type"), QStringLiteral("result"));
        QVERIFY(itemsAnswer.firstChildElement("query").firstChildElement().isNull());
        const QDomElement unknownAnswer = pair.answers->of(unknown);
        QCOMPARE(unknownAnswer.attribute("type"), QStringLiteral("error"));
        // QDom gives a null element for a child that is not there, so an answer without any error
        // element fails here as well instead of crashing.
        QVERIFY(
            !unknownAnswer.firstChildElement("error").firstChildElement("item-not-found").isNull());
    }

    // Every feature on the list is handled: a request of its kind gets an answer, or a test
    // elsewhere shows what the program does with it. A feature added to the list without one
    // fails here.
    void everyListedFeatureHasItsHandler()
    {
        // Requests whose answer is the handling.
        const QHash<QString, QString> requests {
            { QStringLiteral("jabber:iq:version"),
                QStringLiteral("<query xmlns='jabber:iq:version'/>") },
            { QStringLiteral("urn:xmpp:ping"), QStringLiteral("<ping xmlns='urn:xmpp:ping'/>") },
            { QStringLiteral("urn:xmpp:time"), QStringLiteral("<time xmlns='urn:xmpp:time'/>") },
            { QStringLiteral("http://jabber.org/protocol/disco#info"),
                QStringLiteral("<query xmlns='http://jabber.org/protocol/disco#info'/>") },
            { QStringLiteral("http://jabber.org/protocol/disco#items"),
                QStringLiteral("<query xmlns='http://jabber.org/protocol/disco#items'/>") },
        };
        // Features whose handling is a text, a presence or a transfer, and the test that shows it.
        const QHash<QString, QString> shownElsewhere {
            { QStringLiteral("http://jabber.org/protocol/caps"),
                QStringLiteral("infoIsTheListAndCapabilitiesMatchIt") },
            { QStringLiteral("http://jabber.org/protocol/nick"),
                QStringLiteral("tst_e2e_commands, tst_xmppclient") },
            { QStringLiteral("urn:xmpp:carbons:2"), QStringLiteral("tst_devices") },
            { QStringLiteral("http://jabber.org/protocol/si"), QStringLiteral("tst_filetransfer") },
            { QStringLiteral("http://jabber.org/protocol/si/profile/file-transfer"),
                QStringLiteral("tst_filetransfer") },
            { QStringLiteral("http://jabber.org/protocol/bytestreams"),
                QStringLiteral("tst_filetransfer") },
            { QStringLiteral("http://jabber.org/protocol/ibb"),
                QStringLiteral("tst_filetransfer, tst_httpupload") },
            { QStringLiteral("jabber:x:oob"), QStringLiteral("tst_httpupload") },
            { QStringLiteral("jabber:x:conference"),
                QStringLiteral("tst_invitations: aContactsInvitationIsShown") },
            { xmpp::OwnFeatures::Board, QStringLiteral("tst_e2e_blackboard") },
            { xmpp::OwnFeatures::BoardBatches,
                QStringLiteral("tst_e2e_blackboard: aLongStrokeGivesTheSameBoards") },
            { QStringLiteral("urn:xmpp:bookmarks:1+notify"),
                QStringLiteral("tst_rooms: theAccountsBookmarksAreOnesWhereverTheyAreKept") },
            { xmpp::OwnFeatures::GroupChat,
                QStringLiteral("tst_groupchats: joinTalkAndLeave, mediatedInvitationAndDecline") },
            { xmpp::OwnFeatures::Receipts,
                QStringLiteral("tst_conversationsignals: receiptsBothWays") },
            { xmpp::OwnFeatures::ChatStates,
                QStringLiteral("tst_conversationsignals: typingBothWays") },
            { xmpp::OwnFeatures::Correction,
                QStringLiteral("tst_conversationsignals: aCorrectionReplacesTheLastText") },
            { xmpp::OwnFeatures::Markers,
                QStringLiteral("tst_conversationsignals: readMarkersBothWays") },
            { xmpp::OwnFeatures::AvatarNotify,
                QStringLiteral("tst_avatars: aContactsPepPictureIsShown") },
        };
        // Checked before signing in, so a feature missing from both tables fails at once and by
        // name. Only the keys are looked up: the test names in the second table are for the
        // reader, and a renamed test has to be changed there by hand. An entry whose feature has
        // left the list does not fail.
        for (const QString &feature : xmpp::OwnFeatures::features())
            QVERIFY2(requests.contains(feature) || shownElsewhere.contains(feature),
                qPrintable(feature));

        Pair pair = signIn();
        QVERIFY(pair.program);
        // One request at a time, in whatever order the hash gives. The feature's own name serves
        // as the id, which is unique because it is the table's key.
        for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
            const QString id = ask(*pair.raw, pair.programAddress, it.value(), it.key());
            QTRY_VERIFY_WITH_TIMEOUT(pair.answers->byId.contains(id), Wait);
            QVERIFY2(pair.answers->of(id).attribute("type") == QLatin1String("result"),
                qPrintable(it.key()));
        }
    }

    // Asked for what it does not do, the program says so, as the standard says, and goes on.
    void whatIsNotHandledGetsTheStandardError()
    {
        // The namespace asked for below is in neither table of the test above. Should the program
        // come to handle it, this test needs another request.
        Pair pair = signIn();
        QVERIFY(pair.program);
        const QString id = ask(*pair.raw, pair.programAddress,
            QStringLiteral("<query xmlns='jabber:iq:last'/>"), "last");
        QTRY_VERIFY_WITH_TIMEOUT(pair.answers->byId.contains(id), Wait);
        const QDomElement answer = pair.answers->of(id);
        QCOMPARE(answer.attribute("type"), QStringLiteral("error"));
        // The condition is read as the first element inside the error, whatever its name, so that
        // a failure can print what came instead.
        const QDomElement condition = answer.firstChildElement("error").firstChildElement();
        QVERIFY2(condition.tagName() == QLatin1String("feature-not-implemented")
                || condition.tagName() == QLatin1String("service-unavailable"),
            qPrintable(condition.tagName()));
        // Checked after the answer has come: refusing a request must not cost the program its
        // session.
        QVERIFY(pair.program->isSignedIn());
    }
};

QTEST_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
