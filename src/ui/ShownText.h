#pragma once

#include <QString>
#include <QStringView>

namespace ui {

// What contacts send can be megabytes of one line, and laying out such a line stalls the event
// loop for minutes. Wherever a window shows a contact's text it shows at most a fixed number of
// characters (Unicode code points) and says how many more there are; whatever keeps the text
// (the history, the chat group's transcriptText()) keeps it whole.
namespace ShownText {

// A conversation entry or a transcript line: about three screens of a conversation window.
constexpr int TextLimit = 10000;
// A tool tip or a notification.
constexpr int TipLimit = 300;
// A name in a title or a list entry.
constexpr int NameLimit = 100;

// The note that stands for the rest of a cut text: "… (1,234 more characters)".
QString moreNote(qsizetype more);

// `text` as shown: whole when it is at most `limit` code points, else its start and the note.
QString shortened(QStringView text, qsizetype limit = TextLimit);

// A name as shown: its start and "…" when it is longer than `limit`.
QString elided(const QString &text, qsizetype limit = NameLimit);

// `text` as it can be shown and handed on (D-Bus takes no NUL, and no half of a surrogate pair):
// CR LF and lone CR as line breaks, other control characters as their visible symbols
// (U+2400...), stray surrogates and a text document's structure markers as U+FFFD.
QString visible(const QString &text);

// `text` for a tool tip, which Qt takes as rich text when it looks like markup: escaped, cut to
// TipLimit, with line breaks kept and long runs without a space given places to wrap.
QString toolTip(const QString &text);

} // namespace ShownText

} // namespace ui
