/*
 * Shows the state of one transfer, with m_finished and m_savedPath deciding what the controls do.
 * Until setFinished() runs, both the button and closing the window emit cancelRequested();
 * afterwards the same button just closes the window. The window only asks: stopping the transfer
 * is left to whoever listens, and the outcome comes back through setFinished(). That call also
 * stores the saved path, from which openSaved() and showFolder() build the URL they pass to
 * open().
 */
#include "transfers/FileTransferWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace transfers {

FileTransferWindow::FileTransferWindow(const QString &title, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_label(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_openButton(new QPushButton(tr("&Open"), this))
    , m_folderButton(new QPushButton(tr("Show in &Folder"), this))
    , m_button(new QPushButton(tr("Cancel"), this))
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setWindowTitle(title);
    // Closing this window does not count towards Qt quitting when the last window closes, so
    // dismissing a transfer does not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_label->setObjectName(QStringLiteral("text"));
    // The label can hold file paths; as plain text, angle brackets in a name show as typed instead
    // of being read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setText(title);
    m_label->setAccessibleName(tr("Transfer status"));
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setAccessibleName(tr("Transfer progress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_openButton->setObjectName(QStringLiteral("open"));
    m_openButton->setAccessibleName(tr("Open the received file"));
    m_openButton->hide();
    m_folderButton->setObjectName(QStringLiteral("showInFolder"));
    m_folderButton->setAccessibleName(tr("Show the folder the file was saved in"));
    m_folderButton->hide();
    m_button->setObjectName(QStringLiteral("cancel"));
    m_button->setAccessibleName(tr("Cancel the transfer"));
    connect(m_openButton, &QPushButton::clicked, this, &FileTransferWindow::openSaved);
    connect(m_folderButton, &QPushButton::clicked, this, &FileTransferWindow::showFolder);
    // One button serves both phases, so m_finished is read at the click. Asking for a cancel
    // leaves the window open.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_finished)
            close();
        else
            emit cancelRequested();
    });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_openButton);
    buttons->addWidget(m_folderButton);
    buttons->addWidget(m_button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    resize(380, 120);
}

QString FileTransferWindow::text() const
{
    return m_label->text();
}

void FileTransferWindow::setProgress(qint64 done, qint64 total)
{
    // Integer percent held within 0 to 100: 512 of 2048 gives 51200 / 2048 = 25, and 300 of 200
    // gives 150 but shows 100. A total of zero or less shows 0, which also avoids dividing by
    // zero.
    m_bar->setValue(total > 0 ? int(qBound(qint64(0), done * 100 / total, qint64(100))) : 0);
}

void FileTransferWindow::setFinished(bool succeeded, const QString &text, const QString &savedPath)
{
    // Set before finished() is emitted: FileTransferWindows::prune() runs on that signal and
    // counts only windows whose isFinished() is already true.
    m_finished = true;
    // After a failure the bar stays at the last progress shown.
    if (succeeded)
        m_bar->setValue(100);
    m_label->setText(text);
    m_button->setText(tr("Close"));
    m_button->setAccessibleName(tr("Close this window"));
    if (succeeded && !savedPath.isEmpty()) {
        // Made absolute now, so a later change of the working directory cannot point the buttons
        // at another file.
        m_savedPath = QFileInfo(savedPath).absoluteFilePath();
        m_openButton->setAccessibleDescription(QDir::toNativeSeparators(m_savedPath));
        m_folderButton->setAccessibleDescription(
            QDir::toNativeSeparators(QFileInfo(m_savedPath).absolutePath()));
        m_openButton->show();
        m_folderButton->show();
        // What the user most likely wants next, and Space or Enter does it.
        m_openButton->setFocus();
    }
    emit finished();
}

void FileTransferWindow::setUrlOpener(UrlOpener opener)
{
    m_opener = std::move(opener);
}

void FileTransferWindow::openSaved()
{
    if (m_savedPath.isEmpty())
        return;
    // Checked at each click, because the file can disappear while the window stays open.
    if (!QFileInfo::exists(m_savedPath)) {
        m_label->setText(tr("%1 is no longer there: it was moved or deleted.")
                             .arg(QDir::toNativeSeparators(m_savedPath)));
        return;
    }
    open(QUrl::fromLocalFile(m_savedPath),
        tr("No program could open %1.").arg(QDir::toNativeSeparators(m_savedPath)));
}

void FileTransferWindow::showFolder()
{
    if (m_savedPath.isEmpty())
        return;
    const QString folder = QFileInfo(m_savedPath).absolutePath();
    open(QUrl::fromLocalFile(folder),
        tr("The folder %1 could not be shown.").arg(QDir::toNativeSeparators(folder)));
}

void FileTransferWindow::open(const QUrl &url, const QString &whatFailed)
{
    // An empty opener counts as a failure, since calling an empty std::function throws.
    if (!m_opener || !m_opener(url))
        m_label->setText(whatFailed);
}

void FileTransferWindow::closeEvent(QCloseEvent *event)
{
    // A finished window closes through here too, and then there is nothing left to cancel.
    if (!m_finished)
        emit cancelRequested();
    event->accept();
}

void FileTransferWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Taken either way: a running transfer is stopped with Cancel alone.
        event->accept();
        if (m_finished)
            close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace transfers
