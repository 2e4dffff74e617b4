/*
 * Keeps picture bytes in one flat folder, where a file's path follows from its content alone.
 * load() and store() both get that path from fileOf(), which is empty when no folder is set or the
 * name is not a hash; load() then gives empty data and store() false. No index is held in memory,
 * so what is kept is whatever the folder lists.
 */
#include "xmpp/AvatarCache.h"

#include "ui/AvatarImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace xmpp {

AvatarCache::AvatarCache(const QString &folder)
    : m_folder(folder)
{ }

// Upper case is refused, so a hash from outside has to be lowered before it comes here.
bool AvatarCache::isHash(const QString &text)
{
    if (text.size() != 40)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

QString AvatarCache::hashOf(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString AvatarCache::fileOf(const QString &hash) const
{
    if (m_folder.isEmpty() || !isHash(hash))
        return QString();
    return QDir(m_folder).filePath(hash);
}

QByteArray AvatarCache::load(const QString &hash) const
{
    const QString path = fileOf(hash);
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Never more than a picture may be: a file grown larger is not read whole.
    const QByteArray data = file.read(ui::AvatarImage::MaxBytes + 1);
    file.close();
    // The one byte read beyond the limit tells a full-sized picture from a larger file: 262144
    // bytes pass, 262145 do not.
    if (data.size() > ui::AvatarImage::MaxBytes || hashOf(data) != hash) {
        QFile::remove(path);
        return QByteArray();
    }
    return data;
}

bool AvatarCache::store(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > ui::AvatarImage::MaxBytes)
        return false;
    const QString path = fileOf(hashOf(data));
    if (path.isEmpty())
        return false;
    QDir folder(m_folder);
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral(".")))
            return false;
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (QFile::exists(path))
        return true;
    // The oldest pictures make room, a tenth of them at once so that this is seldom done: a
    // contact who still shows one has it fetched again.
    if (folder.entryList(QDir::Files, QDir::Unsorted).size() >= MaxFiles) {
        // Newest first by modification time, so with 1000 files those from index 900 on go. Files
        // with other names count towards the limit but are left alone.
        const QFileInfoList kept = folder.entryInfoList(QDir::Files, QDir::Time);
        for (int i = MaxFiles * 9 / 10; i < kept.size(); ++i) {
            if (isHash(kept.at(i).fileName()))
                QFile::remove(kept.at(i).filePath());
        }
    }
    // Written to a temporary file that commit() renames, so a failed write leaves no partial
    // picture under the hash.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(data);
    return file.commit();
}

} // namespace xmpp
