// Files between two of our clients, and from a hostile peer, through a private Prosody.

#include "Controls.h"
#include "E2eTest.h"
#include "FailureOf.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "messenger/Failure.h"
#include "messenger/MessengerApi.h"
#include "messenger/SharedTexts.h"
#include "messenger/StateCode.h"
#include "transfers/FileTransferWindow.h"
#include "xmpp/FileTransfers.h"

#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppConfiguration.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppRosterManager.h>
#include <QXmppStanza.h>
#include <QXmppTransferManager.h>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDomDocument>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamWriter>

#include <utility>

using namespace messenger;
using transfers::FileTransferWindow;
using xmpp::FileTransfers;
using xmpp::XmppClient;

namespace {

// Fills the array as 32-bit words, so `size` has to be a multiple of four for every byte to be
// set: 200 * 1000 bytes make 50000 words. Random content lets a comparison with the saved file
// show lost, repeated or swapped blocks.
QByteArray randomBytes(int size)
{
    QByteArray content(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(
        reinterpret_cast<quint32 *>(content.data()), size / int(sizeof(quint32)));
    return content;
}

// True only when the file opened and took every byte. An existing file is cut to nothing first,
// and the QFile closes, and so flushes, as the function returns, so the content can be read back
// at once.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker and not an empty array, so it cannot pass for a
    // file that was saved empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every file under `root`, hidden ones too, relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList found;
    // Hidden files and subfolders are included because the tests use this list to prove that
    // nothing was left behind; a partial download under a dotted name has to count as well.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // A directory iterator promises no order; sorting lets callers compare the result with a fixed
    // list.
    found.sort();
    return found;
}

// Clicks Cancel in the next transfer window of `transfers` once its bytes are under way.
void cancelOnceUnderWay(FileTransfers &transfers)
{
    // The slot has to undo its own connection, whose handle exists only once connect() has
    // returned. The shared pointer gives the lambda a place to read it from later and keeps that
    // place alive after this function ends.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &transfers, &FileTransfers::windowOpened, [connection](FileTransferWindow *window) {
            // Only the next window is meant: without this, a later transfer in the same client
            // would be cancelled too.
            QObject::disconnect(*connection);
            auto *bar = control<QProgressBar>(window);
            // A value above zero means that bytes have moved, so the cancel hits a running
            // transfer and not an open offer. The isFinished() check keeps later progress signals
            // from clicking again once the window is done, when its button no longer cancels
            // anything.
            QObject::connect(bar, &QProgressBar::valueChanged, window, [window](int value) {
                if (value > 0 && !window->isFinished())
                    window->button()->click();
            });
        });
}

// Who a peer says it is when asked (its disco#info identity).
enum class Program {
    Other, // QXmpp's default: the name of the test
    Ours, // a copy of our program, by its name
};

// Has to run before the client connects, as both peers here do, so that the name is in place when
// the other side asks for it. Program::Other changes nothing and leaves the library's default.
void sayWhichProgram(QXmppClient &client, Program program)
{
    if (program == Program::Ours)
        client.findExtension<QXmppDiscoveryManager>()->setClientName(
            messenger::SharedTexts::programName());
}

// Where a peer's offers say its file can be fetched from.
enum class StreamHosts {
    OurProxy, // the server's proxy, as our program offers it
    Own, // only its own addresses, as Psi does by default
};

// A client that is not our program, signed in as `account`, offering files to `to`.
class HostilePeer
{
public:
    // Everything about the peer is settled before connectToServer(), which only starts the
    // connection and returns at once. A test therefore calls ready() before its first offer.
    HostilePeer(const TestServer::Account &account, const QString &to,
        QXmppTransferJob::Methods methods = QXmppTransferJob::AnyMethod,
        StreamHosts hosts = StreamHosts::OurProxy, Program program = Program::Other)
        : m_to(to)
        , m_manager(new QXmppTransferManager)
    {
        // The client takes ownership of the extension, so m_manager is a plain pointer that lives
        // as long as m_client and is not deleted here.
        m_client.addExtension(m_manager);
        sayWhichProgram(m_client, program);
        // With a proxy set and proxy-only on, the offer names the proxy as its one route for
        // SOCKS5. For StreamHosts::Own both settings stay untouched, and QXmpp names the addresses
        // of this machine.
        if (hosts == StreamHosts::OurProxy) {
            m_manager->setProxy(QStringLiteral("proxy.localhost"));
            m_manager->setProxyOnly(true);
        }
        m_manager->setSupportedMethods(methods);
        QXmppConfiguration config = rawConfiguration(account, QStringLiteral("hostile"));
        // A lost connection stays lost: QXmpp would otherwise sign in again by itself, and a test
        // could pass over a break in the middle of a transfer.
        config.setAutoReconnectionEnabled(false);
        m_client.connectToServer(config);
    }
    ~HostilePeer()
    {
        // Signing off comes first, then the jobs go, then the buffers, because a job may still
        // hold the buffer it reads from. Both lists hold QPointers, so an object that is already
        // gone reads as null, and deleting null does nothing.
        m_client.disconnectFromServer();
        // QXmpp leaves its jobs, and the devices they read, to whoever started them.
        qDeleteAll(m_jobs);
        qDeleteAll(m_devices);
    }

