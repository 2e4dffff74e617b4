#pragma once

#include "messenger/GroupChat.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QVector>

namespace groupchats {

// The participants of one room as a list: moderators first, then by nickname. It takes the
// client's batches whole, one change of the model per batch, and holds at most MaxShown
// participants, so that a room of thousands, or one whose people come and go by the hundred,
// never keeps the window from painting.
class OccupantModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int MaxShown = 20000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void apply(const QVector<messenger::GroupChat::Occupant> &present, const QStringList &gone,
        bool reset);
    void clear();
    // The participant `from` is known as `to` now: the same row, under the new name.
    void rename(const QString &from, const QString &to);
    // The participant on `row`; an empty nickname when there is none.
    messenger::GroupChat::Occupant at(int row) const;
    int count() const { return int(m_rows.size()); }
    bool contains(const QString &nick) const { return m_byNick.contains(nick); }
    // What a row shows: the nickname, the role where it is not the usual one, and the state.
    static QString label(const messenger::GroupChat::Occupant &occupant);

private:
    QHash<QString, messenger::GroupChat::Occupant> m_byNick;
    QVector<messenger::GroupChat::Occupant> m_rows;
};

} // namespace groupchats
