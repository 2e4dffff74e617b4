/*
 * Sends files to contacts and receives theirs, keeping one shared Transfer record per file from
 * its start to its end. send and askAbout create the record, watch adds the window and the stall
 * timer, and follow ties a QXmpp job to it. The job's end leads to finish, which saves the file,
 * reports the failure through fail, or carries on in-band with a second job under the same record.
 * Aborts set a flag in the record first, and finish reads the flags to learn the cause. Once ended
 * is set, later signals for that transfer change nothing.
 */
#include "FileTransfers.h"

#include "ContactDirectory.h"
#include "FileTransferWindow.h"
#include "IqRequests.h"
#include "messenger/Failure.h"

#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppTransferManager.h>
#include <QXmppUtils.h>

#include <QDir>
#include <QDomElement>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

namespace client {

namespace {

// Ext4 and most other file systems allow 255 bytes; the room left is for " (12)".
constexpr int MaxNameBytes = 200;
// Counted without the dot. A longer tail after the last dot is treated as part of the name and may
// be cut.
constexpr int MaxExtensionChars = 16;
// A transfer that moves no byte for this long has died on the way.
constexpr int StallTimeoutMs = 60000;
// How long a receiver whose SOCKS5 connection failed waits for the in-band offer that follows.
constexpr int FallbackWaitMs = 20000;

// QXmpp takes a peer's bytestream error (it could not reach any stream host) without telling
// the job, which would wait for ever; this sees it first and passes it on.
class BytestreamErrors : public QXmppClientExtension
{
public:
    explicit BytestreamErrors(std::function<void(const QString &from)> onError)
        : m_onError(std::move(onError))
    { }

    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() == QLatin1String("iq")
            && stanza.attribute(QStringLiteral("type")) == QLatin1String("error")
            && stanza.firstChildElement(QStringLiteral("query")).namespaceURI()
                == QLatin1String("http://jabber.org/protocol/bytestreams"))
            m_onError(stanza.attribute(QStringLiteral("from")));
        // False even for a matching error, so that the stanza still reaches QXmpp's own handlers.
        return false;
    }

private:
    std::function<void(const QString &from)> m_onError;
};

bool allowedInName(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format: // bidi overrides would make "exe.txt" look like "txt.exe"
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        break;
    }
    // Forbidden on other systems, where a user may copy the file to.
    return !QStringLiteral("/\\:*?\"<>|").contains(c);
}

// Cuts `text` to at most `bytes` bytes of UTF-8 without splitting a character.
QString cutToBytes(const QString &text, int bytes)
{
    QString result;
    int used = 0;
    for (int i = 0; i < text.size(); ++i) {
        // A character outside the basic plane takes two QChars. They are measured and copied
        // together, since half a pair is not valid text: an emoji counts as 4 bytes and is either
        // kept whole or left out.
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int size = text.mid(i, width).toUtf8().size();
        if (used + size > bytes)
            break;
        result += text.mid(i, width);
        used += size;
        i += width - 1;
    }
    return result;
}