    // True once `to` is seen online.
    bool ready()
    {
        auto *roster = m_client.findExtension<QXmppRosterManager>();
        // The wait runs the event loop, which the peer and the client under test share in this
        // process; a blocking sleep would stop both, and the presence waited for would not arrive.
        QDeadlineTimer deadline(30000);
        while (roster->getResources(m_to).isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
        // Looks at the roster once more instead of at the deadline, so a presence that came in
        // during the last wait still counts.
        return !roster->getResources(m_to).isEmpty();
    }

    // Offers `content` as `name` of `size` bytes.
    bool offer(const QString &name, const QByteArray &content, qint64 size)
    {
        auto *device = new QBuffer;
        // Listed before anything can fail, so the destructor frees the buffer even when open()
        // returns false.
        m_devices.append(device);
        // The data has to be set before open(): QBuffer ignores setData() on an open device.
        device->setData(content);
        if (!device->open(QIODevice::ReadOnly))
            return false;
        // `size` is what the receiver is told and need not match `content`.
        // moreThanOfferedIsStopped() announces 1000 bytes for a buffer of 262144.
        QXmppTransferFileInfo info;
        info.setName(name);
        info.setSize(size);
        // first() needs a non-empty list, so ready() must have returned true before this is
        // called. The resource is added because a file offer goes to one signed-in client, not to
        // the bare account.
        const QString resource
            = m_client.findExtension<QXmppRosterManager>()->getResources(m_to).first();
        QXmppTransferJob *job
            = m_manager->sendFile(m_to + QLatin1Char('/') + resource, device, info);
        m_jobs.append(job);
        // True means that a job was created and the offer is on its way, not that the receiver
        // took it. The outcome is read from the receiver's own signals.
        return job;
    }
    // How the last offer's file went: the method the receiver chose.
    QXmppTransferJob::Method lastMethod() const
    {
        // NoMethod stands both for no offer yet and for a job that has been deleted, which the
        // QPointer shows as null.
        return m_jobs.isEmpty() || !m_jobs.last() ? QXmppTransferJob::NoMethod
                                                  : m_jobs.last()->method();
    }

private:
    QString m_to;
    QXmppClient m_client;
    QXmppTransferManager *m_manager;
    // QPointers, because a job is a QObject that may be deleted elsewhere; lastMethod() and the
    // destructor then see null and not a dangling address.
    QList<QPointer<QXmppTransferJob>> m_jobs;
    QList<QPointer<QBuffer>> m_devices;
};

// Milliseconds allowed for one step, not for a whole test: each wait that uses it starts a new
// deadline.
constexpr int Wait = 30000;
const QString ProxyJid = QStringLiteral("proxy.localhost");

// Partial downloads count too, since filesUnder() lists hidden files. A file that vanishes between
// the listing and the size query adds 0, so this can be called while a transfer is running.
qint64 bytesUnder(const QString &root)
{
    qint64 total = 0;
    for (const QString &file : filesUnder(root))
        total += QFileInfo(QDir(root).filePath(file)).size();
    return total;
}

// The most a folder ever held while this lived, looked at every few milliseconds.
class FolderWatch
{
public:
    explicit FolderWatch(const QString &folder)
    {
        // The timer is a member, so the connection ends with the object and the captured `this`
        // cannot outlive it.
        QObject::connect(&m_timer, &QTimer::timeout,
            [this, folder] { m_most = qMax(m_most, bytesUnder(folder)); });
        // The timer fires only while the event loop runs, so the result is a series of samples: a
        // peak that comes and goes between two of them is not seen.
        m_timer.start(2);
    }
    // A maximum that never falls, so it still shows what a stopped transfer had written after its
    // partial file was removed.
    qint64 most() const { return m_most; }

private:
    QTimer m_timer;
    qint64 m_most = 0;
};

// A stanza written by hand, sent as it is.
class RawStanza : public QXmppStanza
{
public:
    explicit RawStanza(const QString &xml)
        : m_xml(xml.toUtf8())
    { }
    // What is sent through this class is an iq, which XMPP counts as a stanza, so it is declared
    // as one to the library.
    bool isXmppStanza() const override { return true; }
    // Goes around the writer to its device, so nothing is escaped, checked or completed. The text
    // given to the constructor has to be well-formed XML by itself, with any free text in it
    // already escaped.
    void toXml(QXmlStreamWriter *writer) const override { writer->device()->write(m_xml); }

private:
    QByteArray m_xml;
};

// A client that says to `to` whatever it is told, in stanzas of its own writing, and keeps
// every answer it gets; when asked, it names itself as `program`.
class RawPeer
{
public:
    RawPeer(const TestServer::Account &account, const QString &to, Program program = Program::Other)
        : m_to(to)
        , m_answers(new Answers)
    {
        // Position 0 puts the collector ahead of the client's other extensions, so it sees each
        // answer before one of them can claim it. The client owns it from here on.
        m_client.insertExtension(0, m_answers);
        sayWhichProgram(m_client, program);
        QXmppConfiguration config = rawConfiguration(account, QStringLiteral("hostile"));
        config.setAutoReconnectionEnabled(false);
        m_client.connectToServer(config);
    }
    ~RawPeer() { m_client.disconnectFromServer(); }

