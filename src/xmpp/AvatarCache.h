#pragma once

#include <QByteArray>
#include <QString>

namespace xmpp {

// Contacts' pictures kept on this computer, each under the SHA-1 of its data: a picture is
// fetched once, and found again in later runs and for every contact that shows the same one.
//
// A file's name is the hash in hexadecimal and nothing else: nothing a contact sends names a
// file. What is read back is checked against its name, so a damaged file is dropped and fetched
// again, never shown.
class AvatarCache
{
public:
    // Nothing is kept on disk until a folder is given.
    explicit AvatarCache(const QString &folder = QString());

    // The folder the pictures go into (made, readable by the user alone, when first needed);
    // empty: none.
    void setFolder(const QString &folder) { m_folder = folder; }
    QString folder() const { return m_folder; }

    // The kept data whose SHA-1 is `hash`; empty when none is kept (or what was kept is no
    // longer that data, and is gone now).
    QByteArray load(const QString &hash) const;
    // Keeps `data` under its SHA-1; false when it could not be kept. Data larger than
    // ui::AvatarImage::MaxBytes is not kept. At `MaxFiles` pictures the oldest go.
    bool store(const QByteArray &data);
    // At most 256 MB on disk, however many pictures contacts announce over the years.
    static constexpr int MaxFiles = 1000;

    // True for 40 hexadecimal digits in lower case: the only names the folder holds.
    static bool isHash(const QString &text);
    // The SHA-1 of `data` in lower-case hexadecimal, as XEP-0084 and XEP-0153 name pictures.
    static QString hashOf(const QByteArray &data);

private:
    QString fileOf(const QString &hash) const;

    QString m_folder;
};

} // namespace xmpp
