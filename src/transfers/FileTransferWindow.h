#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QUrl;

namespace transfers {

// Shows how one file transfer goes and lets the user stop it. Closing it while the transfer
// runs stops the transfer too: a transfer nobody can see any more could not be stopped.
//
// Once a received file is saved the window offers to open it and to show the folder it is in.
// Both go to the desktop with local file URLs made from the path we saved to ourselves, never
// with anything a peer sent. Escape closes a finished window; while the transfer runs it does
// nothing, so that a key pressed out of habit does not throw away a long download.
class FileTransferWindow : public QWidget
{
    Q_OBJECT

public:
    // Hands a URL to the desktop; false when nothing could open it. Tests put their own in, so
    // that no real program is started.
    using UrlOpener = std::function<bool(const QUrl &url)>;

    explicit FileTransferWindow(const QString &title, QWidget *parent = nullptr);

    void setProgress(qint64 done, qint64 total);
    // `savedPath` is where a received file was saved; with it (and success) the window offers
    // Open and Show in Folder.
    void setFinished(bool succeeded, const QString &text, const QString &savedPath = QString());
    void setUrlOpener(UrlOpener opener);

    bool isFinished() const { return m_finished; }
    QString text() const;
    QString savedPath() const { return m_savedPath; }
    QPushButton *button() const { return m_button; }
    QPushButton *openButton() const { return m_openButton; }
    QPushButton *showInFolderButton() const { return m_folderButton; }

signals:
    void cancelRequested();
    // The transfer ended, however it did.
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openSaved();
    void showFolder();
    void open(const QUrl &url, const QString &whatFailed);

    QLabel *m_label;
    QProgressBar *m_bar;
    QPushButton *m_openButton;
    QPushButton *m_folderButton;
    QPushButton *m_button;
    UrlOpener m_opener;
    QString m_savedPath;
    bool m_finished = false;
};

} // namespace transfers
