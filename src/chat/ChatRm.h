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
class ChatRm : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit ChatRm(ui::AppContext &context, QWidget *parent = nullptr);
    ~ChatRm() override;

    // The transcript exactly as the lines were added: each line ends with CR LF.
    QString transcriptText() const;

    // Where the notice line takes the time of a received text from; the system clock by default.
    void setClock(Clock clock);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Form_Load();
    void Command1_Click();
    void msgobj_OnTextReceived(const messenger::User &pSourceUser, const QString &bstrMsgHeader,
        const QString &bstrMsgText);
    void msgobj_OnLocalStateChangeResult(long hr, int mLocalState, messenger::Service *pService);
    void readContacts();
    void appendToTranscript(const QString &name, QLatin1String separator, const QString &text);

    ui::AppContext &m_context;
    Clock m_clock;
    // False once the window has been closed, until it is shown again.
    bool m_loaded = false;

    std::unique_ptr<messenger::MessengerObject> msgobj;
    std::unique_ptr<messenger::MessengerApi> Msgr;
    std::optional<messenger::ContactCollection> MsgrContacts;
    QString Header;

    // What RTBRec shows, kept exactly: the document turns every line end into a paragraph
    // break, so it cannot give back a lone CR or LF that a contact sent. Kept in pieces, each
    // line's name and separator, text and CR LF, so that a contact's text is kept as it came,
    // not copied: it may be megabytes.
    QStringList m_transcript;

    QLabel *Label1;
    QPlainTextEdit *RTBRec;
    QLabel *Label2;
    QLineEdit *Text1;
    QPushButton *Command1;
    QLabel *Label3;
};

} // namespace chat
