/*
 * Moves files to and from contacts in three ways: offers over SOCKS5 or in-band, HTTP uploads
 * whose link is then sent, and HTTP downloads. A shared Transfer record holds the state of each;
 * openWindow() gives it a window and puts it in m_running. Offers run through watch(), follow(),
 * stop() and finish(), HTTP through startHttp() and httpEnded(). Incoming bytes go to a temporary
 * file that saveReceived() renames at the end. Every ending sets Phase::Ended, takes the record
 * out of m_running and emits transferFinished, so callbacks that come late can tell from the phase
 * that nothing is left to do.
 */
#include "xmpp/FileTransfers.h"

#include "messenger/Failure.h"
#include "messenger/SharedTexts.h"
#include "signin/CertificateTrust.h"
#include "transfers/DownloadFile.h"
#include "transfers/FileTransferWindow.h"
#include "transfers/FileTransferWindows.h"
#include "transfers/HttpTransfer.h"
#include "ui/BidiIsolation.h"
#include "ui/QuestionQueue.h"
#include "xmpp/BytestreamProxies.h"
#include "xmpp/ContactDirectory.h"
#include "xmpp/PeerFeatures.h"
#include "xmpp/UploadService.h"
#include "xmpp/hooks/BytestreamErrors.h"
#include "xmpp/hooks/StreamHostFilter.h"
#include "xmpp/hooks/StreamMethodChoice.h"

#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppTransferManager.h>
#include <QXmppUtils.h>

#include <QDir>
#include <QDomElement>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace xmpp {

namespace {

// Ext4 and most other file systems allow 255 bytes; the room left is for " (12)".
constexpr int MaxNameBytes = 200;
// Counted without the dot. A longer last part is treated as ordinary text of the name and may be
// cut.
constexpr int MaxExtensionChars = 16;
// A transfer that moves no byte for this long has died on the way.
constexpr int StallTimeoutMs = 60000;
// How long a receiver whose SOCKS5 connection failed waits for the in-band offer that follows.
constexpr int FallbackWaitMs = 20000;

// Judges one UTF-16 unit at a time, so both halves of a surrogate pair are refused and characters
// outside the basic plane drop out of a name as a whole, not by halves.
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
        // A surrogate pair is measured and copied as one piece of two units; its halves have no
        // UTF-8 form of their own. With room for 2 bytes, "aé" gives "a": the "é" needs 2 more,
        // which makes 3.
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

// The feature a peer lists when its client takes direct offers; send() looks for it before
// choosing a way.
const QString SiFileTransfer
    = QStringLiteral("http://jabber.org/protocol/si/profile/file-transfer");
const QString StanzasNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
// Used both when the upload slot is requested and in the PUT itself. The two have to agree, as a
// server may hold the upload to the type the slot was requested for.
const QString UploadContentType = QStringLiteral("application/octet-stream");

// The condition of a peer's refusal of an offer, which QXmpp only reads as "aborted": seen
// before QXmpp takes it.
class OfferRefusals : public QXmppClientExtension
{
public:
    explicit OfferRefusals(std::function<void(const QString &from, const QString &condition)> seen)
        : m_seen(std::move(seen))
    { }

    // Returns false in every case: it only listens, and the transfer manager behind it must still
    // get the error to end its job.
    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() != QLatin1String("iq")
            || stanza.attribute(QStringLiteral("type")) != QLatin1String("error"))
            return false;
        const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
        for (QDomElement child = error.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            // The condition is the child in the stanzas namespace that is not the human-readable
            // text. Its tag name comes from the peer and ends up in a message to the user, hence
            // the cut to 64 characters.
            if (child.namespaceURI() == StanzasNs && child.tagName() != QLatin1String("text")) {
                m_seen(stanza.attribute(QStringLiteral("from")), child.tagName().left(64));
                break;
            }
        }
        return false;
    }

private:
    std::function<void(const QString &from, const QString &condition)> m_seen;
};

// QFileInfo::exists() follows links and says no for one whose target is gone, so links are asked
// about separately; the name is occupied either way.
bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Why this side stopped a job. stop() records it, and finish() reads it to choose between an
// in-band retry (PeerCouldNotConnect) and a failure, which failureMessage() words by the reason.
enum class FileTransfers::StopReason {
    None,
    CancelledHere,
    Stalled,
    PastOfferedSize,
    PastUnsizedLimit,
    DiskFull,
    WriteFailed,
    PeerCouldNotConnect, // an outgoing SOCKS5 one: the peer could not reach the proxy
    NoAnswer, // an offer the peer left unanswered
};

// The state of one transfer, held by shared pointer: the lambdas on its timer, window and jobs
// keep it alive after it has left m_running. What it points to belongs to others and may go first,
// which is why those members are QPointers and are checked before use.
struct FileTransfers::Transfer
{
    // Where a transfer stands. An outgoing one waits for the peer's answer first; then both
    // ways it connects until the first byte moves. Once we stop it (stopReason says why) its
    // job winds down. An incoming one whose SOCKS5 connection failed waits for the sender's
    // in-band repeat. Ended once its window shows how it went.
    // An outgoing one chooses its way first (what the peer's client can take).
    enum class Phase {
        Choosing,
        AwaitingAnswer,
        Connecting,
        Moving,
        Stopping,
        AwaitingInBand,
        Ended
    };
    // An offer (XEP-0096), an upload by HTTP, or a download of a file shared by URL.
    enum class Way { Offer, Upload, Download };
    // SOCKS5 first where offered, then once in-band when that could not connect.
    enum class Attempt { First, InBandRetry };

    bool outgoing = false;
    Way way = Way::Offer;
    Phase phase = Phase::AwaitingAnswer;
    Attempt attempt = Attempt::First;
    StopReason stopReason = StopReason::None;

    QPointer<QXmppTransferJob> job;
    QString fullJid;
    QString bareJid;
    QString contactName;
    QString fileName;
    QString sourcePath; // an outgoing file
    QString offeredName; // an incoming offer as it came, to know its in-band repetition
    // For an outgoing file its size on disk, for an incoming one what the sender or the server
    // announced. Zero or less means unknown, which changes the limit, the disk check and the final
    // message.
    qint64 offeredSize = 0;
    QByteArray offeredHash;
    qint64 allowedSize = 0; // the most an incoming file may bring
    QString folder;
    QString tempPath; // where an incoming file is written until it is complete
    QPointer<transfers::FileTransferWindow> window;
    QPointer<QTimer> stallTimer;
    // Set by openWindow(), which an outgoing offer reaches twice, from send() and again from
    // watch().
    bool opened = false;
    // How the peer refused an offer (a stanza error condition), when it did.
    QString refusal;
    int offerNumber = 0;
    // An upload's or a download's request, its slot and its file.
    QPointer<transfers::HttpTransfer> http;
    QUrl url;
    QUrl getUrl;
    QList<QPair<QByteArray, QByteArray>> headers;
    QPointer<transfers::DownloadFile> downloadFile;
    // Limits the certificate question to one per transfer; a second mistrusted answer fails it
    // instead.
    bool certificateAsked = false;

