#include "conversations/ConversationWindow.h"

#include "messenger/CodePoints.h"
#include "ui/AvatarImage.h"
#include "ui/BidiIsolation.h"
#include "ui/ShownText.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace conversations {

namespace {

// Marks the block of the unread marker line.
constexpr int MarkerProperty = QTextFormat::UserProperty + 1;
// On the characters that begin an entry's header: the entry's history id (0 when not kept),
// as text. Characters keep their format wherever blocks are split or joined around them. Qt
// hashes a format's qint64 properties by their type's name alone, so every entry's format
// would share one hash and each new one be compared with all before it (a flood of 5,000 texts
// spent most of its time there); a string is hashed by its value.
constexpr int EntryIdProperty = QTextFormat::UserProperty + 2;
// On the characters that begin an entry's header: the id the text travelled with.
constexpr int EntryKeyProperty = QTextFormat::UserProperty + 3;
// On the characters of a delivered or read mark.
constexpr int MarkProperty = QTextFormat::UserProperty + 4;
// Matches highlighted at once, beyond the current one: enough to see, cheap to lay out.
constexpr int HighlightLimit = 500;

bool isHeader(const QTextBlock &block)
{
    const QTextBlock::iterator first = block.begin();
    return !first.atEnd() && first.fragment().charFormat().hasProperty(EntryIdProperty);
}

// Schemes a contact's link may open: anything else (file:, javascript:, a program's own) could
// do more than show a page.
bool isWebAddress(const QUrl &url)
{
    return url.isValid()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

// Our own scheme for the Save link of a file: never a web address, never opened by the desktop.
const QString SaveScheme = QStringLiteral("x-vantry-save");

QString timeText(const QDateTime &at, const QDate &today)
{
    const QLocale fixed = QLocale::c();
    const QDateTime local = at.toLocalTime();
    if (local.date() == today)
        return fixed.toString(local, QStringLiteral("HH:mm"));
    return fixed.toString(local, QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

ConversationWindow::ConversationWindow(const QString &contactJid, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_contact(contactJid)
    , m_view(new QTextBrowser(this))
    , m_input(new QPlainTextEdit(this))
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_showTimer(new QTimer(this))
{
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(0);
    connect(m_showTimer, &QTimer::timeout, this, &ConversationWindow::showPending);

    m_view->setObjectName(QStringLiteral("history"));
    m_view->setReadOnly(true);
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    m_view->setUndoRedoEnabled(false);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->setFocusPolicy(Qt::ClickFocus);
    // Shown from the start, the scroll bar leaves the text's width alone when the conversation
    // first fills the window: the text does not jump, and a long entry is not wrapped twice.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(m_view, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        const QString file = fileOfSaveAnchor(url);
        if (!file.isEmpty())
            emit saveRequested(file);
        else if (isWebAddress(url))
            m_openUrl(url);
    });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &ConversationWindow::onScrolled);
    // The user moved: from now on the view stays where they put it.
    connect(m_view->verticalScrollBar(), &QScrollBar::actionTriggered, this,
        [this] { m_scroll = Scroll::Free; });

    m_input->setObjectName(QStringLiteral("input"));
    m_input->setTabChangesFocus(true);
    m_input->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_input->setPlaceholderText(tr("Enter sends, Shift+Enter starts a new line"));
    m_input->setFixedHeight(m_input->fontMetrics().lineSpacing() * 3 + 12);
    m_input->installEventFilter(this);

    m_findBar = new QWidget(this);
    m_findBar->setObjectName(QStringLiteral("findBar"));
    auto *findLabel = new QLabel(tr("&Find:"), m_findBar);
    m_findLine = new QLineEdit(m_findBar);
    m_findLine->setObjectName(QStringLiteral("findText"));
    m_findLine->setAccessibleName(tr("Find in the conversation"));
    m_findLine->setAccessibleDescription(
        tr("Enter goes to the next older text that holds it, Shift+Enter to the next newer one"));
    m_findLine->installEventFilter(this);
    findLabel->setBuddy(m_findLine);
    auto *olderButton = new QPushButton(tr("&Older"), m_findBar);
    olderButton->setObjectName(QStringLiteral("findOlder"));
    olderButton->setAutoDefault(false);
    connect(olderButton, &QPushButton::clicked, this, [this] { findOlder(); });
    auto *newerButton = new QPushButton(tr("&Newer"), m_findBar);
    newerButton->setObjectName(QStringLiteral("findNewer"));
    newerButton->setAutoDefault(false);
    connect(newerButton, &QPushButton::clicked, this, [this] { findNewer(); });
    m_findStatus = new QLabel(m_findBar);
    m_findStatus->setObjectName(QStringLiteral("findStatus"));
    auto *closeButton = new QPushButton(tr("Close"), m_findBar);
    closeButton->setObjectName(QStringLiteral("findClose"));
    closeButton->setAutoDefault(false);
    closeButton->setAccessibleName(tr("Close the find bar"));
    connect(closeButton, &QPushButton::clicked, this, [this] { closeFindBar(); });
    auto *findLayout = new QHBoxLayout(m_findBar);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->addWidget(findLabel);
    findLayout->addWidget(m_findLine, 1);
    findLayout->addWidget(olderButton);
    findLayout->addWidget(newerButton);
    findLayout->addWidget(m_findStatus);
    findLayout->addWidget(closeButton);
    m_findBar->hide();
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this,
        [this] { openFindBar(); });
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this,
        [this] { findOlder(); });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this,
        [this] { findNewer(); });

    auto *layout = new QVBoxLayout(this);
    m_typingNotice = new QLabel(this);
    m_typingNotice->setObjectName(QStringLiteral("typingNotice"));
    // The contact's name is theirs to choose: never markup.
    m_typingNotice->setTextFormat(Qt::PlainText);
    m_typingNotice->hide();
    m_correctingNote
        = new QLabel(tr("Correcting your last text; Escape leaves it as it was"), this);
    m_correctingNote->setObjectName(QStringLiteral("correctingNote"));
    m_correctingNote->hide();
    m_pauseTimer = new QTimer(this);
    m_pauseTimer->setSingleShot(true);
    m_pauseTimer->setInterval(PauseMs);
    connect(m_pauseTimer, &QTimer::timeout, this, [this] {
        if (m_typing == Typing::Composing)
            setTyping(Typing::Paused);
    });
    connect(m_input, &QPlainTextEdit::textChanged, this, &ConversationWindow::onInputChanged);

    // Who the conversation is with, with their picture: shown once they have one.
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("contactHeader"));
    m_picture = new QLabel(m_header);
    m_picture->setObjectName(QStringLiteral("contactPicture"));
    m_picture->setFixedSize(ui::AvatarImage::ShownSide, ui::AvatarImage::ShownSide);
    m_picture->setAlignment(Qt::AlignCenter);
    m_headerName = new QLabel(m_header);
    m_headerName->setObjectName(QStringLiteral("contactName"));
    m_headerName->setTextFormat(Qt::PlainText);
    QFont bold = m_headerName->font();
    bold.setBold(true);
    m_headerName->setFont(bold);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(m_picture);
    headerLayout->addWidget(m_headerName, 1);
    m_header->hide();

    layout->addWidget(m_header);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_typingNotice);
    layout->addWidget(m_findBar);
    layout->addWidget(m_correctingNote);
    layout->addWidget(m_input);
    resize(460, 360);
    setFocusProxy(m_input);
    m_input->setFocus();
    setContactName(contactJid);
}