bool nameTaken(const QString &path)
{
    // exists() follows links and is false for a link whose target is missing, but the link still
    // occupies the name.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// The state of one file, shared by the lambdas connected to its job, timer and window. It outlives
// a single job: when SOCKS5 fails, a second job takes over the same record, so the window, the
// names and the temporary path carry on.
struct FileTransfers::Transfer
{
    QPointer<QXmppTransferJob> job;
    // The peer's address with its resource. The in-band repetition must come from the same one,
    // and a retry is sent to it.
    QString fullJid;
    QString bareJid;
    QString contactName;
    QString fileName;
    bool outgoing = false;
    bool started = false; // the peer accepted; the bytes are under way
    // The next three flags record why this side aborted the job. They are set before abort(),
    // because the job's own error does not tell these cases apart.
    bool cancelledHere = false;
    bool stalled = false;
    bool oversized = false;
    // Set once, when the result is reported, so that a late signal or timer cannot report a second
    // one.
    bool ended = false;
    // Rules out the in-band fallback: it is only for transfers that never got going.
    bool movedBytes = false;
    bool socksFailed = false; // the peer could not reach the proxy: try in-band once
    // Limits a transfer to one fallback, so two failing methods cannot alternate without end.
    bool fellBack = false;
    bool awaitingFallback = false;
    QString sourcePath; // an outgoing file
    QString offeredName; // an incoming offer as it came, to know its in-band repetition
    qint64 offeredSize = 0;
    QByteArray offeredHash;
    QString folder;
    QString tempPath; // where an incoming file is written until it is complete
    QPointer<FileTransferWindow> window;
    QPointer<QTimer> stallTimer;
};

FileTransfers::FileTransfers(
    QXmppClient &xmpp, ContactDirectory &directory, IqRequests &iq, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_directory(directory)
    , m_iq(iq)
    , m_manager(new QXmppTransferManager)
{
    // Never offer our own addresses: a direct connection would expose the user's address to
    // the peer and does not get through most routers anyway.
    m_manager->setProxyOnly(true);
    m_manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
    m_xmpp.addExtension(m_manager);
    // Position 0 puts it ahead of the other extensions, so it sees an error before QXmpp's
    // transfer manager does.
    m_xmpp.insertExtension(
        0, new BytestreamErrors([self = QPointer<FileTransfers>(this)](const QString &from) {
            if (!self)
                return;
            // The proxy itself may refuse to tell its address; QXmpp then waits for nothing
            // when the error carries our query back (ejabberd's do).
            const bool fromProxy = !from.isEmpty() && from == self->m_manager->proxy();
            for (const auto &transfer : qAsConst(self->m_running)) {
                QXmppTransferJob *job = transfer->job;
                // Only an outgoing SOCKS5 job that was accepted but has not moved a byte is meant.
                // An error from the proxy names no particular peer, so it applies to each such
                // job; an error from a peer applies to the jobs with that full address.
                if (transfer->outgoing && job && (job->jid() == from || fromProxy)
                    && job->method() == QXmppTransferJob::SocksMethod
                    && job->state() == QXmppTransferJob::StartState && !transfer->movedBytes
                    && !transfer->fellBack) {
                    // Set before the abort, since finish offers the file again in-band only when
                    // it finds this flag.
                    transfer->socksFailed = true;
                    job->abort();
                }
            }
        }));
    connect(m_manager, &QXmppTransferManager::fileReceived, this, &FileTransfers::onFileReceived);
}

FileTransfers::~FileTransfers()
{
    // The program ends during a transfer: what was received so far is not a file.
    for (const auto &transfer : qAsConst(m_running)) {
        // Without this a job ending later could still call finish on an object being destroyed.
        if (transfer->job)
            disconnect(transfer->job, nullptr, this, nullptr);
        if (!transfer->tempPath.isEmpty())
            QFile::remove(transfer->tempPath);
    }
    for (const QPointer<FileTransferWindow> &window : qAsConst(m_windows))
        delete window.data();
}

QString FileTransfers::downloadFolder() const
{
    if (!m_downloadFolder.isEmpty())
        return m_downloadFolder;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

// The folders go first, then forbidden characters, then dots and spaces at both ends, and the
// length comes last. For example "..\docs\.notes.txt." becomes "../docs/.notes.txt.", then
// ".notes.txt." and finally "notes.txt". A name with nothing left gets a fixed one, so the result
// is never empty.
QString FileTransfers::safeFileName(const QString &offered)
{
    QString name = offered;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Backslashes were turned into slashes above, so the part after the last slash is the bare
    // name whichever system the sender uses.
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : qAsConst(name)) {
        if (allowedInName(c))
            clean.append(c.isSpace() ? QChar(QLatin1Char(' ')) : c);
    }
    // Hidden files, and names that end in dots or spaces, which some systems drop silently.
    while (!clean.isEmpty() && (clean.front() == QLatin1Char('.') || clean.front().isSpace()))
        clean.remove(0, 1);
    while (!clean.isEmpty() && (clean.back() == QLatin1Char('.') || clean.back().isSpace()))
        clean.chop(1);
    if (clean.isEmpty())
        return QStringLiteral("received file");

    if (clean.toUtf8().size() > MaxNameBytes) {
        const int dot = clean.lastIndexOf(QLatin1Char('.'));
        // The size from the dot on includes the dot, hence the + 1. With 300 letters "a" and
        // ".jpeg", the extension takes 5 bytes and the stem is cut to 195, which makes 200 in all.
        const QString extension
            = dot > 0 && clean.size() - dot <= MaxExtensionChars + 1 ? clean.mid(dot) : QString();
        const QString stem = clean.left(clean.size() - extension.size());
        // Trimmed because the cut may fall right after a space, which would then stand before the
        // extension.
        clean = cutToBytes(stem, MaxNameBytes - extension.toUtf8().size()).trimmed() + extension;
    }
    return clean;
}

// The number goes before the last dot: when "photo.jpg" is taken the next tries are "photo
// (2).jpg" and "photo (3).jpg", and "a.tar.gz" gives "a.tar (2).gz". The name is only free at the
// moment of the check and nothing reserves it, so a caller must cope with losing it.
QString FileTransfers::freeFilePath(const QDir &folder, const QString &name)
{
    QString path = folder.filePath(name);
    if (!nameTaken(path))
        return path;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int number = 2;; ++number) {
        path = folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension));
        if (!nameTaken(path))
            return path;
    }
}

