// Files that reach every client: HTTP File Upload both ways against the private server's upload
// service, an offer to a client that only speaks XEP-0096, a refusal and a silent peer, and
// files shared by URL from a hostile web server on 127.0.0.1.

#include "E2eTest.h"
#include "RawXmppClient.h"
#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "messenger/StateCode.h"
#include "transfers/FileTransferWindow.h"
#include "xmpp/FileTransfers.h"
#include "xmpp/NamespacedXml.h"
#include "xmpp/UploadService.h"

#include <QXmppClientExtension.h>
#include <QXmppTransferManager.h>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDomDocument>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <functional>
#include <memory>

using messenger::StateCode::Online;
using xmpp::FileTransfers;
using xmpp::XmppClient;

namespace {

// Milliseconds. It bounds most waits on the network below, so a lost answer fails the test after
// 30 seconds instead of hanging it.
constexpr int Wait = 30000;

// The buffer starts uninitialized because the loop writes each position. Random bytes, unlike a
// repeated pattern, make blocks that were dropped, swapped or altered on the way show up when the
// saved file is compared with the content sent.
QByteArray randomBytes(int size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        content[i] = char(QRandomGenerator::global()->bounded(256));
    return content;
}

// True only when the file opened and the whole content was taken. Opening for writing truncates an
// existing file, and QFile flushes and closes when it goes out of scope, so the content can be
// read or sent as soon as this returns.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An unreadable file gives a marker text rather than an empty array, so a missing file can't
// compare equal to empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Paths are relative to the root, so a file in a subfolder shows as "Downloads/x.bin". Hidden and
// system entries are listed too, so that a leftover with an unusual name still counts, while
// folders alone do not.
QStringList filesUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, and the callers compare the whole list.
    found.sort();
    return found;
}

// The IQ answers a plain client gets, by id, as the server sent them.
class IqCatcher : public QXmppClientExtension
{
public:
    // Returns false on each path: this only listens, and the extensions after it and the client
    // itself must still get the stanza to do their work.
    bool handleStanza(const QDomElement &stanza) override
    {
        const QString type = stanza.attribute(QStringLiteral("type"));
        if (stanza.tagName() != QLatin1String("iq")
            || (type != QLatin1String("result") && type != QLatin1String("error")))
            return false;
        // A QDomElement can't be turned into text by itself, so a deep copy goes into a document
        // of its own, which also makes it independent of the stream's stanza. A later answer with
        // the same id replaces the earlier one.
        QDomDocument copy;
        copy.appendChild(copy.importNode(stanza, true));
        answers.insert(stanza.attribute(QStringLiteral("id")), copy.toString());
        return false;
    }
    // Filled while the event loop runs and polled by PlainClient::ask(), which looks for one id at
    // a time.
    QHash<QString, QString> answers;
};

// Answers every offer (XEP-0096) in its own way before the transfer manager sees it: with an
// error of `condition`, or not at all when that is empty.
class OfferAnswerer : public QXmppClientExtension
{
public:
    explicit OfferAnswerer(QString condition)
        : m_condition(std::move(condition))
    { }
    // Returning true ends the handling of the stanza, so a transfer manager that comes later in
    // the client's list never sees the offer. That holds only if this extension is inserted ahead
    // of it. Stanzas that are not an IQ of type "set" with an "si" child pass through untouched.
    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() != QLatin1String("iq")
            || stanza.attribute(QStringLiteral("type")) != QLatin1String("set")
            || stanza.firstChildElement(QStringLiteral("si")).isNull())
            return false;
        // Counted before the choice of answer, so an offer left in silence counts as well.
        ++offers;
        if (!m_condition.isEmpty()) {
            // The error carries the request's id and goes back to its sender, which is how the
            // other side matches it to its offer. Without either, the offer would look unanswered
            // and the refusal rows would end like the silent one.
            QXmppIq error(QXmppIq::Error);
            error.setId(stanza.attribute(QStringLiteral("id")));
            error.setTo(stanza.attribute(QStringLiteral("from")));
            // Only "feature-not-implemented" is told apart here; each other non-empty condition is
            // sent as not-acceptable.
            error.setError(QXmppStanza::Error(QXmppStanza::Error::Cancel,
                m_condition == QLatin1String("feature-not-implemented")
                    ? QXmppStanza::Error::FeatureNotImplemented
                    : QXmppStanza::Error::NotAcceptable));
            client()->sendPacket(error);
        }
        return true;
    }
    int offers = 0;

private:
    QString m_condition;
};

