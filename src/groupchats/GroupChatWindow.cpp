/*
 * Shows one room and turns what the user does there into client calls. Room events arrive through
 * a GroupChatObject and update the participants, the subject and the transcript; the window's own
 * notices take the same path into the transcript as texts from the room. Whether the user is in
 * the room decides if the input works and what closing does, and a separate leaving flag tells the
 * user's own departure from being put out. Client calls go through ui::runReported, so their
 * failures reach the reporter.
 */
#include "groupchats/GroupChatWindow.h"

#include "groupchats/GroupChatInviting.h"
#include "groupchats/OccupantModel.h"
#include "messenger/Client.h"
#include "messenger/GroupChatObject.h"
#include "ui/AppContext.h"
#include "ui/BidiIsolation.h"
#include "ui/FailureReporter.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>

namespace groupchats {

using messenger::GroupChat::Text;

namespace {

// Shown of a text in the transcript: the rest is in the history.
constexpr int TextShown = 2000;
constexpr int SubjectShown = 300;
constexpr int TypingShown = 3;

// Isolation comes last: cutting the name to length afterwards could remove the mark that ends it.
QString shownName(const QString &nick)
{
    return ui::isolated(ui::ShownText::elided(ui::ShownText::visible(nick), 40));
}

} // namespace

GroupChatWindow::GroupChatWindow(
    ui::AppContext &context, const QString &room, const QString &nick, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_room(room)
    , m_nick(nick)
{
    setObjectName(QStringLiteral("GroupChat"));
    // The window deletes itself when closed, so a pointer kept elsewhere dangles unless it is a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    m_subject = new QLabel(this);
    m_subject->setObjectName(QStringLiteral("subject"));
    m_subject->setTextFormat(Qt::PlainText);
    m_subject->setWordWrap(true);
    m_transcript = new QPlainTextEdit(this);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    m_transcript->setReadOnly(true);
    // Beyond this many blocks, Qt drops lines from the top as new ones are added.
    m_transcript->setMaximumBlockCount(MaxLines);
    m_transcript->setUndoRedoEnabled(false);
    m_model = new OccupantModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("participants"));
    m_list->setModel(m_model);
    // Lets the view take one row's size for the others instead of measuring every participant in a
    // large room.
    m_list->setUniformItemSizes(true);
    m_list->setToolTip(tr("Double-click a participant to write to them alone."));
    m_typing = new QLabel(this);
    m_typing->setObjectName(QStringLiteral("typing"));
    m_typing->setTextFormat(Qt::PlainText);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("input"));
    // The input, Send and Invite stay disabled until joinedAs() or onJoined() says the user is in.
    m_input->setEnabled(false);
    m_input->installEventFilter(this);
    m_send = new QPushButton(tr("Send"), this);
    m_send->setObjectName(QStringLiteral("send"));
    m_send->setEnabled(false);
    m_leave = new QPushButton(tr("Leave"), this);
    m_leave->setObjectName(QStringLiteral("leave"));
    m_invite = new QPushButton(tr("Invite..."), this);
    m_invite->setObjectName(QStringLiteral("invite"));
    m_invite->setToolTip(tr("Invite contacts to this group chat"));
    m_invite->setEnabled(false);
    m_inviting = new GroupChatInviting(
        context, room,
        [this](const QStringList &contacts) {
            note(tr("Invited: %1").arg(contacts.join(QStringLiteral(", "))));
        },
        this);

    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_transcript);
    splitter->addWidget(m_list);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto *line = new QHBoxLayout;
    line->addWidget(m_input, 1);
    line->addWidget(m_send);
    line->addWidget(m_invite);
    line->addWidget(m_leave);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_subject);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_typing);
    layout->addLayout(line);
    resize(720, 480);

    // Each key restarts this timer, so it fires once, PausedAfterMs after the last one, and
    // reports the pause.
    m_paused.setSingleShot(true);
    m_paused.setInterval(PausedAfterMs);
    connect(&m_paused, &QTimer::timeout, this, [this] { setTyping(2); });
    connect(m_input, &QLineEdit::returnPressed, this, &GroupChatWindow::sendLine);
    connect(m_send, &QPushButton::clicked, this, &GroupChatWindow::sendLine);
    connect(m_leave, &QPushButton::clicked, this, &GroupChatWindow::leave);
    connect(m_invite, &QPushButton::clicked, m_inviting, &GroupChatInviting::ask);
    // textEdited comes from the user's typing, not from setText() or clear(): emptying the line
    // after a send or bringing back an old text reports no typing state by itself.
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text.isEmpty()) {
            m_paused.stop();
            setTyping(0);
            return;
        }
        setTyping(1);
        m_paused.start();
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        const QString nick = m_model->at(index.row()).nick;
        // A double-click on the user's own entry opens nothing.
        if (nick.isEmpty() || nick == m_nick)
            return;
        ui::runReported(
            m_context.reporter, [&] { m_context.client.openGroupChatPrivate(m_room, nick); });
    });

    m_events = new messenger::GroupChatObject(context.client, room, this);
    connect(m_events, &messenger::GroupChatObject::joined, this,
        [this](const QString &, const QString &n) { onJoined(n); });
    connect(m_events, &messenger::GroupChatObject::left, this,
        [this](const QString &, const QString &reason) { onLeft(reason); });
    connect(m_events, &messenger::GroupChatObject::subject, this,
        [this](const QString &, const QString &s, const QString &n) { onSubject(s, n); });
    connect(m_events, &messenger::GroupChatObject::occupants, this,
        [this](const QString &, const QVector<messenger::GroupChat::Occupant> &present,
            const QStringList &gone, bool reset) { m_model->apply(present, gone, reset); });
    connect(m_events, &messenger::GroupChatObject::texts, this,
        [this](const QString &, const QVector<Text> &texts) { onTexts(texts); });
    connect(m_events, &messenger::GroupChatObject::corrected, this,
        [this](const QString &, const QString &id, const QString &text) { onCorrected(id, text); });
    connect(m_events, &messenger::GroupChatObject::typing, this,
        [this](const QString &, const QString &n, bool typing) { onTyping(n, typing); });
    updateTitle();
}