    // The phases that stop() may interrupt. AwaitingInBand is not among them, as no job exists
    // then to abort; a cancel in that phase goes straight to fail().
    bool running() const
    {
        return phase == Phase::Choosing || phase == Phase::AwaitingAnswer
            || phase == Phase::Connecting || phase == Phase::Moving;
    }
};

// Each insertion at 0 goes in front of those before, so OfferRefusals sees a stanza first, then
// BytestreamErrors, StreamMethodChoice and StreamHostFilter, and the transfer manager after them.
// The extensions live in the client and not in this object, so the callbacks hold a QPointer and
// do nothing once it is gone.
FileTransfers::FileTransfers(
    QXmppClient &xmpp, ContactDirectory &directory, IqRequests &iq, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_directory(directory)
    , m_manager(new QXmppTransferManager)
    , m_proxies(new BytestreamProxies(xmpp, iq, this))
    , m_features(new PeerFeatures(iq, this))
    , m_uploads(new UploadService(xmpp, iq, this))
    , m_network(new QNetworkAccessManager(this))
    , m_freeSpace(&transfers::DownloadFile::systemFreeSpace)
    , m_windows(new transfers::FileTransferWindows(this))
{
    // Our own redirects policy and timeouts: see transfers::HttpTransfer.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Never offer our own addresses: a direct connection would expose the user's address to
    // the peer and does not get through most routers anyway.
    m_manager->setProxyOnly(true);
    // The resting state of the manager, needed so that incoming offers of either kind are taken.
    // offer() and finish() narrow it just for the moment of their own sendFile().
    m_manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
    m_xmpp.addExtension(m_manager);
    // Ahead of the transfer manager, which would otherwise connect wherever a peer says.
    m_xmpp.insertExtension(0, new StreamHostFilter(*m_manager, *m_proxies));
    // Ahead of it too: SOCKS5 only for a sender that names a stream host we take.
    m_xmpp.insertExtension(0,
        new StreamMethodChoice(*m_manager,
            [self = QPointer<FileTransfers>(this)](
                const QString &from, std::function<void(bool)> keepSocks) {
                if (self)
                    self->chooseIncomingMethod(from, std::move(keepSocks));
            }));
    m_xmpp.insertExtension(
        0, new BytestreamErrors([self = QPointer<FileTransfers>(this)](const QString &from) {
            if (!self)
                return;
            // The proxy itself may refuse to tell its address; QXmpp then waits for nothing
            // when the error carries our query back (ejabberd's do).
            const bool fromProxy = !from.isEmpty() && from == self->m_manager->proxy();
            // Only a first attempt that the peer has accepted but that has moved nothing yet is
            // stopped, which leads finish() to the in-band retry. stop() merely marks the transfer
            // and queues the abort, so m_running does not change during this loop.
            for (const auto &transfer : std::as_const(self->m_running)) {
                QXmppTransferJob *job = transfer->job;
                if (transfer->outgoing && job && (job->jid() == from || fromProxy)
                    && job->method() == QXmppTransferJob::SocksMethod
                    && job->state() == QXmppTransferJob::StartState
                    && transfer->phase == Transfer::Phase::Connecting
                    && transfer->attempt == Transfer::Attempt::First)
                    self->stop(transfer, StopReason::PeerCouldNotConnect);
            }
        }));
    m_xmpp.insertExtension(0,
        new OfferRefusals(
            [self = QPointer<FileTransfers>(this)](const QString &from, const QString &condition) {
                if (self)
                    self->peerRefused(from, condition);
            }));
    connect(m_proxies, &BytestreamProxies::proxyFound, this, [this](const QString &jid) {
        // The first proxy found is kept, and so is one set by setProxy(); later finds count only
        // after discoverProxy() has emptied the setting.
        if (m_manager->proxy().isEmpty())
            m_manager->setProxy(jid);
    });
    connect(m_manager, &QXmppTransferManager::fileReceived, this, &FileTransfers::onFileReceived);
}

FileTransfers::~FileTransfers()
{
    // The program ends during a transfer: what was received so far is not a file.
    for (const auto &transfer : std::as_const(m_running)) {
        // Without this, a job ending during the teardown would call finish() on an object that is
        // half destroyed.
        if (transfer->job)
            disconnect(transfer->job, nullptr, this, nullptr);
        if (!transfer->tempPath.isEmpty())
            QFile::remove(transfer->tempPath);
    }
    m_windows->closeAll();
}

// An empty function puts the system's own source back, so m_freeSpace can be called without a
// check.
void FileTransfers::setFreeSpaceSource(FreeSpace source)
{
    m_freeSpace = source ? std::move(source) : FreeSpace(&transfers::DownloadFile::systemFreeSpace);
}

// A folder set for this object comes first, then the system's download folder, then the home
// folder where the system names none.
QString FileTransfers::downloadFolder() const
{
    if (!m_downloadFolder.isEmpty())
        return m_downloadFolder;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

// Makes a single file name of whatever a peer or a URL supplies. Backslashes count as separators
// too, so "..\\..\\a.txt" gives "a.txt", while "dir/" and ".." leave nothing and become the
// fallback name. The result has no separator and does not start with a dot, so joined to a folder
// it stays inside it.
QString FileTransfers::safeFileName(const QString &offered)
{
    QString name = offered;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : std::as_const(name)) {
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

    // The limit is in bytes, as file systems count them, while the extension is kept whole. 300
    // letters "a" followed by ".jpeg" become 195 letters and the 5 bytes of the extension, 200 in
    // all.
    if (clean.toUtf8().size() > MaxNameBytes) {
        const int dot = clean.lastIndexOf(QLatin1Char('.'));
        const QString extension
            = dot > 0 && clean.size() - dot <= MaxExtensionChars + 1 ? clean.mid(dot) : QString();
        const QString stem = clean.left(clean.size() - extension.size());
        clean = cutToBytes(stem, MaxNameBytes - extension.toUtf8().size()).trimmed() + extension;
    }
    return clean;
}

// Numbers start at 2 and go before the last dot: "photo.jpg", when taken, becomes "photo (2).jpg",
// then "photo (3).jpg". The name is only free at the time of asking; nothing reserves it, which is
// why saveReceived() has to be ready to ask again.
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

// The proxy is emptied before the search starts, because the handler of proxyFound takes a result
// only while none is set. What peers said of their clients is dropped as well and will be asked
// anew.
void FileTransfers::discoverProxy()
{
    m_manager->setProxy(QString());
    m_proxies->discover();
    m_uploads->discover();
    m_features->clear();
}

void FileTransfers::setFeaturesTimeout(int ms)
{
    m_features->setTimeout(ms);
}

void FileTransfers::forgetDevice(const QString &fullJid)
{
    m_features->forget(fullJid);
}

QString FileTransfers::proxy() const
{
    return m_manager->proxy();
}

void FileTransfers::setProxy(const QString &jid)
{
    m_manager->setProxy(jid);
}

// The same component can occur in several entries of the list; it is named once, at its first
// place.
QStringList FileTransfers::usableProxies() const
{
    QStringList jids;
    for (const BytestreamProxies::Proxy &proxy : m_proxies->usable()) {
        if (!jids.contains(proxy.component))
            jids << proxy.component;
    }
    return jids;
}

// Throws messenger::Failure while there is no window yet: for a contact who is offline and for a
// file that cannot be read. From openWindow() on, problems are shown in the window through fail()
// instead. The contact is checked before the file dialog, so nobody picks a file for someone who
// is not there.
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
        // An empty path from the chooser means the user backed out, which is no failure.
        if (path.isEmpty())
            return;
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        throw messenger::Failure(tr("The file %1 cannot be read.").arg(path));

    auto transfer = std::make_shared<Transfer>();
    transfer->bareJid = bareJid;
    transfer->contactName = contactName;
    transfer->fileName = info.fileName();
    transfer->outgoing = true;
    transfer->phase = Transfer::Phase::Choosing;
    transfer->fullJid = bareJid + QLatin1Char('/') + resource;
    transfer->sourcePath = path;
    transfer->offeredSize = info.size();
    openWindow(transfer);
    // The way depends on what the contact's client can take, which it is asked first.
    m_features->ask(transfer->fullJid, [this, transfer](const PeerFeatures::Features &features) {
        // The answer may come after the user has cancelled. The phase is then Ended, and no way
        // must be started any more.
        if (transfer->phase == Transfer::Phase::Choosing)
            chooseWay(transfer, features.answered, features.has(SiFileTransfer));
    });
}

// Tries the ways in order: a direct offer when the peer lists it, an upload when the server has a
// service, an offer on trial when the peer told nothing, else failure. While the server is still
// being asked, it puts the choice off and calls itself again with the same answers.
void FileTransfers::chooseWay(
    const std::shared_ptr<Transfer> &transfer, bool peerAnswered, bool peerTakesOffers)
{
    if (peerTakesOffers) {
        offer(transfer);
        return;
    }
    if (m_uploads->isDiscovering()) {
        // Signed in a moment ago: the server has not said yet whether it takes uploads.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(
            m_uploads, &UploadService::discovered, this, [this, transfer, peerAnswered, once] {
                disconnect(*once);
                if (transfer->phase == Transfer::Phase::Choosing)
                    chooseWay(transfer, peerAnswered, false);
            });
        return;
    }
    if (!m_uploads->jid().isEmpty()) {
        upload(transfer);
        return;
    }
    // A client that told nothing of itself may still take an offer; its deadline keeps it short.
    if (!peerAnswered) {
        offer(transfer);
        return;
    }
    fail(transfer,
        tr("%1 could not be sent: the program of %2 takes files neither by a direct transfer "
           "nor by a link, and your server offers no upload for links (HTTP File Upload).")
            .arg(transfer->fileName, transfer->contactName));
}

