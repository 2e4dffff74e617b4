// The ways into QXmpp that its public interface does not offer (src/xmpp/hooks): each
// check fails with a QXmpp where the way in no longer works, so that an upgrade is caught here.

#include "xmpp/NamespacedXml.h"
#include "xmpp/hooks/StanzaGate.h"
#include "xmpp/hooks/StreamHooks.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppGlobal.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>

#include <memory>

using namespace xmpp;

namespace {

const QByteArray Header = QByteArrayLiteral(
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='1' version='1.0'>");
const QByteArray Message = QByteArrayLiteral(
    "<message from='bob@localhost/x' type='chat'><body>h\xc3\xa9</body></message>");

// `items` one after the other, and where each ends.
std::pair<QByteArray, QVector<qsizetype>> itemsOf(const QList<QByteArray> &items)
{
    QByteArray bytes;
    QVector<qsizetype> ends;
    for (const QByteArray &item : items) {
        bytes += item;
        ends.append(bytes.size());
    }
    return { bytes, ends };
}

bool handItems(StreamHooks &hooks, const QList<QByteArray> &items)
{
    const auto [bytes, ends] = itemsOf(items);
    return hooks.hand(bytes, ends);
}

// QXmpp's socket, connected to a listening socket of this computer that the test reads.
struct Wire
{
    QTcpServer server;
    QTcpSocket *far = nullptr;
    QByteArray heard;

    bool connect(QXmppOutgoingClient &stream)
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        stream.socket()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(5000))
            return false;
        far = server.nextPendingConnection();
        return QTest::qWaitFor(
            [&] { return stream.socket()->state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // What QXmpp wrote since it last heard, once it contains `expected`.
    bool hears(const QByteArray &expected)
    {
        return QTest::qWaitFor(
            [&] {
                heard += far->readAll();
                return heard.contains(expected);
            },
            5000);
    }
};

} // namespace

class QxmppHooksTest : public QObject
{
    Q_OBJECT

private slots:
    // The gate takes the socket's reading from QXmpp's own reader, and hands QXmpp what it read.
    void theGateHandsTheStreamWhatItRead()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        std::unique_ptr<StreamHooks> hooks = StreamHooks::takeReading(*stream);
        QVERIFY(hooks);
        QStringList bodies;
        connect(&xmpp, &QXmppClient::messageReceived, this,
            [&](const QXmppMessage &message) { bodies << message.body(); });
        QStringList arriving;
        hooks->setArriving([&](const QDomElement &element) { arriving << element.tagName(); });
        QVERIFY(handItems(*hooks, { Header }));
        QVERIFY(handItems(
            *hooks, { Message, " <message from='bob@localhost/x'><body>2</body></message>" }));
        QCOMPARE(bodies, (QStringList { QString::fromUtf8("h\xc3\xa9"), QStringLiteral("2") }));
        QCOMPARE(arriving, (QStringList { QStringLiteral("message"), QStringLiteral("message") }));
        // A stanza that does not parse is not taken.
        QVERIFY(!handItems(*hooks, { "<message><body>x</b></message>" }));
    }

    // Once taken, QXmpp reads nothing of its socket itself: only the gate does.
    void qxmppReadsNothingOnceTheReadingIsTaken()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QVERIFY(StanzaGate::install(*stream, [](const QString &) {}));
        QVERIFY(!StreamHooks::takeReading(*stream)); // once
        Wire wire;
        QVERIFY(wire.connect(*stream));
        int messages = 0;
        connect(&xmpp, &QXmppClient::messageReceived, this, [&] { ++messages; });
        wire.far->write(Header + Message);
        QVERIFY(wire.far->waitForBytesWritten(5000));
        // The gate hands it on (and is the only one reading: once, not twice).
        QTRY_COMPARE(messages, 1);
        QTest::qWait(100);
        QCOMPARE(messages, 1);
    }

