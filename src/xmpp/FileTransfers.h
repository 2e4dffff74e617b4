#pragma once

#include "xmpp/PeerFeatures.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QDir;
class QNetworkAccessManager;
class QXmppClient;
class QXmppTransferJob;
class QXmppTransferManager;

namespace ui {
class MessageBoxes;
class QuestionQueue;
} // namespace ui

namespace signin {
class CertificateTrust;
}

namespace transfers {
class DownloadFile;
class FileTransferWindow;
class FileTransferWindows;
class HttpTransfer;
} // namespace transfers

namespace xmpp {

class BytestreamProxies;
class ContactDirectory;
class IqRequests;
class UploadService;

// Files to and from contacts, each with a small window that shows its progress and has a Cancel
// button, by the way the contact's client takes:
//
// - XEP-0096 stream initiation where the contact's client says it takes it (its disco#info):
//   SOCKS5 bytestreams through the server's proxy when it has one, in-band bytestreams
//   otherwise and for peers without SOCKS5;
// - otherwise HTTP File Upload where our server offers it: the file is PUT into a slot the
//   server gives, and the contact gets its URL with an OOB element, as phone clients send
//   files. A file above the server's limit is refused before anything is sent;
// - where neither exists the window says so at once. An offer the peer refuses ends at once
//   with its reason, and one it leaves unanswered ends after offerTimeout().
//
// A file shared by URL with us is fetched only when the user asks (download()), under the same
// rules as a file sent to us; the URL itself is held to transfers::HttpTransfer's rules.
//
// Offers from anyone who is not a contact are declined unseen. An accepted file goes into the
// download folder under a name of our own making (the offered name is only a suggestion), is
// written under a hidden temporary name first and gets its final name only once it is complete,
// so a failed or cancelled transfer never leaves a partial file that looks finished.
//
// A peer can send more than it offered, offer no size at all, or aim at a nearly full disk: an
// incoming file takes at most its offered size (or unsizedLimit() when none was given), and
// stops before the disk of the download folder has less than FreeSpaceMargin left. An incoming
// SOCKS5 transfer connects only to our own server's proxies, never to a host the peer names.
class FileTransfers : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultUnsizedLimit = 100 * 1024 * 1024;
    // Left free on the disk for the system and the user's other programs.
    static constexpr qint64 FreeSpaceMargin = 100 * 1024 * 1024;

    struct Offer
    {
        QString from; // bare JID
        QString senderName; // the contact's display name, as the contact chose it
        QString fileName; // the offered name made safe
        qint64 size = 0; // as offered; 0 when the sender did not say
        qint64 limit = 0; // the most that is taken: the size, or unsizedLimit() without one
    };
    // True accepts an offer: a decision made in code instead of the user's (tests that look at
    // the offer itself). Without one, the user is asked through the boxes.
    using OfferQuestion = std::function<bool(const Offer &offer)>;
    // Bytes free for us in a folder; negative when that cannot be told.
    using FreeSpace = std::function<qint64(const QString &folder)>;
    // The file to send to a contact, for a send without a file name; empty sends nothing.
    using FileChooser = std::function<QString(const QString &contactName)>;

    // What contacts' devices say they do; shared with the rest of the client.
    PeerFeatures &peerFeatures() const { return *m_features; }

    FileTransfers(
        QXmppClient &xmpp, ContactDirectory &directory, IqRequests &iq, QObject *parent = nullptr);
    ~FileTransfers() override;

    void setOfferQuestion(OfferQuestion question) { m_offerQuestion = std::move(question); }
    // Where the user is asked about offers, one box at a time however many come. Without
    // boxes (and without an offer question) every offer is declined.
    void setBoxes(ui::MessageBoxes *boxes);
    // Offers waiting behind the open question.
    int offersWaiting() const;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    // Where accepted files go; empty (the default) means the user's download folder.
    void setDownloadFolder(const QString &folder) { m_downloadFolder = folder; }
    QString downloadFolder() const;
    // Sends in-band only, for networks where the proxy cannot be reached.
    void setInBandOnly(bool inBandOnly) { m_inBandOnly = inBandOnly; }
    // How long an offer may wait for the contact's answer.
    static constexpr int DefaultOfferTimeoutMs = 120000;
    void setOfferTimeout(int ms) { m_offerTimeoutMs = qMax(1, ms); }
    int offerTimeout() const { return m_offerTimeoutMs; }
    // How long an HTTP transfer may move no byte.
    void setHttpIdleTimeout(int ms) { m_httpIdleMs = qMax(1, ms); }
    // How long a contact's client may take to say what it can do.
    void setFeaturesTimeout(int ms);
    // The certificates the user trusts although they do not verify, as for signing in. Without
    // one only certificates that verify are taken.
    void setCertificateTrust(signin::CertificateTrust *trust) { m_trust = trust; }
    // Sends the URL of an uploaded file to a contact; false when it could not be sent.
    using UrlSender = std::function<bool(const QString &bareJid, const QString &url)>;
    void setUrlSender(UrlSender sender) { m_urlSender = std::move(sender); }
    UploadService &uploadService() const { return *m_uploads; }
    // A device of a contact went offline: what it told of itself may change.
    void forgetDevice(const QString &fullJid);
    // How much an offer without a size may bring.
    void setUnsizedLimit(qint64 bytes) { m_unsizedLimit = bytes; }
    qint64 unsizedLimit() const { return m_unsizedLimit; }
    // Where the free space of the download folder is read; the file system by default.
    void setFreeSpaceSource(FreeSpace source);