void FileTransfers::offer(const std::shared_ptr<Transfer> &transfer)
{
    // Without a proxy only in-band is offered: SOCKS5 would need our own addresses.
    const bool viaProxy = !m_inBandOnly && !m_manager->proxy().isEmpty();
    // The setting belongs to the manager and so to incoming offers as well: it is narrowed only
    // around sendFile() and put back before anything can return.
    m_manager->setSupportedMethods(
        viaProxy ? QXmppTransferJob::AnyMethod : QXmppTransferJob::InBandMethod);
    QXmppTransferJob *job = m_manager->sendFile(transfer->fullJid, transfer->sourcePath);
    m_manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
    if (!job) {
        fail(transfer, tr("The file %1 could not be sent.").arg(transfer->fileName));
        return;
    }
    transfer->way = Transfer::Way::Offer;
    transfer->phase = Transfer::Phase::AwaitingAnswer;
    const int number = ++transfer->offerNumber;
    QTimer::singleShot(m_offerTimeoutMs, this, [this, transfer, number] {
        if (transfer->phase == Transfer::Phase::AwaitingAnswer && transfer->offerNumber == number)
            stop(transfer, StopReason::NoAnswer);
    });
    watch(job, transfer);
}

// Leaves the phase at Choosing until startHttp() begins the PUT, so a cancel while the slot is
// awaited ends the transfer at once and the callback below then does nothing.
void FileTransfers::upload(const std::shared_ptr<Transfer> &transfer)
{
    transfer->way = Transfer::Way::Upload;
    // Zero or less means that no limit is known; the server then decides when the slot is
    // requested.
    const qint64 limit = m_uploads->maxFileSize();
    if (limit > 0 && transfer->offeredSize > limit) {
        fail(transfer,
            tr("%1 was not sent: it is %2, and your server takes files of at most %3.")
                .arg(transfer->fileName, QLocale().formattedDataSize(transfer->offeredSize),
                    QLocale().formattedDataSize(limit)));
        return;
    }
    m_uploads->requestSlot(transfer->fileName, transfer->offeredSize, UploadContentType,
        [this, guard = QPointer<FileTransfers>(this), transfer](
            const UploadService::Slot *slot, const QString &problem) {
            if (!guard || transfer->phase != Transfer::Phase::Choosing)
                return;
            // A null slot comes with the reason in problem. Otherwise the addresses and headers
            // are copied into the transfer, as startHttp() may need them again after a certificate
            // question.
            if (!slot) {
                fail(transfer, tr("%1 was not sent: %2.").arg(transfer->fileName, problem));
                return;
            }
            transfer->url = slot->put;
            transfer->getUrl = slot->get;
            transfer->headers = slot->headers;
            startHttp(transfer);
        });
}

// The window opens before the address is judged, so that a refused one has a place to say why.
// Until the server tells a size, m_unsizedLimit bounds what is taken.
void FileTransfers::download(const QString &bareJid, const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    auto transfer = std::make_shared<Transfer>();
    transfer->way = Transfer::Way::Download;
    transfer->bareJid = bareJid;
    transfer->contactName = m_directory.friendlyName(bareJid);
    transfer->fileName = safeFileName(transfers::HttpTransfer::suggestedName(parsed));
    transfer->folder = downloadFolder();
    transfer->allowedSize = m_unsizedLimit;
    transfer->phase = Transfer::Phase::Choosing;
    transfer->url = parsed;
    openWindow(transfer);
    const QString refused = transfers::HttpTransfer::refusal(parsed);
    if (!refused.isEmpty()) {
        fail(transfer, tr("%1 was not fetched: %2").arg(transfer->fileName, refused));
        return;
    }
    startHttp(transfer);
}

