#pragma once

#include <QDateTime>
#include <QHash>
#include <QTextCursor>
#include <QUrl>
#include <QVector>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextBlock;
class QTextBrowser;
class QTimer;

namespace conversations {

// The client's own one-to-one chat window with a contact: the conversation, each text with its
// time, and an input box where Enter sends and Shift+Enter starts a new line.
//
// Everything a contact sent is shown as plain text: markup stays markup, control characters are
// shown as their symbols, and only web addresses (http, https, www.) become links, which the
// desktop opens. A text longer than ui::ShownText::TextLimit shows its start and how much more
// there is.
//
// Entries appended in one turn of the event loop are laid out together when the loop comes
// round, and the title follows then: a flood of texts costs one layout and one repaint per turn,
// not one per text. What the window shows (history(), view()) always includes them.
//
// Scrolling to the top asks for older texts (olderWanted()); the title counts the texts that came
// while the window was not active.
class ConversationWindow : public QWidget
{
    Q_OBJECT

public:
    struct Entry
    {
        qint64 id = 0; // in the history; 0 when not kept there
        bool outgoing = false;
        QString who;
        QDateTime at;
        QString text;
        qint64 more = 0; // code points left out of `text`; 0: cut here if need be
        // A file shared as a link: `text` is its URL. A received one has a Save link.
        bool file = false;
        QString fileName = QString();
        qint64 fileSize = 0; // 0: not known
        // The id the text travelled with, which receipts, read markers and corrections name;
        // empty when it has none (or came from the history).
        QString key = QString();
        bool edited = false; // corrected since it was sent
    };

    // How far one of our texts has come.
    enum class Mark { None, Delivered, Read };
    // What the user is doing in the input box, as the contact may be told.
    enum class Typing { Active, Composing, Paused, Inactive };
    // Typing stops counting as such after this long without a key.
    static constexpr int PauseMs = 5000;

    using UrlOpener = std::function<void(const QUrl &)>;
    // The history id of the newest kept text older than `beforeId` that holds `needle`; 0 when
    // none does.
    using OlderSearch = std::function<qint64(const QString &needle, qint64 beforeId)>;
    // Shows the kept texts before what the window shows, back to the one with id `id`.
    using OlderLoader = std::function<void(qint64 id)>;

    explicit ConversationWindow(const QString &contactJid, QWidget *parent = nullptr);

    QString contact() const { return m_contact; }
    void setContactName(const QString &name);
    // The contact's picture (a small image's data), shown with their name above the
    // conversation; empty data, or data that is no picture, shows none.
    void setContactPicture(const QByteArray &picture);
    // The header with the picture and the name; hidden while there is no picture.
    QWidget *contactHeader() const { return m_header; }
    QLabel *contactPicture() const { return m_picture; }

    // At the end. An entry already shown (by its history id) is not shown again.
    void appendEntry(const Entry &entry);
    void appendLine(const QString &who, const QString &text);
    // Before everything shown, oldest first.
    void prependEntries(const QVector<Entry> &entries);
    // Whether older texts may be asked for.
    void setHasOlder(bool hasOlder) { m_hasOlder = hasOlder; }
    qint64 oldestShownId() const { return m_oldestId; }

    // What the window shows, as plain text.
    QString history() const;
    QPlainTextEdit *input() const { return m_input; }
    QTextBrowser *view() const;

    // Texts that came while the window was not the active one; the title shows them. The first
    // of them gets a marker line above it, and a window that opens with them, or that was
    // showing the newest text, is scrolled to that line. Without unread texts a window shows the
    // newest one.
    int unread() const { return m_unread; }
    // The entry appended last, and `count - 1` more texts after it, came unseen.
    void addUnread(int count = 1);
    // Whether the marker line is there, and the text of the entry right after it.
    bool hasUnreadMarker() const;
    QString textAfterMarker() const;
    static QString markerText();

    // Ctrl+F opens the find bar. Enter (or Older) goes to the next older text that holds what is
    // typed, letters in any case, Shift+Enter (or Newer) to the next newer one; each is
    // highlighted and scrolled into view. Older texts come from the history through `search`
    // as needed; without them only what the window shows is searched.
    void setHistoryAccess(OlderSearch search, OlderLoader load)
    {
        m_olderSearch = std::move(search);
        m_olderLoader = std::move(load);
    }
    void openFindBar();
    // Goes to the next match; false when there is none that way (the bar says so).
    bool findOlder() { return findStep(true); }
    bool findNewer() { return findStep(false); }
    // The current match, selected; null before a search found one.
    QTextCursor currentMatch() const { return m_found; }
    // Shows and highlights the text with history id `id`, loading older texts as needed, with
    // `needle` (if any) as what is looked for; false when it is not in the history.
    bool showEntry(qint64 id, const QString &needle);
    // The find bar's line; the bar itself is its parent.
    QLineEdit *findLine() const { return m_findLine; }

    // Where a clicked link goes; the desktop's default by default.
    void setUrlOpener(UrlOpener opener);

