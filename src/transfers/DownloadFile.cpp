/*
 * Writes incoming bytes to a temporary file and checks each write against the allowed size and the
 * free disk space before it reaches the disk. The first refusal is remembered and makes all later
 * writes fail.
 */
#include "transfers/DownloadFile.h"

#include <QDir>
#include <QStorageInfo>

#include <limits>

namespace transfers {

DownloadFile::DownloadFile(const QString &folder, qint64 allowedSize, FreeSpace freeSpace,
    qint64 freeSpaceMargin, QObject *parent)
    : QIODevice(parent)
    , m_folder(folder)
    , m_allowedSize(allowedSize)
    , m_freeSpace(std::move(freeSpace))
    , m_margin(freeSpaceMargin)
    // Hidden, in the same folder so the final rename stays on one file system.
    , m_file(QDir(folder).filePath(QStringLiteral(".vantry-download-XXXXXX.part")))
{
    m_file.setAutoRemove(false);
}

DownloadFile::~DownloadFile()
{
    // Done here because the base destructor can no longer reach this class's close().
    close();
}

qint64 DownloadFile::systemFreeSpace(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

bool DownloadFile::open(OpenMode mode)
{
    // ReadWrite contains ReadOnly, so it is refused too.
    if ((mode & ReadOnly) || !(mode & WriteOnly) || isOpen())
        return false;
    if (!m_file.open())
        return false;
    // The real name exists only after opening, when the X's in the template have been filled in.
    m_path = m_file.fileName();
    return QIODevice::open(WriteOnly | Unbuffered);
}

void DownloadFile::close()
{
    if (!isOpen())
        return;
    m_file.close();
    QIODevice::close();
}

qint64 DownloadFile::readData(char *, qint64)
{
    return -1;
}

qint64 DownloadFile::writeData(const char *data, qint64 size)
{
    if (m_refusal != Refusal::None)
        return -1;
    // With 100 bytes allowed and 90 written, 10 more pass and 11 are refused. Subtracting avoids
    // the overflow that adding size to m_written could cause.
    if (size > m_allowedSize - m_written)
        return refuse(Refusal::PastAllowedSize);
    if (!roomFor(size))
        return refuse(Refusal::DiskFull);
    // Written through at once, so that what the disk holds is what we counted.
    const qint64 done = m_file.write(data, size);
    if (done != size || !m_file.flush())
        return refuse(Refusal::WriteFailed);
    m_written += done;
    m_headroom -= done;
    m_sinceMeasured += done;
    return done;
}

bool DownloadFile::roomFor(qint64 size)
{
    if (!m_freeSpace)
        return true;
    // The last measurement is reused until the bytes since then would pass RecheckEvery.
    if (m_headroomKnown && size <= m_headroom && m_sinceMeasured + size <= RecheckEvery)
        return true;
    const qint64 free = m_freeSpace(m_folder);
    m_sinceMeasured = 0;
    m_headroomKnown = true;
    // Unknown free space counts as practically unlimited. Less free space than the margin gives a
    // negative headroom, which refuses the write.
    m_headroom = free < 0 ? std::numeric_limits<qint64>::max() / 2 : free - m_margin;
    return size <= m_headroom;
}

qint64 DownloadFile::refuse(Refusal why)
{
    // Set before the signal, so that a slot can already read the reason from refusal().
    m_refusal = why;
    emit refused();
    return -1;
}

} // namespace transfers