// Asks the server for its items, then each item for its identities, and takes the one that calls
// itself a bytestream proxy. The replies come later, so until then the proxy is empty and send
// offers in-band only. If several items qualify, the last reply wins.
void FileTransfers::discoverProxy()
{
    // A proxy found on an earlier connection must not be offered on this one.
    m_manager->setProxy(QString());
    const QString domain = m_xmpp.configuration().domain();
    QXmppDiscoveryIq items;
    items.setType(QXmppIq::Get);
    items.setQueryType(QXmppDiscoveryIq::ItemsQuery);
    items.setTo(domain);
    m_iq.send(items, [this](const QDomElement &reply) {
        QXmppDiscoveryIq parsed;
        parsed.parse(reply);
        const auto found = parsed.items();
        for (const auto &item : found) {
            QXmppDiscoveryIq info;
            info.setType(QXmppIq::Get);
            info.setQueryType(QXmppDiscoveryIq::InfoQuery);
            info.setTo(item.jid());
            const QString jid = item.jid();
            m_iq.send(info, [this, jid](const QDomElement &infoReply) {
                QXmppDiscoveryIq parsedInfo;
                parsedInfo.parse(infoReply);
                const auto identities = parsedInfo.identities();
                for (const auto &identity : identities) {
                    if (identity.category() == QLatin1String("proxy")
                        && identity.type() == QLatin1String("bytestreams"))
                        m_manager->setProxy(jid);
                }
            });
        }
    });
}

QString FileTransfers::proxy() const
{
    return m_manager->proxy();
}

void FileTransfers::setProxy(const QString &jid)
{
    m_manager->setProxy(jid);
}

