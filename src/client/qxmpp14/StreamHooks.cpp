#include "StreamHooks.h"

#include <QByteArray>
#include <QDomElement>
#include <QMetaObject>
#include <QXmppOutgoingClient.h>

namespace client::StreamHooks {

namespace {

// QXmppStream's own reader of its socket, a private slot that reads all there is.
const char *const StreamReader = "_q_socketReadyRead";

// QXmppOutgoingClient handles the stream's elements in a protected method.
struct Handler : QXmppOutgoingClient
{
    static void handle(QXmppOutgoingClient &stream, const QDomElement &element)
    {
        (stream.*(&Handler::handleStanza))(element);
    }
};

} // namespace

bool canReadFor(const QXmppOutgoingClient &stream)
{
    return stream.metaObject()->indexOfMethod(QByteArray(StreamReader) + QByteArrayLiteral("()"))
        >= 0;
}

bool readSocket(QXmppOutgoingClient &stream)
{
    return QMetaObject::invokeMethod(&stream, StreamReader, Qt::DirectConnection);
}

void handle(QXmppOutgoingClient &stream, const QDomElement &element)
{
    Handler::handle(stream, element);
}

} // namespace client::StreamHooks
