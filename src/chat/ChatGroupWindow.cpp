#include "ChatGroupWindow.h"

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"
#include "messenger/SharedTexts.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/ShownText.h"
#include "ui/Twips.h"
#include "ui/WindowFont.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>

namespace chat {

namespace {

const QLatin1String CrLf("\r\n");

QDateTime systemClock()
{
    return QDateTime::currentDateTime();
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

} // namespace

ChatGroupWindow::ChatGroupWindow(ui::AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
    , m_clock(systemClock)
{
    setObjectName(QStringLiteral("ChatRm"));
    setWindowTitle(tr("Chat Group"));
    setFont(ui::windowFont());
    resize(twips::size(10740, 6690));

    m_receivedLabel
        = makeLabel(this, "Label1", tr("Recieved Messages"), twips::rect(240, 120, 3735, 255));

    m_transcriptView = new QPlainTextEdit(this);
    m_transcriptView->setObjectName(QStringLiteral("RTBRec"));
    m_transcriptView->setGeometry(twips::rect(240, 360, 10215, 4575));
    m_transcriptView->setReadOnly(true);
    m_transcriptView->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_transcriptView->setTabChangesFocus(true);
    // The transcript only ever grows at its end; an undo history of it would only cost memory.
    m_transcriptView->setUndoRedoEnabled(false);
    m_transcriptView->setAccessibleName(tr("Received texts"));
    m_transcriptView->setAccessibleDescription(
        tr("Every text received while the chat group is open, with who sent it"));

    m_sendLabel
        = makeLabel(this, "Label2", tr("Message to send"), twips::rect(240, 5160, 1575, 255));

    m_lineToSend = new QLineEdit(this);
    m_lineToSend->setObjectName(QStringLiteral("Text1"));
    m_lineToSend->setGeometry(twips::rect(240, 5400, 10215, 735));
    m_lineToSend->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lineToSend->setAccessibleName(tr("Text to send"));
    m_lineToSend->setAccessibleDescription(tr("Enter sends it to every contact who is online now"));

    m_sendButton = new QPushButton(tr("Send"), this);
    m_sendButton->setObjectName(QStringLiteral("Command1"));
    m_sendButton->setGeometry(twips::rect(240, 6240, 975, 375));
    m_sendButton->setDefault(true);
    m_sendButton->setAccessibleDescription(tr("Sends the text to every contact who is online"));
    connect(m_sendButton, &QPushButton::clicked, this, &ChatGroupWindow::onSend);

    m_noticeLine = makeLabel(this, "Label3", QString(), twips::rect(1320, 6240, 6255, 255));
    m_noticeLine->setAccessibleDescription(tr("The last thing that happened in the chat group"));
    m_receivedLabel->setBuddy(m_transcriptView);
    m_sendLabel->setBuddy(m_lineToSend);

    setTabOrder(m_transcriptView, m_sendButton);
    setTabOrder(m_sendButton, m_lineToSend);
    // The window is there to type into: the read-only transcript would swallow what is typed.
    setFocusProxy(m_lineToSend);
    m_lineToSend->setFocus();

    load();
}

ChatGroupWindow::~ChatGroupWindow() = default;

void ChatGroupWindow::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(systemClock);
}

void ChatGroupWindow::load()
{
    m_transcript.clear();
    m_transcriptView->clear();
    m_lineToSend->clear();
    m_noticeLine->clear();
    m_contacts.reset();
    m_header.clear();

    m_messenger = std::make_unique<messenger::MessengerObject>(m_context.client);
    m_api = std::make_unique<messenger::MessengerApi>(m_context.client);
    // Every text but a lone line end comes here, so no conversation window shows it.
    m_messenger->takeTexts([](const QString &, const QString &text) { return text != CrLf; });
    connect(m_messenger.get(), &messenger::MessengerObject::textReceived, this,
        &ChatGroupWindow::onTextReceived);
    connect(m_messenger.get(), &messenger::MessengerObject::localStateChangeResult, this,
        &ChatGroupWindow::onLocalStateChangeResult);
    m_loaded = true;

    // Without a sign-in there are no contacts to read. Say so; the next sign-in or send reads
    // them.
    try {
        readContacts();
    } catch (const messenger::Failure &) {
        m_noticeLine->setText(messenger::SharedTexts::notSignedIn());
    }
}

void ChatGroupWindow::readContacts()
{
    m_contacts = m_api->contacts();
    if (m_header.isEmpty())
        m_header = messenger::messageHeader();
    if (m_noticeLine->text() == messenger::SharedTexts::notSignedIn())
        m_noticeLine->clear();
}

void ChatGroupWindow::onSend()
{
    // Enter in an empty box: nothing to say, to anyone (an empty text would reach every
    // contact as a message without a body).
    if (m_lineToSend->text().isEmpty())
        return;
    ui::runReported(m_context.reporter, [this] {
        if (!m_contacts)
            readContacts();

        const int count = m_contacts->count();
        for (int index = 0; index < count; ++index) {
            if (m_contacts->item(index).status() == messenger::StateCode::Online) {
                const QString text = m_lineToSend->text();
                const QString signinName = m_contacts->item(index).signinName();
                messenger::deliverText(*m_messenger, m_header, signinName, text);
            }
        }

        appendToTranscript(
            m_messenger->ownFriendlyName(), QLatin1String(":===="), m_lineToSend->text());
        m_lineToSend->clear();
    });
}

void ChatGroupWindow::onTextReceived(
    const messenger::User &sender, const QString &, const QString &text)
{
    ui::runReported(m_context.reporter, [&] {
        if (text == CrLf) {
            m_noticeLine->setText(
                tr("Incoming message from: %1").arg(ui::ShownText::elided(sender.friendlyName())));
            return;
        }

        appendToTranscript(sender.friendlyName(), QLatin1String(":---- "), text);

        // Fixed formats whatever the user's regional settings, digits included.
        const QDateTime now = m_clock();
        const QLocale fixed = QLocale::c();
        m_noticeLine->setText(tr("Last Message recieved at %1, On %2, from %3")
                                  .arg(fixed.toString(now, QStringLiteral("HH:mm:ss")),
                                      fixed.toString(now, QStringLiteral("MM-dd-yyyy")),
                                      ui::ShownText::elided(sender.friendlyName())));
    });
}

void ChatGroupWindow::onLocalStateChangeResult(long, int localState, messenger::Service *)
{
    if (localState == messenger::StateCode::NotSignedIn)
        return;
    // A window opened before the sign-in has no contacts yet; the roster may also have been
    // replaced by a new sign-in. A failure here is not the user's doing: the next send reads
    // the contacts again and reports it then.
    try {
        readContacts();
    } catch (const messenger::Failure &) { }
}

QString ChatGroupWindow::transcriptText() const
{
    return m_transcript.join(QString());
}

void ChatGroupWindow::appendToTranscript(
    const QString &name, QLatin1String separator, const QString &text)
{
    m_transcript << name + separator << text << CrLf;

    // Insert at the end instead of rewriting the document: the result is the same text, but
    // the cost does not grow with the transcript. The document takes CR LF as one paragraph
    // break, just as it would when the whole text was set at once.
    QScrollBar *bar = m_transcriptView->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor end(m_transcriptView->document());
    end.movePosition(QTextCursor::End);
    // A contact's name and text may each be megabytes long: the transcript shows the name as
    // names are shown elsewhere, then the start of the text and how much more there is;
    // transcriptText() keeps all of it.
    end.insertText(ui::ShownText::elided(name) + separator + ui::ShownText::shortened(text) + CrLf);
    if (following)
        bar->setValue(bar->maximum());
}

void ChatGroupWindow::showEvent(QShowEvent *event)
{
    if (!m_loaded)
        load();
    QWidget::showEvent(event);
}

void ChatGroupWindow::closeEvent(QCloseEvent *event)
{
    // A closed chat group collects nothing any more, and leaves every text to its conversation.
    if (m_messenger) {
        m_messenger->takeTexts({});
        m_messenger->disconnect(this);
    }
    m_loaded = false;
    QWidget::closeEvent(event);
}

void ChatGroupWindow::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the default button wherever the focus is, as in a dialog: the line box and
    // the read-only transcript pass the key on to the window.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers others
        = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (enter && others == Qt::NoModifier) {
        event->accept();
        m_sendButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace chat
