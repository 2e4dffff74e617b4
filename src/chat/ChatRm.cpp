#include "ChatRm.h"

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

ChatRm::ChatRm(ui::AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
    , m_clock(systemClock)
{
    setWindowTitle(tr("Chat Group"));
    setFont(ui::windowFont());
    resize(twips::size(10740, 6690));

    Label1 = makeLabel(this, "Label1", tr("Recieved Messages"), twips::rect(240, 120, 3735, 255));

    RTBRec = new QPlainTextEdit(this);
    RTBRec->setObjectName(QStringLiteral("RTBRec"));
    RTBRec->setGeometry(twips::rect(240, 360, 10215, 4575));
    RTBRec->setReadOnly(true);
    RTBRec->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    RTBRec->setTabChangesFocus(true);
    // The transcript only ever grows at its end; an undo history of it would only cost memory.
    RTBRec->setUndoRedoEnabled(false);

    Label2 = makeLabel(this, "Label2", tr("Message to send"), twips::rect(240, 5160, 1575, 255));

    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twips::rect(240, 5400, 10215, 735));
    Text1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Command1 = new QPushButton(tr("Send"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips::rect(240, 6240, 975, 375));
    Command1->setDefault(true);
    connect(Command1, &QPushButton::clicked, this, &ChatRm::Command1_Click);

    Label3 = makeLabel(this, "Label3", QString(), twips::rect(1320, 6240, 6255, 255));

    setTabOrder(RTBRec, Command1);
    setTabOrder(Command1, Text1);
    RTBRec->setFocus();

    Form_Load();
}

ChatRm::~ChatRm() = default;

void ChatRm::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(systemClock);
}

void ChatRm::Form_Load()
{
    m_transcript.clear();
    RTBRec->clear();
    Text1->clear();
    Label3->clear();
    MsgrContacts.reset();
    Header.clear();

    msgobj = std::make_unique<messenger::MessengerObject>(m_context.client);
    Msgr = std::make_unique<messenger::MessengerApi>(m_context.client);
    // Every text but a lone line end comes here, so no conversation window shows it.
    msgobj->takeTexts([](const QString &, const QString &text) { return text != CrLf; });
    connect(msgobj.get(), &messenger::MessengerObject::OnTextReceived, this,
        &ChatRm::msgobj_OnTextReceived);
    connect(msgobj.get(), &messenger::MessengerObject::OnLocalStateChangeResult, this,
        &ChatRm::msgobj_OnLocalStateChangeResult);
    m_loaded = true;

    // Without a sign-in there are no contacts to read. Say so; the next sign-in or send reads
    // them.
    try {
        readContacts();
    } catch (const messenger::Failure &) {
        Label3->setText(messenger::SharedTexts::notSignedIn());
    }
}

void ChatRm::readContacts()
{
    MsgrContacts = Msgr->MyContacts();
    if (Header.isEmpty())
        Header = messenger::messageHeader();
    if (Label3->text() == messenger::SharedTexts::notSignedIn())
        Label3->clear();
}

void ChatRm::Command1_Click()
{
    ui::runReported(m_context.reporter, [this] {
        if (!MsgrContacts)
            readContacts();

        const int count = MsgrContacts->Count();
        for (int index = 0; index < count; ++index) {
            if (MsgrContacts->Item(index).Status() == messenger::StateCode::Online) {
                const QString text = Text1->text();
                const QString signinName = MsgrContacts->Item(index).SigninName();
                messenger::DeliverText(*msgobj, Header, signinName, text);
            }
        }

        appendToTranscript(msgobj->MyFriendlyName(), QLatin1String(":===="), Text1->text());
        Text1->clear();
    });
}

void ChatRm::msgobj_OnTextReceived(
    const messenger::User &pSourceUser, const QString &, const QString &bstrMsgText)
{
    ui::runReported(m_context.reporter, [&] {
        if (bstrMsgText == CrLf) {
            Label3->setText(tr("Incoming message from: %1")
                                .arg(ui::ShownText::elided(pSourceUser.FriendlyName())));
            return;
        }

        appendToTranscript(pSourceUser.FriendlyName(), QLatin1String(":---- "), bstrMsgText);

        // Fixed formats whatever the user's regional settings, digits included.
        const QDateTime now = m_clock();
        const QLocale fixed = QLocale::c();
        Label3->setText(tr("Last Message recieved at %1, On %2, from %3")
                            .arg(fixed.toString(now, QStringLiteral("HH:mm:ss")),
                                fixed.toString(now, QStringLiteral("MM-dd-yyyy")),
                                ui::ShownText::elided(pSourceUser.FriendlyName())));
    });
}

void ChatRm::msgobj_OnLocalStateChangeResult(long, int mLocalState, messenger::Service *)
{
    if (mLocalState == messenger::StateCode::NotSignedIn)
        return;
    // A window opened before the sign-in has no contacts yet; the roster may also have been
    // replaced by a new sign-in. A failure here is not the user's doing: the next send reads
    // the contacts again and reports it then.
    try {
        readContacts();
    } catch (const messenger::Failure &) { }
}

QString ChatRm::transcriptText() const
{
    return m_transcript.join(QString());
}

void ChatRm::appendToTranscript(const QString &name, QLatin1String separator, const QString &text)
{
    m_transcript << name + separator << text << CrLf;

    // Insert at the end instead of rewriting the document: the result is the same text, but
    // the cost does not grow with the transcript. The document takes CR LF as one paragraph
    // break, just as it would when the whole text was set at once.
    QScrollBar *bar = RTBRec->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor end(RTBRec->document());
    end.movePosition(QTextCursor::End);
    // A contact's name and text may each be megabytes long: the transcript shows the name as
    // names are shown elsewhere, then the start of the text and how much more there is;
    // transcriptText() keeps all of it.
    end.insertText(ui::ShownText::elided(name) + separator + ui::ShownText::shortened(text) + CrLf);
    if (following)
        bar->setValue(bar->maximum());
}

void ChatRm::showEvent(QShowEvent *event)
{
    if (!m_loaded)
        Form_Load();
    QWidget::showEvent(event);
}

void ChatRm::closeEvent(QCloseEvent *event)
{
    // A closed chat group collects nothing any more, and leaves every text to its conversation.
    if (msgobj) {
        msgobj->takeTexts({});
        msgobj->disconnect(this);
    }
    m_loaded = false;
    QWidget::closeEvent(event);
}

void ChatRm::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the default button wherever the focus is, as in a dialog: the line box and
    // the read-only transcript pass the key on to the window.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers others
        = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (enter && others == Qt::NoModifier) {
        event->accept();
        Command1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace chat