void FileTransfers::send(const QString &bareJid, const QString &filePath)
{
    const QString resource = m_directory.bestResource(bareJid);
    const QString contactName = m_directory.friendlyName(bareJid);
    if (resource.isNull())
        throw messenger::Failure(tr("%1 is not online.").arg(contactName));
    QString path = filePath;
    if (path.isEmpty()) {
        path = m_fileChooser ? m_fileChooser(contactName)
                             : QFileDialog::getOpenFileName(
                                 nullptr, tr("Send a File or Photo to %1").arg(contactName));
        // An empty choice means the user backed out, which is not an error.
        if (path.isEmpty())
            return;
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        throw messenger::Failure(tr("The file %1 cannot be read.").arg(path));

    // Without a proxy only in-band is offered: SOCKS5 would need our own addresses.
    const bool viaProxy = !m_inBandOnly && !m_manager->proxy().isEmpty();
    // The setting belongs to the manager, not to one job. It is narrowed just for this offer and
    // put back right after sendFile, before a failure can throw, so that incoming offers may again
    // use either method.
    m_manager->setSupportedMethods(
        viaProxy ? QXmppTransferJob::AnyMethod : QXmppTransferJob::InBandMethod);
    QXmppTransferJob *job = m_manager->sendFile(bareJid + QLatin1Char('/') + resource, path);
    m_manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
    if (!job)
        throw messenger::Failure(tr("The file %1 could not be sent.").arg(info.fileName()));

    auto transfer = std::make_shared<Transfer>();
    transfer->bareJid = bareJid;
    transfer->contactName = contactName;
    transfer->fileName = info.fileName();
    transfer->outgoing = true;
    // Taken from the job, as BytestreamErrors and a retry work with the full address and not the
    // bare one.
    transfer->fullJid = job->jid();
    transfer->sourcePath = path;
    watch(job, transfer);
}

void FileTransfers::onFileReceived(QXmppTransferJob *job)
{
    const QString from = QXmppUtils::jidToBareJid(job->jid());
    // Aborting a job that is still an offer declines it, without asking the user or opening a
    // window.
    if (!m_directory.knows(from)) {
        job->abort();
        return;
    }
    for (const auto &transfer : qAsConst(m_running)) {
        // A sender whose proxy failed it gives up on SOCKS5 before we heard of any stream host.
        QXmppTransferJob *waiting = transfer->job;
        // The second way to meet a repeated offer: the SOCKS5 job has not failed on this side and
        // still waits, while the sender has already given up on it.
        const bool socksNeverStarted = !transfer->outgoing && waiting
            && waiting->method() == QXmppTransferJob::SocksMethod
            && waiting->state() == QXmppTransferJob::StartState && !transfer->movedBytes
            && !transfer->fellBack;
        // Address, name, size and hash must all equal the accepted offer, and the method must be
        // in-band. If one differs, it is a new offer and the user is asked.
        if ((transfer->awaitingFallback || socksNeverStarted) && transfer->fullJid == job->jid()
            && transfer->offeredName == job->fileName() && transfer->offeredSize == job->fileSize()
            && transfer->offeredHash == job->fileHash()
            && job->method() == QXmppTransferJob::InBandMethod) {
            // The same file again, in-band: the user has already accepted it.
            if (socksNeverStarted) {
                // The old job's finished signal would otherwise run finish and end the transfer
                // that the new job is about to continue.
                QObject::disconnect(waiting, nullptr, this, nullptr);
                transfer->job = nullptr;
                transfer->fellBack = true;
                waiting->abort();
                waiting->deleteLater();
            }
            // Reuses the temporary path chosen at acceptance, emptied first. The new job owns the
            // file object, as the old one did.
            auto *file = new QFile(transfer->tempPath, job);
            if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                job->abort();
                return;
            }
            // Tells the pending fallback timer that the offer came, so it does nothing when it
            // fires.
            transfer->awaitingFallback = false;
            // Connected before accept, so no signal of the new job is missed.
            follow(job, transfer);
            if (transfer->stallTimer)
                transfer->stallTimer->start();
            job->accept(file);
            return;
        }
    }
    // Asking may wait in a modal box; never inside QXmpp's handling of the offer.
    QMetaObject::invokeMethod(
        this, [this, guarded = QPointer<QXmppTransferJob>(job)] { askAbout(guarded); },
        Qt::QueuedConnection);
}

void FileTransfers::askAbout(QPointer<QXmppTransferJob> job)
{
    // The call was queued, so the job may have been deleted in the meantime.
    if (!job)
        return;
    const Offer offer { QXmppUtils::jidToBareJid(job->jid()),
        m_directory.friendlyName(QXmppUtils::jidToBareJid(job->jid())),
        safeFileName(job->fileName()), job->fileSize() };
    const bool accepted = m_offerQuestion ? m_offerQuestion(offer) : askUser(offer);
    // The question can run an event loop, during which the sender may withdraw the offer or the
    // connection may drop. The job is looked at again before it is touched.
    if (!job || job->state() != QXmppTransferJob::OfferState)
        return;
    if (!accepted) {
        job->abort();
        return;
    }

    auto transfer = std::make_shared<Transfer>();
    transfer->bareJid = offer.from;
    transfer->contactName = offer.senderName;
    transfer->fileName = offer.fileName;
    transfer->folder = downloadFolder();
    // Accepting is this side's own decision, so watch starts the stall timer at once instead of
    // waiting for the peer.
    transfer->started = true;
    transfer->fullJid = job->jid();
    transfer->offeredName = job->fileName();
    transfer->offeredSize = job->fileSize();
    transfer->offeredHash = job->fileHash();
    QDir().mkpath(transfer->folder);
    // Hidden, in the same folder so the final rename stays on one file system; owned by the job
    // so it is closed before the job goes.
    auto *temp = new QTemporaryFile(
        QDir(transfer->folder).filePath(QStringLiteral(".vantry-download-XXXXXX.part")), job);
    // The file must survive its object, which goes with the job: finish renames it later, and an
    // in-band fallback opens the same path again. From here on finish, fail or the destructor has
    // to deal with it.
    temp->setAutoRemove(false);
    if (!temp->open()) {
        job->abort();
        // watch is called for the aborted job too, because fail needs the window to show its
        // message in. fail then sets ended, so the job's own finished signal only frees the job.
        watch(job, transfer);
        fail(transfer,
            tr("%1 could not be saved: the folder %2 cannot be written to.")
                .arg(offer.fileName, transfer->folder));
        return;
    }
    transfer->tempPath = temp->fileName();
    watch(job, transfer);
    job->accept(temp);
}

