/*
 * Keeps a room's participants twice: m_byNick, keyed by nickname, takes the changes, and m_rows is
 * the sorted copy that views read. apply() rebuilds the rows from the hash within one model reset,
 * and clear() and rename() go through it, so both agree after each change. A reset invalidates
 * indexes and row numbers; the nickname under Qt::UserRole is what identifies a participant across
 * changes.
 */
#include "groupchats/OccupantModel.h"

#include "messenger/StateCode.h"
#include "ui/BidiIsolation.h"
#include "ui/ShownText.h"

#include <algorithm>

namespace groupchats {

using messenger::GroupChat::Occupant;

namespace {

// Any role other than the two named, an empty one included, sorts between moderators and visitors.
int rank(const Occupant &occupant)
{
    if (occupant.role == QLatin1String("moderator"))
        return 0;
    if (occupant.role == QLatin1String("visitor"))
        return 2;
    return 1;
}

// Empty for a state not listed, and label() then adds no suffix.
QString stateName(int state)
{
    using namespace messenger::StateCode;
    switch (state) {
    case Busy:
        return OccupantModel::tr("Busy");
    case BeRightBack:
        return OccupantModel::tr("Be Right Back");
    case Away:
        return OccupantModel::tr("Away");
    case OnThePhone:
        return OccupantModel::tr("On The Phone");
    case OutToLunch:
        return OccupantModel::tr("Out To Lunch");
    default:
        return QString();
    }
}

} // namespace

int OccupantModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString OccupantModel::label(const Occupant &occupant)
{
    // Isolation comes after the cut, so the cut cannot remove what it adds; role and state are
    // appended outside it, as in "ann (visitor) - Away".
    QString text = ui::isolated(ui::ShownText::elided(ui::ShownText::visible(occupant.nick), 40));
    if (occupant.role == QLatin1String("moderator"))
        text += QLatin1Char(' ') + tr("(moderator)");
    else if (occupant.role == QLatin1String("visitor"))
        text += QLatin1Char(' ') + tr("(visitor)");
    const QString state = stateName(occupant.state);
    if (!state.isEmpty())
        text += QStringLiteral(" - ") + state;
    return text;
}

QVariant OccupantModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Occupant &occupant = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return label(occupant);
    case Qt::ToolTipRole: {
        QString tip = occupant.nick;
        if (!occupant.affiliation.isEmpty() && occupant.affiliation != QLatin1String("none"))
            tip += QStringLiteral(" (") + occupant.affiliation + QLatin1Char(')');
        if (!occupant.statusText.isEmpty())
            tip += QLatin1Char('\n') + occupant.statusText;
        return ui::ShownText::toolTip(tip);
    }
    case Qt::UserRole:
        // The nickname unaltered, not the elided label, so it can be passed to contains() or
        // rename().
        return occupant.nick;
    default:
        return QVariant();
    }
}

void OccupantModel::apply(const QVector<Occupant> &present, const QStringList &gone, bool reset)
{
    if (reset)
        m_byNick.clear();
    // Removals come before additions: a nickname in both `gone` and `present` ends up in the list.
    for (const QString &nick : gone)
        m_byNick.remove(nick);
    for (const Occupant &occupant : present) {
        // At the limit, participants already held are still updated and new ones are dropped. A
        // dropped one is not remembered, so it appears only if a later batch brings it when there
        // is room.
        if (m_byNick.contains(occupant.nick) || m_byNick.size() < MaxShown)
            m_byNick.insert(occupant.nick, occupant);
    }
    // One change for the whole batch: a reset costs less than thousands of inserted rows.
    beginResetModel();
    m_rows = QVector<Occupant>(m_byNick.cbegin(), m_byNick.cend());
    std::sort(m_rows.begin(), m_rows.end(), [](const Occupant &a, const Occupant &b) {
        const int ra = rank(a);
        const int rb = rank(b);
        if (ra != rb)
            return ra < rb;
        const int byName = a.nick.compare(b.nick, Qt::CaseInsensitive);
        // "Ann" and "ann" tie when case is ignored; the exact comparison then decides, so the
        // order never depends on the hash's own.
        return byName != 0 ? byName < 0 : a.nick < b.nick;
    });
    endResetModel();
}

void OccupantModel::clear()
{
    apply({}, {}, true);
}

void OccupantModel::rename(const QString &from, const QString &to)
{
    const auto it = m_byNick.find(from);
    if (it == m_byNick.end() || from == to)
        return;
    // Copied first, because erasing invalidates the iterator.
    Occupant occupant = *it;
    m_byNick.erase(it);
    occupant.nick = to;
    // The erase freed a place, so the limit cannot refuse the new name; a participant already held
    // as `to` is replaced.
    apply({ occupant }, {}, false);
}

Occupant OccupantModel::at(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : Occupant();
}

} // namespace groupchats