    // What the user is asked about an offer.
    static QString offerText(const Offer &offer);

    // Looks for the server's bytestream proxy and upload service; called once signed in.
    void discoverProxy();
    // The bytestream proxy offered to the peers, as found or set; empty when there is none.
    QString proxy() const;
    void setProxy(const QString &jid);
    // The proxies an incoming transfer may connect to: those of our own server whose address
    // they told us.
    QStringList usableProxies() const;

    // Sends `filePath` (asks for one when empty) to the best resource of `bareJid`. Throws
    // messenger::Failure when the contact is not online or the file cannot be read.
    void send(const QString &bareJid, const QString &filePath);
    // Saves the file a contact shared by URL into the download folder, in a window with its
    // progress. A URL that may not be fetched gets its window with the reason.
    void download(const QString &bareJid, const QString &url);

    // Whether the sender of an offer (`fullJid`), which told `features` of itself, will name a
    // stream host we connect to: only a copy of this program on our own server names our
    // server's proxy. Every other sender that also offers in-band data is answered in-band.
    static bool namesOurProxy(
        const QString &fullJid, const QString &ownDomain, const PeerFeatures::Features &features);

    // A plain file name from what a peer offered: no folders, no leading dots, no control or
    // invisible formatting characters, no characters other systems forbid, a sane length with
    // the extension kept.
    static QString safeFileName(const QString &offered);
    // `name` in `folder`, or "name (2).ext", "name (3).ext", ... when that is taken.
    static QString freeFilePath(const QDir &folder, const QString &name);

signals:
    // A transfer window opened (tests reach its Cancel button through it).
    void windowOpened(transfers::FileTransferWindow *window);
    // A transfer ended. `message` is what its window says; `savedPath` is where a received
    // file was saved (empty otherwise).
    void transferFinished(const QString &bareJid, const QString &fileName, bool succeeded,
        const QString &message, const QString &savedPath);

private:
    struct Transfer;
    enum class StopReason;

    void chooseIncomingMethod(const QString &fullJid, std::function<void(bool)> keepSocks);
    void onFileReceived(QXmppTransferJob *job);
    void askAbout(QPointer<QXmppTransferJob> job);
    void answer(QPointer<QXmppTransferJob> job, const Offer &offer, bool accepted);
    // The message when the download folder cannot take `size` bytes (0: unknown), else empty.
    QString lackOfSpace(const Transfer &transfer, qint64 size) const;
    transfers::DownloadFile *openDownload(
        QXmppTransferJob *job, const std::shared_ptr<Transfer> &transfer);
    void watch(QXmppTransferJob *job, std::shared_ptr<Transfer> transfer);
    void follow(QXmppTransferJob *job, const std::shared_ptr<Transfer> &transfer);
    void stop(const std::shared_ptr<Transfer> &transfer, StopReason why);
    void finish(const std::shared_ptr<Transfer> &transfer);
    QString failureMessage(const Transfer &transfer, int error) const;
    // Messages more than one way to a failure ends in.
    static QString cannotSave(const QString &fileName, const QString &folder);
    static QString cancelledHere(const QString &fileName);
    static QString notWritten(const QString &fileName);
    void fail(const std::shared_ptr<Transfer> &transfer, const QString &message);
    void openWindow(const std::shared_ptr<Transfer> &transfer);
    void chooseWay(
        const std::shared_ptr<Transfer> &transfer, bool peerAnswered, bool peerTakesOffers);
    void offer(const std::shared_ptr<Transfer> &transfer);
    void upload(const std::shared_ptr<Transfer> &transfer);
    void startHttp(const std::shared_ptr<Transfer> &transfer);
    void httpEnded(
        const std::shared_ptr<Transfer> &transfer, bool succeeded, const QString &message);
    void saveReceived(const std::shared_ptr<Transfer> &transfer);
    void peerRefused(const QString &from, const QString &condition);

    QXmppClient &m_xmpp;
    ContactDirectory &m_directory;
    QXmppTransferManager *m_manager;
    BytestreamProxies *m_proxies;
    PeerFeatures *m_features;
    UploadService *m_uploads;
    QNetworkAccessManager *m_network;
    signin::CertificateTrust *m_trust = nullptr;
    UrlSender m_urlSender;
    int m_offerTimeoutMs = DefaultOfferTimeoutMs;
    int m_httpIdleMs = 60000;
    OfferQuestion m_offerQuestion;
    std::unique_ptr<ui::QuestionQueue> m_questions;
    FileChooser m_fileChooser;
    FreeSpace m_freeSpace;
    QString m_downloadFolder;
    bool m_inBandOnly = false;
    qint64 m_unsizedLimit = DefaultUnsizedLimit;
    QList<std::shared_ptr<Transfer>> m_running;
    // Every transfer window still open, finished or not; they go with the client.
    transfers::FileTransferWindows *m_windows;
};

} // namespace xmpp
