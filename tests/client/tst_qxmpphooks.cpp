// The ways into QXmpp 1.4 that its public interface does not offer (src/client/qxmpp14): each
// check fails with a QXmpp where the way in no longer works, so that an upgrade is caught here.

#include "client/qxmpp14/StanzaGate.h"
#include "client/qxmpp14/StreamHooks.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>
#include <QXmppClient.h>
#include <QXmppOutgoingClient.h>

using namespace client;

class QxmppHooksTest : public QObject
{
    Q_OBJECT

private slots:
    // The input gate calls the stream's private reader of its socket by name.
    void theGateReadsForTheStream()
    {
        QXmppClient xmpp;
        auto *stream = xmpp.findChild<QXmppOutgoingClient *>();
        QVERIFY(stream);
        QVERIFY(StreamHooks::canReadFor(*stream));
        QVERIFY(StreamHooks::readSocket(*stream));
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