void ConversationWindow::setContactName(const QString &name)
{
    const QString shown = ui::ShownText::elided(name);
    if (shown == m_name)
        return;
    m_name = shown;
    const QString spoken = ui::ShownText::visible(shown);
    m_view->setAccessibleName(tr("Conversation with %1").arg(spoken));
    m_view->setAccessibleDescription(
        tr("Every text with its time, the newest at the end; Ctrl+F searches them"));
    m_input->setAccessibleName(tr("Text to %1").arg(spoken));
    m_input->setAccessibleDescription(m_input->placeholderText());
    m_headerName->setText(shown);
    m_picture->setAccessibleName(tr("Picture of %1").arg(spoken));
    setContactTyping(m_contactTyping);
    updateTitle();
}

void ConversationWindow::setContactPicture(const QByteArray &picture)
{
    const QImage image = picture.isEmpty()
        ? QImage()
        : ui::AvatarImage::decode(picture, ui::AvatarImage::ShownSide * 2);
    if (image.isNull()) {
        m_picture->clear();
        m_header->hide();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(image.scaled(
        m_picture->size() * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    m_picture->setPixmap(pixmap);
    m_header->show();
}

void ConversationWindow::setContactTyping(bool typing)
{
    m_contactTyping = typing;
    m_typingNotice->setText(tr("%1 is typing\u2026").arg(ui::isolated(m_name)));
    m_typingNotice->setVisible(typing);
}

void ConversationWindow::setTyping(Typing typing)
{
    if (typing == m_typing)
        return;
    m_typing = typing;
    emit typingChanged(typing);
}

void ConversationWindow::onInputChanged()
{
    if (m_settingInput)
        return;
    if (m_input->document()->isEmpty()) {
        m_pauseTimer->stop();
        setTyping(isActiveWindow() ? Typing::Active : Typing::Inactive);
        return;
    }
    m_pauseTimer->start();
    setTyping(Typing::Composing);
}

void ConversationWindow::checkSeen()
{
    if (!isActiveWindow() || !isVisible() || !m_pending.isEmpty())
        return;
    QScrollBar *bar = m_view->verticalScrollBar();
    if (bar->value() == bar->maximum())
        emit newestSeen();
}

void ConversationWindow::updateTitle()
{
    const QString title = tr("%1 - Conversation").arg(ui::isolated(m_name));
    setWindowTitle(m_unread > 0 ? QStringLiteral("(%1) %2").arg(m_unread).arg(title) : title);
}

void ConversationWindow::addUnread(int count)
{
    if (isActiveWindow() || count <= 0)
        return;
    if (m_unread == 0) {
        // The text that just came is the first the user has not seen. A window that opens with
        // it shows it; one already open goes on following the newest, or stays where the user
        // scrolled to.
        if (!isVisible())
            m_scroll = Scroll::ToMarker;
        if (!m_pending.isEmpty())
            m_markPending = m_pending.size() - 1;
        else if (!m_lastEntry.isNull())
            placeMarker(m_lastEntry.position());
    }
    m_unread += count;
    emit unreadChanged(m_unread);
    // With the entry that came: a title set per text of a flood would make the desktop draw
    // it again for every one.
    m_titleChanged = true;
    m_showTimer->start();
}

bool ConversationWindow::event(QEvent *event)
{
    // A window shown paints what has come, not an empty view first.
    if (event->type() == QEvent::Show) {
        showPending();
        applyScroll();
        // Once the window has its size and its text is laid out for it.
        QTimer::singleShot(0, this, [this] { applyScroll(); });
    }
    if (event->type() == QEvent::WindowActivate) {
        if (m_unread > 0) {
            m_unread = 0;
            m_titleChanged = false;
            updateTitle();
            emit unreadChanged(0);
        }
        emit activated();
        if (m_typing == Typing::Inactive)
            setTyping(m_input->document()->isEmpty() ? Typing::Active : Typing::Paused);
        // Once the window is laid out and scrolled where it shows.
        QTimer::singleShot(0, this, [this] { checkSeen(); });
    }
    if (event->type() == QEvent::WindowDeactivate) {
        m_pauseTimer->stop();
        setTyping(Typing::Inactive);
    }
    return QWidget::event(event);
}

bool ConversationWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_findLine && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (modifiers == Qt::ShiftModifier)
                findNewer();
            else
                findOlder();
            return true;
        }
        if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
            closeFindBar();
            return true;
        }
    }
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (modifiers == Qt::ShiftModifier) {
                // A plain line break: the editor's own Shift+Enter is a line separator, which
                // no other client takes as one.
                m_input->textCursor().insertText(QStringLiteral("\n"));
                return true;
            }
            if (modifiers == Qt::NoModifier) {
                const QString text = m_input->toPlainText();
                if (m_correcting) {
                    if (text.trimmed().isEmpty() || text == m_lastOwnText)
                        clearInput();
                    else
                        emit correctionRequested(m_lastOwnKey, text);
                } else if (!text.isEmpty()) {
                    emit sendRequested(text);
                }
                return true;
            }
        }
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // As in the common clients: Up in an empty box brings back our last text to correct.
        if (key->key() == Qt::Key_Up && modifiers == Qt::NoModifier
            && m_input->document()->isEmpty() && !m_lastOwnKey.isEmpty()) {
            m_settingInput = true;
            m_input->setPlainText(m_lastOwnText);
            m_settingInput = false;
            m_input->moveCursor(QTextCursor::End);
            m_correcting = true;
            m_correctingNote->show();
            return true;
        }
        if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && m_correcting) {
            clearInput();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_scroll != Scroll::Free)
        QTimer::singleShot(0, this, [this] { applyScroll(); });
}