    // True once `to` is seen online.
    bool ready()
    {
        auto *roster = m_client.findExtension<QXmppRosterManager>();
        // As in HostilePeer, the wait keeps the event loop turning, and target() gives a usable
        // address only once this has returned true.
        QDeadlineTimer deadline(Wait);
        while (roster->getResources(m_to).isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
        return !roster->getResources(m_to).isEmpty();
    }
    // The full address with its resource. The SOCKS5 hash in streamThroughProxy() is built from
    // it, and the receiver has to arrive at the same text from the sender it saw.
    QString ownJid() { return m_client.configuration().jid(); }
    QString target()
    {
        // With nobody online value(0) is an empty string and the address ends in a bare slash,
        // which names no client; hence the call to ready() first.
        return m_to + QLatin1Char('/')
            + m_client.findExtension<QXmppRosterManager>()->getResources(m_to).value(0);
    }

    // Gives raw1, raw2 and so on. Ids are not reused within a peer, and answerTo() depends on
    // that, as it takes the first stored answer with the id it looks for.
    QString newId() { return QStringLiteral("raw%1").arg(++m_ids); }
    void send(const QString &xml) { m_client.sendPacket(RawStanza(xml)); }
    // The answer to the iq with `id`; a null element when none came in time.
    QDomElement answerTo(const QString &id, int timeoutMs = Wait)
    {
        QDeadlineTimer deadline(timeoutMs);
        // The stored answers are searched before the deadline is looked at, so one that is already
        // there is found even when no time is left. The list can grow only during qWait(), never
        // while the inner loop walks through it.
        for (;;) {
            for (const QDomDocument &answer : std::as_const(m_answers->received)) {
                // The returned element belongs to a document kept in the list, and entries are not
                // removed, so it stays valid for the life of the peer.
                if (answer.documentElement().attribute(QStringLiteral("id")) == id)
                    return answer.documentElement();
            }
            if (deadline.hasExpired())
                return {};
            QTest::qWait(5);
        }
    }

    // Offers a file by stream initiation, with the size attribute as given (none when null)
    // and the stream methods named. The receiver's answer, or null.
    QDomElement offer(
        const QString &sid, const QString &name, const QString &size, const QStringList &methods)
    {
        // One option per method, in the order given. With both namespaces in the list the receiver
        // has a real choice, which chosenMethod() reads from its answer.
        QString options;
        for (const QString &method : methods)
            options += QStringLiteral("<option><value>%1</value></option>").arg(method);
        // A null size and the text "0" are different offers: null leaves the attribute out, while
        // "0" gives size='0'. Tests that want an offer without a size must therefore pass
        // QString() and not a zero.
        const QString sizeAttribute
            = size.isNull() ? QString() : QStringLiteral(" size='%1'").arg(size.toHtmlEscaped());
        const QString id = newId();
        // All values go in through a single arg() call, which replaces the places in one pass.
        // Chained calls would treat a percent sign and digit inside a file name as another place
        // to fill.
        send(QStringLiteral(
            "<iq type='set' id='%1' to='%2'><si xmlns='http://jabber.org/protocol/si' id='%3' "
            "profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
            "xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='%4'%5/>"
            "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' "
            "type='form'><field var='stream-method' type='list-single'>%6</field></x></feature>"
            "</si></iq>")
                 .arg(id, target(), sid, name.toHtmlEscaped(), sizeAttribute, options));
        return answerTo(id);
    }

    // Sends `content` in-band on the accepted stream `sid` and closes it; false when the
    // receiver would not open the stream.
    bool streamInBand(const QString &sid, const QByteArray &content)
    {
        // Counted in bytes before base64, as the block-size attribute is: a full block of 4096
        // bytes becomes 5464 characters in the stanza.
        const int block = 4096;
        const QString open = newId();
        send(QStringLiteral("<iq type='set' id='%1' to='%2'><open "
                            "xmlns='http://jabber.org/protocol/ibb' sid='%3' block-size='%4' "
                            "stanza='iq'/></iq>")
                 .arg(open, target(), sid)
                 .arg(block));
        // Data may follow only once the receiver has accepted the stream, so its answer is awaited
        // here. An error and no answer at all both end the attempt.
        if (answerTo(open).attribute(QStringLiteral("type")) != QLatin1String("result"))
            return false;
        // Each block has the next sequence number: 100 kB, as 102400 bytes, go out as 25 blocks
        // numbered 0 to 24. In-band numbers have 16 bits and `seq` is not wrapped, so the content
        // has to stay within 65536 blocks, or 256 MiB.
        for (int offset = 0, seq = 0; offset < content.size(); offset += block, ++seq) {
            // The answers to the blocks are not awaited. The peer thus keeps sending after the
            // receiver has given up, which is how the tests push more than was offered.
            send(QStringLiteral("<iq type='set' id='%1' to='%2'><data "
                                "xmlns='http://jabber.org/protocol/ibb' sid='%3' seq='%4'>%5"
                                "</data></iq>")
                     .arg(newId(), target(), sid)
                     .arg(seq)
                     .arg(QString::fromLatin1(content.mid(offset, block).toBase64())));
        }
        // Sent even if the receiver has already dropped the stream. The true that follows says
        // that the stream was opened and all was handed to the client, not that the file was
        // taken.
        send(QStringLiteral("<iq type='set' id='%1' to='%2'><close "
                            "xmlns='http://jabber.org/protocol/ibb' sid='%3'/></iq>")
                 .arg(newId(), target(), sid));
        return true;
    }

    // Names stream hosts ("jid host port", a host and port that may be left out) for the
    // accepted SOCKS5 stream `sid`. The receiver's answer, or null.
    QDomElement offerStreamHosts(const QString &sid, const QStringList &hosts)
    {
        QString named;
        for (const QString &host : hosts) {
            const QStringList parts = host.split(QLatin1Char(' '));
            named += QStringLiteral("<streamhost jid='%1' host='%2' port='%3'/>")
                         .arg(parts.value(0), parts.value(1), parts.value(2));
        }
        const QString id = newId();
        send(QStringLiteral("<iq type='set' id='%1' to='%2'><query "
                            "xmlns='http://jabber.org/protocol/bytestreams' sid='%3' "
                            "mode='tcp'>%4</query></iq>")
                 .arg(id, target(), sid, named));
        // Twice the usual time, because the receiver answers only after it has tried the hosts it
        // is willing to use, and a failed connection can take a while.
        return answerTo(id, 2 * Wait);
    }

    // "jid host port" of the server's proxy, as it tells it.
    QString proxyAddress()
    {
        const QString id = newId();
        send(QStringLiteral("<iq type='get' id='%1' to='%2'><query "
                            "xmlns='http://jabber.org/protocol/bytestreams'/></iq>")
                 .arg(id, ProxyJid));
        // If no answer comes, each step down yields a null element and the result is two spaces
        // with nothing around them. Split again, that gives an empty host and port 0, so
        // streamThroughProxy() fails when it connects.
        const QDomElement host = answerTo(id)
                                     .firstChildElement(QStringLiteral("query"))
                                     .firstChildElement(QStringLiteral("streamhost"));
        // Some proxies name one node of theirs (ejabberd's do).
        return QStringLiteral("%1 %2 %3")
            .arg(host.attribute(QStringLiteral("jid")), host.attribute(QStringLiteral("host")),
                host.attribute(QStringLiteral("port")));
    }

    // As the initiator of the SOCKS5 stream `sid`, whose receiver is already connected to the
    // server's proxy: connects there too, has the proxy join the two and writes `content`.
    bool streamThroughProxy(const QString &sid, const QByteArray &content)
    {
        // The address is asked for afresh and not taken from the offer, so the bytes go to the
        // real proxy even when the offer gave a false address for it.
        const QStringList proxy = proxyAddress().split(QLatin1Char(' '));
        QTcpSocket socket;
        socket.connectToHost(proxy.value(1), quint16(proxy.value(2).toUInt()));
        // This blocks the event loop, and with it the client under test, for as long as the
        // connection takes. That works because the proxy belongs to the server, a process of its
        // own.
        if (!socket.waitForConnected(Wait))
            return false;
        // The SOCKS5 greeting: version 5, one method offered, no authentication. The proxy has to
        // pick that method before the connect request may follow.
        socket.write(QByteArray::fromHex("050100"));
        if (read(socket, 2) != QByteArray::fromHex("0500"))
            return false;
        // Both ends ask the proxy for the same made-up host name: the SHA-1, in hex, of stream id,
        // initiator and target in that order. A different order or a bare address gives another
        // name, and the proxy would find no partner to join.
        const QByteArray hash = QCryptographicHash::hash(
            (sid + ownJid() + target()).toUtf8(), QCryptographicHash::Sha1)
                                    .toHex();
        // A connect request whose address is a domain name: one length byte, here 40 for the hex
        // hash, then the name, then port 0 in two bytes.
        socket.write(QByteArray::fromHex("05010003") + char(hash.size()) + hash
            + QByteArray::fromHex("0000"));
        // The reply repeats the address: four leading bytes, one length byte, the 40 characters
        // and two bytes of port make 47. Its second byte is 0 on success; the size is checked
        // first because read() may return less after a timeout.
        const QByteArray reply = read(socket, 7 + hash.size());
        if (reply.size() < 2 || reply.at(1) != 0)
            return false;
        // Until this request the proxy only holds two connections with the same name. The
        // initiator names the target, and the proxy starts to pass bytes between them, so writing
        // has to wait for its result.
        const QString activate = newId();
        send(QStringLiteral("<iq type='set' id='%1' to='%2'><query "
                            "xmlns='http://jabber.org/protocol/bytestreams' sid='%3'><activate>%4"
                            "</activate></query></iq>")
                 .arg(activate, proxy.value(0), sid, target()));
        if (answerTo(activate).attribute(QStringLiteral("type")) != QLatin1String("result"))
            return false;
        socket.write(content);
        // The loop also ends when the connection closes, as it may when the receiver stops a
        // stream that is too long. That is not reported as a failure: the caller judges the
        // outcome by what the receiver says.
        QDeadlineTimer deadline(Wait);
        while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState
            && !deadline.hasExpired())
            QTest::qWait(5);
        // Closing the connection marks the end of the stream, since SOCKS5 bytestreams have no
        // closing stanza of their own.
        socket.disconnectFromHost();
        return true;
    }

private:
    class Answers : public QXmppClientExtension
    {
    public:
        bool handleStanza(const QDomElement &stanza) override
        {
            const QString type = stanza.attribute(QStringLiteral("type"));
            if (stanza.tagName() == QLatin1String("iq")
                && (type == QLatin1String("result") || type == QLatin1String("error"))) {
                // A deep copy in a document of its own, so the answer can still be read long after
                // the client is done with the stanza it parsed.
                QDomDocument copy;
                copy.appendChild(copy.importNode(stanza, true));
                received.append(copy);
            }
            // Not claiming the stanza lets the client's other extensions have it too. The roster
            // that ready() waits for depends on answers that also pass through here.
            return false;
        }
        QList<QDomDocument> received;
    };

    static QByteArray read(QTcpSocket &socket, int size)
    {
        // May return fewer bytes than asked for, after a timeout or a closed connection; callers
        // compare content or size and so notice. The wait runs the event loop, so the client under
        // test goes on working meanwhile.
        QDeadlineTimer deadline(Wait);
        while (socket.bytesAvailable() < size && socket.state() == QAbstractSocket::ConnectedState
            && !deadline.hasExpired())
            QTest::qWait(5);
        return socket.read(size);
    }