// Lets `reply` go on past certificate errors for `accepted` alone (null: for none).
void acceptOnly(QNetworkReply *reply, const QSslCertificate &accepted)
{
    // Qt drops the connection after sslErrors unless ignoreSslErrors() is called while the signal
    // is handled, so doing nothing is the refusal. The certificate is compared as a whole, so
    // another one with the same subject is still refused. With the reply as context, the
    // connection ends with it.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, accepted] {
        if (!accepted.isNull() && reply->sslConfiguration().peerCertificate() == accepted)
            reply->ignoreSslErrors();
    });
}

// A plain QXmpp client as phones and today's desktop clients are: it shares files by HTTP File
// Upload, and takes them as a URL with OOB data. With `certificate` it signs in over TLS and
// takes that certificate, and no other that does not verify, for its uploads.
class PlainClient
{
public:
    // A null certificate turns off TLS for the sign-in and also leaves acceptOnly() with nothing
    // to accept, so one argument sets both.
    PlainClient(const TestServer::Account &account, const QString &resource,
        const QSslCertificate &certificate = QSslCertificate())
        : raw(account, resource, !certificate.isNull())
        , m_certificate(certificate)
    {
        // The client takes ownership of the extension, so nothing here deletes it. At index 0 it
        // sees answers before an extension that might consume them.
        raw.client.insertExtension(0, catcher);
        QObject::connect(&raw.client, &QXmppClient::messageReceived, &raw.client,
            [this](const QXmppMessage &message) {
                // Messages without an OOB URL are dropped, so the size of `links` counts shared
                // files and not ordinary chat.
                if (!message.outOfBandUrl().isEmpty())
                    links << qMakePair(message.body(), message.outOfBandUrl());
            });
    }

    // Sends raw XML and waits for the answer to the IQ `id`.
    QDomElement ask(const QString &id, const QString &xml)
    {
        // The id must be the one written in the XML and must not have been answered before on this
        // client, since an answer already in the catcher would end the wait at once.
        raw.sendXml(xml.toUtf8());
        QDeadlineTimer deadline(Wait);
        // qWait() runs the event loop, without which no stanza would be read. When the deadline
        // passes, value() below yields a null string and the caller has to cope with an element
        // that lacks what it asked for.
        while (!catcher->answers.contains(id) && !deadline.hasExpired())
            QTest::qWait(10);
        QDomDocument document;
        xmpp::parseNamespaced(document, catcher->answers.value(id));
        return document.documentElement();
    }