    // After a resumption, features with nothing to bind start the session for QXmpp.
    void featuresWithoutBindingStartTheSession()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QSignalSpy started(&xmpp, &QXmppClient::connected);
        QDomDocument features;
        QVERIFY(parseNamespaced(features,
            QByteArrayLiteral(
                "<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>")));
        StreamHooks::handle(*stream, features.documentElement());
        QCOMPARE(started.size(), 1);
    }

    // QXmppClient's private slot that starts a session (and sends the initial presence) is
    // taken off the stream: a session held back is told of as begun, and nothing is written
    // for it; any other runs the slot itself, which tells of it as well.
    void theInitialPresenceCanBeHeldBack_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("held back") << true;
        QTest::newRow("fresh") << false;
    }

    void theInitialPresenceCanBeHeldBack()
    {
        QFETCH(bool, held);
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        int asked = 0;
        QVERIFY(StreamHooks::holdInitialPresence(xmpp, this, [&] {
            ++asked;
            return held;
        }));
        Wire wire;
        QVERIFY(wire.connect(*stream));
        std::unique_ptr<StreamHooks> hooks = StreamHooks::takeReading(*stream);
        QVERIFY(hooks);
        QList<QByteArray> told;
        StreamHooks::watchWriting(*stream, this, [&](const QByteArray &data) { told << data; });
        qRegisterMetaType<QXmppClient::State>();
        QSignalSpy started(&xmpp, &QXmppClient::connected);
        QSignalSpy states(&xmpp, &QXmppClient::stateChanged);
        QDomDocument features;
        QVERIFY(parseNamespaced(features,
            QByteArrayLiteral(
                "<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>")));
        StreamHooks::handle(*stream, features.documentElement());
        QCOMPARE(asked, 1);
        QCOMPARE(started.size(), 1);
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.last().at(0).value<QXmppClient::State>(), QXmppClient::ConnectedState);
        QCOMPARE(xmpp.state(), QXmppClient::ConnectedState);
        QVERIFY(told.isEmpty());
        QVERIFY(!stream->isAuthenticated()); // QXmpp's own slot sends nothing unauthenticated
    }

    // A server's white space keep-alive is never handed on: QXmpp 1.10 takes it for an element
    // it does not know, and drops the connection.
    void whiteSpaceIsNeverHandedOn()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        std::unique_ptr<StreamHooks> hooks = StreamHooks::takeReading(*stream);
        QVERIFY(hooks);
        int errors = 0;
        connect(&xmpp, &QXmppClient::error, this, [&] { ++errors; });
        int messages = 0;
        connect(&xmpp, &QXmppClient::messageReceived, this, [&] { ++messages; });
        QVERIFY(handItems(*hooks, { Header }));
        QVERIFY(hooks->hand(" ", {}));
        QVERIFY(hooks->hand("\n \t\r\n", {}));
        const auto [bytes, ends] = itemsOf({ "\n " + Message });
        QVERIFY(hooks->hand(bytes + " \n", ends));
        QCOMPARE(messages, 1);
        QCOMPARE(errors, 0);
    }

    // Raw bytes go out: an element of stream management, and the stream's end tag.
    void bytesGoOutAsTheyAre()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        Wire wire;
        QVERIFY(wire.connect(*stream));
        QVERIFY(StreamHooks::send(xmpp, "<a xmlns='urn:xmpp:sm:3' h='7'/>"));
        QVERIFY(StreamHooks::send(xmpp, "</stream:stream>"));
        stream->socket()->flush();
        QVERIFY(wire.hears("</stream:stream>"));
        // Either order of the attributes, either quotes.
        const QString heard
            = QString::fromUtf8(wire.heard).replace(QLatin1Char('"'), QLatin1Char('\''));
        QVERIFY2(heard.endsWith(QLatin1String("<a xmlns='urn:xmpp:sm:3' h='7'/></stream:stream>"))
                || heard.endsWith(
                    QLatin1String("<a h='7' xmlns='urn:xmpp:sm:3'/></stream:stream>")),
            wire.heard.constData());
    }

    // Stream management counts and keeps what goes out where QXmpp writes it: every piece is
    // told, as it is written, whoever wrote it (QXmppClient::sendPacket, QXmpp answering a
    // request by itself, QXmpp ending the stream, our own raw elements), and nothing that is
    // not written. Joined, the pieces are what the far end heard, byte for byte.
    void everythingWrittenIsTold()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QList<QByteArray> told;
        QVERIFY(StreamHooks::watchWriting(
            *stream, this, [&](const QByteArray &data) { told << data; }));
        QXmppMessage message;
        message.setTo(QStringLiteral("bob@localhost"));
        message.setBody(QString::fromUtf8("before h\xc3\xa9"));
        QVERIFY(!xmpp.sendPacket(message)); // not connected: not written
        QVERIFY(told.isEmpty());

        Wire wire;
        QVERIFY(wire.connect(*stream));
        std::unique_ptr<StreamHooks> hooks = StreamHooks::takeReading(*stream);
        QVERIFY(hooks);
        message.setBody(QString::fromUtf8("after h\xc3\xa9"));
        QVERIFY(xmpp.sendPacket(message));
        QVERIFY(StreamHooks::send(xmpp, "<r xmlns='urn:xmpp:sm:3'/>"));
        // A request QXmpp does not know, which it answers by itself with an error (1.10 past
        // QXmppClient::sendPacket).
        QVERIFY(handItems(*hooks,
            { Header,
                "<iq type='get' id='q1' from='localhost'><query xmlns='urn:x:none'/></iq>" }));
        xmpp.disconnectFromServer();
        QVERIFY(wire.hears("</stream:stream>"));
        // QXmpp opened the stream itself once connected.
        QCOMPARE(told.size(), 5);
        QVERIFY2(told.at(0).contains("<stream:stream"), told.at(0).constData());
        QVERIFY2(told.at(1).contains("after h\xc3\xa9"), told.at(1).constData());
        QVERIFY2(told.at(2).contains("urn:xmpp:sm:3"), told.at(2).constData());
        QVERIFY2(told.at(3).startsWith("<iq") && told.at(3).contains("q1")
                && told.at(3).contains("error"),
            told.at(3).constData());
        QCOMPARE(told.at(4), QByteArray("</stream:stream>"));
        QCOMPARE(told.join(), wire.heard);
    }

    // PLAIN where the program allows it, and no sign-in that brings QXmpp's own stream
    // management back.
    void theConfigurationSaysWhatWeNeed()
    {
#if QXMPP_VERSION >= QT_VERSION_CHECK(1, 5, 0)
        // 1.10 turns PLAIN off by default: configure() must turn it on where it may be used.
        QVERIFY(QXmppConfiguration().disabledSaslMechanisms().contains(QStringLiteral("PLAIN")));
        QVERIFY(QXmppConfiguration().useSasl2Authentication());
        QXmppConfiguration allowed;
        StreamHooks::configure(allowed, true);
        QVERIFY(!allowed.disabledSaslMechanisms().contains(QStringLiteral("PLAIN")));
        QVERIFY(!allowed.useSasl2Authentication());
        QXmppConfiguration refused;
        StreamHooks::configure(refused, false);
        QVERIFY(refused.disabledSaslMechanisms().contains(QStringLiteral("PLAIN")));
        QVERIFY(!refused.useSasl2Authentication());
#else
        // 1.4 has neither a list of mechanisms to leave out nor SASL 2: nothing to set.
        QXmppConfiguration config;
        StreamHooks::configure(config, false);
        QCOMPARE(config.useSASLAuthentication(), QXmppConfiguration().useSASLAuthentication());
#endif
    }