bool FileTransfers::askUser(const Offer &offer) const
{
    // All values go in with a single arg call, so a "%1" inside a display name or file name stays
    // plain text and is not replaced.
    QMessageBox question(QMessageBox::Question, tr("File Transfer"),
        tr("%1 (%2) wants to send you the file \"%3\" (%4).")
            .arg(offer.senderName, offer.from, offer.fileName,
                QLocale().formattedDataSize(offer.size)),
        QMessageBox::NoButton);
    // The names come from the peer; as rich text, markup in them could change how the question
    // looks.
    question.setTextFormat(Qt::PlainText);
    question.setInformativeText(tr("Do you want to accept it?"));
    QPushButton *accept = question.addButton(tr("Accept"), QMessageBox::AcceptRole);
    QPushButton *decline = question.addButton(tr("Decline"), QMessageBox::RejectRole);
    // Enter, Escape and closing the box all decline, so a file is accepted only by choosing
    // Accept.
    question.setDefaultButton(decline);
    question.setEscapeButton(decline);
    question.exec();
    return question.clickedButton() == accept;
}

// Sets up what lasts for the whole transfer: the entry in m_running, the window and the stall
// timer. What belongs to one job is connected in follow, which can run again for a second job.
void FileTransfers::watch(QXmppTransferJob *job, std::shared_ptr<Transfer> transfer)
{
    m_running.append(transfer);
    const QString peer = QStringLiteral("%1 (%2)").arg(transfer->contactName, transfer->bareJid);
    auto *window = new FileTransferWindow(transfer->outgoing
            ? tr("Sending %1 to %2").arg(transfer->fileName, peer)
            : tr("Receiving %1 from %2").arg(transfer->fileName, peer));
    // The user may close the window while the file is still moving. The transfer goes on without
    // it, which is why the window is tested before each use.
    window->setAttribute(Qt::WA_DeleteOnClose);
    transfer->window = window;
    // Drops the entries of windows closed since the last transfer, so the list does not keep
    // growing.
    m_windows.removeAll(nullptr);
    m_windows.append(window);

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(StallTimeoutMs);
    transfer->stallTimer = timer;
    connect(timer, &QTimer::timeout, this, [transfer] {
        // Only marks the cause and aborts; the job's finished signal then brings finish to report
        // it.
        transfer->stalled = true;
        if (transfer->job)
            transfer->job->abort();
    });
    // Counted from the start of the bytes: the peer may take their time to answer an offer.
    if (transfer->started)
        timer->start();

    connect(window, &FileTransferWindow::cancelRequested, this, [this, transfer] {
        if (transfer->ended)
            return;
        transfer->cancelledHere = true;
        if (transfer->job) {
            // With a job, finish reports the cancellation. While an in-band offer is awaited there
            // is no job to send a finished signal, so the branch below has to end the transfer
            // itself.
            transfer->job->abort();
        } else if (transfer->awaitingFallback) {
            transfer->awaitingFallback = false;
            fail(transfer, tr("You cancelled the transfer of %1.").arg(transfer->fileName));
        }
    });
    follow(job, transfer);

    window->show();
    emit windowOpened(window);
}

