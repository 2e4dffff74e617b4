/*
 * Builds a heading and a list inside a parent widget and keeps them in step with the client's room
 * bookmarks. A change signal or a sign-in leads to refill(), which copies, sorts and lists the
 * bookmarks, and updateShown() then decides whether the two widgets show. An entry carries its
 * room's address, and bookmarkOf() finds the rest in m_bookmarks, so the list and that vector have
 * to be replaced together.
 */
#include "KeptRooms.h"

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/MessengerObject.h"
#include "ui/ShownText.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

namespace app {

KeptRooms::KeptRooms(messenger::MessengerObject &messenger, QWidget *parent, const QRect &area)
    : QObject(parent)
    , m_messenger(messenger)
{
    m_label = new QLabel(heading(), parent);
    m_label->setObjectName(QStringLiteral("LabelRooms"));
    m_label->setGeometry(area.x() + 8, area.y(), area.width() - 8, 17);
    m_list = new QListWidget(parent);
    m_list->setObjectName(QStringLiteral("ListRooms"));
    m_list->setGeometry(area.x(), area.y() + 16, area.width(), area.height() - 16);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setToolTip(heading());
    m_list->setAccessibleName(heading());
    m_list->setAccessibleDescription(
        tr("The group chats you keep on your server; Enter joins the selected one"));
    m_label->hide();
    m_list->hide();
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *entry) {
        // An entry whose address is no longer in m_bookmarks gives an empty bookmark, and nothing
        // is announced for it.
        const messenger::RoomBookmark bookmark = bookmarkOf(entry);
        if (!bookmark.address.isEmpty())
            emit roomChosen(bookmark);
    });
    connect(
        &m_messenger, &messenger::MessengerObject::roomBookmarksChanged, this, &KeptRooms::refill);
}

QString KeptRooms::heading()
{
    return tr("Group Chats");
}

// Signing out leaves the bookmarks in place and just hides them; signing in reads them again.
void KeptRooms::setSignedIn(bool signedIn)
{
    m_signedIn = signedIn;
    if (signedIn)
        refill();
    else
        updateShown();
}

messenger::RoomBookmark KeptRooms::bookmarkOf(const QListWidgetItem *entry) const
{
    if (!entry)
        return {};
    const QString address = entry->data(AddressRole).toString();
    for (const auto &bookmark : m_bookmarks) {
        if (bookmark.address == address)
            return bookmark;
    }
    return {};
}

void KeptRooms::refill()
{
    QVector<messenger::RoomBookmark> bookmarks;
    try {
        bookmarks = m_messenger.client().roomBookmarks();
    } catch (const messenger::Failure &) {
        // No client to ask: no rooms to show.
    }
    if (bookmarks.size() > MaxEntries)
        bookmarks.resize(MaxEntries);
    // Stable, so rooms whose names differ only in case stay in the client's order.
    std::stable_sort(bookmarks.begin(), bookmarks.end(),
        [](const messenger::RoomBookmark &a, const messenger::RoomBookmark &b) {
            return a.shownName().compare(b.shownName(), Qt::CaseInsensitive) < 0;
        });
    // Read before clear(), which deletes the entries; the address finds the room again even if its
    // name or row has changed.
    const QString selected
        = m_list->currentItem() ? m_list->currentItem()->data(AddressRole).toString() : QString();
    m_bookmarks = bookmarks;
    m_list->clear();
    for (const auto &bookmark : std::as_const(m_bookmarks)) {
        // Names come from the server, and from whoever wrote them there: plain text, cut.
        auto *entry = new QListWidgetItem(
            ui::ShownText::elided(ui::ShownText::visible(bookmark.shownName())), m_list);
        entry->setData(AddressRole, bookmark.address);
        entry->setToolTip(ui::ShownText::toolTip(bookmark.address));
        if (bookmark.address == selected)
            m_list->setCurrentItem(entry);
    }
    updateShown();
}

void KeptRooms::updateShown()
{
    const bool shown = m_signedIn && !m_bookmarks.isEmpty();
    m_label->setVisible(shown);
    m_list->setVisible(shown);
    // The signal goes out on a change alone: a refill from 3 rooms to 4 does not make the window
    // lay itself out again.
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged(shown);
}

} // namespace app