#if QXMPP_VERSION >= QT_VERSION_CHECK(1, 5, 0)
    // What the 1.10 hooks stand on: the private XmppSocket, a child of the stream found by its
    // class name, reads the socket and hands on through three signals that we can emit.
    void theXmppSocketReadsAndHandsOnThroughItsSignals()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QObject *reader = nullptr;
        for (QObject *child : stream->children()) {
            if (qstrcmp(child->metaObject()->className(), "QXmpp::Private::XmppSocket") == 0)
                reader = child;
        }
        QVERIFY(reader);
        for (const char *signal :
            { "streamReceived(QDomElement)", "stanzaReceived(QDomElement)", "streamClosed()" })
            QVERIFY2(reader->metaObject()->indexOfSignal(signal) >= 0, signal);
        QStringList bodies;
        connect(&xmpp, &QXmppClient::messageReceived, this,
            [&](const QXmppMessage &message) { bodies << message.body(); });
        QDomDocument document;
        QVERIFY(parseNamespaced(document, Header + Message + "</stream:stream>"));
        QVERIFY(QMetaObject::invokeMethod(reader, "streamReceived", Qt::DirectConnection,
            Q_ARG(QDomElement, document.documentElement())));
        QVERIFY(QMetaObject::invokeMethod(reader, "stanzaReceived", Qt::DirectConnection,
            Q_ARG(QDomElement, document.documentElement().firstChildElement())));
        QCOMPARE(bodies, QStringList { QString::fromUtf8("h\xc3\xa9") });
        QVERIFY(QObject::disconnect(stream->socket(), &QIODevice::readyRead, reader, nullptr));
    }
#else
    // What the 1.4 hooks stand on: QXmppStream reads its socket in a private slot.
    void theStreamReadsInItsPrivateSlot()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QVERIFY(stream->metaObject()->indexOfMethod("_q_socketReadyRead()") >= 0);
        QVERIFY(QObject::disconnect(stream->socket(), &QIODevice::readyRead, stream, nullptr));
    }
#endif
};

QTEST_MAIN(QxmppHooksTest)
#include "tst_qxmpphooks.moc"