QString ConversationWindow::markerText()
{
    return tr("New texts");
}

QTextBlock ConversationWindow::markerBlock() const
{
    if (m_marker.isNull())
        return QTextBlock();
    const QTextBlock block = m_view->document()->findBlock(m_marker.position());
    return block.blockFormat().boolProperty(MarkerProperty) ? block : QTextBlock();
}

bool ConversationWindow::hasUnreadMarker() const
{
    const_cast<ConversationWindow *>(this)->showPending();
    return markerBlock().isValid();
}

QString ConversationWindow::textAfterMarker() const
{
    const_cast<ConversationWindow *>(this)->showPending();
    const QTextBlock block = markerBlock();
    if (!block.isValid() || !block.next().isValid())
        return QString();
    // The entry's header, then its text.
    const QTextBlock header = block.next();
    return header.next().isValid() ? header.next().text() : QString();
}

void ConversationWindow::removeMarker()
{
    const QTextBlock block = markerBlock();
    if (!block.isValid())
        return;
    const QTextBlock next = block.next();
    QTextCursor cursor(block);
    if (next.isValid()) {
        // The line and its break go; the block after it keeps its own format.
        const QTextBlockFormat format = next.blockFormat();
        cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockFormat(format);
    } else {
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.removeSelectedText();
    }
}

