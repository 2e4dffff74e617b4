#include "transfers/FileTransferWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace transfers {

FileTransferWindow::FileTransferWindow(const QString &title, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_label(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_button(new QPushButton(tr("Cancel"), this))
{
    setWindowTitle(title);
    setAttribute(Qt::WA_QuitOnClose, false);
    m_label->setObjectName(QStringLiteral("text"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setText(title);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_button->setObjectName(QStringLiteral("cancel"));
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_finished)
            close();
        else
            emit cancelRequested();
    });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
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
    m_bar->setValue(total > 0 ? int(qBound(qint64(0), done * 100 / total, qint64(100))) : 0);
}

void FileTransferWindow::setFinished(bool succeeded, const QString &text)
{
    m_finished = true;
    if (succeeded)
        m_bar->setValue(100);
    m_label->setText(text);
    m_button->setText(tr("Close"));
}

void FileTransferWindow::closeEvent(QCloseEvent *event)
{
    if (!m_finished)
        emit cancelRequested();
    event->accept();
}

} // namespace transfers