// Starts the next request of a transfer with an HttpTransfer of its own; the way and the phase say
// which. An upload is a PUT, a download in Choosing is a HEAD, and in a later phase a GET. A
// download therefore comes here twice or more: for its HEAD, for its GET, and again for a request
// repeated after a certificate question.
void FileTransfers::startHttp(const std::shared_ptr<Transfer> &transfer)
{
    auto *http = new transfers::HttpTransfer(*m_network, this);
    transfer->http = http;
    http->setIdleTimeout(m_httpIdleMs);
    // Accepts only the fingerprint stored for this very server. An empty one is ruled out first,
    // or it would equal an empty stored value.
    http->setCertificateCheck([this](const QString &server, const QString &fingerprint) {
        return m_trust && !fingerprint.isEmpty() && m_trust->trusted(server) == fingerprint;
    });
    if (transfer->window)
        connect(http, &transfers::HttpTransfer::progress, transfer->window.data(),
            &transfers::FileTransferWindow::setProgress);
    connect(http, &transfers::HttpTransfer::finished, this,
        [this, transfer, http](bool succeeded, const QString &message) {
            // Deleted later because this runs inside its own signal, and httpEnded() still reads
            // its status. A request that has been replaced in the meantime no longer speaks for
            // the transfer.
            http->deleteLater();
            if (transfer->http == http)
                httpEnded(transfer, succeeded, message);
        });

    if (transfer->way == Transfer::Way::Upload) {
        auto *file = new QFile(transfer->sourcePath, http);
        if (!file->open(QIODevice::ReadOnly)) {
            // Cleared because this request was never started: no finished signal will come to do
            // it.
            transfer->http = nullptr;
            http->deleteLater();
            fail(transfer,
                tr("The transfer of %1 failed: the file could not be read.")
                    .arg(transfer->fileName));
            return;
        }
        transfer->phase = Transfer::Phase::Moving;
        http->put(transfer->url, file, transfer->offeredSize, UploadContentType.toLatin1(),
            transfer->headers);
        return;
    }
    // A download asks how large the file is first: the window shows it, and the disk must
    // have room for it.
    if (transfer->phase == Transfer::Phase::Choosing) {
        http->head(transfer->url);
        return;
    }
    QDir().mkpath(transfer->folder);
    auto *file = new transfers::DownloadFile(
        transfer->folder, transfer->allowedSize, m_freeSpace, FreeSpaceMargin, http);
    if (!file->open(QIODevice::WriteOnly)) {
        transfer->http = nullptr;
        http->deleteLater();
        fail(transfer, cannotSave(transfer->fileName, transfer->folder));
        return;
    }
    // A repeated GET writes to a new file. Only one path is remembered, so the earlier file has to
    // go before its path is overwritten, or nothing would remove it.
    if (!transfer->tempPath.isEmpty())
        QFile::remove(transfer->tempPath);
    transfer->tempPath = file->filePath();
    transfer->downloadFile = file;
    http->get(transfer->url, file, transfer->allowedSize);
}

// Takes every outcome of a request: failures first, then an upload that is done, the answer to a
// HEAD, and last a complete download. The steps that go on, such as HEAD to GET, set the phase and
// call startHttp() again.
void FileTransfers::httpEnded(
    const std::shared_ptr<Transfer> &transfer, bool succeeded, const QString &message)
{
    // Kept locally and cleared in the transfer first, since startHttp() below may store a new
    // request there.
    transfers::HttpTransfer *http = transfer->http;
    transfer->http = nullptr;
    if (transfer->phase == Transfer::Phase::Ended || !http)
        return;
    const bool download = transfer->way == Transfer::Way::Download;
    // Servers that do not answer HEAD still give the file.
    if (!succeeded && download && transfer->phase == Transfer::Phase::Choosing
        && (http->status() == 405 || http->status() == 501)) {
        // Leaving Choosing is what makes startHttp() send a GET. No size is known on this path, so
        // allowedSize stays at the limit for files without one.
        transfer->phase = Transfer::Phase::Moving;
        startHttp(transfer);
        return;
    }
    if (!succeeded) {
        // Asked before the other causes, because a cancelled request also ends as unsuccessful and
        // would be reported as a fault of the network.
        if (http->wasCancelled()) {
            fail(transfer, cancelledHere(transfer->fileName));
            return;
        }
        if (download && transfer->downloadFile
            && transfer->downloadFile->refusal() == transfers::DownloadFile::Refusal::DiskFull) {
            fail(transfer,
                tr("The transfer of %1 was stopped: the disk holding %2 is almost full.")
                    .arg(transfer->fileName, QDir::toNativeSeparators(transfer->folder)));
            return;
        }
        if (const transfers::HttpTransfer::Untrusted *certificate = http->untrusted()) {
            // A copy, as the question is put later from the event loop, when the request that
            // holds these details may already be deleted.
            const signin::CertificateTrust::Untrusted seen { certificate->server,
                certificate->fingerprint, certificate->problems };
            // Asked once, as signing in asks: exactly this certificate, for this server alone.
            if (m_trust && m_trust->canAsk() && !transfer->certificateAsked
                && !seen.fingerprint.isEmpty()) {
                transfer->certificateAsked = true;
                QMetaObject::invokeMethod(
                    this,
                    [this, transfer, seen] {
                        // The user may have cancelled between the queuing and the question.
                        if (transfer->phase == Transfer::Phase::Ended)
                            return;
                        if (m_trust && m_trust->ask(seen))
                            startHttp(transfer);
                        else
                            fail(transfer,
                                tr("The transfer of %1 failed: the certificate of %2 could not "
                                   "be verified.")
                                    .arg(transfer->fileName, seen.server));
                    },
                    Qt::QueuedConnection);
                return;
            }
            fail(transfer,
                tr("The transfer of %1 failed: the certificate of %2 could not be verified "
                   "(%3). SHA-256 fingerprint: %4")
                    .arg(transfer->fileName, certificate->server, certificate->problems,
                        certificate->fingerprint));
            return;
        }
        fail(transfer, tr("The transfer of %1 failed: %2").arg(transfer->fileName, message));
        return;
    }

    if (transfer->way == Transfer::Way::Upload) {
        // An upload counts as done only once its link has gone to the contact. With no sender set,
        // or one that returns false, the transfer fails although the file is on the server.
        if (!m_urlSender || !m_urlSender(transfer->bareJid, transfer->getUrl.toString())) {
            fail(transfer,
                tr("%1 was uploaded, but its link could not be sent to %2.")
                    .arg(transfer->fileName, transfer->contactName));
            return;
        }
        transfer->phase = Transfer::Phase::Ended;
        m_running.removeAll(transfer);
        delete transfer->stallTimer.data();
        const QString done
            = tr("%1 was sent to %2.").arg(transfer->fileName, transfer->contactName);
        if (transfer->window)
            transfer->window->setFinished(true, done);
        emit transferFinished(transfer->bareJid, transfer->fileName, true, done, QString());
        return;
    }

    if (transfer->phase == Transfer::Phase::Choosing) {
        // The answer to HEAD: the size, when the server tells it.
        const qint64 announced = http->announcedSize();
        // The announced size becomes the limit as well: after a HEAD that says 5,000,000 the GET
        // may bring that many bytes and no more.
        if (announced > 0) {
            transfer->offeredSize = announced;
            transfer->allowedSize = announced;
            if (transfer->window)
                transfer->window->setWindowTitle(
                    tr("Receiving %1 (%2) from %3 (%4)")
                        .arg(transfer->fileName, QLocale().formattedDataSize(announced),
                            transfer->contactName, transfer->bareJid));
        }
        // The folder is made first because the free space is measured for it. With no size
        // announced, offeredSize is still 0 and lackOfSpace() only checks that there is some room
        // at all.
        QDir().mkpath(transfer->folder);
        const QString noRoom = lackOfSpace(*transfer, transfer->offeredSize);
        if (!noRoom.isEmpty()) {
            fail(transfer, noRoom);
            return;
        }
        transfer->phase = Transfer::Phase::Moving;
        startHttp(transfer);
        return;
    }
    // Closed before it is renamed, as some systems do not let an open file change its name.
    if (transfer->downloadFile)
        transfer->downloadFile->close();
    saveReceived(transfer);
}

