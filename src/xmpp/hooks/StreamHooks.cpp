#include "xmpp/hooks/StreamHooks.h"

#include <QXmppGlobal.h>

// Every hook below reaches into QXmpp as one of these versions has it, and was checked with
// QXmpp 1.4.0 and 1.10.3. Another version may look the same from outside and differ inside:
// check each hook against it (tst_qxmpphooks, and hooks/README.md) before letting it build.
#if QXMPP_VERSION >= QT_VERSION_CHECK(1, 4, 0) && QXMPP_VERSION < QT_VERSION_CHECK(1, 5, 0)
#define VANTRY_QXMPP_1_4
#elif QXMPP_VERSION >= QT_VERSION_CHECK(1, 10, 0) && QXMPP_VERSION < QT_VERSION_CHECK(1, 11, 0)
#define VANTRY_QXMPP_1_10
#else
#error                                                                                             \
    "src/xmpp/hooks reaches into QXmpp's insides as QXmpp 1.4.x and 1.10.x have them, and this QXmpp is neither: check every hook in hooks/README.md against it first"
#endif

#include <QByteArray>
#include <QDomElement>
#include <QMetaObject>
#include <QPointer>
#include <QSslSocket>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>

#include "xmpp/NamespacedXml.h"

#ifdef VANTRY_QXMPP_1_4
#include <QXmppStream.h>
#else

#include <QMetaMethod>
#include <QXmlStreamWriter>
#include <QXmppNonza.h>
#endif

namespace xmpp {

namespace {

// QXmpp writes every piece in one place, which first tells the loggers of it, the piece as it
// is written (QXmppLoggable::logSent): in 1.4 QXmppStream::sendData, in 1.10
// XmppSocket::sendData. That signal is the only way to see what goes out: the socket is a plain
// QSslSocket, and the method is out of reach (1.4: virtual, but of a stream QXmppClient makes;
// 1.10: of a private class). Nothing else of the writer tells of a sent message. Built with
// QXMPP_LOGGABLE_TRACE, QXmpp puts the writer's class and address in front: taken off here.
QMetaObject::Connection watchWriter(QXmppLoggable &writer, QSslSocket &socket, QObject *context,
    std::function<void(const QByteArray &)> written)
{
    const QString traced = QStringLiteral("%1(0x%2) ")
                               .arg(QString::fromLatin1(writer.metaObject()->className()),
                                   QString::number(reinterpret_cast<qint64>(&writer), 16));
    const QPointer<QSslSocket> guarded(&socket);
    return QObject::connect(
        &writer, &QXmppLoggable::logMessage, context,
        [traced, guarded, written = std::move(written)](
            QXmppLogger::MessageType type, const QString &text) {
            // As the writer does: it writes only to a connected socket.
            if (type != QXmppLogger::SentMessage || !guarded
                || guarded->state() != QAbstractSocket::ConnectedState)
                return;
            QStringView data(text);
            if (data.startsWith(traced))
                data = data.mid(traced.size());
            written(data.toUtf8());
        },
        Qt::DirectConnection);
}

} // namespace

#ifdef VANTRY_QXMPP_1_4

// QXmpp 1.4: QXmppStream reads its socket in a private slot and hands what it read, as UTF-16,
// to a private method that parses it and handles each stanza (QXmppOutgoingClient's protected
// handleStanza, which tells elementReceived of it first).

namespace {

// QXmppStream's own reader of its socket, a private slot that reads all there is.
const char *const StreamReader = "_q_socketReadyRead()";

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

// QXmppClient's private slot that starts a session, as its meta-object names it.
const char *const SessionSlot = "_q_streamConnected()";

// QXmppOutgoingClient handles the stream's elements in a protected method.
struct Handler : QXmppOutgoingClient
{
    static void handle(QXmppOutgoingClient &stream, const QDomElement &element)
    {
        (stream.*(&Handler::handleStanza))(element);
    }
};

} // namespace

struct StreamHooks::Private
{
    explicit Private(QXmppOutgoingClient &stream)
        : stream(stream)
    { }
    ~Private() { QObject::disconnect(elements); }