    // Uploads `content` as `name` the way phone clients do; the URL to GET it, or empty.
    QString upload(const QString &name, const QByteArray &content)
    {
        // Asks the service for a slot, sends the content to the slot's PUT address and hands back
        // its GET address. The name goes into the XML as it is, so it must need no escaping.
        const QDomElement slot = ask(QStringLiteral("slot1"),
            QStringLiteral("<iq type='get' id='slot1' to='upload.localhost'><request "
                           "xmlns='urn:xmpp:http:upload:0' filename='%1' size='%2' "
                           "content-type='application/octet-stream'/></iq>")
                .arg(name)
                .arg(content.size()))
                                     .firstChildElement(QStringLiteral("slot"));
        const QDomElement put = slot.firstChildElement(QStringLiteral("put"));
        // If no slot came, the elements are null and the URL is empty; the PUT then fails without
        // an HTTP status and the method returns an empty string.
        QNetworkRequest request(QUrl(put.attribute(QStringLiteral("url"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        // The service may tie the slot to headers it names, such as an authorization, and can
        // refuse a PUT that lacks them, so each one is copied to the request.
        for (QDomElement header = put.firstChildElement(QStringLiteral("header")); !header.isNull();
             header = header.nextSiblingElement(QStringLiteral("header")))
            request.setRawHeader(
                header.attribute(QStringLiteral("name")).toLatin1(), header.text().toUtf8());
        QNetworkAccessManager network;
        QNetworkReply *reply = network.put(request, content);
        // Connected before the event loop runs again, so the certificate error can't come first.
        acceptOnly(reply, m_certificate);
        QDeadlineTimer deadline(Wait);
        while (!reply->isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        // Read before the reply is deleted. Without a response the attribute is invalid and gives
        // 0, so a timeout or a failed connection lands in the failure branch, while 201 / 100 = 2
        // counts as success.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        if (status / 100 != 2)
            return QString();
        return slot.firstChildElement(QStringLiteral("get")).attribute(QStringLiteral("url"));
    }

    // The URL is both body and OOB data, the same form fileArrives() demands of the program when
    // it is the sender. The sender's address is left empty because the server stamps it.
    void sendLink(const QString &to, const QString &url)
    {
        QXmppMessage message(QString(), to, url);
        message.setType(QXmppMessage::Chat);
        message.setOutOfBandUrl(url);
        raw.client.sendPacket(message);
    }

    RawXmppClient raw;
    IqCatcher *catcher = new IqCatcher;
    QList<QPair<QString, QString>> links; // body, OOB URL

private:
    QSslCertificate m_certificate;
};

// Gets the content as a recipient's client would, over a connection of its own. An error gives a
// marker text, so a failed download can't be mistaken for a file with no content.
QByteArray fetch(const QString &url, const QSslCertificate &accepted = QSslCertificate())
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    acceptOnly(reply, accepted);
    QDeadlineTimer deadline(Wait);
    while (!reply->isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    const QByteArray body
        = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("<failed>");
    delete reply;
    return body;
}

// A web server on 127.0.0.1 that answers every request with what the test scripted: a
// response written as it is, optionally followed by a body that never ends. With a
// certificate it speaks https only.
class ScriptedWebServer : public QTcpServer
{
public:
    // Written byte for byte, status line and headers included, so a test can make the server
    // contradict itself, for example with a false Content-Length.
    QByteArray response;
    // Empty means that HEAD gets `response` like any other request.
    QByteArray headResponse; // for HEAD, when it differs
    bool endless = false;
    // Read for each new connection and by url(), so it and the key must be set before the first
    // client connects. Null means plain http.
    QSslCertificate certificate;
    QSslKey key;
    int requests = 0;

    // Valid only after listen(), since the port is 0 before that. An empty path gives just scheme,
    // host and port, which is what hostileUrls() puts in place of "%1".
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"))
            .arg(serverPort())
            .arg(path);
    }

protected:
    // Overridden so that connections become QSslSocket objects. Such a socket behaves as a plain
    // TCP socket until encryption is started, so the same code serves http and https.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        // A request can arrive in several pieces, so the buffer has to outlive one readyRead call.
        // The lambda shares its ownership, and it is freed with the connection.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            // The blank line ends the headers. That is the whole request here, as GET and HEAD
            // carry no body.
            if (!request->contains("\r\n\r\n"))
                return;
            const bool head = request->startsWith("HEAD");
            request->clear();
            ++requests;
            socket->write(head && !headResponse.isEmpty() ? headResponse : response);
            if (!endless) {
                // Closes only after the pending bytes have been written, so the response isn't cut
                // short.
                socket->disconnectFromHost();
                return;
            }
            // Adds 16 KB about each millisecond, but only while less than 256 KB is waiting, so a
            // client that reads slowly or stops doesn't make this process grow. As a child of the
            // socket, the timer ends when the connection is deleted.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] {
                if (socket->bytesToWrite() < 256 * 1024)
                    socket->write(QByteArray(16 * 1024, 'x'));
            });
            timer->start(1);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // The certificate and key must be in place before the handshake starts. After it,
        // readyRead delivers decrypted bytes, so the handler above needs no case for https.
        if (!certificate.isNull()) {
            socket->setLocalCertificate(certificate);
            socket->setPrivateKey(key);
            socket->startServerEncryption();
        }
    }
};

// Upper-case hex pairs with colons, so the bytes 0a ff become "0A:FF". The tests both hand this
// text to trust() and look for it in the question shown to the user, so it has to match the
// program's own form.
QString fingerprintOf(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// "_data". The rows share one temporary folder and, except for the https test, the accounts of the
// base class.
class HttpUploadTest : public E2eTest
{
    Q_OBJECT

public:
    HttpUploadTest()
        : E2eTest(2)
    { }

private:
    QTemporaryDir m_root;
    TestServer::Account ann() const { return account(0); }
    TestServer::Account bob() const { return account(1); }
    QString downloads() const { return m_root.filePath(QStringLiteral("Downloads")); }

    // Waits up to 10 seconds for the contact's presence to reach this client, and reports the
    // result instead of failing, so the caller's QVERIFY names the place. The tests call it before
    // a file goes to that contact.
    bool seesOnline(XmppClient &client, const QString &jid)
    {
        QDeadlineTimer deadline(10000);
        while (client.userState(jid) != Online && !deadline.hasExpired())
            QTest::qWait(10);
        return client.userState(jid) == Online;
    }

    // Returns the text of the first finished transfer window that mentions the name, or a null
    // string. An empty name matches any finished window, which hostileUrls() uses where the file
    // name differs by row.
    QString finishedText(const QString &fileName)
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *widget : windows) {
            auto *window = qobject_cast<transfers::FileTransferWindow *>(widget);
            if (window && window->isFinished() && window->text().contains(fileName))
                return window->text();
        }
        return QString();
    }

private slots:
    // Qt Test calls this before each test and each data row. The removal takes the root folder
    // too, and mkpath() makes it again along with Downloads, so no row sees files that an earlier
    // one saved.
    void init()
    {
        QDir(m_root.path()).removeRecursively();
        QVERIFY(QDir().mkpath(downloads()));
    }

