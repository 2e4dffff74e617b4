/*
 * Runs an HTTP request on the caller's QNetworkAccessManager and reports its outcome through
 * finished(). head() and get() go through start() while put() builds its own request; both paths
 * hand the reply to attach(), which wires the common signals and starts the idle timer. A broken
 * limit, a timeout or cancel() leads to stop(), which records the reason and queues an abort, and
 * onFinished() then reports that reason. onFinished() also follows redirects by calling start()
 * again. Outcomes leave through end(), where m_done keeps a request from being reported twice.
 */
#include "transfers/HttpTransfer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QIODevice>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

namespace transfers {

namespace {

// Read in pieces of this size at most, so a server cannot make us hold its whole body.
constexpr qint64 ReadBufferBytes = 64 * 1024;
// URLs longer than this are not a file anyone shares.
constexpr int MaxUrlLength = 4096;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isHttp(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

} // namespace

HttpTransfer::HttpTransfer(QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
    // Single shot, and started again whenever bytes move, so it measures silence and not the
    // length of the whole transfer.
    m_idle.setSingleShot(true);
    m_idle.setInterval(DefaultIdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this,
        [this] { stop(tr("%1 stopped answering.").arg(describe(m_url))); });
}

HttpTransfer::~HttpTransfer()
{
    if (m_reply) {
        // abort() emits the reply's finished signal at once; without the disconnect it would run
        // onFinished() on an object being destroyed.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool HttpTransfer::isLoopbackHost(const QString &host)
{
    const QString name = host.trimmed().toLower();
    // The leading dot matters: "app.localhost" matches, "notlocalhost" does not.
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

QString HttpTransfer::refusal(const QUrl &url)
{
    // The length is measured on the encoded form, where one character can take several bytes.
    if (!url.isValid() || url.toEncoded().size() > MaxUrlLength)
        return tr("The address is not a valid web address.");
    if (!isHttps(url) && !isHttp(url))
        return tr("The address is of the kind \"%1\"; only https is fetched.")
            .arg(url.scheme().left(20));
    if (url.host().isEmpty())
        return tr("The address is not a valid web address.");
    if (!url.userInfo().isEmpty())
        return tr("The address carries a user name or password, which is not sent anywhere.");
    if (isHttps(url))
        return QString();
    if (isHttp(url)) {
        if (isLoopbackHost(url.host()))
            return QString();
        return tr("The address is not encrypted (http); only https is fetched from another "
                  "computer.");
    }
    return tr("The address is of the kind \"%1\"; only https is fetched.")
        .arg(url.scheme().left(20));
}

QString HttpTransfer::serverOf(const QUrl &url)
{
    // Lower case and an explicit port give one spelling per server: host "Files.Example" over
    // https without a port becomes "files.example:443". The certificate check is asked with this
    // string, so changing its form would make stored answers miss.
    return QStringLiteral("%1:%2").arg(url.host().toLower()).arg(url.port(isHttps(url) ? 443 : 80));
}

QString HttpTransfer::suggestedName(const QUrl &url)
{
    return url.fileName(QUrl::FullyDecoded);
}

QString HttpTransfer::describe(const QUrl &url) const
{
    return tr("The server %1").arg(url.host());
}

void HttpTransfer::head(const QUrl &url)
{
    m_limit = 0;
    start(Method::Head, url);
}

void HttpTransfer::get(const QUrl &url, QIODevice *target, qint64 limit)
{
    // The device is not owned: it has to stay alive and open until finished() is emitted.
    m_target = target;
    m_limit = limit;
    start(Method::Get, url);
}

void HttpTransfer::put(const QUrl &url, QIODevice *source, qint64 size,
    const QByteArray &contentType, const QList<Header> &headers)
{
    m_source = source;
    // For an upload this is no cap; it stands in as the total when Qt reports none.
    m_limit = size;
    m_method = Method::Put;
    m_done = false;
    m_url = url;
    const QString refused = refusal(url);
    if (!refused.isEmpty()) {
        // Queued, so that finished() comes after put() has returned, as it does for a request that
        // was sent. With this object as context, the call is dropped if the object is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, refused] { end(false, refused); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    // Set last, so a header given by the caller replaces one of the same name set above.
    for (const Header &header : headers)
        request.setRawHeader(header.first, header.second);
    // The source is read while the upload runs, so it must outlive this call.
    QNetworkReply *reply = m_network.put(request, source);
    attach(reply);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 done, qint64 total) {
        m_idle.start();
        emit progress(done, total > 0 ? total : m_limit);
    });
}

void HttpTransfer::start(Method method, const QUrl &url)
{
    m_method = method;
    m_url = url;
    m_done = false;
    // Cleared for each hop, otherwise the Content-Length of a redirect's own body would be held
    // against the file. m_redirects is left alone here, so that it counts across hops.
    m_announced = -1;
    m_received = 0;
    m_status = 0;
    const QString refused = refusal(url);
    if (!refused.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refused] { end(false, refused); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // Each redirect is looked at here before it is followed.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // What is saved is what the server sent, not something it unpacked into more.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply
        = method == Method::Head ? m_network.head(request) : m_network.get(request);
    // Once this much waits unread, the reply stops taking more from the network, which slows the
    // server down instead of filling memory.
    reply->setReadBufferSize(ReadBufferBytes);
    attach(reply);
    connect(reply, &QNetworkReply::readyRead, this, &HttpTransfer::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, [this] { m_idle.start(); });
}

void HttpTransfer::attach(QNetworkReply *reply)
{
    m_reply = reply;
    // Reasons and certificates belong to one reply; an old stop message would make onReadyRead()
    // ignore the new body.
    m_stopMessage.clear();
    m_untrusted = {};
    connect(reply, &QNetworkReply::finished, this, &HttpTransfer::onFinished);
    connect(reply, &QNetworkReply::sslErrors, this, &HttpTransfer::onSslErrors);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_reply)
            return;
        // Needed before the body arrives: onReadyRead() uses the status to tell the file from a
        // redirect or error page.
        m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool known = false;
        const qint64 length
            = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length >= 0)
            m_announced = length;
        // Turns down a file that is too large before any of it is written. Only a 2xx answer
        // counts, as other bodies are thrown away.
        if (m_method == Method::Get && m_status / 100 == 2 && m_announced > m_limit)
            stop(tr("The file is %1, more than the %2 that are taken.")
                     .arg(QLocale().formattedDataSize(m_announced),
                         QLocale().formattedDataSize(m_limit)));
    });
    // Started before any answer, so a server that never responds is caught as well.
    m_idle.start();
}

void HttpTransfer::onSslErrors(const QList<QSslError> &errors)
{
    if (!m_reply)
        return;
    QSslCertificate certificate = m_reply->sslConfiguration().peerCertificate();
    QStringList problems;
    for (const QSslError &error : errors) {
        // When the connection holds no peer certificate, the one attached to an error is used. If
        // there is none either, the fingerprint stays empty and the check below is not asked.
        if (certificate.isNull())
            certificate = error.certificate();
        problems << error.errorString();
    }
    problems.removeDuplicates();
    const QString fingerprint = certificate.isNull()
        ? QString()
        : QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QString server = serverOf(m_reply->url());
    // Exactly the certificate the user accepted for this server, nothing else.
    if (!fingerprint.isEmpty() && m_check && m_check(server, fingerprint)) {
        // Qt needs this call while the signal is being handled, so m_check has to answer directly
        // and cannot wait for a later reply.
        m_reply->ignoreSslErrors(errors);
        return;
    }
    // A filled server field is what makes untrusted() return something, so it is set only when the
    // certificate stops the request.
    m_untrusted = { server, fingerprint, problems.join(QStringLiteral("; ")) };
    stop(tr("The certificate of %1 could not be verified (%2).").arg(server, m_untrusted.problems));
}

void HttpTransfer::onReadyRead()
{
    // The abort from stop() is queued, so data can still arrive after it; none of that may reach
    // the target.
    if (!m_reply || m_done || !m_stopMessage.isEmpty())
        return;
    // The body still has to be read: with a bounded read buffer, an unread one would stall the
    // reply before it finishes.
    if (m_method != Method::Get || m_status / 100 != 2) {
        // A redirect's or an error's body is not the file.
        m_reply->readAll();
        return;
    }
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray piece = m_reply->read(ReadBufferBytes);
        // Tested before writing: with 100 bytes announced and 90 received, a piece of 20 makes 110
        // and is not written.
        if (m_announced >= 0 && m_received + piece.size() > m_announced) {
            stop(tr("%1 sent more than it said the file holds.").arg(describe(m_url)));
            return;
        }
        // This catches servers that announce no length. Reaching the limit exactly is allowed.
        if (m_received + piece.size() > m_limit) {
            stop(tr("The file went past the limit of %1.")
                     .arg(QLocale().formattedDataSize(m_limit)));
            return;
        }
        if (!m_target || m_target->write(piece) != piece.size()) {
            stop(tr("The file could not be written."));
            return;
        }
        m_received += piece.size();
        // A total of 0 means the size is unknown.
        emit progress(m_received, m_announced >= 0 ? m_announced : 0);
    }
}

