/*
 * Shows texts as desktop notifications over D-Bus, one per key, replaced in place as more texts
 * come, with one shared summary for the keys beyond MostShown. notify() updates the entry in
 * m_shown and send() passes it to the service, at most MostInFlight calls at a time; the rest wait
 * in m_queue until an answer runs sendNext(). The service's id comes with the answer, so changes
 * made meanwhile are noted as flags on the entry and applied then. m_keys leads from that id back
 * to the key when the service reports a click or a closing.
 */
#include "conversations/DesktopNotifier.h"

#include "messenger/CodePoints.h"
#include "messenger/SharedTexts.h"
#include "ui/BidiIsolation.h"
#include "ui/ShownText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace conversations {

namespace {

const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
// No address looks like this.
const QString SummaryKey = QStringLiteral(" summary");

QString escaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            result += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            result += QStringLiteral("&gt;");
        else if (c == QLatin1Char('&'))
            result += QStringLiteral("&amp;");
        else
            result += c;
    }
    return result;
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(serviceName(), objectPath(), Interface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(serviceName(), objectPath(), Interface, QStringLiteral("NotificationClosed"),
        this, SLOT(onClosed(uint, uint)));
    // Asked without blocking: until the answer comes, and if it is an error, m_markup keeps the
    // value it had.
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), Interface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isValid())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DesktopNotifier::notify(const QString &key, const QString &summary, const QString &body)
{
    if (!m_bus.isConnected() || key == SummaryKey)
        return;
    const bool own = m_shown.contains(key);
    // A key already in the summary stays there until withdrawn, even when a place of its own
    // becomes free.
    if (!own && (m_summarised.contains(key) || ownShown() >= MostShown)) {
        m_summarised.insert(key);
        updateSummary();
        return;
    }
    Shown &shown = m_shown[key];
    ++shown.texts;
    shown.summary = ui::ShownText::elided(summary);
    // Only the start is ever shown; a flood of long texts keeps no more than that.
    const qsizetype cut = messenger::cutIndex(body, ui::ShownText::TipLimit);
    shown.body = body.left(cut);
    shown.more = cut < body.size() ? messenger::codePoints(QStringView(body).mid(cut)) : 0;
    // A second call now would not know the id to replace and could open a second notification, so
    // the new content waits for the answer. It also cancels a withdrawal that was still to be
    // carried out.
    if (shown.pending) {
        shown.withdrawn = false;
        shown.again = true;
        return;
    }
    send(key);
}

int DesktopNotifier::ownShown() const
{
    return m_shown.size() - (m_shown.contains(SummaryKey) ? 1 : 0);
}

void DesktopNotifier::updateSummary()
{
    if (m_summarised.isEmpty()) {
        withdraw(SummaryKey);
        return;
    }
    Shown &shown = m_shown[SummaryKey];
    shown.texts = 1;
    shown.more = 0;
    // Counts the contacts with their own notification too: 2 summarised and 3 shown on their own
    // give 5.
    shown.summary = tr("Texts from %1 contacts").arg(m_summarised.size() + ownShown());
    shown.body = tr("Open %1 to see who wrote.").arg(messenger::SharedTexts::programName());
    if (shown.pending) {
        shown.withdrawn = false;
        shown.again = true;
        return;
    }
    send(SummaryKey);
}

// Escaping comes before the isolation and the notes are added, so it touches nothing but the text
// itself.
QString DesktopNotifier::bodyText(const QString &key, const Shown &shown) const
{
    const QString escapedText = [&] {
        const QString visible = ui::ShownText::visible(shown.body);
        return m_markup ? escaped(visible) : visible;
    }();
    if (key == SummaryKey)
        return escapedText;
    QString text = ui::isolated(escapedText);
    if (shown.more > 0)
        text += ui::ShownText::moreNote(shown.more);
    // The count is filled in first and the text last, so a placeholder such as %1 inside a
    // received text is left as it is.
    if (shown.texts > 1)
        text = tr("%1 new texts, the last:\n%2").arg(shown.texts).arg(text);
    return text;
}

