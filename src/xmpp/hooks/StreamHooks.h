#pragma once

#include <QMetaObject>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <memory>

class QByteArray;
class QDomElement;
class QObject;
class QXmppClient;
class QXmppConfiguration;
class QXmppOutgoingClient;

namespace xmpp {

// Every way into QXmppOutgoingClient that its public interface does not offer, and what differs
// between the QXmpp versions we build with, in one place. Checked with QXmpp 1.4 (Debian 12)
// and 1.10 (Debian 13); StreamHooks.cpp refuses to build with any other, as its ways in are
// QXmpp's insides and change from one version to the next. Each is checked by tst_qxmpphooks:
// a QXmpp where one no longer works fails there, not silently in use.
//
// An instance reads the stream for QXmpp: the input gate takes the socket's reading from QXmpp's
// own reader (takeReading) and hands QXmpp, through this, the items of the stream it read.
class StreamHooks
{
public:
    // Takes the reading of `stream`'s socket from QXmpp's reader; null, and nothing changed,
    // when this QXmpp reads its socket some other way.
    static std::unique_ptr<StreamHooks> takeReading(QXmppOutgoingClient &stream);
    ~StreamHooks();

    // Told of each element of the stream (a stanza, the features, ...) just before QXmpp
    // handles it.
    void setArriving(std::function<void(const QDomElement &element)> arriving);
    // Hands QXmpp `bytes`: whole items of the stream (its header, stanzas, its end), each ending
    // at an offset of `ends`, in order, with white space or nothing between them and perhaps
    // some after the last. False when QXmpp could not take one of them: the stream cannot go on.
    bool hand(const QByteArray &bytes, const QVector<qsizetype> &ends);
    // The stream starts again from its header: on a new connection, and inside TLS.
    void startAfresh();

    // Has `stream` handle `element` as if it had come in.
    static void handle(QXmppOutgoingClient &stream, const QDomElement &element);
    // Writes `bytes` to the stream as they are: one element, or what ends the stream. False
    // when they could not be written.
    static bool send(QXmppClient &xmpp, const QByteArray &bytes);
    // Tells `written` of everything `stream` writes to its socket (a stanza, an element of
    // stream management, the stream's header or end), each piece as it is written, right
    // before it is, and only when it is (while the socket is connected). Every way out passes
    // there: QXmppClient::sendPacket, QXmpp's own requests, answers and pings, and send().
    // `written` must send nothing itself: it would go ahead of the piece it is told of. Ends
    // with `context`; an invalid connection when this QXmpp writes some other way.
    static QMetaObject::Connection watchWriting(QXmppOutgoingClient &stream, QObject *context,
        std::function<void(const QByteArray &data)> written);
    // QXmppClient goes on telling `connected` (and stateChanged) of every session that begins,
    // but sends its initial presence only on one that `held` does not hold it back from: on a
    // session resumed by us, the server still has the presence we last sent, and the one
    // QXmppClient holds (an unavailable one, or whatever it last set) would tell contacts and
    // rooms something else. `held` is asked as the session begins. Ends with `context`; false,
    // and nothing changed, when this QXmpp sends it some other way.
    static bool holdInitialPresence(
        QXmppClient &xmpp, QObject *context, std::function<bool()> held);
    // Sets what the configuration must say for us on this QXmpp: PLAIN only when
    // `plainAllowed`, and no sign-in through which QXmpp would start its own stream management.
    static void configure(QXmppConfiguration &config, bool plainAllowed);

private:
    struct Private;
    explicit StreamHooks(std::unique_ptr<Private> d);

    std::unique_ptr<Private> d;
};

} // namespace xmpp