GroupChatWindow::~GroupChatWindow() = default;

QString GroupChatWindow::transcriptText() const
{
    return m_transcript->toPlainText();
}

void GroupChatWindow::joinedAs(const QString &nick)
{
    m_joined = true;
    m_nick = nick;
    m_input->setEnabled(true);
    m_send->setEnabled(true);
    m_invite->setEnabled(true);
    updateTitle();
}

void GroupChatWindow::onJoined(const QString &nick)
{
    const bool again = m_joined || !m_transcript->document()->isEmpty();
    m_joined = true;
    m_nick = nick;
    m_input->setEnabled(true);
    m_send->setEnabled(true);
    m_invite->setEnabled(true);
    if (again)
        note(tr("You are in the group chat again."));
    updateTitle();
}

// Ends in one of two ways. If the user was leaving, or no reason came, the window closes.
// Otherwise it stays open with the transcript readable and the reason noted, and a later
// onJoined() enables it again.
void GroupChatWindow::onLeft(const QString &reason)
{
    m_joined = false;
    m_input->setEnabled(false);
    m_send->setEnabled(false);
    m_invite->setEnabled(false);
    m_model->clear();
    m_typingNicks.clear();
    m_typing->clear();
    if (m_leaving || reason.isEmpty()) {
        // The user asked: the window goes with the room.
        m_leaving = true;
        // m_joined is already false here, so closeEvent() does not ask the client to leave a
        // second time.
        close();
        return;
    }
    note(reason);
    updateTitle();
}

void GroupChatWindow::onSubject(const QString &subject, const QString &nick)
{
    // The room sends its subject at every join, after its history: only a change is news.
    const bool changed = m_subjectKnown && subject != m_subjectText;
    // The first subject is never announced. For example, "Plans" on joining is silent, "Plans"
    // again after rejoining is silent too, and "Lunch" set by Ann then gives a note.
    m_subjectKnown = true;
    m_subjectText = subject;
    const QString shown = ui::ShownText::shortened(ui::ShownText::visible(subject), SubjectShown);
    m_subject->setText(shown.isEmpty() ? tr("(no subject)") : shown);
    m_subject->setToolTip(ui::ShownText::toolTip(subject));
    if (changed && !nick.isEmpty())
        note(tr("%1 set the subject: %2").arg(shownName(nick), shown));
}