    QXmppOutgoingClient &stream;
    std::function<void(const QDomElement &)> arriving;
    QMetaObject::Connection elements;
    // processData says nothing of how it went; but whatever it parsed, it hands on element by
    // element, and the stream tells elementReceived of each one first.
    int handled = 0;
};

std::unique_ptr<StreamHooks> StreamHooks::takeReading(QXmppOutgoingClient &stream)
{
    QSslSocket *socket = stream.socket();
    if (!socket || stream.metaObject()->indexOfMethod(StreamReader) < 0)
        return nullptr;
    if (!QObject::disconnect(socket, &QIODevice::readyRead, &stream, nullptr))
        return nullptr;
    auto d = std::make_unique<Private>(stream);
    Private *p = d.get();
    // 1.4 tells elementReceived of every element before it handles it.
    d->elements = QObject::connect(
        &stream, &QXmppOutgoingClient::elementReceived, [p](const QDomElement &element, bool &) {
            ++p->handled;
            if (p->arriving)
                p->arriving(element);
        });
    return std::unique_ptr<StreamHooks>(new StreamHooks(std::move(d)));
}

bool StreamHooks::hand(const QByteArray &bytes, const QVector<qsizetype> &ends)
{
    d->handled = 0;
    // One parse for all of them: 1.4 parses what it is given whole.
    const QString text = QString::fromUtf8(bytes);
    (d->stream.*member(ProcessData {}))(text);
    // An XML declaration or white space alone waits in QXmpp's buffer for what follows; only a
    // whole item must have been parsed. Parsed, the elements among them were handed on.
    if (ends.isEmpty() || d->handled > 0)
        return true;
    // Items without an element: the stream's header (parsed as QXmpp does, with its end after
    // it), or its end (then QXmpp has closed the socket, and the gate asks no more).
    QDomDocument document;
    return parseNamespaced(document, text + QLatin1String("</stream:stream>"))
        && document.documentElement().firstChildElement().isNull();
}

void StreamHooks::startAfresh()
{
    // QXmppStream empties its buffer itself on a new connection and inside TLS.
}

void StreamHooks::handle(QXmppOutgoingClient &stream, const QDomElement &element)
{
    Handler::handle(stream, element);
}

bool StreamHooks::send(QXmppClient &xmpp, const QByteArray &bytes)
{
    // 1.4 has a public slot for it.
    QXmppOutgoingClient *stream = xmpp.findChild<QXmppOutgoingClient *>();
    return stream && stream->sendData(bytes);
}

QMetaObject::Connection StreamHooks::watchWriting(QXmppOutgoingClient &stream, QObject *context,
    std::function<void(const QByteArray &data)> written)
{
    // The stream is its own writer.
    QSslSocket *socket = stream.socket();
    if (!socket)
        return {};
    return watchWriter(stream, *socket, context, std::move(written));
}

bool StreamHooks::holdInitialPresence(
    QXmppClient &xmpp, QObject *context, std::function<bool()> held)
{
    // 1.4 sends it in the private slot _q_streamConnected, the only one of QXmppClient on the
    // stream's `connected`, right after its own `connected` and stateChanged. That slot is
    // taken off the signal and run by name, but for a session held back.
    QXmppOutgoingClient *stream = xmpp.findChild<QXmppOutgoingClient *>();
    if (!stream || xmpp.metaObject()->indexOfSlot(SessionSlot) < 0)
        return false;
    if (!QObject::disconnect(stream, &QXmppStream::connected, &xmpp, nullptr))
        return false;
    const QPointer<QXmppClient> client(&xmpp);
    QObject::connect(stream, &QXmppStream::connected, context, [client, held = std::move(held)] {
        if (!client)
            return;
        if (!held()) {
            QMetaObject::invokeMethod(client, "_q_streamConnected", Qt::DirectConnection);
            return;
        }
        // What else the slot does is for QXmpp's own reconnection (off) and client state
        // indication, which a resumed session keeps as it was.
        Q_EMIT client->connected();
        Q_EMIT client->stateChanged(QXmppClient::ConnectedState);
    });
    return true;
}

void StreamHooks::configure(QXmppConfiguration &, bool)
{
    // 1.4 takes PLAIN only when nothing better is offered, and our accounts never go
    // unencrypted to another computer (signin::Account::problem); it starts stream management
    // only on the offer in the features, which StreamManagement takes out.
}

#else // VANTRY_QXMPP_1_10

// QXmpp 1.10: the socket is read by QXmpp::Private::XmppSocket, a child of the stream whose
// header is not installed. Its readyRead goes to a lambda whose context is the XmppSocket; it
// parses and hands on through three signals of its own (public, as signals are), to which the
// stream is connected: streamReceived (the header), stanzaReceived (each element of the stream)
// and streamClosed. We emit them, by name, with what we parsed ourselves.

namespace {

const char *const XmppSocketClass = "QXmpp::Private::XmppSocket";
const QLatin1String StreamTag("<stream:stream");
const QLatin1String StreamEnd("</stream:stream>"); // of the wrapping around what we parse

QObject *xmppSocketOf(const QXmppOutgoingClient &stream)
{
    for (QObject *child : stream.children()) {
        if (qstrcmp(child->metaObject()->className(), XmppSocketClass) == 0)
            return child;
    }
    return nullptr;
}

QMetaMethod signalOf(const QObject &object, const char *signature)
{
    const int index = object.metaObject()->indexOfSignal(signature);
    return index < 0 ? QMetaMethod() : object.metaObject()->method(index);
}

// One element written as it was parsed: QXmppClient::sendPacket takes nonzas only as objects
// that write themselves.
class ElementNonza : public QXmppNonza
{
public:
    explicit ElementNonza(const QDomElement &element)
        : m_element(element)
    { }
    void parse(const QDomElement &element) override { m_element = element; }
    void toXml(QXmlStreamWriter *writer) const override { write(writer, m_element, QString()); }

private:
    static void write(
        QXmlStreamWriter *writer, const QDomElement &element, const QString &parentNamespace)
    {
        writer->writeStartElement(
            element.localName().isEmpty() ? element.tagName() : element.localName());
        if (element.namespaceURI() != parentNamespace)
            writer->writeDefaultNamespace(element.namespaceURI());
        const QDomNamedNodeMap attributes = element.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            if (attribute.name() == QLatin1String("xmlns")
                || attribute.prefix() == QLatin1String("xmlns"))
                continue;
            if (attribute.namespaceURI().isEmpty())
                writer->writeAttribute(attribute.name(), attribute.value());
            else
                writer->writeAttribute(
                    attribute.namespaceURI(), attribute.localName(), attribute.value());
        }
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isElement())
                write(writer, child.toElement(), element.namespaceURI());
            else if (child.isText())
                writer->writeCharacters(child.nodeValue());
        }
        writer->writeEndElement();
    }

    QDomElement m_element;
};