// All three must hold: the peer answered, it is on our own domain, compared without regard to
// case, and one of its client names is this program's. No answer counts as no.
bool FileTransfers::namesOurProxy(
    const QString &fullJid, const QString &ownDomain, const PeerFeatures::Features &features)
{
    return features.answered
        && QXmppUtils::jidToDomain(fullJid).compare(ownDomain, Qt::CaseInsensitive) == 0
        && features.clientNames.contains(messenger::SharedTexts::programName());
}

// Calls keepSocks at once with false for strangers and other domains, otherwise when the peer has
// answered. That lambda holds copies only and does not touch this object, so it does not matter
// whether the object still exists by then.
void FileTransfers::chooseIncomingMethod(
    const QString &fullJid, std::function<void(bool)> keepSocks)
{
    const QString ownDomain = m_xmpp.configuration().domain();
    // Only a copy of this program on our own server offers our server's proxy. An offer from
    // anyone else is declined unseen, or comes from a domain whose proxy we do not take: it is
    // not worth asking about.
    if (!m_directory.knows(QXmppUtils::jidToBareJid(fullJid))
        || QXmppUtils::jidToDomain(fullJid).compare(ownDomain, Qt::CaseInsensitive) != 0) {
        keepSocks(false);
        return;
    }
    m_features->ask(
        fullJid, [fullJid, ownDomain, keepSocks](const PeerFeatures::Features &features) {
            keepSocks(namesOurProxy(fullJid, ownDomain, features));
        });
}

// Sorts an arriving offer into three kinds: from someone not in the roster, aborted without a
// question; the in-band repeat of a transfer already accepted, taken up again in its old window;
// anything else, put to the user by askAbout().
void FileTransfers::onFileReceived(QXmppTransferJob *job)
{
    const QString from = QXmppUtils::jidToBareJid(job->jid());
    if (!m_directory.knows(from)) {
        job->abort();
        return;
    }
    for (const auto &transfer : std::as_const(m_running)) {
        // A sender whose proxy failed it gives up on SOCKS5 before we heard of any stream host.
        QXmppTransferJob *waiting = transfer->job;
        // The incoming SOCKS5 job is accepted, but no connection was ever tried, so finish() has
        // not yet moved the transfer to AwaitingInBand. Sender, name, size, hash and method must
        // still match below before the old job is given up.
        const bool socksNeverStarted = !transfer->outgoing && waiting
            && waiting->method() == QXmppTransferJob::SocksMethod
            && waiting->state() == QXmppTransferJob::StartState
            && transfer->phase == Transfer::Phase::Connecting
            && transfer->attempt == Transfer::Attempt::First;
        if ((transfer->phase == Transfer::Phase::AwaitingInBand || socksNeverStarted)
            && transfer->fullJid == job->jid() && transfer->offeredName == job->fileName()
            && transfer->offeredSize == job->fileSize() && transfer->offeredHash == job->fileHash()
            && job->method() == QXmppTransferJob::InBandMethod) {
            // The same file again, in-band: the user has already accepted it.
            if (socksNeverStarted) {
                // Disconnected before the abort; otherwise its finished signal would bring
                // finish() to end the transfer that the new job is about to carry on.
                QObject::disconnect(waiting, nullptr, this, nullptr);
                transfer->job = nullptr;
                waiting->abort();
                waiting->deleteLater();
            }
            transfer->attempt = Transfer::Attempt::InBandRetry;
            transfer->phase = Transfer::Phase::Connecting;
            transfers::DownloadFile *file = openDownload(job, transfer);
            if (!file) {
                job->abort();
                follow(job, transfer);
                // fail() takes the transfer out of m_running, the list being walked here, so the
                // return has to follow directly.
                fail(transfer, cannotSave(transfer->fileName, transfer->folder));
                return;
            }
            follow(job, transfer);
            if (transfer->stallTimer)
                transfer->stallTimer->start();
            // Accepted last, when follow() has connected the signals and the stall timer runs, so
            // that nothing the job reports is missed.
            job->accept(file);
            return;
        }
    }
    // Asking may wait in a modal box; never inside QXmpp's handling of the offer.
    QMetaObject::invokeMethod(
        this, [this, guarded = QPointer<QXmppTransferJob>(job)] { askAbout(guarded); },
        Qt::QueuedConnection);
}

// Decides who answers an offer: m_offerQuestion when set, else the queue of boxes; with neither it
// is declined. Runs from the event loop, so the job may have gone in between.
void FileTransfers::askAbout(QPointer<QXmppTransferJob> job)
{
    if (!job)
        return;
    const QString from = QXmppUtils::jidToBareJid(job->jid());
    // QXmpp reads a missing or unreadable size as 0; a negative one is no size either.
    const qint64 size = qMax<qint64>(job->fileSize(), 0);
    // The limit follows the size: an offer of 3,000 bytes may bring 3,000, one of 0 bytes is taken
    // as unsized and may bring m_unsizedLimit.
    const Offer offer { from, m_directory.friendlyName(from), safeFileName(job->fileName()), size,
        size > 0 ? size : m_unsizedLimit };
    if (m_offerQuestion) {
        answer(job, offer, m_offerQuestion(offer));
        return;
    }
    if (!m_questions) {
        answer(job, offer, false);
        return;
    }
    // Any contact can offer as many files as they like: one box at a time, and one offer per
    // contact waiting; a further one is declined at once, so its sender is not left waiting.
    if (m_questions->isAsking(offer.from)) {
        answer(job, offer, false);
        return;
    }
    m_questions->ask(nullptr, offer.from,
        offerText(offer) + QStringLiteral("\n\n") + tr("Do you want to accept it?"),
        [this, job, offer](bool accepted) { answer(job, offer, accepted); });
}