void ConversationWindow::placeMarker(int entryStart)
{
    // Kept as a cursor, the entry's start moves back if the old line was above it.
    QTextCursor entry(m_view->document());
    entry.setPosition(entryStart);
    removeMarker();
    entryStart = entry.position();
    QTextCursor cursor(m_view->document());
    cursor.setPosition(entryStart);
    cursor.movePosition(QTextCursor::StartOfBlock);
    const QTextBlockFormat entryFormat = cursor.blockFormat();
    const QTextCharFormat entryChars = cursor.charFormat();
    cursor.beginEditBlock();
    cursor.insertBlock(entryFormat, entryChars);
    cursor.movePosition(QTextCursor::PreviousBlock);
    QTextBlockFormat line;
    line.setAlignment(Qt::AlignHCenter);
    line.setProperty(MarkerProperty, true);
    line.setTopMargin(4);
    line.setBottomMargin(4);
    cursor.setBlockFormat(line);
    QTextCharFormat look;
    look.setForeground(palette().color(QPalette::Highlight));
    look.setFontWeight(QFont::Bold);
    // Dashes around the words draw the line, and a screen reader reads the words.
    cursor.insertText(
        QStringLiteral("\u2500\u2500\u2500\u2500 %1 \u2500\u2500\u2500\u2500").arg(markerText()),
        look);
    cursor.endEditBlock();
    m_marker = QTextCursor(m_view->document());
    m_marker.setPosition(cursor.block().position());
    applyScroll();
}

void ConversationWindow::applyScroll()
{
    QScrollBar *bar = m_view->verticalScrollBar();
    if (m_scroll == Scroll::ToEnd) {
        bar->setValue(bar->maximum());
    } else if (m_scroll == Scroll::ToMarker) {
        const QTextBlock block = markerBlock();
        if (!block.isValid())
            return;
        const QRectF where = m_view->document()->documentLayout()->blockBoundingRect(block);
        bar->setValue(qMin(bar->maximum(), int(where.top())));
    }
}

void ConversationWindow::setUrlOpener(UrlOpener opener)
{
    m_openUrl = std::move(opener);
}

