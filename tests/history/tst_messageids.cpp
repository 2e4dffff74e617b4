// Which id a received text is known by when it comes again, through the client as it is, against
// a scripted server and over a history that lasts from one run of the client to the next: its
// origin id where it has one, else its stanza's id, with the sender's address and the text. A
// text known that way is neither shown nor kept again; anything else is a text of its own.

#include "FakeXmppServer.h"

#include "history/HistoryStore.h"
#include "xmpp/XmppClient.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using history::HistoryStore;
using xmpp::XmppClient;

namespace {

const QString Bob = QStringLiteral("bob@localhost");
const QString Cat = QStringLiteral("cat@localhost");

struct Text
{
    QString from; // a bare address; the text comes from its device "x"
    QString id; // the stanza's; empty: none
    QString originId; // empty: none
    QString body;
};

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;")).toUtf8();
}

QByteArray stanza(const Text &text)
{
    QByteArray xml
        = "<message from='" + escaped(text.from) + "/x' to='ann@localhost/fake' type='chat'";
    if (!text.id.isEmpty())
        xml += " id='" + escaped(text.id) + "'";
    xml += ">";
    if (!text.originId.isEmpty())
        xml += "<origin-id xmlns='urn:xmpp:sid:0' id='" + escaped(text.originId) + "'/>";
    // Every text asks for a receipt: a copy that goes no further is answered too, as the answer
    // to the first may have been lost.
    return xml + "<body>" + escaped(text.body)
        + "</body><request xmlns='urn:xmpp:receipts'/></message>";
}

// How many receipts the client sent naming the stanza `id`.
int receiptsFor(const FakeXmppServer &server, const QString &id)
{
    const QRegularExpression receipt(
        QStringLiteral("<received\\b[^>]*\\bid=[\"']%1[\"']").arg(QRegularExpression::escape(id)));
    return int(QString::fromUtf8(server.heardBytes()).count(receipt));
}

} // namespace

Q_DECLARE_METATYPE(Text)

class MessageIdsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("history.sqlite")); }

    std::unique_ptr<XmppClient> signedIn(FakeXmppServer &server)
    {
        signin::Account account;
        account.jid = QStringLiteral("ann@localhost");
        account.host = QStringLiteral("127.0.0.1");
        account.port = server.port();
        account.tls = signin::Account::Tls::Disabled;
        account.resource = QStringLiteral("fake");
        auto client = std::make_unique<XmppClient>(account, QStringLiteral("secret"));
        client->keepHistoryIn(path());
        client->autoSignin();
        return client;
    }

    // The texts kept with `contact`, oldest first.
    QStringList kept(const QString &contact)
    {
        HistoryStore store(path());
        store.setAccount(QStringLiteral("ann@localhost"));
        QStringList texts;
        for (const HistoryStore::Entry &entry : store.page(contact, 0, 100, 100))
            texts << entry.text;
        return texts;
    }

private slots:
    void init()
    {
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
    }

    void aTextThatComesAgainIsShownAndKeptOnce_data()
    {
        QTest::addColumn<Text>("first");
        QTest::addColumn<Text>("again");
        // The client ends between the two, and another starts on the same history.
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("copy");
        const QString hi = QStringLiteral("hi");
        for (const bool restart : { false, true }) {
            const char *const when = restart ? ", after a restart" : "";
            const auto row = [&](const char *name) {
                return &QTest::newRow(qPrintable(QString::fromLatin1(name) + QLatin1String(when)));
            };
            // The origin id is the text's, whatever the server makes of the stanza's id.
            *row("the same origin id in another stanza")
                << Text { Bob, "s1", "o1", hi } << Text { Bob, "s2", "o1", hi } << restart << true;
            *row("the same stanza, origin id and all")
                << Text { Bob, "s1", "o1", hi } << Text { Bob, "s1", "o1", hi } << restart << true;
            *row("the same stanza id, without an origin id")
                << Text { Bob, "s1", "", hi } << Text { Bob, "s1", "", hi } << restart << true;
            *row("the same stanza id with another origin id")
                << Text { Bob, "s1", "o1", hi } << Text { Bob, "s1", "o2", hi } << restart << false;
            // The first had no origin id: its stanza's id was its id, not this one's.
            *row("an origin id equal to the stanza id before")
                << Text { Bob, "s1", "", hi } << Text { Bob, "s2", "s1", hi } << restart << true;
            *row("the same id from two senders")
                << Text { Bob, "s1", "o1", hi } << Text { Cat, "s1", "o1", hi } << restart << false;
            // Some clients count their stanzas' ids from the same start in every session.
            *row("the same stanza id with another text")
                << Text { Bob, "s1", "", hi } << Text { Bob, "s1", "", "hello" } << restart
                << false;
            *row("no id at all") << Text { Bob, "", "", hi } << Text { Bob, "", "", hi } << restart
                                 << false;
        }
    }

    void aTextThatComesAgainIsShownAndKeptOnce()
    {
        QFETCH(Text, first);
        QFETCH(Text, again);
        QFETCH(bool, restart);
        QFETCH(bool, copy);
        FakeXmppServer server;
        server.contacts = QStringList { Bob, Cat };
        auto client = signedIn(server);
        QTRY_VERIFY(client->isSignedIn());
        QSignalSpy shown(client.get(), &XmppClient::textReceived);
        server.send(stanza(first));
        QTRY_COMPARE(shown.size(), 1);
        if (restart) {
            client.reset();
            client = signedIn(server);
            QTRY_VERIFY(client->isSignedIn());
        }
        QSignalSpy shownAgain(client.get(), &XmppClient::textReceived);
        server.send(stanza(again));
        // A text after it: once that has come, the one before would have too.
        server.send(stanza(Text { Bob, "fence", "fence", "fence" }));
        QTRY_VERIFY(!shownAgain.isEmpty() && shownAgain.last().at(2) == QStringLiteral("fence"));
        QCOMPARE(shownAgain.size(), copy ? 1 : 2);
        if (!copy) {
            QCOMPARE(shownAgain.first().at(0).toString(), again.from);
            QCOMPARE(shownAgain.first().at(2).toString(), again.body);
        }
        // The text it came again as was answered once; one without an id cannot be.
        const int firstReceipts = !first.id.isEmpty() && first.id == again.id ? 1 : 0;
        QTRY_COMPARE(receiptsFor(server, again.id), again.id.isEmpty() ? 0 : firstReceipts + 1);
        client.reset();
        QStringList fromBob { first.body };
        if (!copy && again.from == Bob)
            fromBob << again.body;
        fromBob << QStringLiteral("fence");
        QCOMPARE(kept(Bob), fromBob);
        QCOMPARE(kept(Cat), again.from == Cat ? QStringList { again.body } : QStringList());
    }
};

QTEST_MAIN(MessageIdsTest)
#include "tst_messageids.moc"
