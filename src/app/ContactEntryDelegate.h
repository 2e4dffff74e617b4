#pragma once

#include <QStyledItemDelegate>

namespace app {

// Draws a contact list entry as usual, and a plain mark around the current entry while its list
// has the keyboard focus: not every style shows where the focus is in a list.
class ContactEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

} // namespace app
