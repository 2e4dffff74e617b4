#pragma once

#include <QStyledItemDelegate>

namespace app {

// Draws a contact list entry as usual, with the contact's picture at its end when they have
// one, and a plain mark around the current entry while its list has the keyboard focus: not
// every style shows where the focus is in a list.
class ContactEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where an entry keeps the contact's picture (a QPixmap); none: no picture.
    static constexpr int PictureRole = Qt::UserRole + 4;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

} // namespace app