// Makes `job` the current one of the transfer and connects its signals to the same window and
// record. It is called once from watch and again for an in-band replacement, so nothing here may
// assume a first start.
void FileTransfers::follow(QXmppTransferJob *job, const std::shared_ptr<Transfer> &transfer)
{
    transfer->job = job;
    if (transfer->window)
        connect(job, &QXmppTransferJob::progress, transfer->window.data(),
            &FileTransferWindow::setProgress);
    connect(job, &QXmppTransferJob::progress, this, [transfer](qint64 done, qint64 total) {
        if (done > 0)
            transfer->movedBytes = true;
        // In-band, a peer could go on sending far past what the user accepted.
        if (!transfer->outgoing && total > 0 && done > total && transfer->job) {
            // With 1000 bytes offered, a report of 1024 ends the transfer here. A total of 0 gives
            // nothing to compare with and is let through.
            transfer->oversized = true;
            transfer->job->abort();
            return;
        }
        // Each report starts the minute anew, so a slow transfer may take any length of time as
        // long as it keeps moving.
        if (transfer->stallTimer)
            transfer->stallTimer->start();
    });
    connect(job, &QXmppTransferJob::stateChanged, this, [transfer](QXmppTransferJob::State state) {
        // An outgoing job reaches these states only after the peer accepted. Other states must not
        // set started, since finish reads its absence as a refusal.
        if (state != QXmppTransferJob::StartState && state != QXmppTransferJob::TransferState)
            return;
        if (!transfer->started && transfer->stallTimer)
            transfer->stallTimer->start();
        transfer->started = true;
    });
    connect(job, &QXmppTransferJob::finished, this, [this, transfer] { finish(transfer); });
}

