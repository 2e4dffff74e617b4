/*
 * Paints a row in up to three steps: the base class draws the entry, narrowed if a picture fits
 * beside it, then the picture goes into the strip left free, and last a dotted frame marks the
 * focused entry.
 */
#include "ContactEntryDelegate.h"

#include <QPainter>
#include <QPixmap>

namespace app {

void ContactEntryDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem plain = option;
    // Without this the style could draw its own focus mark as well as the dotted one below.
    plain.state &= ~QStyle::State_HasFocus;
    const QPixmap picture = index.data(PictureRole).value<QPixmap>();
    // The picture goes at the end of the row, as high as the row; the name keeps the rest.
    const int side = option.rect.height() - 2;
    // A row 34 high gives a side of 32, so the picture needs a row wider than 128; at 128 or less
    // the name gets the whole row.
    const bool withPicture = !picture.isNull() && side > 0 && option.rect.width() > 4 * side;
    if (withPicture) {
        const QRect strip(
            option.rect.right() - side - 3, option.rect.top(), side + 4, option.rect.height());
        // The base class paints only the narrowed rectangle, so the selection has to be carried on
        // to the row's end here.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(strip, option.palette.brush(QPalette::Highlight));
        plain.rect.setRight(strip.left() - 1);
        QStyledItemDelegate::paint(painter, plain, index);
        // With a right edge of 199 and a side of 32, the strip covers 164 to 199 and the picture
        // 166 to 197, two pixels free on either side.
        const QRect place(option.rect.right() - side - 1, option.rect.top() + 1, side, side);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = picture.size().scaled(place.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(), fitted);
        target.moveCenter(place.center());
        painter->drawPixmap(target, picture);
        painter->restore();
    } else {
        QStyledItemDelegate::paint(painter, plain, index);
    }
    // Asks the original option, since the copy has lost its focus flag.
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
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height; without the
    // -1 it would spill into the neighbouring row.
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace app
