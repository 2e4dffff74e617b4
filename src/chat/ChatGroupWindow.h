#pragma once

#include "messenger/ContactCollection.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace messenger {
class MessengerApi;
class MessengerObject;
class Service;
} // namespace messenger

namespace ui {
struct AppContext;
}

namespace chat {

// The chat group: a line typed here goes as its own instant message to every contact online at
// that moment, and every text received while the window is open is added to one transcript.
//
// The window is a top-level window even when it has a parent. Closing it stops the handling of
// texts at once; showing it again after a close starts with a fresh transcript and new client
// objects.
//
// Controls, found by object name: "Label1", "RTBRec" (the transcript, QPlainTextEdit), "Label2",
// "Text1" (QLineEdit), "Command1" (QPushButton), "Label3" (the notice line, QLabel).
class ChatGroupWindow : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit ChatGroupWindow(ui::AppContext &context, QWidget *parent = nullptr);
    ~ChatGroupWindow() override;

    // The transcript exactly as the lines were added: each line ends with CR LF.
    QString transcriptText() const;

    // Where the notice line takes the time of a received text from; the system clock by default.
    void setClock(Clock clock);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load();
    void onSend();
    void onTextReceived(const messenger::User &sender, const QString &header, const QString &text);
    void onLocalStateChangeResult(long hr, int localState, messenger::Service *service);
    void readContacts();
    void appendToTranscript(const QString &name, QLatin1String separator, const QString &text);

    ui::AppContext &m_context;
    Clock m_clock;
    // False once the window has been closed, until it is shown again.
    bool m_loaded = false;

    std::unique_ptr<messenger::MessengerObject> m_messenger;
    std::unique_ptr<messenger::MessengerApi> m_api;
    std::optional<messenger::ContactCollection> m_contacts;
    QString m_header;

    // What RTBRec shows, kept exactly: the document turns every line end into a paragraph
    // break, so it cannot give back a lone CR or LF that a contact sent. Kept in pieces, each
    // line's name and separator, text and CR LF, so that a contact's text is kept as it came,
    // not copied: it may be megabytes.
    QStringList m_transcript;

    QLabel *m_receivedLabel;
    QPlainTextEdit *m_transcriptView;
    QLabel *m_sendLabel;
    QLineEdit *m_lineToSend;
    QPushButton *m_sendButton;
    QLabel *m_noticeLine;
};

} // namespace chat