void FileTransfers::answer(QPointer<QXmppTransferJob> job, const Offer &offer, bool accepted)
{
    // The box may have stood open for long. If the sender withdrew meanwhile, the job has left
    // OfferState and there is nothing to accept or decline.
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
    transfer->phase = Transfer::Phase::Connecting;
    transfer->fullJid = job->jid();
    // Name, size and hash are kept just as the job gives them, not in their cleaned form, because
    // onFileReceived() compares them with those of a later offer to recognise a repeat.
    transfer->offeredName = job->fileName();
    transfer->offeredSize = job->fileSize();
    transfer->offeredHash = job->fileHash();
    transfer->allowedSize = offer.limit;
    QDir().mkpath(transfer->folder);
    const QString noRoom = lackOfSpace(*transfer, offer.size);
    transfers::DownloadFile *file = noRoom.isEmpty() ? openDownload(job, transfer) : nullptr;
    if (!file) {
        job->abort();
        // A failed start still gets its window, through watch(), so that fail() can show the
        // reason. Its job is connected too, and should it report its end later, finish() sees the
        // ended phase and only releases it.
        watch(job, transfer);
        fail(transfer, !noRoom.isEmpty() ? noRoom : cannotSave(offer.fileName, transfer->folder));
        return;
    }
    watch(job, transfer);
    job->accept(file);
}

// Names and addresses come from the other side, so each is isolated: right-to-left text in one
// cannot reorder the sentence around it. They go into one arg() call together, as a chained call
// would fill in a "%4" standing in a file name.
QString FileTransfers::offerText(const Offer &offer)
{
    if (offer.size > 0)
        return tr("%1 (%2) wants to send you the file \"%3\" (%4).")
            .arg(ui::isolated(offer.senderName), ui::isolated(offer.from),
                ui::isolated(offer.fileName), QLocale().formattedDataSize(offer.size));
    return tr("%1 (%2) wants to send you the file \"%3\" without saying how large it is; at "
              "most %4 of it will be taken.")
        .arg(ui::isolated(offer.senderName), ui::isolated(offer.from), ui::isolated(offer.fileName),
            QLocale().formattedDataSize(offer.limit, 0));
}

int FileTransfers::offersWaiting() const
{
    return m_questions ? m_questions->waiting() : 0;
}

// Null takes the queue away; offers are then declined unless m_offerQuestion answers them.
void FileTransfers::setBoxes(ui::MessageBoxes *boxes)
{
    m_questions
        = boxes ? std::make_unique<ui::QuestionQueue>(*boxes, tr("File Transfer")) : nullptr;
}

// Returns the message to show, or an empty string when the file may come. With a margin of 100 and
// 150 free, 50 are to spare: a size of 50 passes, 60 is refused, and an unknown size passes as
// long as anything is to spare. A negative answer from the source means unknown and refuses
// nothing.
QString FileTransfers::lackOfSpace(const Transfer &transfer, qint64 size) const
{
    const qint64 free = m_freeSpace(transfer.folder);
    if (free < 0)
        return QString();
    const qint64 spare = qMax<qint64>(free - FreeSpaceMargin, 0);
    const QString folder = QDir::toNativeSeparators(transfer.folder);
    if (size > 0 && size > spare)
        return tr("%1 could not be saved: it needs %2, and the disk holding %3 has only %4 to "
                  "spare.")
            .arg(transfer.fileName, QLocale().formattedDataSize(size), folder,
                QLocale().formattedDataSize(spare));
    if (size <= 0 && spare == 0)
        return tr("%1 could not be saved: the disk holding %2 is almost full.")
            .arg(transfer.fileName, folder);
    return QString();
}

// Removes what an earlier attempt left, then opens a new temporary file. Returns null when it
// cannot be opened, with no path recorded; telling the peer and the user is then up to the caller.
transfers::DownloadFile *FileTransfers::openDownload(
    QXmppTransferJob *job, const std::shared_ptr<Transfer> &transfer)
{
    if (!transfer->tempPath.isEmpty()) {
        QFile::remove(transfer->tempPath);
        transfer->tempPath.clear();
    }
    // Owned by the job, so it is closed before the job goes.
    auto *file = new transfers::DownloadFile(
        transfer->folder, transfer->allowedSize, m_freeSpace, FreeSpaceMargin, job);
    if (!file->open(QIODevice::WriteOnly)) {
        delete file;
        return nullptr;
    }
    transfer->tempPath = file->filePath();
    // The file refuses a write when a limit is reached, and the cause becomes the stop reason.
    // Whether a size had been offered decides between "more than offered" and "past the limit".
    connect(file, &transfers::DownloadFile::refused, this, [this, transfer, file] {
        switch (file->refusal()) {
        case transfers::DownloadFile::Refusal::PastAllowedSize:
            stop(transfer,
                transfer->offeredSize > 0 ? StopReason::PastOfferedSize
                                          : StopReason::PastUnsizedLimit);
            break;
        case transfers::DownloadFile::Refusal::DiskFull:
            stop(transfer, StopReason::DiskFull);
            break;
        case transfers::DownloadFile::Refusal::WriteFailed:
        case transfers::DownloadFile::Refusal::None:
            stop(transfer, StopReason::WriteFailed);
            break;
        }
    });
    return file;
}

// The window comes first, because openWindow() creates the stall timer and the window that
// follow() connects the job to.
void FileTransfers::watch(QXmppTransferJob *job, std::shared_ptr<Transfer> transfer)
{
    openWindow(transfer);
    // Counted from the start of the bytes: the peer may take their time to answer an offer.
    if (transfer->phase != Transfer::Phase::AwaitingAnswer && transfer->stallTimer)
        transfer->stallTimer->start();
    follow(job, transfer);
}

// Makes the window, the timer and the entry in m_running, once per transfer; later calls return at
// once.
void FileTransfers::openWindow(const std::shared_ptr<Transfer> &transfer)
{
    if (transfer->opened)
        return;
    transfer->opened = true;
    m_running.append(transfer);
    const QString peer = QStringLiteral("%1 (%2)").arg(transfer->contactName, transfer->bareJid);
    auto *window = new transfers::FileTransferWindow(transfer->outgoing
            ? tr("Sending %1 to %2").arg(transfer->fileName, peer)
            : tr("Receiving %1 from %2").arg(transfer->fileName, peer));
    transfer->window = window;
    // One window per file and contact: sending or receiving it again replaces the old one.
    m_windows->add(window,
        QStringLiteral("%1\n%2\n%3")
            .arg(transfer->outgoing ? QStringLiteral("out") : QStringLiteral("in"),
                transfer->bareJid, transfer->fileName));

    // Only created here. watch() or the peer's answer starts it, each progress report starts it
    // over, and it stands still while an answer is awaited.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(StallTimeoutMs);
    transfer->stallTimer = timer;
    connect(
        timer, &QTimer::timeout, this, [this, transfer] { stop(transfer, StopReason::Stalled); });

    // A cancel takes the way that suits the state. A running HTTP request is cancelled and reports
    // back through httpEnded(); with no job yet, or none any more, the transfer fails directly;
    // otherwise stop() aborts the job and finish() reports it.
    connect(window, &transfers::FileTransferWindow::cancelRequested, this, [this, transfer] {
        if (transfer->http)
            transfer->http->cancel();
        else if (transfer->phase == Transfer::Phase::AwaitingInBand
            || transfer->phase == Transfer::Phase::Choosing)
            fail(transfer, cancelledHere(transfer->fileName));
        else
            stop(transfer, StopReason::CancelledHere);
    });

    window->show();
    emit windowOpened(window);
}

