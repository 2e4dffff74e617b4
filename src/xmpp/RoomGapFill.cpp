/*
 * Keeps one Fill per room in m_fills from start until finish or stop. start queues a room,
 * launchWaiting gives out the turns, launch asks the archive, and hold collects the room's own
 * texts meanwhile. The archive's answer, a refusal, the deadline and too many held texts all lead
 * to finish, which removes the entry before it calls m_filled. The serial in each entry makes
 * finish ignore what comes late for a fill that was stopped or replaced.
 */
#include "xmpp/RoomGapFill.h"

#include "xmpp/RoomXml.h"

#include <QPointer>
#include <QTimer>

namespace xmpp {

struct RoomGapFill::Fill
{
    // Tells this fill from another of the same room, and sets the order of turns.
    quint64 serial = 0;
    QDateTime from; // when the archive's texts have no time of their own
    QString afterId;
    bool asked = false; // false while it waits for its turn
    QVector<RoomStanzas::Message> held;
    QTimer deadline;
};

RoomGapFill::RoomGapFill(Fetch fetch, Filled filled, QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_filled(std::move(filled))
{ }

RoomGapFill::~RoomGapFill() = default;

void RoomGapFill::start(const QString &room, const Anchor &anchor)
{
    // Drops an unfinished fill of this room with its held texts. That may pass its turn to a
    // waiting room; the new fill has the highest serial and so queues last.
    stop(room);
    auto fill = std::make_shared<Fill>();
    fill->serial = ++m_serial;
    fill->from = anchor.at.toUTC();
    fill->afterId = anchor.stanzaId;
    const quint64 serial = fill->serial;
    fill->deadline.setSingleShot(true);
    connect(&fill->deadline, &QTimer::timeout, this, [this, room, serial] {
        messenger::RoomArchive none;
        none.problem = tr("The group chat's archive did not answer in time.");
        finish(room, serial, none);
    });
    m_fills.insert(room, fill);
    launchWaiting();
}

void RoomGapFill::launchWaiting()
{
    int asked = 0;
    for (const std::shared_ptr<Fill> &fill : std::as_const(m_fills))
        asked += fill->asked ? 1 : 0;
    // The oldest waiting first.
    while (asked < MaxAtOnce) {
        // The hash has no order, so the lowest serial is searched for: with 7 and 5 waiting, 5
        // goes first. 0 means none was found, as start counts from 1.
        QString next;
        quint64 serial = 0;
        for (auto it = m_fills.cbegin(); it != m_fills.cend(); ++it) {
            if (!(*it)->asked && (serial == 0 || (*it)->serial < serial)) {
                next = it.key();
                serial = (*it)->serial;
            }
        }
        if (serial == 0)
            return;
        launch(next, m_fills.value(next));
        ++asked;
    }
}

void RoomGapFill::launch(const QString &room, const std::shared_ptr<Fill> &fill)
{
    fill->asked = true;
    // The time runs from here, not from start, so waiting for a turn uses none of it.
    fill->deadline.start(m_timeoutMs);
    const quint64 serial = fill->serial;
    messenger::RoomArchiveQuery query;
    query.room = room;
    query.afterId = fill->afterId;
    // An anchor at 12:00:00 asks for texts from 11:55:00 on.
    query.since = fill->from.addSecs(-SinceSlackSeconds);
    query.max = MaxTexts;
    query.newestFirst = true;
    QPointer<RoomGapFill> self(this);
    const QString refused = m_fetch ? m_fetch(query,
                                [self, room, serial](const messenger::RoomArchive &a) {
                                    if (self)
                                        self->finish(room, serial, a);
                                })
                                    : tr("The group chat's archive cannot be read.");
    if (!refused.isEmpty()) {
        messenger::RoomArchive none;
        none.problem = refused;
        // Queued, so that m_filled does not run inside start; finish checks the serial when the
        // call arrives.
        QMetaObject::invokeMethod(
            this, [this, room, serial, none] { finish(room, serial, none); }, Qt::QueuedConnection);
    }
}

bool RoomGapFill::hold(const QString &room, const RoomStanzas::Message &message)
{
    const auto it = m_fills.constFind(room);
    if (it == m_fills.cend())
        return false;
    const std::shared_ptr<Fill> fill = *it;
    // Appended before the limit is checked, so the 1000th text is handed on with the others, and
    // true still tells the caller it was taken.
    fill->held.append(message);
    if (fill->held.size() >= MaxHeld) {
        // The room says more than it is worth waiting for: what waits goes on now.
        messenger::RoomArchive none;
        none.problem = tr("Too much was said meanwhile to wait for the group chat's archive.");
        finish(room, fill->serial, none);
    }
    return true;
}

void RoomGapFill::stop(const QString &room)
{
    // m_filled does not run for a stopped room; its turn goes to the next one waiting.
    if (m_fills.remove(room) > 0)
        launchWaiting();
}

void RoomGapFill::stopAll()
{
    m_fills.clear();
}

void RoomGapFill::finish(const QString &room, quint64 serial, const messenger::RoomArchive &archive)
{
    const auto it = m_fills.find(room);
    if (it == m_fills.end() || (*it)->serial != serial)
        return;
    const std::shared_ptr<Fill> fill = *it;
    // Taken out before m_filled runs, so that hold and isFilling no longer find the room and
    // launchWaiting can use its turn. The local pointer keeps the held texts alive.
    m_fills.erase(it);
    fill->deadline.stop();
    launchWaiting();
    QVector<RoomStanzas::Message> texts;
    texts.reserve(archive.texts.size() + fill->held.size());
    for (const messenger::RoomArchiveText &text : archive.texts) {
        RoomStanzas::Message message;
        message.room = room;
        // As long as a nickname in the room may be.
        message.nick = RoomXml::cut(text.nick, RoomStanzas::MaxNickLength);
        message.type = QStringLiteral("groupchat");
        message.hasBody = true;
        message.body = text.body;
        message.id = text.id;
        message.originId = text.originId;
        message.stanzaId = text.stanzaId;
        // Marked as the room's history: shown as such, neither counted nor notified.
        message.delayedAt = text.stamp.isValid() ? text.stamp : fill->from;
        texts.append(message);
    }
    texts += fill->held;
    QString notice;
    if (!archive.problem.isEmpty())
        notice = tr("Texts said while you were away may be missing. %1").arg(archive.problem);
    else if (!archive.complete)
        notice = tr("Older texts said while you were away were left out: only the last %1 are "
                    "shown.")
                     .arg(MaxTexts);
    // Runs even when there are no texts and no notice.
    if (m_filled)
        m_filled(room, texts, notice);
}

} // namespace xmpp