// Past what may stand before an element at the stream's level and means nothing: white space,
// an XML declaration or processing instruction, a comment.
QStringView skipNothing(QStringView text)
{
    for (;;) {
        while (!text.isEmpty() && text.front().isSpace())
            text = text.mid(1);
        const auto skipPast = [&text](QLatin1String start, QLatin1String end) {
            if (!text.startsWith(start))
                return false;
            const qsizetype at = text.indexOf(end, start.size());
            text = at < 0 ? QStringView() : text.mid(at + end.size());
            return true;
        };
        if (!skipPast(QLatin1String("<?"), QLatin1String("?>"))
            && !skipPast(QLatin1String("<!--"), QLatin1String("-->")))
            return text;
    }
}

bool isStreamHeader(QStringView item)
{
    if (!item.startsWith(StreamTag) || item.size() == StreamTag.size())
        return false;
    const QChar after = item.at(StreamTag.size());
    return after.isSpace() || after == QLatin1Char('>');
}

} // namespace

struct StreamHooks::Private
{
    bool handOne(const QString &item);

    QXmppOutgoingClient &stream;
    QObject &reader; // the XmppSocket
    QMetaMethod streamReceived;
    QMetaMethod stanzaReceived;
    QMetaMethod streamClosed;
    std::function<void(const QDomElement &)> arriving;
    // The stream's header as it came: each stanza is parsed inside it, as XmppSocket does, so
    // that it gets the stream's namespaces.
    QString header;
    quint64 streams = 0; // how often the stream started afresh
};

