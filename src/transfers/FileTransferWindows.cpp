/*
 * Keeps transfer windows in the order they were added and closes finished ones that are replaced
 * or too many. Both add() and a window's finished() signal lead to prune(), which drops dead
 * entries and applies the limit. Entries hold a QPointer that turns null once its window is
 * deleted, so a window the user closes needs no call back here.
 */
#include "transfers/FileTransferWindows.h"

#include "transfers/FileTransferWindow.h"

#include <utility>

namespace transfers {

FileTransferWindows::FileTransferWindows(QObject *parent)
    : QObject(parent)
{ }

FileTransferWindows::~FileTransferWindows()
{
    closeAll();
}

void FileTransferWindows::add(FileTransferWindow *window, const QString &key)
{
    if (!window)
        return;
    window->setAttribute(Qt::WA_DeleteOnClose);
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.window && entry.window->isFinished() && entry.key == key)
            entry.window->close();
    }
    m_entries.append({ window, key });
    connect(window, &FileTransferWindow::finished, this, &FileTransferWindows::prune);
    prune();
}

QList<FileTransferWindow *> FileTransferWindows::windows() const
{
    QList<FileTransferWindow *> open;
    for (const Entry &entry : m_entries) {
        if (entry.window)
            open.append(entry.window.data());
    }
    return open;
}

void FileTransferWindows::closeAll()
{
    // The list is emptied first, so code that runs during the deletions finds no half-deleted
    // entries. Deleting a window does not run its closeEvent(), so no cancelRequested() comes from
    // here.
    const QList<Entry> entries = std::exchange(m_entries, {});
    for (const Entry &entry : entries)
        delete entry.window.data();
}

void FileTransferWindows::prune()
{
    QList<Entry> kept;
    QList<FileTransferWindow *> finished;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.window)
            continue;
        kept.append(entry);
        // A closed window is deleted only later; it no longer counts.
        if (entry.window->isFinished() && entry.window->isVisible())
            finished.append(entry.window.data());
    }
    m_entries = kept;
    // The order is that of adding, not of finishing: with five finished windows, i = 0 and i = 1
    // close the two added first.
    for (int i = 0; i + MaxFinished < finished.size(); ++i)
        finished.at(i)->close();
}

} // namespace transfers
