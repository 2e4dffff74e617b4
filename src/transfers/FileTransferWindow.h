#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace transfers {

// Shows how one file transfer goes and lets the user stop it. Closing it while the transfer
// runs stops the transfer too: a transfer nobody can see any more could not be stopped.
class FileTransferWindow : public QWidget
{
    Q_OBJECT

public:
    explicit FileTransferWindow(const QString &title, QWidget *parent = nullptr);

    void setProgress(qint64 done, qint64 total);
    void setFinished(bool succeeded, const QString &text);

    bool isFinished() const { return m_finished; }
    QString text() const;
    QPushButton *button() const { return m_button; }

signals:
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_label;
    QProgressBar *m_bar;
    QPushButton *m_button;
    bool m_finished = false;
};

} // namespace transfers
