#include "ShownText.h"

#include "messenger/CodePoints.h"

#include <QCoreApplication>
#include <QLocale>

namespace ui::ShownText {

QString moreNote(qsizetype more)
{
    return QCoreApplication::translate("ui::ShownText", "\u2026 (%1 more characters)")
        .arg(QLocale::c().toString(qlonglong(more)));
}

QString shortened(QStringView text, qsizetype limit)
{
    // Fewer UTF-16 units than the limit means fewer code points too: the usual text costs
    // nothing.
    if (text.size() <= limit)
        return text.toString();
    const qsizetype cut = messenger::cutIndex(text, limit);
    if (cut >= text.size())
        return text.toString();
    // The rest is only counted, never copied: it may be megabytes.
    return text.left(cut).toString() + moreNote(messenger::codePoints(text.mid(cut)));
}

QString elided(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    const qsizetype cut = messenger::cutIndex(text, limit);
    return cut >= text.size() ? text : text.left(cut) + QChar(0x2026);
}

QString toolTip(const QString &text)
{
    // Runs longer than this get a zero-width space, where a tip may wrap.
    constexpr int longestRun = 40;
    const QString shown = visible(shortened(text, TipLimit));
    QString result = QStringLiteral("<p style='white-space:pre-wrap'>");
    int run = 0;
    for (const QChar c : shown) {
        if (c == QLatin1Char('\n')) {
            result += QStringLiteral("<br>");
            run = 0;
            continue;
        }
        if (c.isSpace()) {
            run = 0;
        } else if (++run > longestRun && !c.isLowSurrogate()) {
            result += QChar(0x200B);
            run = 1;
        }
        switch (c.unicode()) {
        case '<':
            result += QStringLiteral("&lt;");
            break;
        case '>':
            result += QStringLiteral("&gt;");
            break;
        case '&':
            result += QStringLiteral("&amp;");
            break;
        case '"':
            result += QStringLiteral("&quot;");
            break;
        default:
            result += c;
        }
    }
    return result + QStringLiteral("</p>");
}

QString visible(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == '\r') {
            shown += QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == '\n' || c == '\t') {
            shown += QChar(c);
        } else if (c < 0x20) {
            shown += QChar(0x2400 + c); // the Control Pictures block: NUL is U+2400
        } else if (c == 0x7F) {
            shown += QChar(0x2421);
        } else if (c == 0xFDD0 || c == 0xFDD1 || c == 0xFFFC) {
            // A text document's own frame and object markers: as text they would make structure.
            shown += QChar(0xFFFD);
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                shown += QChar(c);
                shown += text.at(++i);
            } else {
                shown += QChar(0xFFFD);
            }
        } else if (QChar::isLowSurrogate(c)) {
            shown += QChar(0xFFFD);
        } else {
            shown += QChar(c);
        }
    }
    return shown;
}

} // namespace ui::ShownText