std::unique_ptr<StreamHooks> StreamHooks::takeReading(QXmppOutgoingClient &stream)
{
    QSslSocket *socket = stream.socket();
    QObject *reader = xmppSocketOf(stream);
    if (!socket || !reader)
        return nullptr;
    const QMetaMethod streamReceived = signalOf(*reader, "streamReceived(QDomElement)");
    const QMetaMethod stanzaReceived = signalOf(*reader, "stanzaReceived(QDomElement)");
    const QMetaMethod streamClosed = signalOf(*reader, "streamClosed()");
    if (!streamReceived.isValid() || !stanzaReceived.isValid() || !streamClosed.isValid())
        return nullptr;
    if (!QObject::disconnect(socket, &QIODevice::readyRead, reader, nullptr))
        return nullptr;
    return std::unique_ptr<StreamHooks>(new StreamHooks(std::unique_ptr<Private>(
        new Private { stream, *reader, streamReceived, stanzaReceived, streamClosed, {}, {} })));
}

bool StreamHooks::hand(const QByteArray &bytes, const QVector<qsizetype> &ends)
{
    const quint64 stream = d->streams;
    qsizetype begin = 0;
    for (const qsizetype end : ends) {
        const QString item = QString::fromUtf8(bytes.constData() + begin, int(end - begin));
        begin = end;
        if (!d->handOne(item))
            return false;
        // The connection ended while QXmpp handled it: the rest was of a stream now gone.
        if (d->streams != stream)
            break;
    }
    // What follows the last item is white space (or nothing XMPP carries): never handed on, as
    // 1.10 takes white space for an element it does not know and drops the connection.
    return true;
}

bool StreamHooks::Private::handOne(const QString &item)
{
    const QStringView text = skipNothing(item);
    if (text.isEmpty())
        return true;
    QDomDocument document;
    if (isStreamHeader(text)) {
        if (!parseNamespaced(document, text.toString() + StreamEnd))
            return false;
        header = text.toString();
        Q_EMIT stream.logMessage(QXmppLogger::ReceivedMessage, item);
        streamReceived.invoke(
            &reader, Qt::DirectConnection, Q_ARG(QDomElement, document.documentElement()));
        return true;
    }
    if (text.startsWith(QLatin1String("</"))) {
        // Only the stream's own end tag can end an item at its level.
        const QLatin1String endTag("</stream:stream");
        if (!text.startsWith(endTag))
            return false;
        qsizetype at = endTag.size();
        while (at < text.size() && text.at(at).isSpace())
            ++at;
        if (at + 1 != text.size() || text.at(at) != QLatin1Char('>'))
            return false;
        Q_EMIT stream.logMessage(QXmppLogger::ReceivedMessage, item);
        streamClosed.invoke(&reader, Qt::DirectConnection);
        return true;
    }
    if (header.isEmpty())
        return false;
    QString wrapped;
    wrapped.reserve(header.size() + text.size() + StreamEnd.size());
    wrapped.append(header);
    wrapped.append(text);
    wrapped.append(StreamEnd);
    if (!parseNamespaced(document, wrapped))
        return false;
    const QDomElement element = document.documentElement().firstChildElement();
    if (element.isNull())
        return true;
    Q_EMIT stream.logMessage(QXmppLogger::ReceivedMessage, item);
    if (arriving)
        arriving(element);
    stanzaReceived.invoke(&reader, Qt::DirectConnection, Q_ARG(QDomElement, element));
    return true;
}

void StreamHooks::startAfresh()
{
    // As XmppSocket does on a new connection and inside TLS.
    d->header.clear();
    ++d->streams;
}