void DesktopNotifier::send(const QString &key)
{
    Shown &shown = m_shown[key];
    // Set even when the call only gets queued, so that notify() and withdraw() change the flags of
    // the waiting entry instead of sending or erasing it.
    shown.pending = true;
    shown.again = false;
    if (m_inFlight >= MostInFlight) {
        // Its turn comes when a call is answered; what it says then is the newest.
        if (!shown.queued) {
            shown.queued = true;
            m_queue.append(key);
        }
        return;
    }
    shown.queued = false;
    ++m_inFlight;
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vantry-messenger"));
    // The notification specification wants a byte here, which a plain int would not be on the bus;
    // 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    const QString summary = ui::ShownText::visible(shown.summary);
    const QString shownSummary = m_markup ? escaped(summary) : summary;
    // An id of 0 asks for a new notification, another id replaces that one. The final -1 leaves
    // the time on screen to the service.
    call << messenger::SharedTexts::programName() << shown.id << QStringLiteral("vantry-messenger")
         << (key == SummaryKey ? shownSummary : ui::isolated(shownSummary)) << bodyText(key, shown)
         << QStringList { DefaultAction, tr("Open") } << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        --m_inFlight;
        const QDBusPendingReply<uint> reply = *watcher;
        auto it = m_shown.find(key);
        if (it != m_shown.end()) {
            it->pending = false;
            if (reply.isValid()) {
                // The service may answer with a different id than the one to be replaced, so the
                // old mapping goes first.
                m_keys.remove(it->id);
                it->id = reply.value();
                m_keys.insert(it->id, key);
            }
            if (it->withdrawn) {
                const uint id = it->id;
                m_keys.remove(id);
                m_shown.erase(it);
                close(id);
            } else if (it->again) {
                send(key);
            }
        }
        // Runs after a possible resend above, which therefore takes the freed place before the
        // queued keys do.
        sendNext();
    });
}

void DesktopNotifier::sendNext()
{
    while (m_inFlight < MostInFlight && !m_queue.isEmpty()) {
        const QString key = m_queue.takeFirst();
        auto it = m_shown.find(key);
        if (it == m_shown.end() || !it->queued)
            continue;
        it->queued = false;
        // Withdrawn while queued: the new content is not sent, but an earlier notification of this
        // key may still be showing and is closed by its id.
        if (it->withdrawn) {
            const uint id = it->id;
            m_keys.remove(id);
            m_shown.erase(it);
            close(id);
            continue;
        }
        send(key);
    }
}

void DesktopNotifier::withdraw(const QString &key)
{
    // With the last summarised key gone, updateSummary() calls back here with SummaryKey, which
    // skips this branch and takes the summary down.
    if (key != SummaryKey && m_summarised.remove(key)) {
        updateSummary();
        return;
    }
    auto it = m_shown.find(key);
    if (it == m_shown.end())
        return;
    if (it->pending) {
        // Closed as soon as the service says which one it is.
        it->withdrawn = true;
        // A text that comes before the answer then starts counting at 1 again.
        it->texts = 0;
        it->again = false;
        return;
    }
    const uint id = it->id;
    m_shown.erase(it);
    // Forgotten before closing, so the service's closing signal for this id finds no key and
    // changes nothing.
    m_keys.remove(id);
    close(id);
}

void DesktopNotifier::close(uint id)
{
    // 0 means the service has given no id, so there is nothing to close.
    if (id == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), Interface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    // Ids not in m_keys, such as those of other programs' notifications, are ignored.
    const auto key = m_keys.constFind(id);
    if (key == m_keys.constEnd() || action != DefaultAction)
        return;
    if (*key == SummaryKey) {
        emit summaryActivated();
        return;
    }
    emit activated(*key);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    const QString key = m_keys.take(id);
    if (key.isNull())
        return;
    auto it = m_shown.find(key);
    // A pending entry stays, as its answer brings the id of the notification that follows. Once an
    // entry is erased, the next text for its key starts a new count.
    if (it != m_shown.end() && it->id == id && !it->pending)
        m_shown.erase(it);
}

} // namespace conversations
