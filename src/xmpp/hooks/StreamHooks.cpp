#include "xmpp/hooks/StreamHooks.h"

#include <QByteArray>
#include <QDomElement>
#include <QMetaObject>
#include <QXmppOutgoingClient.h>
#include <QXmppStream.h>

namespace xmpp::StreamHooks {

namespace {

// QXmppStream's own reader of its socket, a private slot that reads all there is.
const char *const StreamReader = "_q_socketReadyRead";

// What that reader does with what it read: QXmppStream::processData(QString::fromUtf8(bytes)),
// a private method. Its address is taken in an explicit instantiation, where access is not
// checked. Calling it directly saves giving the bytes back to the socket one by one for the
// reader to read them again.
template <typename Tag, typename Tag::Type Member> struct Expose
{
    friend typename Tag::Type member(Tag) { return Member; }
};
struct ProcessData
{
    using Type = void (QXmppStream::*)(const QString &);
    friend Type member(ProcessData);
};
template struct Expose<ProcessData, &QXmppStream::processData>;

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

void parse(QXmppOutgoingClient &stream, const QString &text)
{
    (stream.*member(ProcessData {}))(text);
}

void handle(QXmppOutgoingClient &stream, const QDomElement &element)
{
    Handler::handle(stream, element);
}

} // namespace xmpp::StreamHooks
