/*
 * Lets the base class draw the entry without its own focus mark, then adds a dotted rectangle for
 * the focused entry.
 */
#include "ContactEntryDelegate.h"

#include <QPainter>

namespace app {

void ContactEntryDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem plain = option;
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
    if (!(option.state & QStyle::State_HasFocus) || !option.widget || !option.widget->hasFocus())
        return;
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    QPen pen(selected ? option.palette.color(QPalette::HighlightedText)
                      : option.palette.color(QPalette::Highlight));
    pen.setWidth(1);
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than its rectangle, so a 100 by 20 entry is drawn
    // as 99 by 19.
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace app