QVector<QPair<int, int>> ConversationWindow::findLinks(const QString &text)
{
    static const QRegularExpression candidate(
        QStringLiteral("(?<![\\w@.])(?:https?://|www\\.)[^\\s<>\"\\x{2026}]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QVector<QPair<int, int>> links;
    auto it = candidate.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString found = match.captured();
        // Sentence punctuation after an address is not part of it, nor is a closing
        // parenthesis that the address did not open.
        while (!found.isEmpty()) {
            const QChar last = found.back();
            if (QStringLiteral(".,;:!?'").contains(last)
                || (last == QLatin1Char(')') && !found.contains(QLatin1Char('(')))
                || (last == QLatin1Char(']') && !found.contains(QLatin1Char('['))))
                found.chop(1);
            else
                break;
        }
        QString target = found;
        if (target.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            target.prepend(QStringLiteral("http://"));
        if (isWebAddress(QUrl(target, QUrl::StrictMode)))
            links.append({ int(match.capturedStart()), int(found.size()) });
    }
    return links;
}

QString ConversationWindow::visibleText(const QString &text)
{
    return ui::ShownText::visible(text);
}

QUrl ConversationWindow::saveAnchor(const QString &fileUrl)
{
    QUrl anchor;
    anchor.setScheme(SaveScheme);
    anchor.setPath(QString::fromLatin1(fileUrl.toUtf8().toHex()));
    return anchor;
}

QString ConversationWindow::fileOfSaveAnchor(const QUrl &anchor)
{
    if (anchor.scheme() != SaveScheme)
        return QString();
    return QString::fromUtf8(QByteArray::fromHex(anchor.path().toLatin1()));
}

void ConversationWindow::insertFile(QTextCursor &cursor, const Entry &entry)
{
    QTextCharFormat plain;
    QTextCharFormat note;
    note.setForeground(Qt::gray);
    const QString name = ui::ShownText::elided(visibleText(entry.fileName));
    QString line = entry.outgoing ? tr("File sent: %1").arg(ui::isolated(name))
                                  : tr("File: %1").arg(ui::isolated(name));
    if (entry.fileSize > 0)
        line += QStringLiteral(" (%1)").arg(QLocale().formattedDataSize(entry.fileSize));
    cursor.insertText(line, plain);
    if (!entry.outgoing) {
        cursor.insertText(QStringLiteral("  "), plain);
        QTextCharFormat anchor;
        anchor.setAnchor(true);
        anchor.setAnchorHref(saveAnchor(entry.text).toString());
        anchor.setForeground(palette().color(QPalette::Link));
        anchor.setFontUnderline(true);
        anchor.setToolTip(tr("Save it in your download folder"));
        cursor.insertText(tr("Save"), anchor);
    }
    cursor.insertBlock();
    // Where it is, as plain text: fetched only through Save, under the program's own rules.
    cursor.insertText(ui::ShownText::shortened(visibleText(entry.text)), note);
}

void ConversationWindow::insertEntry(QTextCursor &cursor, const Entry &entry, const QDate &today)
{
    QTextCharFormat headerFormat;
    headerFormat.setForeground(
        entry.outgoing ? QColor(0x2a, 0x5d, 0x9f) : QColor(0x8b, 0x1a, 0x1a));
    headerFormat.setFontWeight(QFont::Bold);
    QTextCharFormat plain;
    QTextCharFormat note;
    note.setForeground(Qt::gray);
    note.setFontItalic(true);

    const QString when = timeText(entry.at, today);
    QTextCharFormat start = note;
    start.setProperty(EntryIdProperty, QString::number(entry.id));
    if (!entry.key.isEmpty())
        start.setProperty(EntryKeyProperty, entry.key);
    cursor.insertText(QStringLiteral("[%1] ").arg(when), start);
    cursor.insertText(tr("%1 says:").arg(ui::ShownText::elided(entry.who)), headerFormat);
    cursor.insertBlock();
    if (entry.file) {
        insertFile(cursor, entry);
        return;
    }
    insertText(cursor, entry);
}

void ConversationWindow::insertText(QTextCursor &cursor, const Entry &entry)
{
    QTextCharFormat plain;
    QTextCharFormat note;
    note.setForeground(Qt::gray);
    note.setFontItalic(true);
    QString text = entry.text;
    qint64 more = entry.more;
    if (more == 0 && text.size() > ui::ShownText::TextLimit) {
        const qsizetype cut = messenger::cutIndex(text, ui::ShownText::TextLimit);
        if (cut < text.size()) {
            more = messenger::codePoints(QStringView(text).mid(cut));
            text.truncate(cut);
        }
    }
    text = visibleText(text);
    int at = 0;
    const auto links = findLinks(text);
    for (const auto &link : links) {
        cursor.insertText(text.mid(at, link.first - at), plain);
        const QString address = text.mid(link.first, link.second);
        QTextCharFormat anchor;
        anchor.setAnchor(true);
        anchor.setAnchorHref(address.startsWith(QLatin1String("www."), Qt::CaseInsensitive)
                ? QStringLiteral("http://") + address
                : address);
        anchor.setForeground(palette().color(QPalette::Link));
        anchor.setFontUnderline(true);
        anchor.setToolTip(ui::ShownText::toolTip(anchor.anchorHref()));
        cursor.insertText(address, anchor);
        at = link.first + link.second;
    }
    cursor.insertText(text.mid(at), plain);
    if (more > 0)
        cursor.insertText(QStringLiteral(" ") + ui::ShownText::moreNote(more), note);
    if (entry.edited)
        cursor.insertText(QStringLiteral(" ") + tr("(edited)"), note);
}

QTextBlock ConversationWindow::headerOf(const QString &key) const
{
    if (key.isEmpty())
        return QTextBlock();
    // From the newest back: marks and corrections are for recent texts.
    for (QTextBlock block = m_view->document()->lastBlock(); block.isValid();
         block = block.previous()) {
        if (isHeader(block)
            && block.begin().fragment().charFormat().property(EntryKeyProperty).toString() == key)
            return block;
    }
    return QTextBlock();
}

bool ConversationWindow::replaceText(const QString &key, const QString &text)
{
    showPending();
    const QTextBlock header = headerOf(key);
    if (!header.isValid() || !header.next().isValid())
        return false;
    // The entry's text runs from the block after its header to the next header or marker line.
    QTextBlock last = header.next();
    while (last.next().isValid() && !isHeader(last.next())
        && !last.next().blockFormat().boolProperty(MarkerProperty))
        last = last.next();
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    cursor.setPosition(header.next().position());
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    Entry entry;
    entry.text = text;
    entry.edited = true;
    insertText(cursor, entry);
    cursor.endEditBlock();
    if (key == m_lastOwnKey)
        m_lastOwnText = text;
    applyScroll();
    return true;
}

void ConversationWindow::setMark(const QString &key, Mark mark, const QDateTime &at)
{
    if (mark == Mark::None || markOf(key) == Mark::Read)
        return;
    showPending();
    const QTextBlock header = headerOf(key);
    if (!header.isValid())
        return;
    m_marks.insert(key, mark);
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    // The mark it had goes: it is the last thing in the header.
    for (auto it = header.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().hasProperty(MarkProperty)) {
            cursor.setPosition(it.fragment().position());
            cursor.setPosition(header.position() + header.length() - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            break;
        }
    }
    cursor.setPosition(header.position() + header.length() - 1);
    QTextCharFormat look;
    look.setForeground(mark == Mark::Read ? QColor(0x2a, 0x5d, 0x9f) : QColor(Qt::gray));
    look.setProperty(MarkProperty, true);
    const QString time = QLocale().toString(at.toLocalTime(), QLocale::ShortFormat);
    look.setToolTip(mark == Mark::Read ? tr("Read %1").arg(time) : tr("Delivered %1").arg(time));
    cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    cursor.insertText(
        mark == Mark::Read ? QStringLiteral("\u2713\u2713") : QStringLiteral("\u2713"), look);
    cursor.endEditBlock();
}

QString ConversationWindow::markToolTip(const QString &key) const
{
    const_cast<ConversationWindow *>(this)->showPending();
    const QTextBlock header = headerOf(key);
    if (!header.isValid())
        return QString();
    for (auto it = header.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().hasProperty(MarkProperty))
            return it.fragment().charFormat().toolTip();
    }
    return QString();
}

void ConversationWindow::appendEntry(const Entry &entry)
{
    if (entry.id > 0 && entry.id <= m_newestId)
        return;
    if (entry.outgoing && !entry.file && !entry.key.isEmpty()) {
        m_lastOwnKey = entry.key;
        m_lastOwnText = entry.text;
    }
    m_pending.append(entry);
    if (entry.id > 0) {
        m_newestId = entry.id;
        if (m_oldestId == 0)
            m_oldestId = entry.id;
    }
    m_showTimer->start();
}

void ConversationWindow::showPending()
{
    m_showTimer->stop();
    if (m_titleChanged) {
        m_titleChanged = false;
        updateTitle();
    }
    if (m_pending.isEmpty())
        return;
    const QVector<Entry> entries = std::exchange(m_pending, {});
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor cursor(m_view->document());
    // One edit: the document is laid out once for all of them, not once per piece of text.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // Each look at the local time costs a look at the system's time zone: once for them all.
    const QDate today = QDate::currentDate();
    int markAt = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (!m_view->document()->isEmpty())
            cursor.insertBlock();
        m_lastEntry = QTextCursor(m_view->document());
        m_lastEntry.setPosition(cursor.position());
        if (i == m_markPending)
            markAt = cursor.position();
        insertEntry(cursor, entries.at(i), today);
    }
    cursor.endEditBlock();
    m_markPending = -1;
    if (markAt >= 0)
        placeMarker(markAt);
    if (following && m_scroll == Scroll::Free)
        bar->setValue(bar->maximum());
    applyScroll();
    checkSeen();
}

