#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QDir;
class QXmppClient;
class QXmppTransferJob;
class QXmppTransferManager;

namespace ui {
class MessageBoxes;
class QuestionQueue;
} // namespace ui

namespace transfers {
class DownloadFile;
class FileTransferWindow;
} // namespace transfers

namespace xmpp {

class BytestreamProxies;
class ContactDirectory;
class IqRequests;

// Files to and from contacts (XEP-0096 stream initiation): SOCKS5 bytestreams through the
// server's proxy when it has one, in-band bytestreams otherwise and for peers without SOCKS5.
// Every transfer gets a small window with its progress and a Cancel button.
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
    // How much an offer without a size may bring.
    void setUnsizedLimit(qint64 bytes) { m_unsizedLimit = bytes; }
    qint64 unsizedLimit() const { return m_unsizedLimit; }
    // Where the free space of the download folder is read; the file system by default.
    void setFreeSpaceSource(FreeSpace source);

    // What the user is asked about an offer.
    static QString offerText(const Offer &offer);

    // Looks for the server's bytestream proxy; called once signed in.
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

    QXmppClient &m_xmpp;
    ContactDirectory &m_directory;
    QXmppTransferManager *m_manager;
    BytestreamProxies *m_proxies;
    OfferQuestion m_offerQuestion;
    std::unique_ptr<ui::QuestionQueue> m_questions;
    FileChooser m_fileChooser;
    FreeSpace m_freeSpace;
    QString m_downloadFolder;
    bool m_inBandOnly = false;
    qint64 m_unsizedLimit = DefaultUnsizedLimit;
    QList<std::shared_ptr<Transfer>> m_running;
    // Every transfer window still open, finished or not; they go with the client.
    QList<QPointer<transfers::FileTransferWindow>> m_windows;
};

} // namespace xmpp
