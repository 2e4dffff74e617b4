// The ways into QXmpp that its public interface does not offer (src/xmpp/hooks): each
// check fails with a QXmpp where the way in no longer works, so that an upgrade is caught here.

#include "xmpp/hooks/StanzaGate.h"
#include "xmpp/hooks/StreamHooks.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>
#include <QXmppClient.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>

using namespace xmpp;

class QxmppHooksTest : public QObject
{
    Q_OBJECT

private slots:
    // The input gate hands the stream what it read, past the stream's private reader.
    void theGateHandsTheStreamWhatItRead()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QVERIFY(StreamHooks::canReadFor(*stream));
        QStringList bodies;
        connect(&xmpp, &QXmppClient::messageReceived, this,
            [&](const QXmppMessage &message) { bodies << message.body(); });
        StreamHooks::parse(*stream,
            QStringLiteral("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                           "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' "
                           "id='1' version='1.0'>"));
        StreamHooks::parse(*stream,
            QString::fromUtf8("<message from='bob@localhost/x' type='chat'><body>h\xc3\xa9</body>"
                              "</message>"));
        QCOMPARE(bodies, QStringList { QString::fromUtf8("h\xc3\xa9") });
        QVERIFY(StanzaGate::install(*stream, [](const QString &) {}));
    }

    // After a resumption, features with nothing to bind start the session for QXmpp.
    void featuresWithoutBindingStartTheSession()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QSignalSpy started(stream, &QXmppStream::connected);
        QDomDocument features;
        QVERIFY(features.setContent(
            QByteArrayLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>"),
            true));
        StreamHooks::handle(*stream, features.documentElement());
        QCOMPARE(started.size(), 1);
    }
};

QTEST_MAIN(QxmppHooksTest)
#include "tst_qxmpphooks.moc"