QTextBrowser *ConversationWindow::view() const
{
    // Whoever looks at the view sees the entries about to be shown as well.
    const_cast<ConversationWindow *>(this)->showPending();
    return m_view;
}

void ConversationWindow::appendLine(const QString &who, const QString &text)
{
    appendEntry({ 0, false, who, QDateTime::currentDateTimeUtc(), text, 0 });
}

void ConversationWindow::prependEntries(const QVector<Entry> &entries)
{
    if (entries.isEmpty())
        return;
    showPending();
    if (m_view->document()->isEmpty()) {
        for (const Entry &entry : entries)
            appendEntry(entry);
        showPending();
        return;
    }
    QScrollBar *bar = m_view->verticalScrollBar();
    const int fromBottom = bar->maximum() - bar->value();
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    const QDate today = QDate::currentDate();
    for (const Entry &entry : entries) {
        insertEntry(cursor, entry, today);
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    if (entries.first().id > 0 && (m_oldestId == 0 || entries.first().id < m_oldestId))
        m_oldestId = entries.first().id;
    if (m_newestId == 0)
        m_newestId = entries.last().id;
    // The text the user was reading stays where it was.
    bar->setValue(bar->maximum() - fromBottom);
    applyScroll();
}

void ConversationWindow::onScrolled(int value)
{
    if (value == m_view->verticalScrollBar()->maximum())
        checkSeen();
    if (m_hasOlder && value == m_view->verticalScrollBar()->minimum()
        && m_view->verticalScrollBar()->maximum() > 0)
        emit olderWanted();
}

QString ConversationWindow::history() const
{
    const_cast<ConversationWindow *>(this)->showPending();
    QString text = m_view->toPlainText();
    // The marker line and the marks of our texts are the window's, not the conversation's:
    // taken out from the end back, so that each position still holds.
    QVector<QPair<int, int>> windowsOwn;
    const QTextBlock marker = markerBlock();
    for (QTextBlock block = m_view->document()->begin(); block.isValid(); block = block.next()) {
        if (block == marker) {
            windowsOwn.append({ block.position(), block.length() });
            continue;
        }
        if (!isHeader(block))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().hasProperty(MarkProperty))
                // With the space before it.
                windowsOwn.append({ it.fragment().position() - 1, it.fragment().length() + 1 });
        }
    }
    for (int i = windowsOwn.size() - 1; i >= 0; --i)
        text.remove(windowsOwn.at(i).first, windowsOwn.at(i).second);
    return text;
}

