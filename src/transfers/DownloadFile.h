#pragma once

#include <QIODevice>
#include <QTemporaryFile>

#include <functional>

namespace transfers {

// Where an incoming transfer writes: a hidden temporary file in the download folder. It takes no
// more than the transfer may bring (the offered size, or our limit when none was offered) and
// stops before the disk is full, whatever the peer sends. A write it refuses fails as a whole
// and so does every write after it; refused() is emitted at the first, and refusal() says why.
//
// The file stays when the device is closed or goes: renaming or removing it is the owner's job.
class DownloadFile : public QIODevice
{
    Q_OBJECT

public:
    enum class Refusal { None, PastAllowedSize, DiskFull, WriteFailed };
    // Bytes free for us in `folder`; negative when that cannot be told.
    using FreeSpace = std::function<qint64(const QString &folder)>;

    // The free space is asked again after this many bytes, for other programs fill disks too.
    static constexpr qint64 RecheckEvery = 1024 * 1024;

    DownloadFile(const QString &folder, qint64 allowedSize, FreeSpace freeSpace,
        qint64 freeSpaceMargin, QObject *parent = nullptr);
    ~DownloadFile() override;

    // Creates the temporary file; only write-only opening is offered.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    // The temporary file's path, once it is open.
    QString filePath() const { return m_path; }
    qint64 written() const { return m_written; }
    Refusal refusal() const { return m_refusal; }

    // QStorageInfo's answer for `folder`.
    static qint64 systemFreeSpace(const QString &folder);

signals:
    // Emitted from inside the refused write: act on it later, not in the writer's call.
    void refused();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool roomFor(qint64 size);
    qint64 refuse(Refusal why);

    QString m_folder;
    qint64 m_allowedSize;
    FreeSpace m_freeSpace;
    qint64 m_margin;
    QTemporaryFile m_file;
    QString m_path;
    qint64 m_written = 0;
    // What may still be written before the margin is reached, as last measured and counted
    // down since.
    qint64 m_headroom = 0;
    bool m_headroomKnown = false;
    qint64 m_sinceMeasured = 0;
    Refusal m_refusal = Refusal::None;
};

} // namespace transfers
