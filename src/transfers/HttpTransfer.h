#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace transfers {

// One HTTP request for a file shared by URL (HTTP File Upload): a HEAD that asks how large it
// is, a GET that brings it, or a PUT that uploads one. Everything about such a URL comes from
// the network, so every request is held to the same rules whoever gave the URL:
//
// - https only, except plain http to a server on this computer; any other scheme (file:, ftp:,
//   data:, a program's own) is never requested;
// - a redirect is followed only to a URL the same rules allow, and plain http only from plain
//   http on this computer;
// - a certificate that does not verify stops the request, unless the certificate check says
//   the user trusts exactly this one for this server ("host:port");
// - a GET takes at most its limit, and no more than the server announced: a body that grows
//   past either stops it;
// - a request that moves no byte for the idle timeout has died.
class HttpTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultIdleTimeoutMs = 60000;
    // At most this many redirects in a row; a server that sends more goes round in circles.
    static constexpr int MaxRedirects = 5;

    using Header = QPair<QByteArray, QByteArray>;
    // Whether the user trusts `fingerprint` (SHA-256, hex with colons) for `server` although it
    // does not verify.
    using CertificateCheck = std::function<bool(const QString &server, const QString &fingerprint)>;

    struct Untrusted
    {
        QString server; // host:port
        QString fingerprint;
        QString problems;
    };

    explicit HttpTransfer(QNetworkAccessManager &network, QObject *parent = nullptr);
    ~HttpTransfer() override;

    void setIdleTimeout(int ms) { m_idle.setInterval(qMax(1, ms)); }
    void setCertificateCheck(CertificateCheck check) { m_check = std::move(check); }

    // Why `url` is not requested, or an empty string when it may be.
    static QString refusal(const QUrl &url);
    static bool isLoopbackHost(const QString &host);
    // "host:port" of `url`, as the certificate rule keeps it.
    static QString serverOf(const QUrl &url);
    // The file name a URL suggests: its last path segment, decoded (not yet made safe).
    static QString suggestedName(const QUrl &url);

    // Each starts the request; finished() follows exactly once, also for a URL refused at once.
    void head(const QUrl &url);
    // Writes the body into `target` (open for writing), at most `limit` bytes.
    void get(const QUrl &url, QIODevice *target, qint64 limit);
    // Uploads `size` bytes from `source` (open for reading) with the headers given.
    void put(const QUrl &url, QIODevice *source, qint64 size, const QByteArray &contentType,
        const QList<Header> &headers);
    // Stops the request; finished() follows with `succeeded` false.
    void cancel();

    bool isRunning() const { return !m_done; }
    // The body's size as the server announced it (Content-Length); -1 when it did not.
    qint64 announcedSize() const { return m_announced; }
    qint64 received() const { return m_received; }
    int status() const { return m_status; }
    // The certificate that stopped the request, when one did.
    const Untrusted *untrusted() const
    {
        return m_untrusted.server.isEmpty() ? nullptr : &m_untrusted;
    }
    bool wasCancelled() const { return m_cancelled; }

signals:
    void progress(qint64 done, qint64 total);
    // `message` says what went wrong, for the user; empty after a success.
    void finished(bool succeeded, const QString &message);

private:
    enum class Method { Head, Get, Put };
    void start(Method method, const QUrl &url);
    void attach(QNetworkReply *reply);
    void onReadyRead();
    void onFinished();
    void onSslErrors(const QList<QSslError> &errors);
    void stop(const QString &message);
    void end(bool succeeded, const QString &message);
    QString describe(const QUrl &url) const;

    QNetworkAccessManager &m_network;
    CertificateCheck m_check;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    Method m_method = Method::Get;
    QUrl m_url;
    QIODevice *m_target = nullptr;
    QIODevice *m_source = nullptr;
    qint64 m_limit = 0;
    qint64 m_announced = -1;
    qint64 m_received = 0;
    int m_status = 0;
    int m_redirects = 0;
    // Why we stopped the request ourselves; the reply's own error says less.
    QString m_stopMessage;
    Untrusted m_untrusted;
    bool m_cancelled = false;
    bool m_done = true;
};

} // namespace transfers