// Adds a batch as one edit and gathers what it means for the rest of the window: which lines can
// be corrected, the user's last text, the unread count, who stopped typing and whether to alert.
// An empty batch changes nothing.
void GroupChatWindow::onTexts(const QVector<Text> &texts)
{
    if (texts.isEmpty())
        return;
    QScrollBar *bar = m_transcript->verticalScrollBar();
    // Measured before the insertion, which moves the maximum. A reader at the end, give or take 4
    // steps, follows the new lines; one who scrolled up is left where they are.
    const bool atEnd = bar->value() >= bar->maximum() - 4;
    QTextCursor cursor(m_transcript->document());
    cursor.movePosition(QTextCursor::End);
    // One edit block makes the document lay itself out once for the batch instead of once per
    // line.
    cursor.beginEditBlock();
    QTextCharFormat plain;
    QTextCharFormat mention;
    mention.setFontWeight(QFont::Bold);
    mention.setBackground(palette().color(QPalette::Highlight).lighter(170));
    bool mentioned = false;
    const Text *firstMention = nullptr;
    for (const Text &text : texts) {
        // No block is inserted into an empty document, which already has one; otherwise the
        // transcript would begin with a blank line.
        if (!m_transcript->document()->isEmpty())
            cursor.insertBlock();
        const QString time = text.at.toLocalTime().toString(QStringLiteral("HH:mm"));
        const QString body = ui::ShownText::shortened(ui::ShownText::visible(text.text), TextShown);
        const QString line = text.nick.isEmpty()
            ? QStringLiteral("[%1] * %2").arg(time, body)
            : QStringLiteral("[%1] %2: %3").arg(time, shownName(text.nick), body);
        cursor.insertText(line, text.mentionsMe ? mention : plain);
        // Remembers the line under nickname, newline and id, such as "Ann\n42", for onCorrected().
        // The queue holds the keys in order of arrival, so that the oldest are forgotten once it
        // exceeds MaxLines. Texts without an id are not remembered.
        if (!text.id.isEmpty()) {
            m_blocks.insert(text.nick + QLatin1Char('\n') + text.id, cursor.block());
            m_blockOrder.enqueue(text.nick + QLatin1Char('\n') + text.id);
            while (m_blockOrder.size() > MaxLines)
                m_blocks.remove(m_blockOrder.dequeue());
        }
        // The user's own texts never count as unread; the latest one is what Up in the empty line
        // brings back.
        if (text.own) {
            m_lastOwnId = text.id;
            m_lastOwnText = text.text;
        } else if (!text.fromHistory || text.missed) {
            // Old texts that were missed count as unread but raise no alert; that takes a live
            // mention. The pointer stays good to the end of the method, since `texts` is not
            // changed.
            if (text.mentionsMe && !mentioned && !text.fromHistory) {
                mentioned = true;
                firstMention = &text;
            }
            if (!isActiveWindow())
                ++m_unread;
        }
        // A text ends its sender's typing, even if no separate event says so.
        if (!text.nick.isEmpty())
            onTyping(text.nick, false);
    }
    cursor.endEditBlock();
    if (atEnd)
        bar->setValue(bar->maximum());
    // One alert for the whole batch, quoting its first mention, however many there are.
    if (mentioned && !isActiveWindow()) {
        QApplication::alert(this);
        ui::runReported(m_context.reporter, [&] {
            m_context.client.notifyGroupChatMention(m_room, firstMention->nick,
                ui::ShownText::shortened(firstMention->text, ui::ShownText::TipLimit));
        });
    }
    updateTitle();
}

void GroupChatWindow::onCorrected(const QString &id, const QString &text)
{
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        if (!it.key().endsWith(QLatin1Char('\n') + id) || !it->isValid())
            continue;
        // Takes the nickname back out of the key: "Ann\n42" has 6 characters, and less 2 for the
        // id and 1 for the newline leaves "Ann".
        const QString nick = it.key().left(it.key().size() - id.size() - 1);
        QTextCursor cursor(*it);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        const QString old = cursor.selectedText();
        // The original time is kept: in "[12:05] Ann: helo" the bracket is at 6, so the first 7
        // characters stay and the rest is built anew. Correcting a line twice therefore does not
        // pile up "(corrected)".
        const int time = old.indexOf(QLatin1Char(']'));
        const QString body = ui::ShownText::shortened(ui::ShownText::visible(text), TextShown);
        cursor.insertText(old.left(time + 1) + QLatin1Char(' ') + shownName(nick)
            + QStringLiteral(": ") + body + QLatin1Char(' ') + tr("(corrected)"));
        // The next Up then offers the corrected wording, not the first one.
        if (nick == m_nick)
            m_lastOwnText = text;
        return;
    }
}