void StreamHooks::handle(QXmppOutgoingClient &stream, const QDomElement &element)
{
    // The way every element goes in: the stream's handler is private, its connection to the
    // XmppSocket's signal is not.
    if (QObject *reader = xmppSocketOf(stream)) {
        const QMetaMethod stanzaReceived = signalOf(*reader, "stanzaReceived(QDomElement)");
        if (stanzaReceived.isValid())
            stanzaReceived.invoke(reader, Qt::DirectConnection, Q_ARG(QDomElement, element));
    }
}

bool StreamHooks::send(QXmppClient &xmpp, const QByteArray &bytes)
{
    // One element goes through QXmpp's writer, which logs it; what is not one (the stream's end
    // tag, an error and the end tag) straight to the socket, as QXmpp has no public way for it.
    QDomDocument document;
    if (parseNamespaced(document, bytes))
        return xmpp.sendPacket(ElementNonza(document.documentElement()));
    QXmppOutgoingClient *stream = xmpp.findChild<QXmppOutgoingClient *>();
    QSslSocket *socket = stream ? stream->socket() : nullptr;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return socket->write(bytes) == bytes.size();
}

QMetaObject::Connection StreamHooks::watchWriting(QXmppOutgoingClient &stream, QObject *context,
    std::function<void(const QByteArray &data)> written)
{
    // The XmppSocket writes; its messages reach the stream too, with those of other children.
    QSslSocket *socket = stream.socket();
    auto *writer = qobject_cast<QXmppLoggable *>(xmppSocketOf(stream));
    if (!socket || !writer)
        return {};
    return watchWriter(*writer, *socket, context, std::move(written));
}

bool StreamHooks::holdInitialPresence(
    QXmppClient &xmpp, QObject *context, std::function<bool()> held)
{
    // 1.10 sends it in the private slot _q_streamConnected, the only one of QXmppClient on the
    // stream's `connected`, right after its own `connected` and stateChanged, on every session
    // but one QXmpp resumed itself (never: stream management is ours). That slot is taken off
    // the signal and run by name, but for a session held back.
    using QXmpp::Private::SessionBegin;
    QXmppOutgoingClient *stream = xmpp.findChild<QXmppOutgoingClient *>();
    if (!stream
        || xmpp.metaObject()->indexOfSlot("_q_streamConnected(QXmpp::Private::SessionBegin)") < 0)
        return false;
    if (!QObject::disconnect(stream, &QXmppOutgoingClient::connected, &xmpp, nullptr))
        return false;
    const QPointer<QXmppClient> client(&xmpp);
    QObject::connect(stream, &QXmppOutgoingClient::connected, context,
        [client, held = std::move(held)](const SessionBegin &session) {
            if (!client)
                return;
            if (!held()) {
                QMetaObject::invokeMethod(client, "_q_streamConnected", Qt::DirectConnection,
                    Q_ARG(QXmpp::Private::SessionBegin, session));
                return;
            }
            // What else the slot does is for QXmpp's own reconnection (off) and FAST tokens
            // (SASL 2 is off).
            Q_EMIT client->connected();
            Q_EMIT client->stateChanged(QXmppClient::ConnectedState);
        });
    return true;
}

void StreamHooks::configure(QXmppConfiguration &config, bool plainAllowed)
{
    // 1.10 turns PLAIN off unless told; we allow it where it cannot give the password away.
    QList<QString> disabled = config.disabledSaslMechanisms();
    const QString plain = QStringLiteral("PLAIN");
    disabled.removeAll(plain);
    if (!plainAllowed)
        disabled.append(plain);
    config.setDisabledSaslMechanisms(disabled);
    // SASL 2 can bring QXmpp's own stream management back (resumption inside the sign-in,
    // Bind 2's enabling), which cannot be taken out of its features.
    config.setUseSasl2Authentication(false);
}

#endif

StreamHooks::StreamHooks(std::unique_ptr<Private> d)
    : d(std::move(d))
{ }

StreamHooks::~StreamHooks() = default;

void StreamHooks::setArriving(std::function<void(const QDomElement &element)> arriving)
{
    d->arriving = std::move(arriving);
}

} // namespace xmpp