    // Who sends to whom, and the bytes saved are the bytes sent.
    void fileArrives_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("receiver");
        QTest::newRow("the program -> the program (offer)") << "program"
                                                            << "program";
        QTest::newRow("the program -> a plain client (upload)") << "program"
                                                                << "plain";
        QTest::newRow("a plain client (upload) -> the program") << "plain"
                                                                << "program";
        QTest::newRow("an in-band XEP-0096 client -> the program") << "in-band"
                                                                   << "program";
    }

    void fileArrives()
    {
        QFETCH(QString, sender);
        QFETCH(QString, receiver);
        // 200,000 bytes is more than one in-band block can hold, as XEP-0047 limits a block to
        // 65,535, so the order and number of blocks matter in that row.
        const QByteArray content = randomBytes(200 * 1000);
        const QString path = m_root.filePath(QStringLiteral("hello.bin"));
        QVERIFY(writeFile(path, content));

        if (sender == QLatin1String("program")) {
            auto annClient = XmppTestClient::signedIn(ann());
            QVERIFY(annClient);
            // A spy records only what is emitted after it is made, so it must exist before
            // sendFile(). Of the signal's arguments, the tests read 2 as success, 3 as the message
            // for the user and 4 as the path of the saved file.
            QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
            if (receiver == QLatin1String("program")) {
                auto bobClient = XmppTestClient::signedIn(bob());
                QVERIFY(bobClient);
                // The folder and the answer to offers must be set before ann sends, because the
                // offer is handled as soon as the event loop runs.
                bobClient->fileTransfers().setDownloadFolder(downloads());
                bobClient->fileTransfers().setOfferQuestion(
                    [](const FileTransfers::Offer &) { return true; });
                QVERIFY(seesOnline(*annClient, bob().jid));
                QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);
                annClient->sendFile(bob().jid, path);
                QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
                QVERIFY2(
                    received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
                QVERIFY(readFile(received.at(0).at(4).toString()) == content);
            } else {
                PlainClient bobPlain(bob(), QStringLiteral("phone"));
                QTRY_VERIFY_WITH_TIMEOUT(bobPlain.raw.isConnected(), Wait);
                QVERIFY(seesOnline(*annClient, bob().jid));
                // The service's address stays empty until it is known, and this row is about the
                // upload, so the file is sent only after that.
                QTRY_VERIFY_WITH_TIMEOUT(
                    !annClient->fileTransfers().uploadService().jid().isEmpty(), Wait);
                annClient->sendFile(bob().jid, path);
                QTRY_COMPARE_WITH_TIMEOUT(bobPlain.links.size(), 1, Wait);
                // The URL in the body and in the OOB data, as other clients send it.
                QCOMPARE(bobPlain.links.at(0).first, bobPlain.links.at(0).second);
                QVERIFY(fetch(bobPlain.links.at(0).second) == content);
            }
            QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, Wait);
            QVERIFY2(sent.at(0).at(2).toBool(), qPrintable(sent.at(0).at(3).toString()));
            return;
        }

        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        bobClient->fileTransfers().setDownloadFolder(downloads());
        bobClient->fileTransfers().setOfferQuestion(
            [](const FileTransfers::Offer &) { return true; });
        QSignalSpy received(&bobClient->fileTransfers(), &FileTransfers::transferFinished);
        // An XEP-0096 offer is an IQ to one particular client, so it needs the full address with
        // the resource; the server would not pass an IQ for the bare address on to the program.
        const QString bobFull = bob().jid + QLatin1Char('/') + bobClient->resource();
        if (sender == QLatin1String("plain")) {
            PlainClient annPlain(ann(), QStringLiteral("phone"));
            QTRY_VERIFY_WITH_TIMEOUT(annPlain.raw.isConnected(), Wait);
            const QString url = annPlain.upload(QStringLiteral("hello.bin"), content);
            QVERIFY(!url.isEmpty());
            annPlain.sendLink(bob().jid, url);
            // Shown as a file with a Save link; nothing is fetched until it is clicked.
            conversations::ConversationWindows &windows = bobClient->conversationWindows();
            QTRY_VERIFY_WITH_TIMEOUT(windows.window(ann().jid), Wait);
            conversations::ConversationWindow *window = windows.window(ann().jid);
            QTRY_VERIFY_WITH_TIMEOUT(window->history().contains(QStringLiteral("File: ")), Wait);
            QVERIFY(window->history().contains(QStringLiteral("hello.bin")));
            QCOMPARE(filesUnder(downloads()), QStringList());
            // Stands in for the user's click on the Save link, and is what starts the download.
            emit window->view()->anchorClicked(conversations::ConversationWindow::saveAnchor(url));
        } else {
            QXmppClient annXmpp;
            annXmpp.setLogger(nullptr);
            auto *manager = new QXmppTransferManager;
            // With in-band as the only method, the bytes travel through the XMPP server and no
            // direct or proxied connection is tried.
            manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
            annXmpp.addExtension(manager);
            annXmpp.connectToServer(rawConfiguration(ann(), QStringLiteral("desk")));
            QTRY_VERIFY_WITH_TIMEOUT(annXmpp.isConnected(), Wait);
            QXmppTransferJob *job = manager->sendFile(bobFull, path);
            QVERIFY(job);
            // Waited for inside this block because annXmpp is destroyed at its end, which would
            // break off a running transfer. The wait after the block then passes at once.
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
        QVERIFY2(received.at(0).at(2).toBool(), qPrintable(received.at(0).at(3).toString()));
        // The exact list also shows that no partial or temporary file stays behind.
        QCOMPARE(filesUnder(downloads()), QStringList(QStringLiteral("hello.bin")));
        QVERIFY(readFile(QDir(downloads()).filePath(QStringLiteral("hello.bin"))) == content);
    }

    // A client that says it takes offers and refuses this one, or never answers: the sender's
    // window says so, at once or within the offer's deadline, never an endless 0%.
    void refusedOrUnanswered_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("message");
        QTest::newRow("feature-not-implemented")
            << "feature-not-implemented"
            << "note.txt was not sent: the program of bob does not take files this way "
               "(feature-not-implemented).";
        QTest::newRow("not-acceptable")
            << "not-acceptable"
            << "note.txt was not sent: bob refused it (not-acceptable).";
        // The null condition makes OfferAnswerer keep silent. The "3 seconds" in the text comes
        // from the 3000 ms set in the test, so the two must change together.
        QTest::newRow("silent") << QString()
                                << "note.txt was not sent: bob did not answer the offer within 3 "
                                   "seconds.";
    }

    void refusedOrUnanswered()
    {
        QFETCH(QString, condition);
        QFETCH(QString, message);
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        annClient->fileTransfers().setOfferTimeout(3000);
        RawXmppClient bobRaw(bob(), QStringLiteral("desk"));
        // It says it takes offers (the transfer manager announces them) and answers them its way.
        bobRaw.client.addExtension(new QXmppTransferManager);
        auto *answerer = new OfferAnswerer(condition);
        // Index 0 puts it ahead of the transfer manager added just before; added at the end, it
        // would get the offer too late.
        bobRaw.client.insertExtension(0, answerer);
        QTRY_VERIFY_WITH_TIMEOUT(bobRaw.isConnected(), Wait);
        QVERIFY(seesOnline(*annClient, bob().jid));
        const QString path = m_root.filePath(QStringLiteral("note.txt"));
        QVERIFY(writeFile(path, "hello"));
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        annClient->sendFile(bob().jid, path);
        // Leaves ample room above the 3 second offer deadline, yet still fails if the sender waits
        // much longer than it was told to.
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 15000);
        QVERIFY(!sent.at(0).at(2).toBool());
        QCOMPARE(sent.at(0).at(3).toString(), message);
        // One offer, so a refusal or silence does not make the sender try again.
        QCOMPARE(answerer->offers, 1);
        QCOMPARE(finishedText(QStringLiteral("note.txt")), message);
    }

    // The server's limit, from its disco form: a larger file is refused before anything goes.
    void fileAboveTheServersLimitIsRefused()
    {
        auto annClient = XmppTestClient::signedIn(ann());
        QVERIFY(annClient);
        PlainClient bobPlain(bob(), QStringLiteral("phone"));
        QTRY_VERIFY_WITH_TIMEOUT(bobPlain.raw.isConnected(), Wait);
        QVERIFY(seesOnline(*annClient, bob().jid));
        xmpp::UploadService &service = annClient->fileTransfers().uploadService();
        QTRY_VERIFY_WITH_TIMEOUT(!service.jid().isEmpty(), Wait);
        // As the test server is set up (prosody-session --upload-limit).
        QCOMPARE(service.maxFileSize(), qint64(16 * 1024 * 1024));
        // The announced limit has been checked, so it is replaced by 1000 bytes, and a file of
        // 2000 is enough to go over it.
        service.setService(service.jid(), 1000);
        const QString path = m_root.filePath(QStringLiteral("big.bin"));
        QVERIFY(writeFile(path, randomBytes(2000)));
        QSignalSpy sent(&annClient->fileTransfers(), &FileTransfers::transferFinished);
        annClient->sendFile(bob().jid, path);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, Wait);
        QVERIFY(!sent.at(0).at(2).toBool());
        // The sizes are formatted with the same default locale as the test process, so the
        // comparison doesn't depend on the machine's language.
        QCOMPARE(sent.at(0).at(3).toString(),
            QStringLiteral("big.bin was not sent: it is %1, and your server takes files of at "
                           "most %2.")
                .arg(QLocale().formattedDataSize(2000), QLocale().formattedDataSize(1000)));
        QVERIFY(bobPlain.links.isEmpty());
    }

    // A server whose upload service speaks https with its own certificate, which does not
    // verify (prosody-session or ejabberd-session --tls): the program's uploads and downloads check
    // it as the sign-in does. Taken only when the user accepts it for that web server, or trusts it
    // for that web server beforehand; trusting it for signing in is not enough.
    void httpsUploadChecksTheCertificate_data()
    {
        QTest::addColumn<bool>("programUploads"); // else a plain client uploads, the program saves
        QTest::addColumn<QString>("trust"); // "asked", "beforehand" or "sign-in only"
        QTest::addColumn<bool>("accepts"); // the user's answer, when asked
        QTest::newRow("upload, accepted when asked") << true << "asked" << true;
        QTest::newRow("upload, declined when asked") << true << "asked" << false;
        // The user's answer is "no" here on purpose: a question asked in spite of the trust would
        // be declined, and the row would fail.
        QTest::newRow("save, trusted beforehand") << false << "beforehand" << false;
        QTest::newRow("save, trusted for signing in only, declined")
            << false << "sign-in only" << false;
        QTest::newRow("save, accepted when asked") << false << "asked" << true;
    }

    void httpsUploadChecksTheCertificate()
    {
        QFETCH(bool, programUploads);
        QFETCH(QString, trust);
        QFETCH(bool, accepts);
        // A server of its own with TLS on and two accounts, apart from the one the other tests
        // use.
        TestServer tlsServer(2, true);
        QVERIFY2(tlsServer.isRunning(), qPrintable(tlsServer.errorString()));
        const auto certificates = QSslCertificate::fromPath(tlsServer.certificatePath());
        QVERIFY(!certificates.isEmpty());
        const QSslCertificate certificate = certificates.first();
        const QString fingerprint = fingerprintOf(certificate);
        const TestServer::Account annAccount = tlsServer.accounts().at(0);
        const TestServer::Account bobAccount = tlsServer.accounts().at(1);
        const QByteArray content = randomBytes(100 * 1000);
        const QString path = m_root.filePath(QStringLiteral("secret.bin"));
        QVERIFY(writeFile(path, content));

        // The program, signed in over TLS with the server's certificate trusted for signing in
        // (as the sign-in tests do), and the user's answers scripted.
        signin::Account details
            = XmppTestClient::accountFor(programUploads ? annAccount : bobAccount);
        details.tls = signin::Account::Tls::Required;
        XmppClient program(details, programUploads ? annAccount.password : bobAccount.password);
        // Trust is kept by "host:port". This entry covers the sign-in address only, and the web
        // server has its own, which is what the "sign-in only" row relies on.
        program.certificateTrust().trust(
            QStringLiteral("%1:%2").arg(details.host).arg(details.port), fingerprint);
        ScriptedBoxes boxes;
        // The answer is scripted and the boxes are handed over before signing in, so that a
        // question at either stage is recorded instead of waiting for a person.
        boxes.answer(accepts);
        program.setQuestions(boxes);
        program.fileTransfers().setDownloadFolder(downloads());
        QString failure;
        QVERIFY2(XmppTestClient::signIn(program, Wait, &failure), qPrintable(failure));
        // Signing in asked nothing.
        QCOMPARE(boxes.asked().size(), 0);
        QSignalSpy finished(&program.fileTransfers(), &FileTransfers::transferFinished);
        // Takes whichever account the program doesn't use, and is given the certificate so that
        // its own transfers work in each row.
        PlainClient plain(
            programUploads ? bobAccount : annAccount, QStringLiteral("phone"), certificate);
        QTRY_VERIFY_WITH_TIMEOUT(plain.raw.isConnected(), Wait);
        QVERIFY(seesOnline(program, programUploads ? bobAccount.jid : annAccount.jid));

        QString webServer; // "host:port" of the upload service
        if (programUploads) {
            QTRY_VERIFY_WITH_TIMEOUT(
                !program.fileTransfers().uploadService().jid().isEmpty(), Wait);
            program.sendFile(bobAccount.jid, path);
        } else {
            const QString url = plain.upload(QStringLiteral("secret.bin"), content);
            QVERIFY(url.startsWith(QLatin1String("https://")));
            webServer = QStringLiteral("%1:%2").arg(QUrl(url).host()).arg(QUrl(url).port());
            if (trust == QLatin1String("beforehand"))
                program.certificateTrust().trust(webServer, fingerprint);
            program.fileTransfers().download(annAccount.jid, url);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, Wait);
        const QString message = finished.at(0).at(3).toString();
        // With trust given beforehand the file is taken although `accepts` is false. In the other
        // rows the user's answer decides: "sign-in only" with false is refused, "asked" with true
        // is taken.
        const bool taken = trust == QLatin1String("beforehand") || accepts;

        if (trust == QLatin1String("beforehand")) {
            QCOMPARE(boxes.asked().size(), 0);
        } else {
            // One question, about this certificate on the web server, as signing in asks.
            QCOMPARE(boxes.asked().size(), 1);
            const ScriptedBoxes::Question question = boxes.asked().at(0);
            QCOMPARE(question.title, QStringLiteral("Untrusted certificate"));
            QVERIFY2(question.text.contains(fingerprint), qPrintable(question.text));
            // The question must not name the sign-in address, or the user would be agreeing to
            // something other than the web server.
            QVERIFY2(!question.text.contains(
                         QStringLiteral("%1:%2").arg(details.host).arg(details.port)),
                qPrintable(question.text));
            // Known only when the plain client uploaded and the test holds the URL; for the
            // program's own uploads it stays empty.
            if (!webServer.isEmpty())
                QVERIFY2(question.text.contains(webServer), qPrintable(question.text));
        }
        // A refusal must leave no trace on either side: no file saved when downloading, and no
        // link sent to the contact when uploading.
        if (!taken) {
            QVERIFY(!finished.at(0).at(2).toBool());
            QVERIFY2(message.contains(QLatin1String("could not be verified")), qPrintable(message));
            QCOMPARE(filesUnder(downloads()), QStringList());
            QVERIFY(plain.links.isEmpty());
            return;
        }
        QVERIFY2(finished.at(0).at(2).toBool(), qPrintable(message));
        if (programUploads) {
            QTRY_COMPARE_WITH_TIMEOUT(plain.links.size(), 1, Wait);
            QVERIFY(plain.links.at(0).second.startsWith(QLatin1String("https://")));
            QVERIFY(fetch(plain.links.at(0).second, certificate) == content);
        } else {
            QCOMPARE(filesUnder(downloads()), QStringList(QStringLiteral("secret.bin")));
            QVERIFY(readFile(QDir(downloads()).filePath(QStringLiteral("secret.bin"))) == content);
        }
    }

    // URLs and answers a hostile contact or web server can give: each gets a clear message, and
    // nothing is written outside the download folder.
    void hostileUrls_data()
    {
        QTest::addColumn<QString>("url"); // "%1" is the scripted server's address
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QByteArray>("headResponse");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("saved"); // the name saved as; empty: nothing is
        QTest::addColumn<QString>("message"); // part of the window's text

        const QByteArray ok
            = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        // Empty, so the server answers HEAD with the same response as GET.
        const QByteArray same;
        QTest::newRow("file:") << "file:///etc/passwd" << ok << same << false << false << QString()
                               << "only https is fetched";
        QTest::newRow("ftp:") << "ftp://127.0.0.1/x.bin" << ok << same << false << false
                              << QString() << "only https is fetched";
        QTest::newRow("plain http from another computer")
            << "http://example.org/x.bin" << ok << same << false << false << QString()
            << "only https is fetched from another computer";
        // The encoded slashes try to climb out of the folder, and the encoded line feed and
        // right-to-left override try to disguise the ending. The saved name keeps only the last
        // part, without those characters.
        QTest::newRow("a name with a path and control characters")
            << "%1/..%2F..%2Fevil%0A%E2%80%AEtxt.exe" << ok << same << false << false
            << "eviltxt.exe"
            << "was saved as";
        // HEAD promises 10 bytes and GET then brings 5000 with a matching header of its own, so
        // the download must be held to the size it was told first.
        QTest::newRow("more than it said")
            << "%1/x.bin"
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n")
                + QByteArray(5000, 'x')
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n")
            << false << false << QString() << "more than the";
        QTest::newRow("a redirect to another scheme")
            << "%1/x.bin"
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n")
            << same << false << false << QString() << "sent the download elsewhere";
        // Without a Content-Length there is no size to hold the server to, so only the limit for
        // downloads of unknown size can end this one.
        QTest::newRow("a body that never ends")
            << "%1/x.bin" << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << same
            << true << false << QString() << "went past the limit";
        QTest::newRow("a certificate that does not verify")
            << "%1/x.bin" << ok << same << false << true << QString() << "could not be verified";
    }

    void hostileUrls()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, response);
        QFETCH(QByteArray, headResponse);
        QFETCH(bool, endless);
        QFETCH(bool, tls);
        QFETCH(QString, saved);
        QFETCH(QString, message);
        auto bobClient = XmppTestClient::signedIn(bob());
        QVERIFY(bobClient);
        FileTransfers &transfers = bobClient->fileTransfers();
        transfers.setDownloadFolder(downloads());
        // 262,144 bytes, small so that the endless row ends soon: 16 of the server's 16 KB writes
        // reach the limit and the next goes past it.
        transfers.setUnsizedLimit(256 * 1024);

        ScriptedWebServer web;
        web.response = response;
        web.headResponse = headResponse;
        web.endless = endless;
        if (tls) {
            // Makes a self-signed certificate, which no authority vouches for, so verification
            // must fail. "-nodes" leaves the key without a passphrase, so QSslKey can read it
            // unaided. The openssl program has to be on the path.
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                    QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-keyout"), m_root.filePath(QStringLiteral("web.key")),
                    QStringLiteral("-out"), m_root.filePath(QStringLiteral("web.crt")) });
            QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
            // The names start with "web." because the check for stray files further down exempts
            // that prefix along with Downloads.
            QFile crt(m_root.filePath(QStringLiteral("web.crt")));
            QFile key(m_root.filePath(QStringLiteral("web.key")));
            QVERIFY(crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
            web.certificate = QSslCertificate(&crt);
            web.key = QSslKey(&key, QSsl::Rsa);
            QVERIFY(!web.certificate.isNull() && !web.key.isNull());
        }
        // Without a port the system picks a free one, so this must come before web.url() is asked
        // for the address.
        QVERIFY(web.listen(QHostAddress::LocalHost));
        // Uses replace() because arg() reads a percent sign followed by digits, as in the "%2F" of
        // one row, as a place marker. URLs without "%1" stay as they are.
        const QString address = QString(url).replace(QStringLiteral("%1"), web.url(QString()));

        QSignalSpy received(&transfers, &FileTransfers::transferFinished);
        transfers.download(ann().jid, address);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Wait);
        const QString text = received.at(0).at(3).toString();
        QVERIFY2(text.contains(message), qPrintable(text));
        QCOMPARE(finishedText(QString()).isEmpty(), false);
        if (saved.isEmpty()) {
            QVERIFY2(!received.at(0).at(2).toBool(), qPrintable(text));
            // The whole root is listed and narrowed to Downloads, so even a partial file left by a
            // failed download fails the row.
            QCOMPARE(filesUnder(m_root.path()).filter(QStringLiteral("Downloads/")), QStringList());
        } else {
            QVERIFY2(received.at(0).at(2).toBool(), qPrintable(text));
            QCOMPARE(filesUnder(downloads()), QStringList(saved));
        }
        // Only what the server on 127.0.0.1 was asked, and nothing outside the download folder.
        QCOMPARE(filesUnder(m_root.path())
                     .filter(QRegularExpression(QStringLiteral("^(?!Downloads/|web\\.)"))),
            QStringList());

        if (tls) {
            // The same certificate, trusted by the user for this server alone, is taken.
            bobClient->certificateTrust().trust(
                QStringLiteral("127.0.0.1:%1").arg(web.serverPort()),
                fingerprintOf(web.certificate));
            // The same server and spy go on, so this second result is entry 1. The first attempt
            // saved nothing, so the name x.bin is still free.
            transfers.download(ann().jid, address);
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, Wait);
            QVERIFY2(received.at(1).at(2).toBool(), qPrintable(received.at(1).at(3).toString()));
            QVERIFY(readFile(QDir(downloads()).filePath(QStringLiteral("x.bin"))) == "hello");
        }
    }
};

// Supplies main() with an application object, needed for the windows these tests open. The moc
// file is included after it because a class with Q_OBJECT declared in a .cpp file needs its
// generated code in the same unit.
QTEST_MAIN(HttpUploadTest)
#include "tst_httpupload.moc"
