/*
 * Asks for a save path in a Qt dialog that opens in the pictures folder, or in the home folder
 * when the former is unknown or does not exist.
 */
#include "FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace blackboard {

std::optional<FileDialogs::Choice> QtFileDialogs::askSaveFile(
    QWidget *parent, const QString &title, const QString &suggestedName, const QStringList &filters)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QFileDialog dialog(parent, title, QDir(folder).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // A filter that is not in the list gives -1 from indexOf(), which becomes 0, so the caller
    // gets the first filter.
    return Choice { dialog.selectedFiles().first(),
        std::max(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter()))) };
}

} // namespace blackboard