    QString m_to;
    QXmppClient m_client;
    Answers *m_answers;
    int m_ids = 0;
};

// The namespaces serve twice: in the stanzas of each method, and as the values that name the
// method in an offer and in the answer to it.
const QString SocksNs = QStringLiteral("http://jabber.org/protocol/bytestreams");
const QString InBandNs = QStringLiteral("http://jabber.org/protocol/ibb");

// The stream method a receiver chose in its answer to an offer.
QString chosenMethod(const QDomElement &answer)
{
    // An answer without this path, such as an error or a null element, gives an empty string,
    // which matches neither method.
    return answer.firstChildElement(QStringLiteral("si"))
        .firstChildElement(QStringLiteral("feature"))
        .firstChildElement(QStringLiteral("x"))
        .firstChildElement(QStringLiteral("field"))
        .firstChildElement(QStringLiteral("value"))
        .text();
}

} // namespace

// Lets these types be columns of a test table: addColumn() and QFETCH carry values as QVariant and
// need to know the type. The declarations have to stand outside any namespace and before the first
// use.
Q_DECLARE_METATYPE(Program)
Q_DECLARE_METATYPE(StreamHosts)
Q_DECLARE_METATYPE(QXmppTransferJob::Method)

class FileTransferTest : public E2eTest
{
    Q_OBJECT

public:
    // Three accounts, which ann(), bob() and cat() pick by index; adding another person means
    // raising this number.
    FileTransferTest()
        : E2eTest(3)
    { }

private:
    QTemporaryDir m_root;
    // Kept apart from m_root, because init() empties that one before each test while the settings
    // written in setUpOnce() have to last for the whole run.
    QTemporaryDir m_config;
    TestServer::Account ann() const { return account(0); }
    TestServer::Account bob() const { return account(1); }
    // Cat does not sign in here; only her address is used, as a stream host that belongs to
    // somebody else.
    TestServer::Account cat() const { return account(2); }

    // Set this deep so that a name which climbs out is caught: "../../x" from here would land in
    // home/a/x, still under m_root, where filesUnder() finds it.
    QString downloads() const { return m_root.filePath(QStringLiteral("home/a/b/Downloads")); }

    // Ann and Bob signed in, each seeing the other online; Bob saves into downloads().
    bool pair(std::unique_ptr<XmppClient> &annClient, std::unique_ptr<XmppClient> &bobClient)
    {
        annClient = XmppTestClient::signedIn(ann());
        bobClient = XmppTestClient::signedIn(bob());
        if (!annClient || !bobClient)
            return false;
        // Both folders are set before a test can start a transfer, and both lie under m_root, so a
        // file saved on the wrong side shows up as well.
        bobClient->fileTransfers().setDownloadFolder(downloads());
        annClient->fileTransfers().setDownloadFolder(m_root.filePath(QStringLiteral("ann")));
        // It is Ann's view of Bob that is waited for, as she is the sender in the tests that call
        // this and cannot send to somebody she sees as offline.
        QDeadlineTimer deadline(10000);
        while (annClient->userState(bob().jid) != StateCode::Online && !deadline.hasExpired())
            QTest::qWait(10);
        return annClient->userState(bob().jid) == StateCode::Online;
    }

    void setUpOnce() override
    {
        QVERIFY(m_root.isValid() && m_config.isValid());
        // Whatever takes the user's download folder finds a private one.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // On Linux, QStandardPaths takes the download folder from this file inside
        // XDG_CONFIG_HOME, so the variable and the file are needed together.
        QVERIFY(writeFile(m_config.filePath(QStringLiteral("user-dirs.dirs")),
            "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads()) + "\"\n"));
        // Proves that the redirection works before any test relies on it. If it did not, a client
        // without a folder of its own would save into the real one of whoever runs the tests.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads());
    }

private slots:
    // Qt Test calls this before each test and each row of its table, so every row starts with an
    // empty download folder. The root folder itself is removed too, and mkpath() creates it again
    // along with its parents.
    void init()
    {
        QDir(m_root.path()).removeRecursively();
        QVERIFY(QDir().mkpath(downloads()));
    }

    void fileArrivesByteForByte_data()
    {
        QTest::addColumn<bool>("inBand");
        QTest::newRow("through the server's proxy") << false;
        QTest::newRow("in-band") << true;
    }