void ConversationWindow::sendSucceeded(const QString &ownName, const QString &text)
{
    appendEntry({ 0, true, ownName, QDateTime::currentDateTimeUtc(), text, 0 });
    clearInput();
}

void ConversationWindow::clearInput()
{
    // A text sent says by itself that the user is no longer typing.
    m_settingInput = true;
    m_input->clear();
    m_settingInput = false;
    m_pauseTimer->stop();
    if (m_typing == Typing::Composing || m_typing == Typing::Paused)
        m_typing = Typing::Active;
    m_correcting = false;
    m_correctingNote->hide();
}

void ConversationWindow::setDraft(const QString &text)
{
    m_settingInput = true;
    m_input->setPlainText(text);
    m_settingInput = false;
    m_input->moveCursor(QTextCursor::End);
}

void ConversationWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void ConversationWindow::sendFailed(const QString &reason)
{
    showPending();
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    if (!m_view->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat note;
    note.setForeground(Qt::darkRed);
    cursor.insertText(tr("Not sent: %1").arg(ui::ShownText::shortened(reason)), note);
}

void ConversationWindow::openFindBar()
{
    m_findBar->show();
    m_findLine->setFocus(Qt::ShortcutFocusReason);
    m_findLine->selectAll();
}

void ConversationWindow::closeFindBar()
{
    m_findBar->hide();
    m_view->setExtraSelections({});
    m_findStatus->clear();
    m_input->setFocus();
}

QTextCursor ConversationWindow::findInView(
    const QString &needle, const QTextCursor &from, bool older) const
{
    QTextDocument *document = m_view->document();
    const QTextDocument::FindFlags flags
        = older ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor hit = document->find(needle, from, flags);
    // The times and names of the headers and the marker line are the window's, not texts.
    while (!hit.isNull()
        && (isHeader(hit.block()) || hit.block().blockFormat().boolProperty(MarkerProperty)))
        hit = document->find(needle, hit, flags);
    return hit;
}

QTextCursor ConversationWindow::entryStart(qint64 id) const
{
    if (id <= 0)
        return QTextCursor();
    for (QTextBlock block = m_view->document()->begin(); block.isValid(); block = block.next()) {
        if (isHeader(block)
            && block.begin().fragment().charFormat().property(EntryIdProperty).toLongLong() == id)
            return QTextCursor(block);
    }
    return QTextCursor();
}

bool ConversationWindow::findStep(bool older)
{
    if (m_findBar->isHidden())
        openFindBar();
    const QString needle = m_findLine->text();
    if (needle.isEmpty())
        return false;
    showPending();
    // Found texts stay where they are, as when the user scrolls.
    m_scroll = Scroll::Free;
    QTextCursor from = m_found;
    if (needle.compare(m_foundNeedle, Qt::CaseInsensitive) != 0 || from.isNull()) {
        from = QTextCursor(m_view->document());
        from.movePosition(older ? QTextCursor::End : QTextCursor::Start);
    }
    QTextCursor hit = findInView(needle, from, older);
    // Everything newer than the oldest text shown is shown: only older ones come from the
    // history, up to the next that holds the words.
    while (hit.isNull() && older && m_olderSearch && m_olderLoader && m_oldestId > 0) {
        const qint64 shownFrom = m_oldestId;
        const qint64 id = m_olderSearch(needle, shownFrom);
        if (id <= 0)
            break;
        m_olderLoader(id);
        if (m_oldestId >= shownFrom)
            break; // nothing came
        const QTextCursor start = entryStart(shownFrom);
        if (start.isNull())
            break;
        hit = findInView(needle, start, true);
    }
    m_foundNeedle = needle;
    if (hit.isNull()) {
        m_findStatus->setText(
            older ? tr("No older text holds this") : tr("No newer text holds this"));
        highlightMatches(needle);
        return false;
    }
    m_findStatus->clear();
    m_found = hit;
    highlightMatches(needle);
    showMatch(hit);
    return true;
}

bool ConversationWindow::showEntry(qint64 id, const QString &needle)
{
    showPending();
    if (entryStart(id).isNull() && m_olderLoader && m_oldestId > id)
        m_olderLoader(id);
    const QTextCursor start = entryStart(id);
    if (start.isNull())
        return false;
    m_scroll = Scroll::Free;
    QTextCursor hit;
    if (!needle.isEmpty()) {
        m_findBar->show();
        m_findLine->setText(needle);
        // The first match in the entry's text, after its header.
        QTextCursor text(start);
        text.movePosition(QTextCursor::EndOfBlock);
        hit = findInView(needle, text, false);
        // Only within this entry: the next header ends it.
        QTextBlock after = start.block().next();
        while (after.isValid() && !isHeader(after))
            after = after.next();
        if (!hit.isNull() && after.isValid() && hit.position() > after.position())
            hit = QTextCursor();
    }
    m_foundNeedle = needle;
    if (hit.isNull()) {
        // The words are beyond the part shown of a long text: the entry itself is the place.
        hit = start;
        hit.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    }
    m_found = hit;
    highlightMatches(needle);
    showMatch(hit);
    return true;
}

void ConversationWindow::highlightMatches(const QString &needle)
{
    QList<QTextEdit::ExtraSelection> selections;
    const QColor highlight = palette().color(QPalette::Highlight);
    QColor soft = highlight;
    soft.setAlpha(70);
    if (!needle.isEmpty()) {
        QTextCursor from(m_view->document());
        QTextCursor hit = findInView(needle, from, false);
        while (!hit.isNull() && selections.size() < HighlightLimit) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = hit;
            selection.format.setBackground(soft);
            selections.append(selection);
            hit = findInView(needle, hit, false);
        }
    }
    if (!m_found.isNull()) {
        QTextEdit::ExtraSelection current;
        current.cursor = m_found;
        current.format.setBackground(highlight);
        current.format.setForeground(palette().color(QPalette::HighlightedText));
        selections.append(current);
    }
    m_view->setExtraSelections(selections);
}

void ConversationWindow::showMatch(const QTextCursor &match)
{
    // The selection is what a screen reader reads; the view scrolls to it.
    m_view->setTextCursor(match);
    m_view->ensureCursorVisible();
}

} // namespace conversations