// Runs when a job ends, well or badly. It first sees whether an in-band attempt may follow, then
// turns an error into a message for fail, and otherwise completes the transfer: an outgoing file
// needs only the report, an incoming one its final name.
void FileTransfers::finish(const std::shared_ptr<Transfer> &transfer)
{
    QXmppTransferJob *job = transfer->job;
    // A job that is already gone is treated as aborted, never as a success.
    const QXmppTransferJob::Error error = job ? job->error() : QXmppTransferJob::AbortError;
    const bool viaSocks = job && job->method() == QXmppTransferJob::SocksMethod;
    if (job)
        job->deleteLater();
    // Tested after deleteLater, so a job that ends once the result is reported is still freed.
    if (transfer->ended)
        return;

    // SOCKS5 through the proxy did not get through (a firewall, most often): once more in-band.
    if (error != QXmppTransferJob::NoError && viaSocks && !transfer->movedBytes
        && !transfer->cancelledHere && !transfer->stalled && !transfer->oversized
        && !transfer->fellBack) {
        if (transfer->outgoing && transfer->socksFailed) {
            transfer->fellBack = true;
            // The second offer needs the peer's consent again. Resetting this lets a refusal be
            // reported as one and makes the stall timer start anew on acceptance.
            transfer->started = false;
            if (transfer->stallTimer)
                transfer->stallTimer->stop();
            m_manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
            QXmppTransferJob *retry = m_manager->sendFile(transfer->fullJid, transfer->sourcePath);
            m_manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
            // If no second job could be made, the code goes on below and reports the first one's
            // error.
            if (retry) {
                follow(retry, transfer);
                return;
            }
        } else if (!transfer->outgoing && error == QXmppTransferJob::ProtocolError) {
            // The receiver cannot start the second attempt itself; it keeps the record and the
            // temporary path and waits for the sender's in-band offer, which onFileReceived
            // recognises.
            transfer->fellBack = true;
            transfer->awaitingFallback = true;
            transfer->job = nullptr;
            if (transfer->stallTimer)
                transfer->stallTimer->stop();
            QTimer::singleShot(FallbackWaitMs, this, [this, transfer] {
                // Still set only if neither a matching offer nor a cancel came within the 20
                // seconds.
                if (transfer->awaitingFallback) {
                    transfer->awaitingFallback = false;
                    fail(transfer,
                        tr("The transfer of %1 failed: the connection to %2 could not be made.")
                            .arg(transfer->fileName, transfer->contactName));
                }
            });
            return;
        }
    }

    // The order matters. Causes set on this side come first, because they too end in an abort and
    // would otherwise read as the peer's doing: cancelling an offer that was not yet answered
    // would be shown as declined.
    if (error != QXmppTransferJob::NoError) {
        QString message;
        if (transfer->cancelledHere)
            message = tr("You cancelled the transfer of %1.").arg(transfer->fileName);
        else if (transfer->oversized)
            message = tr("The transfer of %1 failed: more arrived than was offered.")
                          .arg(transfer->fileName);
        else if (transfer->stalled)
            message = tr("The transfer of %1 failed: nothing arrived for a minute.")
                          .arg(transfer->fileName);
        else if (transfer->outgoing && !transfer->started)
            message = tr("%1 declined %2.").arg(transfer->contactName, transfer->fileName);
        else if (error == QXmppTransferJob::FileAccessError)
            message = transfer->outgoing
                ? tr("The transfer of %1 failed: the file could not be read.")
                      .arg(transfer->fileName)
                : tr("The transfer of %1 failed: the file could not be written.")
                      .arg(transfer->fileName);
        else
            message = tr("The transfer of %1 did not complete: %2 cancelled it or the "
                         "connection failed.")
                          .arg(transfer->fileName, transfer->contactName);
        fail(transfer, message);
        return;
    }

    if (transfer->outgoing) {
        // The record is closed before the signal goes out, so a slot that starts another transfer
        // finds this one gone from m_running.
        transfer->ended = true;
        m_running.removeAll(transfer);
        delete transfer->stallTimer.data();
        const QString message
            = tr("%1 was sent to %2.").arg(transfer->fileName, transfer->contactName);
        if (transfer->window)
            transfer->window->setFinished(true, message);
        emit transferFinished(transfer->bareJid, transfer->fileName, true, message, QString());
        return;
    }

    // QFile::rename never replaces an existing file; another transfer (or the user) may have
    // taken the name since it was chosen, so choose again.
    const QDir folder(transfer->folder);
    QString finalPath;
    // Each round picks a free name and tries to take it. A failed rename with the temporary file
    // still there may mean the name was just taken, so another is chosen; if the file itself is
    // gone, trying again is pointless. The limit ends the loop in a folder where no rename works.
    for (int attempt = 0; attempt < 100 && finalPath.isEmpty(); ++attempt) {
        const QString candidate = freeFilePath(folder, transfer->fileName);
        if (QFile::rename(transfer->tempPath, candidate))
            finalPath = candidate;
        else if (!QFileInfo::exists(transfer->tempPath))
            break;
    }
    if (finalPath.isEmpty()) {
        fail(transfer,
            tr("%1 arrived but could not be saved in %2.")
                .arg(transfer->fileName, transfer->folder));
        return;
    }
    // The path no longer names a file of ours, so no later clean-up may act on it.
    transfer->tempPath.clear();
    transfer->ended = true;
    m_running.removeAll(transfer);
    delete transfer->stallTimer.data();
    const QString message
        = tr("%1 was saved as %2.").arg(transfer->fileName, QDir::toNativeSeparators(finalPath));
    if (transfer->window)
        transfer->window->setFinished(true, message);
    emit transferFinished(transfer->bareJid, transfer->fileName, true, message, finalPath);
}

// The one way an unsuccessful transfer ends, also for causes that no job reports, such as an
// unwritable folder or a fallback that never came. It may be called more than once; only the first
// call counts. The partial file is removed before the window and the signal tell of the failure.
void FileTransfers::fail(const std::shared_ptr<Transfer> &transfer, const QString &message)
{
    if (transfer->ended)
        return;
    transfer->ended = true;
    m_running.removeAll(transfer);
    delete transfer->stallTimer.data();
    if (!transfer->tempPath.isEmpty()) {
        QFile::remove(transfer->tempPath);
        transfer->tempPath.clear();
    }
    if (transfer->window)
        transfer->window->setFinished(false, message);
    emit transferFinished(transfer->bareJid, transfer->fileName, false, message, QString());
}

} // namespace client
