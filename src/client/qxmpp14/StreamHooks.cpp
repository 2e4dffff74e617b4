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

// The reader's index in the stream's class, looked up once: the gate calls it for every read
// from the socket, and a call by name searches the class's methods each time.
int readerIndex(const QXmppOutgoingClient &stream)
{
    static const QMetaObject *looked = nullptr;
    static int index = -1;
    const QMetaObject *meta = stream.metaObject();
    if (meta != looked) {
        index = meta->indexOfMethod(QByteArray(StreamReader) + QByteArrayLiteral("()"));
        looked = meta;
    }
    return index;
}

} // namespace

bool canReadFor(const QXmppOutgoingClient &stream)
{
    return readerIndex(stream) >= 0;
}

bool readSocket(QXmppOutgoingClient &stream)
{
    const int index = readerIndex(stream);
    if (index < 0)
        return false;
    void *arguments[] = { nullptr };
    QMetaObject::metacall(&stream, QMetaObject::InvokeMetaMethod, index, arguments);
    return true;
}

void handle(QXmppOutgoingClient &stream, const QDomElement &element)
{
    Handler::handle(stream, element);
}

} // namespace client::StreamHooks