// Binds a job to the transfer. It can happen twice in one transfer, first for the SOCKS5 job and
// then for the in-band one, and each time replaces the job in the record.
void FileTransfers::follow(QXmppTransferJob *job, const std::shared_ptr<Transfer> &transfer)
{
    transfer->job = job;
    if (transfer->window)
        connect(job, &QXmppTransferJob::progress, transfer->window.data(),
            &transfers::FileTransferWindow::setProgress);
    connect(job, &QXmppTransferJob::progress, this, [transfer](qint64 done, qint64) {
        // A report of 0 bytes does not count as moving, so the transfer stays in Connecting, the
        // phase in which an in-band retry is still possible.
        if (done > 0 && transfer->phase == Transfer::Phase::Connecting)
            transfer->phase = Transfer::Phase::Moving;
        if (transfer->stallTimer)
            transfer->stallTimer->start();
    });
    // Either state means that the peer has accepted the offer. An incoming transfer starts out in
    // Connecting and passes through here unchanged.
    connect(job, &QXmppTransferJob::stateChanged, this, [transfer](QXmppTransferJob::State state) {
        if (state != QXmppTransferJob::StartState && state != QXmppTransferJob::TransferState)
            return;
        if (transfer->phase != Transfer::Phase::AwaitingAnswer)
            return;
        transfer->phase = Transfer::Phase::Connecting;
        if (transfer->stallTimer)
            transfer->stallTimer->start();
    });
    connect(job, &QXmppTransferJob::finished, this, [this, transfer] { finish(transfer); });
}

// Does not end the transfer. It notes the reason and has the job aborted; the job's finished
// signal then brings finish(), which retries or reports. Calls in phases that running() does not
// cover change nothing, except for a cancel during Stopping.
void FileTransfers::stop(const std::shared_ptr<Transfer> &transfer, StopReason why)
{
    if (transfer->phase == Transfer::Phase::Stopping) {
        // The first reason stands, but the user's own cancel comes before a retry.
        if (why == StopReason::CancelledHere)
            transfer->stopReason = why;
        return;
    }
    if (!transfer->running())
        return;
    transfer->phase = Transfer::Phase::Stopping;
    transfer->stopReason = why;
    // Not from inside QXmpp's own call (a refused write is one): the job goes on to use itself.
    QMetaObject::invokeMethod(
        this,
        [job = transfer->job] {
            // The job as it was when stop() was called, so the abort cannot hit a later one that
            // has taken its place.
            if (job)
                job->abort();
        },
        Qt::QueuedConnection);
}

// Where each followed job ends. It chooses between one more attempt in-band, a failure, the report
// of a file sent, and saveReceived() for one that arrived.
void FileTransfers::finish(const std::shared_ptr<Transfer> &transfer)
{
    QXmppTransferJob *job = transfer->job;
    const QXmppTransferJob::Error error = job ? job->error() : QXmppTransferJob::AbortError;
    const bool viaSocks = job && job->method() == QXmppTransferJob::SocksMethod;
    // Done before the phase is looked at, so that a job is released even when its transfer has
    // ended already.
    if (job)
        job->deleteLater();
    if (transfer->phase == Transfer::Phase::Ended)
        return;

    // SOCKS5 through the proxy did not get through (a firewall, most often): once more in-band.
    if (error != QXmppTransferJob::NoError && viaSocks
        && transfer->attempt == Transfer::Attempt::First) {
        // An outgoing file is repeated only for this reason. If the user cancelled during
        // Stopping, stop() has overwritten it and the transfer fails instead. Should sendFile()
        // give no job, the code goes on to the failure below.
        if (transfer->outgoing && transfer->phase == Transfer::Phase::Stopping
            && transfer->stopReason == StopReason::PeerCouldNotConnect) {
            m_manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
            QXmppTransferJob *retry = m_manager->sendFile(transfer->fullJid, transfer->sourcePath);
            m_manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
            if (retry) {
                // Set before follow(), so that the new job meets a transfer that awaits an answer
                // again and bears no old stop reason.
                transfer->attempt = Transfer::Attempt::InBandRetry;
                transfer->phase = Transfer::Phase::AwaitingAnswer;
                transfer->stopReason = StopReason::None;
                if (transfer->stallTimer)
                    transfer->stallTimer->stop();
                follow(retry, transfer);
                return;
            }
        } else if (!transfer->outgoing && transfer->phase == Transfer::Phase::Connecting
            && error == QXmppTransferJob::ProtocolError) {
            // The receiver cannot repeat the offer itself, so it waits for the sender's. Marking
            // the attempt here bars a second wait.
            transfer->attempt = Transfer::Attempt::InBandRetry;
            transfer->phase = Transfer::Phase::AwaitingInBand;
            transfer->job = nullptr;
            if (transfer->stallTimer)
                transfer->stallTimer->stop();
            // Not cancelled when the repeat arrives: the phase has then moved on, and the timer
            // finds nothing to do.
            QTimer::singleShot(FallbackWaitMs, this, [this, transfer] {
                if (transfer->phase == Transfer::Phase::AwaitingInBand)
                    fail(transfer,
                        tr("The transfer of %1 failed: the connection to %2 could not be made.")
                            .arg(transfer->fileName, transfer->contactName));
            });
            return;
        }
    }

    // Once we stopped it, it failed, however its job ended: a peer may close the stream
    // before our stop takes effect.
    if (error != QXmppTransferJob::NoError || transfer->phase == Transfer::Phase::Stopping) {
        fail(transfer, failureMessage(*transfer, error));
        return;
    }

    if (transfer->outgoing) {
        transfer->phase = Transfer::Phase::Ended;
        m_running.removeAll(transfer);
        delete transfer->stallTimer.data();
        const QString message
            = tr("%1 was sent to %2.").arg(transfer->fileName, transfer->contactName);
        if (transfer->window)
            transfer->window->setFinished(true, message);
        emit transferFinished(transfer->bareJid, transfer->fileName, true, message, QString());
        return;
    }

    saveReceived(transfer);
}

