#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace client {

// The client's own one-to-one chat window with a contact: what was said in this run, as plain
// text, and an input line that sends on Enter.
class ConversationWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ConversationWindow(const QString &contactJid, QWidget *parent = nullptr);

    QString contact() const { return m_contact; }
    void setContactName(const QString &name);
    void appendLine(const QString &who, const QString &text);
    QString history() const;
    QLineEdit *input() const { return m_input; }

signals:
    // The user pressed Enter on a line. The window clears the line when the send succeeded
    // (sendSucceeded) and keeps it otherwise.
    void sendRequested(const QString &text);

public:
    void sendSucceeded(const QString &ownName, const QString &text);
    void sendFailed(const QString &reason);

private:
    QString m_contact;
    QPlainTextEdit *m_history;
    QLineEdit *m_input;
};

} // namespace client
