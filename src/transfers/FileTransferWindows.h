#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace transfers {

class FileTransferWindow;

// The open transfer windows, one for each file. Finished windows do not pile up: the window of
// a new transfer takes the place of a finished one of the same file with the same contact, and
// of the finished windows only the newest MaxFinished stay open, as a browser's downloads keep
// the last few in view. A running transfer's window is never closed for the user.
class FileTransferWindows : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxFinished = 3;

    explicit FileTransferWindows(QObject *parent = nullptr);
    ~FileTransferWindows() override;

    // Takes `window` (it is deleted when closed, and with this object at the latest). `key`
    // names the file and the contact: a finished window with the same key closes.
    void add(FileTransferWindow *window, const QString &key);
    // The windows still open, oldest first.
    QList<FileTransferWindow *> windows() const;
    void closeAll();

private:
    struct Entry
    {
        QPointer<FileTransferWindow> window;
        QString key;
    };

    void prune();

    QList<Entry> m_entries;
};

} // namespace transfers
