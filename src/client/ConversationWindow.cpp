#include "ConversationWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace client {

ConversationWindow::ConversationWindow(const QString &contactJid, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_contact(contactJid)
    , m_history(new QPlainTextEdit(this))
    , m_input(new QLineEdit(this))
{
    m_history->setReadOnly(true);
    m_history->setObjectName(QStringLiteral("history"));
    m_input->setObjectName(QStringLiteral("input"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_history, 1);
    layout->addWidget(m_input);
    resize(420, 320);
    setContactName(contactJid);
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        if (!m_input->text().isEmpty())
            emit sendRequested(m_input->text());
    });
}

void ConversationWindow::setContactName(const QString &name)
{
    setWindowTitle(tr("%1 - Conversation").arg(name));
}

void ConversationWindow::appendLine(const QString &who, const QString &text)
{
    m_history->appendPlainText(tr("%1 says:").arg(who));
    m_history->appendPlainText(text);
}

QString ConversationWindow::history() const
{
    return m_history->toPlainText();
}

void ConversationWindow::sendSucceeded(const QString &ownName, const QString &text)
{
    appendLine(ownName, text);
    m_input->clear();
}

void ConversationWindow::sendFailed(const QString &reason)
{
    m_history->appendPlainText(tr("Not sent: %1").arg(reason));
}

} // namespace client