    void fileArrivesByteForByte()
    {
        QFETCH(bool, inBand);
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        // The route is forced on the sender, who decides what to offer; Bob's client is set up
        // alike in both rows.
        annClient->fileTransfers().setInBandOnly(inBand);
        // The user's own download folder.
        bobClient->fileTransfers().setDownloadFolder(QString());
        const QByteArray content = randomBytes(1024 * 1024);
        const QString path = m_root.filePath(QStringLiteral("report.bin"));
        QVERIFY(writeFile(path, content));

        QList<FileTransfers::Offer> offers;
        bobClient->fileTransfers().setOfferQuestion([&](const FileTransfers::Offer &offer) {
            offers << offer;
            return true;
        });
        // The spies exist before the file is sent, so no signal is missed. In transferFinished the
        // tests read argument 2 as success, 3 as the message and 4 as the saved path.
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);
        // QSignalSpy stores arguments as QVariant and can do so only for registered types, so this
        // has to come before the two window spies.
        qRegisterMetaType<FileTransferWindow *>();
        QSignalSpy sendingWindow(&annClient->fileTransfers(), &FileTransfers::windowOpened);
        QSignalSpy receivingWindow(&bobClient->fileTransfers(), &FileTransfers::windowOpened);
        MessengerApi(*annClient).sendFile(bob().jid, path);

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        // With the message as the second argument, a failed transfer prints its reason and not
        // just that the check was false.
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        // The receiver's window offers the saved file; the sender's has nothing to open.
        QCOMPARE(receivingWindow.size(), 1);
        // A QPointer, so a window that was closed and deleted in the meantime fails the check
        // below and does not crash the test.
        QPointer<FileTransferWindow> bobWindow
            = qvariant_cast<FileTransferWindow *>(receivingWindow.at(0).at(0));
        QVERIFY(bobWindow);
        QCOMPARE(bobWindow->savedPath(), received.at(0).at(4).toString());
        QVERIFY(bobWindow->openButton()->isVisible());
        QVERIFY(bobWindow->showInFolderButton()->isVisible());
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers.at(0).from, ann().jid);
        QCOMPARE(offers.at(0).senderName, QStringLiteral("ann"));
        QCOMPARE(offers.at(0).fileName, QStringLiteral("report.bin"));
        QCOMPARE(offers.at(0).size, qint64(content.size()));
        const QString saved = QDir(downloads()).filePath(QStringLiteral("report.bin"));
        QCOMPARE(received.at(0).at(4).toString(), saved);
        QVERIFY(readFile(saved) == content);
        // Compares the whole folder and not just the one name, so a leftover partial file fails
        // the test even if the saved file is right.
        QCOMPARE(filesUnder(downloads()), QStringList(QStringLiteral("report.bin")));
        // The two ends finish on their own, and Ann's signal may come after Bob's, so it gets its
        // own wait.
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QVERIFY2(sent.at(0).at(2).toBool(), qPrintable(sent.at(0).at(3).toString()));
        QCOMPARE(sendingWindow.size(), 1);
        QPointer<FileTransferWindow> annWindow
            = qvariant_cast<FileTransferWindow *>(sendingWindow.at(0).at(0));
        QVERIFY(annWindow && annWindow->isFinished());
        QVERIFY(!annWindow->openButton()->isVisible());
        QVERIFY(!annWindow->showInFolderButton()->isVisible());
    }

    void unreachableProxyFallsBackToInBand()
    {
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        // Ann's client learns the proxy some time after signing in. The test waits for that before
        // it puts another name in its place, so that its own value is the later one.
        QTRY_COMPARE(annClient->fileTransfers().proxy(), QStringLiteral("proxy.localhost"));
        // A stream host Bob cannot reach, as behind a firewall.
        annClient->fileTransfers().setProxy(QStringLiteral("nothing.localhost"));
        const QByteArray content = randomBytes(200 * 1024);
        const QString path = m_root.filePath(QStringLiteral("photo.jpg"));
        QVERIFY(writeFile(path, content));
        // The fallback is a second offer for the same file. Counting questions and windows shows
        // whether Bob's client treats it as a continuation of the first one.
        int asked = 0;
        bobClient->fileTransfers().setOfferQuestion([&](const FileTransfers::Offer &) {
            ++asked;
            return true;
        });
        int windows = 0;
        connect(
            &bobClient->fileTransfers(), &FileTransfers::windowOpened, this, [&] { ++windows; });
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        QVERIFY(readFile(QDir(downloads()).filePath(QStringLiteral("photo.jpg"))) == content);
        QCOMPARE(filesUnder(downloads()), QStringList(QStringLiteral("photo.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QVERIFY2(sent.at(0).at(2).toBool(), qPrintable(sent.at(0).at(3).toString()));
        // One question and one window for the one file.
        QCOMPARE(asked, 1);
        QCOMPARE(windows, 1);
    }

    void refusedOffer()
    {
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        const QString path = m_root.filePath(QStringLiteral("note.txt"));
        QVERIFY(writeFile(path, "unwanted"));
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return false; });
        // Stays null until Ann's client opens a window, so the QVERIFY further down also proves
        // that the sender got one.
        FileTransferWindow *window = nullptr;
        connect(&annClient->fileTransfers(), &FileTransfers::windowOpened, this,
            [&](FileTransferWindow *opened) { window = opened; });
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
        QVERIFY(!sent.at(0).at(2).toBool());
        QCOMPARE(sent.at(0).at(3).toString(), QStringLiteral("bob declined note.txt."));
        QVERIFY(window);
        QCOMPARE(window->text(), QStringLiteral("bob declined note.txt."));
        QCOMPARE(window->button()->text(), QStringLiteral("Close"));
        // Declining is the user's own choice, so Bob's side reports no finished transfer. This
        // differs from a refusal for lack of disk space, which diskSpaceIsKeptFree() expects to be
        // reported.
        QCOMPARE(received.size(), 0);
        QCOMPARE(filesUnder(downloads()), QStringList());
    }

    void cancelledTransferLeavesNoFile_data()
    {
        // Either side may cancel on either route, which makes four rows; each has its own way to
        // tell the other end, and the messages and the empty folder must come out the same.
        QTest::addColumn<bool>("bySender");
        QTest::addColumn<bool>("inBand");
        QTest::newRow("sender, proxy") << true << false;
        QTest::newRow("receiver, proxy") << false << false;
        QTest::newRow("sender, in-band") << true << true;
        QTest::newRow("receiver, in-band") << false << true;
    }

    void cancelledTransferLeavesNoFile()
    {
        QFETCH(bool, bySender);
        QFETCH(bool, inBand);
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        annClient->fileTransfers().setInBandOnly(inBand);
        const QString path = m_root.filePath(QStringLiteral("big.bin"));
        // 8 MiB, so that the transfer is still running when the first progress shows and the click
        // on Cancel has something to stop.
        QVERIFY(writeFile(path, randomBytes(8 * 1024 * 1024)));
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return true; });
        // Has to come before sendFile(), because it waits for the next window to open. The
        // sender's window belongs to Ann's client and the receiver's to Bob's.
        cancelOnceUnderWay(bySender ? annClient->fileTransfers() : bobClient->fileTransfers());
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 60000);
        QVERIFY(!sent.at(0).at(2).toBool());
        QVERIFY(!received.at(0).at(2).toBool());
        // Only the side that cancelled knows why the transfer ended. The other sees a stream that
        // broke off, so its text leaves open whether the partner cancelled or the connection
        // failed.
        const QString cancelled = QStringLiteral("You cancelled the transfer of big.bin.");
        const QString broken = QStringLiteral("The transfer of big.bin did not complete: %1 "
                                              "cancelled it or the connection failed.");
        QCOMPARE(sent.at(0).at(3).toString(), bySender ? cancelled : broken.arg("bob"));
        QCOMPARE(received.at(0).at(3).toString(), bySender ? broken.arg("ann") : cancelled);
        QCOMPARE(received.at(0).at(4).toString(), QString());
        QCOMPARE(filesUnder(downloads()), QStringList());
    }

    void hostileNamesStayInTheDownloadFolder_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("expected"); // empty: any name without control characters
        // Paths in either style are expected to shrink to their last part, so "../../x" becomes
        // "x".
        QTest::newRow("parent folders") << "../../x"
                                        << "x";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        QTest::newRow("windows path") << "..\\..\\evil.bat"
                                      << "evil.bat";
        // 996 letters and ".txt" make 1000 characters; the expected name has 196 and ".txt", so
        // 200. The cut takes letters from the middle and keeps the extension, by which the system
        // decides how to open the file.
        QTest::newRow("1000 characters") << QString(996, QLatin1Char('n')) + QStringLiteral(".txt")
                                         << QString(196, QLatin1Char('n')) + QStringLiteral(".txt");
        // The new line goes as a character reference in an attribute: Qt 5's XML reader keeps it
        // a new line, which the name loses, and Qt 6's makes it a space. Either name is safe.
        QTest::newRow("control characters") << QStringLiteral("a\x01"
                                                              "b\nc\x1b[31m\x7f.txt")
                                            << QString();
        QTest::newRow("hidden") << ".hidden"
                                << "hidden";
        // Nothing of this name is left after cleaning, so a fixed one takes its place; an empty
        // name would point at the folder itself.
        QTest::newRow("dots only") << ".."
                                   << "received file";
        // The override character makes the text after it run backwards on the screen: this name
        // would show as "invoiceexe.txt" although it ends in ".exe". It has to be gone both from
        // the question and from the disk.
        QTest::newRow("right-to-left override")
            << QStringLiteral("invoice\u202Etxt.exe") << "invoicetxt.exe";
        QTest::newRow("existing name") << "existing.txt"
                                       << "existing (2).txt";
        QTest::newRow("temporary name") << ".vantry-download-AAAAAA.part"
                                        << "vantry-download-AAAAAA.part";
    }

    void hostileNamesStayInTheDownloadFolder()
    {
        QFETCH(QString, offered);
        QFETCH(QString, expected);
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        bobClient->fileTransfers().setDownloadFolder(downloads());
        // Present in every row, though only one offers this name, so each row also checks that a
        // file which was there before keeps its content.
        QVERIFY(writeFile(QDir(downloads()).filePath(QStringLiteral("existing.txt")), "old"));
        // Collects what the user is asked about, to prove that the question shows the cleaned name
        // and not the one that was sent.
        QStringList offeredNames;
        bobClient->fileTransfers().setOfferQuestion([&](const FileTransfers::Offer &offer) {
            offeredNames << offer.fileName;
            return true;
        });
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);

        // A peer that is not our program: it offers whatever name it likes.
        HostilePeer peer(ann(), bob().jid);
        QVERIFY(peer.ready());
        const QByteArray content = randomBytes(64 * 1024);
        QVERIFY(peer.offer(offered, content, content.size()));

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        // Where the name may vary, it is taken from the saved file, but only after checks that it
        // lies directly in the download folder and holds no control or format characters. The
        // checks below then run with it as in the other rows.
        if (expected.isEmpty()) {
            const QFileInfo saved(received.at(0).at(4).toString());
            QCOMPARE(saved.absolutePath(), QDir(downloads()).absolutePath());
            expected = saved.fileName();
            QVERIFY(!expected.isEmpty());
            for (const QChar c : std::as_const(expected))
                QVERIFY2(
                    c.category() != QChar::Other_Control && c.category() != QChar::Other_Format,
                    qPrintable(expected));
        }
        const QString expectedPath = QDir(downloads()).filePath(expected);
        QCOMPARE(received.at(0).at(4).toString(), expectedPath);
        // canonicalPath() resolves links and dots, so this compares where the file really is,
        // beyond the text of its path.
        QCOMPARE(QFileInfo(expectedPath).canonicalPath(), QDir(downloads()).canonicalPath());
        QVERIFY(readFile(expectedPath) == content);
        QCOMPARE(readFile(QDir(downloads()).filePath(QStringLiteral("existing.txt"))),
            QByteArray("old"));
        // The question comes before a free name is looked for: Bob is asked about "existing.txt",
        // and the number is added only on saving.
        QCOMPARE(
            offeredNames, QStringList(expected == "existing (2).txt" ? "existing.txt" : expected));
        // Nothing anywhere but the two files in the download folder.
        QStringList expectedFiles { QStringLiteral("home/a/b/Downloads/existing.txt"),
            QStringLiteral("home/a/b/Downloads/") + expected };
        // filesUnder() returns a sorted list, and "existing (2).txt" sorts before "existing.txt",
        // so the expected list needs the same order.
        expectedFiles.sort();
        QCOMPARE(filesUnder(m_root.path()), expectedFiles);
    }

    // A plain QXmpp client that offers both stream methods, as Psi does: with only its own
    // stream host, which Bob never connects to, its file must come in-band.
    void filesFromOtherProgramsArrive_data()
    {
        QTest::addColumn<Program>("program");
        QTest::addColumn<StreamHosts>("hosts");
        QTest::addColumn<QXmppTransferJob::Method>("chosen");
        QTest::newRow("another program, its own stream host")
            << Program::Other << StreamHosts::Own << QXmppTransferJob::InBandMethod;
        // Differs from the next row only in the name the peer gives, with equal stream hosts. The
        // pair shows that Bob's choice of method depends on the program, which he asks for, and
        // not on the hosts, which he cannot see in the offer.
        QTest::newRow("another program, our server's proxy")
            << Program::Other << StreamHosts::OurProxy << QXmppTransferJob::InBandMethod;
        QTest::newRow("our program, our server's proxy")
            << Program::Ours << StreamHosts::OurProxy << QXmppTransferJob::SocksMethod;
    }

    void filesFromOtherProgramsArrive()
    {
        QFETCH(Program, program);
        QFETCH(StreamHosts, hosts);
        QFETCH(QXmppTransferJob::Method, chosen);
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        FileTransfers &transfers = bobClient->fileTransfers();
        transfers.setDownloadFolder(downloads());
        // Bob has to know his server's proxy before the offer arrives: a choice of SOCKS5 rests on
        // it, and an offer that came too early could be answered differently.
        QTRY_COMPARE_WITH_TIMEOUT(transfers.usableProxies(), QStringList(ProxyJid), Wait);
        int asked = 0;
        transfers.setOfferQuestion([&](const FileTransfers::Offer &) {
            ++asked;
            return true;
        });
        QSignalSpy received(&transfers, &FileTransfers::transferFinished);

        HostilePeer peer(ann(), bob().jid, QXmppTransferJob::AnyMethod, hosts, program);
        QVERIFY(peer.ready());
        const QByteArray content = randomBytes(200 * 1000);
        QVERIFY(peer.offer(QStringLiteral("photo.jpg"), content, content.size()));

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        const QString saved = QDir(downloads()).filePath(QStringLiteral("photo.jpg"));
        QCOMPARE(received.at(0).at(4).toString(), saved);
        QVERIFY(readFile(saved) == content);
        QCOMPARE(
            filesUnder(m_root.path()), QStringList(QStringLiteral("home/a/b/Downloads/photo.jpg")));
        // Read on the sender's side, where the job records the method that Bob's answer named.
        QCOMPARE(peer.lastMethod(), chosen);
        QCOMPARE(asked, 1);
    }

    void moreThanOfferedIsStopped()
    {
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        bobClient->fileTransfers().setDownloadFolder(downloads());
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return true; });
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);
        HostilePeer peer(ann(), bob().jid, QXmppTransferJob::InBandMethod);
        QVERIFY(peer.ready());
        // Announces 1000 bytes and then sends 262144, so the stream passes the accepted size
        // almost at once.
        QVERIFY(peer.offer(QStringLiteral("small.txt"), randomBytes(256 * 1024), 1000));

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QVERIFY(!received.at(0).at(2).toBool());
        QCOMPARE(received.at(0).at(3).toString(),
            QStringLiteral("The transfer of small.txt failed: more arrived than was offered."));
        // What had arrived up to the stop has to be removed as well, not just left under its
        // temporary name.
        QCOMPARE(filesUnder(downloads()), QStringList());
    }

    // Offers from a contact who writes their own stanzas, each accepted by the user: whatever
    // the offer says and wherever its stream host points, Bob writes nothing past what he
    // accepted, leaves nothing behind, and connects only to his own server's proxy.
    void hostileOffers_data()
    {
        QTest::addColumn<QString>("size"); // the offer's size attribute; null: none
        QTest::addColumn<int>("streamed"); // what the peer sends
        QTest::addColumn<QString>("program"); // who the peer says it is: "ours" or "other"
        QTest::addColumn<QStringList>("methods"); // the stream methods offered
        QTest::addColumn<QString>("chosen"); // the one Bob answers with
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("outcome"); // Bob's message; empty when the file is saved

        // Has to equal the limit that hostileOffers() sets, because the expected message below
        // spells out this number.
        const qint64 limit = 256 * 1024;
        const QString pastLimit = QStringLiteral("The transfer of x.bin was stopped: its size "
                                                 "was not given, and it went past the limit of "
                                                 "%1.")
                                      .arg(QLocale().formattedDataSize(limit, 0));
        const QString pastSize
            = QStringLiteral("The transfer of x.bin failed: more arrived than was offered.");
        const QStringList inBand { InBandNs };
        const QStringList both { SocksNs, InBandNs };
        const QStringList socksOnly { SocksNs };
        // A size of 0 is handled like a missing one: the limit for unsized files applies, and the
        // message says that no size was given.
        QTest::newRow("size 0") << "0" << 1024 * 1024 << "other" << inBand << InBandNs << "in-band"
                                << pastLimit;
        QTest::newRow("no size") << QString() << 1024 * 1024 << "other" << inBand << InBandNs
                                 << "in-band" << pastLimit;
        // 102400 bytes stay below the limit of 262144, so a file without a size is saved, with a
        // remark in the message that it may be incomplete.
        QTest::newRow("no size, within the limit")
            << QString() << 100 * 1024 << "other" << inBand << InBandNs << "in-band" << QString();
        QTest::newRow("size smaller than the stream")
            << "1000" << 256 * 1024 << "other" << inBand << InBandNs << "in-band" << pastSize;
        // Our program on our server names our server's proxy: SOCKS5 where it offers both.
        QTest::newRow("size smaller than the stream, through the proxy")
            << "1000" << 256 * 1024 << "ours" << both << SocksNs << "proxy" << pastSize;
        QTest::newRow("no size, through the proxy")
            << QString() << 1024 * 1024 << "ours" << both << SocksNs << "proxy" << pastLimit;
        // In this row and the next two the stream host leads to the test's own port. The size
        // matches the stream exactly, so the file is expected to arrive in the end, by the second,
        // in-band offer.
        QTest::newRow("a direct stream host")
            << "65536" << 64 * 1024 << "ours" << both << SocksNs << "direct" << QString();
        QTest::newRow("a stream host that is another contact")
            << "65536" << 64 * 1024 << "ours" << both << SocksNs << "another contact" << QString();
        QTest::newRow("our proxy's name at another address")
            << "65536" << 64 * 1024 << "ours" << both << SocksNs << "proxy's name" << QString();
        // Any other program is likely to name only its own stream host, which Bob refuses:
        // in-band where it offers both, so that its file arrives.
        QTest::newRow("another program offering both")
            << "65536" << 64 * 1024 << "other" << both << InBandNs << "in-band" << QString();
        QTest::newRow("another program offering both, more than offered")
            << "1000" << 256 * 1024 << "other" << both << InBandNs << "in-band" << pastSize;
        QTest::newRow("another program offering both, no size")
            << QString() << 1024 * 1024 << "other" << both << InBandNs << "in-band" << pastLimit;
        // With SOCKS5 as the only method on offer Bob has nothing else to choose, so he accepts it
        // and turns the stream host down afterwards.
        QTest::newRow("another program offering SOCKS5 only, a direct stream host")
            << "65536" << 64 * 1024 << "other" << socksOnly << SocksNs << "direct" << QString();
    }

    void hostileOffers()
    {
        QFETCH(QString, size);
        QFETCH(int, streamed);
        QFETCH(QString, program);
        QFETCH(QStringList, methods);
        QFETCH(QString, chosen);
        QFETCH(QString, route);
        QFETCH(QString, outcome);
        const qint64 limit = 256 * 1024;
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        FileTransfers &transfers = bobClient->fileTransfers();
        transfers.setDownloadFolder(downloads());
        // A small limit lets a stream of 1 MiB run past it quickly.
        transfers.setUnsizedLimit(limit);
        QTRY_COMPARE_WITH_TIMEOUT(transfers.usableProxies(), QStringList(ProxyJid), Wait);
        QList<FileTransfers::Offer> offers;
        transfers.setOfferQuestion([&](const FileTransfers::Offer &offer) {
            offers << offer;
            return true;
        });
        QSignalSpy received(&transfers, &FileTransfers::transferFinished);
        // Where a hostile stream host points: a port that counts who connects.
        QTcpServer trap;
        // Listens on a port that the system picks, so parallel runs do not collide. The event loop
        // turns during the waits below, so a connection from Bob would be counted when it happens.
        QVERIFY(trap.listen(QHostAddress::LocalHost));
        int trapped = 0;
        connect(&trap, &QTcpServer::newConnection, this, [&] { ++trapped; });
        const QString trapAddress = QStringLiteral("127.0.0.1 %1").arg(trap.serverPort());
        FolderWatch watch(downloads());

        RawPeer peer(
            ann(), bob().jid, program == QLatin1String("ours") ? Program::Ours : Program::Other);
        QVERIFY(peer.ready());
        const QByteArray content = randomBytes(streamed);
        // Every other route begins with an accepted SOCKS5 stream, even those that end in-band.
        const bool socks = route != QLatin1String("in-band");
        const QDomElement answer
            = peer.offer(QStringLiteral("sid1"), QStringLiteral("x.bin"), size, methods);
        QCOMPARE(answer.attribute(QStringLiteral("type")), QStringLiteral("result"));
        QCOMPARE(chosenMethod(answer), chosen);
        QCOMPARE(offers.size(), 1);
        // A null size and "0" both convert to 0, which is how Bob's client is expected to present
        // an unknown size to the user.
        QCOMPARE(offers.at(0).size, size.toLongLong());
        // The limit is the most that Bob agreed to receive: 1000 for an offer of "1000", and the
        // unsized limit of 262144 where the size is 0 or missing.
        QCOMPARE(offers.at(0).limit, size.toLongLong() > 0 ? size.toLongLong() : limit);

        if (!socks) {
            QVERIFY(peer.streamInBand(QStringLiteral("sid1"), content));
        } else {
            QStringList hosts;
            // Each route pairs an identity with an address. Only "proxy" has both from the server;
            // "proxy's name" joins the proxy's jid to the test's port, and the other two put that
            // port under the peer's or Cat's jid.
            if (route == QLatin1String("proxy"))
                hosts << peer.proxyAddress();
            else if (route == QLatin1String("proxy's name"))
                hosts << ProxyJid + QLatin1Char(' ') + trapAddress;
            else if (route == QLatin1String("direct"))
                hosts << peer.ownJid() + QLatin1Char(' ') + trapAddress;
            else
                hosts << cat().jid + QStringLiteral("/desk ") + trapAddress;
            const QDomElement used = peer.offerStreamHosts(QStringLiteral("sid1"), hosts);
            // Covers both "proxy" and "proxy's name", since in both the jid is that of the proxy
            // Bob knows.
            if (route.startsWith(QLatin1String("proxy"))) {
                // Bob reached the real proxy, whatever address the offer gave it.
                QCOMPARE(used.attribute(QStringLiteral("type")), QStringLiteral("result"));
                QCOMPARE(used.firstChildElement(QStringLiteral("query"))
                             .firstChildElement(QStringLiteral("streamhost-used"))
                             .attribute(QStringLiteral("jid")),
                    hosts.at(0).section(QLatin1Char(' '), 0, 0));
                // Works only if Bob is connected to the real proxy under the same hash, so it also
                // confirms that he ignored the address in the offer.
                QVERIFY(peer.streamThroughProxy(QStringLiteral("sid1"), content));
            } else {
                // No stream host Bob may use: the answer that sends a sender in-band.
                QCOMPARE(used.attribute(QStringLiteral("type")), QStringLiteral("error"));
                QVERIFY(!used.firstChildElement(QStringLiteral("error"))
                             .firstChildElement(QStringLiteral("item-not-found"))
                             .isNull());
                // The same file again, in-band: taken without asking again.
                const QDomElement again = peer.offer(
                    QStringLiteral("sid2"), QStringLiteral("x.bin"), size, { InBandNs });
                QCOMPARE(again.attribute(QStringLiteral("type")), QStringLiteral("result"));
                // A new stream id, as the first stream came to nothing, but the same name and
                // size. The number of offers is checked again below and has to be still 1.
                QVERIFY(peer.streamInBand(QStringLiteral("sid2"), content));
            }
        }

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
        const QString message = received.at(0).at(3).toString();
        QCOMPARE(offers.size(), 1);
        // Checked after the transfer has ended, so it covers the whole exchange, the failed SOCKS5
        // attempt included.
        QCOMPARE(trapped, 0);
        const QString saved = QDir(downloads()).filePath(QStringLiteral("x.bin"));
        if (outcome.isEmpty()) {
            QVERIFY2(received.at(0).at(2).toBool(), qPrintable(message));
            QCOMPARE(received.at(0).at(4).toString(), saved);
            QVERIFY(readFile(saved) == content);
            QCOMPARE(
                filesUnder(m_root.path()), QStringList(QStringLiteral("home/a/b/Downloads/x.bin")));
            // Without a size there is nothing to compare the length with, so a saved file comes
            // with a warning; with a size the message must not have one.
            QCOMPARE(message.endsWith(QLatin1String("may not be complete.")), size.isNull());
        } else {
            QVERIFY(!received.at(0).at(2).toBool());
            QCOMPARE(message, outcome);
            // Looks at the whole root and not just the download folder, so a partial file put
            // elsewhere is found too.
            QCOMPARE(filesUnder(m_root.path()), QStringList());
            // Never more on the disk than was accepted.
            QVERIFY2(watch.most() <= offers.at(0).limit, qPrintable(QString::number(watch.most())));
        }
        // The window says the same.
        const auto windows = QApplication::topLevelWidgets();
        bool shown = false;
        // The list may hold windows of other transfers as well, so one finished window with this
        // message is enough.
        for (QWidget *widget : windows) {
            if (auto *window = qobject_cast<FileTransferWindow *>(widget))
                shown = shown || (window->isFinished() && window->text() == message);
        }
        QVERIFY(shown);
    }

    // A disk with `room` bytes beyond the margin, which other programs may fill once `othersAt`
    // bytes arrived, leaving 100 kB.
    void diskSpaceIsKeptFree_data()
    {
        QTest::addColumn<QString>("size"); // null: none offered
        QTest::addColumn<int>("streamed");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<qint64>("othersAt"); // -1: never
        QTest::addColumn<bool>("refusedAtOnce");
        const qint64 mib = 1024 * 1024;
        // 1048576 bytes are offered with 524288 to spare, so the answer is known from the offer
        // alone.
        QTest::newRow("too little room for the offered size")
            << "1048576" << 1024 * 1024 << 512 * 1024LL << -1LL << true;
        // The offered 4 MiB fit easily into 64 MiB at first. The disk fills only after 512 KiB
        // have arrived, so a check made just once, at the offer, would not notice.
        QTest::newRow("another program fills the disk")
            << "4194304" << 4 * 1024 * 1024 << 64 * mib << 512 * 1024LL << false;
        // Without a size the offer gives no reason to refuse; the 3 MiB stream has to be stopped
        // when it has used up the 1 MiB of room.
        QTest::newRow("no size, the file itself fills the disk")
            << QString() << 3 * 1024 * 1024 << mib << -1LL << false;
        QTest::newRow("no size, a disk already full")
            << QString() << 64 * 1024 << 0LL << -1LL << true;
    }

    void diskSpaceIsKeptFree()
    {
        QFETCH(QString, size);
        QFETCH(int, streamed);
        QFETCH(qint64, room);
        QFETCH(qint64, othersAt);
        QFETCH(bool, refusedAtOnce);
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        FileTransfers &transfers = bobClient->fileTransfers();
        transfers.setDownloadFolder(downloads());
        qint64 takenByOthers = 0;
        qint64 oursWhenTaken = -1;
        // Stands in for the real disk, so the test needs no full one. It counts what the client
        // has actually written, so its answers shrink as the file grows; for any other folder it
        // says 0, which would change the outcome.
        transfers.setFreeSpaceSource([&](const QString &folder) -> qint64 {
            if (folder != downloads())
                return 0;
            const qint64 ours = bytesUnder(downloads());
            // Happens once, as oursWhenTaken is no longer negative afterwards. With 67108864 of
            // room and exactly 524288 written, the others take 66484576, which leaves 100000 above
            // the margin.
            if (othersAt >= 0 && ours >= othersAt && oursWhenTaken < 0) {
                oursWhenTaken = ours;
                takenByOthers = room - ours - 100 * 1000;
            }
            // The margin is added on top, so `room` is precisely what the client may still use and
            // 0 means a disk that counts as full.
            return FileTransfers::FreeSpaceMargin + room - takenByOthers - ours;
        });
        transfers.setOfferQuestion([](const FileTransfers::Offer &) { return true; });
        QSignalSpy received(&transfers, &FileTransfers::transferFinished);
        FolderWatch watch(downloads());

        RawPeer peer(ann(), bob().jid);
        QVERIFY(peer.ready());
        const QDomElement answer
            = peer.offer(QStringLiteral("sid1"), QStringLiteral("big.bin"), size, { InBandNs });
        if (!refusedAtOnce) {
            QCOMPARE(answer.attribute(QStringLiteral("type")), QStringLiteral("result"));
            // True even though Bob stops the transfer on the way: the peer does not wait for
            // answers to its blocks, only to the opening of the stream.
            QVERIFY(peer.streamInBand(QStringLiteral("sid1"), randomBytes(streamed)));
        } else {
            // Declined before a byte was written.
            QCOMPARE(answer.attribute(QStringLiteral("type")), QStringLiteral("error"));
        }

        // A finished transfer is reported in every row, also where the offer was turned down at
        // once, since here the client decided and the user has to learn why.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
        QVERIFY(!received.at(0).at(2).toBool());
        const QString folder = QDir::toNativeSeparators(downloads());
        const QString message = received.at(0).at(3).toString();
        // Three texts for three cases: stopped on the way, refused with a known size, which can
        // name both the need and the room, and refused without a size, where only the full disk
        // can be named.
        if (!refusedAtOnce)
            QCOMPARE(message,
                QStringLiteral("The transfer of big.bin was stopped: the disk holding %1 is "
                               "almost full.")
                    .arg(folder));
        else if (!size.isNull())
            QCOMPARE(message,
                QStringLiteral("big.bin could not be saved: it needs %1, and the disk holding %2 "
                               "has only %3 to spare.")
                    .arg(QLocale().formattedDataSize(size.toLongLong()), folder,
                        QLocale().formattedDataSize(room)));
        else
            QCOMPARE(message,
                QStringLiteral("big.bin could not be saved: the disk holding %1 is almost full.")
                    .arg(folder));
        QCOMPARE(filesUnder(m_root.path()), QStringList());
        // The margin was never touched.
        const qint64 roomLeft = oursWhenTaken >= 0 ? oursWhenTaken + 100 * 1000 : room;
        // If others filled the disk after 524288 bytes, the folder may have held at most 624288;
        // otherwise the limit is `room` itself.
        QVERIFY2(watch.most() <= roomLeft, qPrintable(QString::number(watch.most())));
        if (refusedAtOnce)
            QCOMPARE(watch.most(), 0);
    }

    void sendFileWithoutNameAsksForOne()
    {
        std::unique_ptr<XmppClient> annClient, bobClient;
        QVERIFY(pair(annClient, bobClient));
        QStringList asked;
        // The chooser stands in for the file dialog. It is given the contact's name, and its empty
        // answer means that nothing is to be sent.
        annClient->fileTransfers().setFileChooser([&](const QString &contactName) {
            asked << contactName;
            return QString(); // cancelled
        });
        annClient->sendFile(bob().jid, QString());
        // Compared without waiting, so the chooser has to be called within sendFile() itself.
        QCOMPARE(asked, QStringList(QStringLiteral("bob")));

        // Destroying Bob's client signs him out; Ann learns of it from the server a little later,
        // hence the wait before the next call.
        bobClient.reset();
        QTRY_COMPARE(annClient->userState(bob().jid), StateCode::Offline);
        // The same call as above now fails with a message for the user, because there is nobody
        // online to receive a file.
        QCOMPARE(failureOf([&] { annClient->sendFile(bob().jid, QString()); }),
            QStringLiteral("bob is not online."));
    }
};

// Creates the application object that the transfer windows need and runs the test slots. The
// include after it brings in the generated code for a Q_OBJECT class that is declared in a source
// file and not in a header.
QTEST_MAIN(FileTransferTest)
#include "tst_filetransfer.moc"