void GroupChatWindow::onTyping(const QString &nick, bool typing)
{
    // Removing before appending keeps a nickname from being listed twice and moves whoever typed
    // last to the end.
    const bool had = m_typingNicks.removeAll(nick) > 0;
    if (typing)
        m_typingNicks.append(nick);
    if (!had && !typing)
        return;
    if (m_typingNicks.isEmpty()) {
        m_typing->clear();
        return;
    }
    QStringList names;
    for (int i = 0; i < m_typingNicks.size() && i < TypingShown; ++i)
        names << shownName(m_typingNicks.at(i));
    // With five people typing, the first three are named and the rest appear as "2 more".
    if (m_typingNicks.size() > TypingShown)
        m_typing->setText(tr("%1 and %2 more are typing...")
                              .arg(names.join(QStringLiteral(", ")))
                              .arg(m_typingNicks.size() - TypingShown));
    else
        m_typing->setText(tr("%1 typing...").arg(names.join(QStringLiteral(", "))));
}

// Goes through onTexts() as a text without nickname or id: it is shown with a star after the time,
// and cannot be corrected. The time is UTC here because onTexts() converts it to local time.
void GroupChatWindow::note(const QString &text)
{
    Text notice;
    notice.text = text;
    notice.at = QDateTime::currentDateTimeUtc();
    onTexts({ notice });
}

// With three unread texts and the user outside, the title reads "(3) room - Group Chat (not in the
// room)".
void GroupChatWindow::updateTitle()
{
    QString title = tr("%1 - Group Chat").arg(ui::ShownText::elided(m_room, 60));
    if (!m_joined)
        title += QLatin1Char(' ') + tr("(not in the room)");
    if (m_unread > 0)
        title = QStringLiteral("(%1) ").arg(m_unread) + title;
    setWindowTitle(title);
}

// Adds nothing to the transcript: the user's line appears when the room's texts bring it back
// marked as own. Trimming serves only to refuse a blank line; the text goes out with its spaces.
void GroupChatWindow::sendLine()
{
    const QString text = m_input->text();
    if (text.trimmed().isEmpty() || !m_joined)
        return;
    ui::runReported(m_context.reporter, [&] {
        if (m_correcting && !m_lastOwnId.isEmpty())
            m_context.client.correctGroupChatText(m_room, m_lastOwnId, text);
        else
            m_context.client.sendGroupChatText(m_room, text);
        // Only once it went: a text that could not be sent stays in the line.
        m_input->clear();
        m_correcting = false;
        // Otherwise the timer could still report a pause for a text already sent.
        m_paused.stop();
        m_sentTyping = 0; // the text says so by itself
    });
}

void GroupChatWindow::leave()
{
    // Set before the client is asked, so that onLeft() closes the window whatever reason comes,
    // and closeEvent() sends no request of its own.
    m_leaving = true;
    emit leaveChosen(m_room);
    if (!m_joined) {
        close();
        return;
    }
    ui::runReported(m_context.reporter, [&] { m_context.client.leaveGroupChat(m_room); });
}

// In the calls here 1 is typing, 2 paused and 0 neither. Only a change is sent, so a sentence
// typed without a break costs one call, not one per key.
void GroupChatWindow::setTyping(int typing)
{
    if (typing == m_sentTyping || !m_joined)
        return;
    m_sentTyping = typing;
    ui::runReported(
        m_context.reporter, [&] { m_context.client.setGroupChatTyping(m_room, typing); });
}

void GroupChatWindow::changeEvent(QEvent *event)
{
    // The event comes both when the window gains and when it loses activation; only gaining it
    // marks the texts as read.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_unread > 0) {
        m_unread = 0;
        updateTitle();
    }
    QWidget::changeEvent(event);
}

void GroupChatWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window leaves the room.
    if (m_joined && !m_leaving) {
        // Closing does not emit leaveChosen(), which is how a listener can tell it from the Leave
        // button.
        m_leaving = true;
        ui::runReported(m_context.reporter, [&] { m_context.client.leaveGroupChat(m_room); });
    }
    QWidget::closeEvent(event);
}

// Sees the keys before the line edit does; returning true keeps a handled key from it. Up acts
// only in an empty line, so it never overwrites something half typed, and Escape drops a
// correction and empties the line.
bool GroupChatWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Up && m_input->text().isEmpty() && !m_lastOwnId.isEmpty()) {
            m_correcting = true;
            m_input->setText(m_lastOwnText);
            return true;
        }
        if (key->key() == Qt::Key_Escape && m_correcting) {
            m_correcting = false;
            m_input->clear();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace groupchats