// Gives a complete file its final name and reports it; both the offers and the HTTP downloads end
// here.
void FileTransfers::saveReceived(const std::shared_ptr<Transfer> &transfer)
{
    // QFile::rename never replaces an existing file; another transfer (or the user) may have
    // taken the name since it was chosen, so choose again.
    const QDir folder(transfer->folder);
    QString finalPath;
    // A failed rename with the temporary file still there is tried again under a newly chosen
    // name, up to 100 times. If that file itself is gone, no name will help and the loop ends at
    // once.
    for (int attempt = 0; attempt < 100 && finalPath.isEmpty(); ++attempt) {
        const QString candidate = freeFilePath(folder, transfer->fileName);
        if (QFile::rename(transfer->tempPath, candidate))
            finalPath = candidate;
        else if (!QFileInfo::exists(transfer->tempPath))
            break;
    }
    // fail() also deletes the temporary file, so nothing of the transfer stays in the folder.
    if (finalPath.isEmpty()) {
        fail(transfer,
            tr("%1 arrived but could not be saved in %2.")
                .arg(transfer->fileName, transfer->folder));
        return;
    }
    // A path in tempPath means a file still to be removed, by fail() or the destructor. Once
    // renamed it is the user's.
    transfer->tempPath.clear();
    transfer->phase = Transfer::Phase::Ended;
    m_running.removeAll(transfer);
    delete transfer->stallTimer.data();
    QString message
        = tr("%1 was saved as %2.").arg(transfer->fileName, QDir::toNativeSeparators(finalPath));
    // Without a size, a stream that broke off looks just like one that ended.
    if (transfer->offeredSize <= 0)
        message += QLatin1Char(' ') + tr("Its size was not given, so it may not be complete.");
    if (transfer->window)
        transfer->window->setFinished(true, message, finalPath);
    emit transferFinished(transfer->bareJid, transfer->fileName, true, message, finalPath);
}

// Reads the phase as it was when the job ended, so it must be called before fail() sets Ended. A
// stop of ours explains more than the job's error and is looked at first.
QString FileTransfers::failureMessage(const Transfer &transfer, int error) const
{
    const QString folder = QDir::toNativeSeparators(transfer.folder);
    if (transfer.phase == Transfer::Phase::Stopping) {
        switch (transfer.stopReason) {
        case StopReason::CancelledHere:
            return cancelledHere(transfer.fileName);
        case StopReason::PastOfferedSize:
            return tr("The transfer of %1 failed: more arrived than was offered.")
                .arg(transfer.fileName);
        case StopReason::PastUnsizedLimit:
            return tr("The transfer of %1 was stopped: its size was not given, and it went past "
                      "the limit of %2.")
                .arg(transfer.fileName, QLocale().formattedDataSize(transfer.allowedSize, 0));
        case StopReason::DiskFull:
            return tr("The transfer of %1 was stopped: the disk holding %2 is almost full.")
                .arg(transfer.fileName, folder);
        case StopReason::WriteFailed:
            return notWritten(transfer.fileName);
        case StopReason::Stalled:
            return tr("The transfer of %1 failed: nothing arrived for a minute.")
                .arg(transfer.fileName);
        case StopReason::NoAnswer:
            // Rounded up to whole seconds and at least 1: 1500 ms gives 2499 / 1000, which is 2,
            // and 0 ms gives 1.
            return tr("%1 was not sent: %2 did not answer the offer within %3 seconds.")
                .arg(transfer.fileName, transfer.contactName)
                .arg(qMax(1, (m_offerTimeoutMs + 999) / 1000));
        // A failed retry after this reason has no text of its own and gets the general sentence at
        // the end.
        case StopReason::PeerCouldNotConnect:
        case StopReason::None:
            break;
        }
    } else if (transfer.outgoing && transfer.phase == Transfer::Phase::AwaitingAnswer) {
        // Filled in by peerRefused(). With no condition known, ending before an answer is read as
        // a plain refusal by the contact, just like the two conditions beside it.
        const QString &why = transfer.refusal;
        if (why.isEmpty() || why == QLatin1String("forbidden")
            || why == QLatin1String("not-allowed"))
            return tr("%1 declined %2.").arg(transfer.contactName, transfer.fileName);
        if (why == QLatin1String("feature-not-implemented")
            || why == QLatin1String("service-unavailable") || why == QLatin1String("bad-request"))
            return tr("%1 was not sent: the program of %2 does not take files this way (%3).")
                .arg(transfer.fileName, transfer.contactName, why);
        return tr("%1 was not sent: %2 refused it (%3).")
            .arg(transfer.fileName, transfer.contactName, why);
    } else if (error == QXmppTransferJob::FileAccessError) {
        return transfer.outgoing
            ? tr("The transfer of %1 failed: the file could not be read.").arg(transfer.fileName)
            : notWritten(transfer.fileName);
    }
    return tr("The transfer of %1 did not complete: %2 cancelled it or the connection failed.")
        .arg(transfer.fileName, transfer.contactName);
}

// Runs before the transfer manager handles the same stanza, so the condition is already noted when
// the job ends and failureMessage() asks for it. The first one noted stands.
void FileTransfers::peerRefused(const QString &from, const QString &condition)
{
    for (const auto &transfer : std::as_const(m_running)) {
        if (transfer->outgoing && transfer->phase == Transfer::Phase::AwaitingAnswer
            && transfer->fullJid == from && transfer->refusal.isEmpty())
            transfer->refusal = condition;
    }
}

QString FileTransfers::cannotSave(const QString &fileName, const QString &folder)
{
    return tr("%1 could not be saved: the folder %2 cannot be written to.").arg(fileName, folder);
}

// Shared by the window's cancel, the HTTP path and failureMessage(), so a cancel reads the same
// whichever way it took.
QString FileTransfers::cancelledHere(const QString &fileName)
{
    return tr("You cancelled the transfer of %1.").arg(fileName);
}

QString FileTransfers::notWritten(const QString &fileName)
{
    return tr("The transfer of %1 failed: the file could not be written.").arg(fileName);
}

// The common end of every failure. A second call does nothing, so the first message stands and
// transferFinished is emitted once. It does not touch a job or a request; those have to be ended
// by the caller.
void FileTransfers::fail(const std::shared_ptr<Transfer> &transfer, const QString &message)
{
    if (transfer->phase == Transfer::Phase::Ended)
        return;
    transfer->phase = Transfer::Phase::Ended;
    m_running.removeAll(transfer);
    // Also lets go of the transfer held by the timer's lambda. The timer's own timeout does not
    // lead straight here, as stop() only queues the abort.
    delete transfer->stallTimer.data();
    if (!transfer->tempPath.isEmpty()) {
        QFile::remove(transfer->tempPath);
        transfer->tempPath.clear();
    }
    if (transfer->window)
        transfer->window->setFinished(false, message);
    emit transferFinished(transfer->bareJid, transfer->fileName, false, message, QString());
}

} // namespace xmpp
