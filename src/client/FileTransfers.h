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

namespace client {

class ContactDirectory;
class FileTransferWindow;
class IqRequests;

// Files to and from contacts (XEP-0096 stream initiation): SOCKS5 bytestreams through the
// server's proxy when it has one, in-band bytestreams otherwise and for peers without SOCKS5.
// Every transfer gets a small window with its progress and a Cancel button.
//
// Offers from anyone who is not a contact are declined unseen. An accepted file goes into the
// download folder under a name of our own making (the offered name is only a suggestion), is
// written under a hidden temporary name first and gets its final name only once it is complete,
// so a failed or cancelled transfer never leaves a partial file that looks finished.
class FileTransfers : public QObject
{
    Q_OBJECT

public:
    struct Offer
    {
        QString from; // bare JID
        QString senderName; // the contact's display name, as the contact chose it
        QString fileName; // the offered name made safe
        qint64 size = 0;
    };
    // True accepts an offer. The default asks the user.
    using OfferQuestion = std::function<bool(const Offer &offer)>;
    // The file to send to a contact, for a send without a file name; empty sends nothing.
    using FileChooser = std::function<QString(const QString &contactName)>;

    FileTransfers(
        QXmppClient &xmpp, ContactDirectory &directory, IqRequests &iq, QObject *parent = nullptr);
    ~FileTransfers() override;

    void setOfferQuestion(OfferQuestion question) { m_offerQuestion = std::move(question); }
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    // Where accepted files go; empty (the default) means the user's download folder.
    void setDownloadFolder(const QString &folder) { m_downloadFolder = folder; }
    QString downloadFolder() const;
    // Sends in-band only, for networks where the proxy cannot be reached.
    void setInBandOnly(bool inBandOnly) { m_inBandOnly = inBandOnly; }

    // Looks for the server's bytestream proxy; called once signed in.
    void discoverProxy();
    // The bytestream proxy offered to the peers, as found or set; empty when there is none.
    QString proxy() const;
    void setProxy(const QString &jid);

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
    void windowOpened(client::FileTransferWindow *window);
    // A transfer ended. `message` is what its window says; `savedPath` is where a received
    // file was saved (empty otherwise).
    void transferFinished(const QString &bareJid, const QString &fileName, bool succeeded,
        const QString &message, const QString &savedPath);

private:
    struct Transfer;

    void onFileReceived(QXmppTransferJob *job);
    void askAbout(QPointer<QXmppTransferJob> job);
    bool askUser(const Offer &offer) const;
    void watch(QXmppTransferJob *job, std::shared_ptr<Transfer> transfer);
    void follow(QXmppTransferJob *job, const std::shared_ptr<Transfer> &transfer);
    void finish(const std::shared_ptr<Transfer> &transfer);
    void fail(const std::shared_ptr<Transfer> &transfer, const QString &message);

    QXmppClient &m_xmpp;
    ContactDirectory &m_directory;
    IqRequests &m_iq;
    QXmppTransferManager *m_manager;
    OfferQuestion m_offerQuestion;
    FileChooser m_fileChooser;
    QString m_downloadFolder;
    bool m_inBandOnly = false;
    QList<std::shared_ptr<Transfer>> m_running;
    // Every transfer window still open, finished or not; they go with the client.
    QList<QPointer<FileTransferWindow>> m_windows;
};

} // namespace client