void HttpTransfer::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || m_done)
        return;
    // Cleared first, so that a redirect can attach a new reply; the old one is freed later because
    // its signal is still being handled.
    m_reply = nullptr;
    reply->deleteLater();
    m_idle.stop();
    // Comes before the status and error checks, since an aborted reply would only report that it
    // was cancelled.
    if (!m_stopMessage.isEmpty()) {
        end(false, m_stopMessage);
        return;
    }
    m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An upload is not redirected: for a PUT, a 3xx status falls through to the "answered" message
    // below.
    if (m_status >= 300 && m_status < 400 && m_method != Method::Put) {
        // A relative target is resolved against the current hop, as start() updates m_url each
        // time.
        const QUrl target
            = m_url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        QString refused = refusal(target);
        // Plain http on this computer only from plain http on this computer: a server elsewhere
        // does not get to send us to one of ours.
        if (refused.isEmpty() && isHttp(target) && !isHttp(m_url))
            refused = tr("The address is not encrypted (http).");
        if (!refused.isEmpty()) {
            end(false, tr("%1 sent the download elsewhere: %2").arg(describe(m_url), refused));
            return;
        }
        // With a maximum of 5, the fifth redirect is followed and the sixth ends the request.
        if (++m_redirects > MaxRedirects) {
            end(false, tr("%1 sent the download elsewhere too many times.").arg(describe(m_url)));
            return;
        }
        start(m_method, target);
        return;
    }
    // Status 0 means that no HTTP answer came at all, for example when the connection was refused.
    if (reply->error() != QNetworkReply::NoError && m_status / 100 != 2 && m_status == 0) {
        end(false, tr("%1 could not be reached: %2").arg(describe(m_url), reply->errorString()));
        return;
    }
    // Checked before the reply's error, because Qt also sets an error for answers such as 404, and
    // the server's own status says more.
    if (m_status / 100 != 2) {
        end(false,
            tr("%1 answered \"%2 %3\".")
                .arg(describe(m_url))
                .arg(m_status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                         .toString()
                         .left(80)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        end(false,
            tr("The connection to %1 broke off: %2").arg(m_url.host(), reply->errorString()));
        return;
    }
    if (m_method == Method::Get) {
        onReadyRead();
        if (m_done)
            return;
        // Catches a short body: 1000 bytes announced and 900 received is a failure. Without an
        // announced length there is nothing to compare.
        if (m_announced >= 0 && m_received != m_announced) {
            end(false, tr("%1 sent less than it said the file holds.").arg(describe(m_url)));
            return;
        }
    }
    end(true, QString());
}

void HttpTransfer::cancel()
{
    if (m_done)
        return;
    // Set even if the request is already stopping for another reason; stop() then keeps the
    // earlier message.
    m_cancelled = true;
    stop(tr("Cancelled."));
}

void HttpTransfer::stop(const QString &message)
{
    // The first reason wins, so the consequences of a stop cannot replace its cause.
    if (m_done || !m_stopMessage.isEmpty())
        return;
    m_stopMessage = message;
    m_idle.stop();
    if (m_reply) {
        // Not from inside the reply's own signal: it goes on to use itself.
        QMetaObject::invokeMethod(
            this,
            [reply = m_reply] {
                if (reply)
                    reply->abort();
            },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this, [this, message] { end(false, message); }, Qt::QueuedConnection);
    }
}

void HttpTransfer::end(bool succeeded, const QString &message)
{
    if (m_done)
        return;
    // Set before the signal, so handlers see isRunning() as false and a second queued end() does
    // nothing.
    m_done = true;
    m_idle.stop();
    emit finished(succeeded, message);
}

} // namespace transfers