    // Puts `text` in place of the text of the entry `key`, marked edited; false when the window
    // does not show it.
    bool replaceText(const QString &key, const QString &text);
    // Marks our text `key` as delivered or read at `at` (a mark after its header, the time in
    // its tool tip); a read text stays read.
    void setMark(const QString &key, Mark mark, const QDateTime &at);
    Mark markOf(const QString &key) const { return m_marks.value(key, Mark::None); }
    // The tool tip of the mark of `key`; empty when it has none.
    QString markToolTip(const QString &key) const;
    // "Ann is typing…" under the conversation, or nothing.
    void setContactTyping(bool typing);
    QLabel *typingNotice() const { return m_typingNotice; }
    Typing typing() const { return m_typing; }
    // Whether the input box holds a correction of our last text (Up in an empty box).
    bool isCorrecting() const { return m_correcting; }

    // The user pressed Enter. The window clears the input when the send succeeded
    // (sendSucceeded) and keeps it otherwise.
    void sendSucceeded(const QString &ownName, const QString &text);
    void sendFailed(const QString &reason);
    void clearInput();
    // Puts back what the user had typed, which tells the contact nothing.
    void setDraft(const QString &text);

    // The web addresses of `text` as (start, length) pairs.
    static QVector<QPair<int, int>> findLinks(const QString &text);
    // `text` as the window shows it: CR LF and lone CR as line breaks, other control characters
    // as their visible symbols.
    static QString visibleText(const QString &text);

    // The anchor of a received file's Save link, and the file's URL it stands for.
    static QUrl saveAnchor(const QString &fileUrl);
    static QString fileOfSaveAnchor(const QUrl &anchor);

signals:
    void sendRequested(const QString &text);
    // The user corrected our text `key`, the last one sent, to `text`.
    void correctionRequested(const QString &key, const QString &text);
    // What the user does in the input box changed.
    void typingChanged(conversations::ConversationWindow::Typing typing);
    // The window is active and shows the newest text.
    void newestSeen();
    // The user asked to save the file a contact shared at `url`.
    void saveRequested(const QString &url);
    void olderWanted();
    // The window became the active one.
    void activated();
    // The count of unread texts changed.
    void unreadChanged(int count);
    // The window has been closed (by the user or the program).
    void closed();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTitle();
    // Shows the entries appended since the last turn of the event loop.
    void showPending();
    void insertEntry(QTextCursor &cursor, const Entry &entry, const QDate &today);
    void insertFile(QTextCursor &cursor, const Entry &entry);
    void insertText(QTextCursor &cursor, const Entry &entry);
    // The header of the entry `key`; an invalid block when it is not shown.
    QTextBlock headerOf(const QString &key) const;
    void setTyping(Typing typing);
    void onInputChanged();
    void checkSeen();
    void onScrolled(int value);
    // Puts the marker line above the entry that begins at `entryStart`, instead of where it was.
    void placeMarker(int entryStart);
    void removeMarker();
    QTextBlock markerBlock() const;
    // Scrolls to what the window is to show (the marker, or the end), unless the user scrolled.
    void applyScroll();
    bool findStep(bool older);
    // The next match of `needle` from `from` in the texts (not the headers or the marker line).
    QTextCursor findInView(const QString &needle, const QTextCursor &from, bool older) const;
    // The start of the header of the entry with history id `id`; null when it is not shown.
    QTextCursor entryStart(qint64 id) const;
    void highlightMatches(const QString &needle);
    void showMatch(const QTextCursor &match);
    void closeFindBar();

    QString m_contact;
    QString m_name;
    QTextBrowser *m_view;
    QPlainTextEdit *m_input;
    UrlOpener m_openUrl;
    OlderSearch m_olderSearch;
    OlderLoader m_olderLoader;
    QWidget *m_findBar = nullptr;
    QLineEdit *m_findLine = nullptr;
    QLabel *m_findStatus = nullptr;
    QTextCursor m_found;
    QString m_foundNeedle;
    int m_unread = 0;
    bool m_hasOlder = false;
    qint64 m_oldestId = 0;
    qint64 m_newestId = 0;
    // Appended and not yet laid out, oldest first; shown at the next turn of the event loop, or
    // at once when someone looks.
    QVector<Entry> m_pending;
    bool m_titleChanged = false;
    QTimer *m_showTimer;
    // Where the last entry shown at the end begins, and the pending entry the marker goes above.
    // Both are cursors, so they move with the text inserted or taken out before them.
    QTextCursor m_lastEntry;
    int m_markPending = -1;
    // The start of the marker line.
    QTextCursor m_marker;
    QLabel *m_typingNotice = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_picture = nullptr;
    QLabel *m_headerName = nullptr;
    QLabel *m_correctingNote = nullptr;
    bool m_contactTyping = false;
    Typing m_typing = Typing::Active;
    QTimer *m_pauseTimer = nullptr;
    // Set while the window itself fills or clears the input box: that is not typing.
    bool m_settingInput = false;
    bool m_correcting = false;
    QString m_lastOwnKey;
    QString m_lastOwnText;
    QHash<QString, Mark> m_marks;
    enum class Scroll { Free, ToEnd, ToMarker };
    Scroll m_scroll = Scroll::ToEnd;
};

} // namespace conversations
