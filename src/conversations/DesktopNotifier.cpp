#include "conversations/DesktopNotifier.h"

#include "messenger/SharedTexts.h"
#include "ui/ShownText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace conversations {

namespace {

const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");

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
    if (!m_bus.isConnected())
        return;
    Shown &shown = m_shown[key];
    ++shown.texts;
    shown.summary = summary;
    shown.body = body;
    if (shown.pending) {
        shown.withdrawn = false;
        shown.again = true;
        return;
    }
    send(key);
}

QString DesktopNotifier::bodyText(const Shown &shown) const
{
    QString text
        = ui::ShownText::visible(ui::ShownText::shortened(shown.body, ui::ShownText::TipLimit));
    if (shown.texts > 1)
        text = tr("%1 new texts, the last:\n%2").arg(shown.texts).arg(text);
    return m_markup ? escaped(text) : text;
}

void DesktopNotifier::send(const QString &key)
{
    Shown &shown = m_shown[key];
    shown.pending = true;
    shown.again = false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vantry-messenger"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    call << messenger::SharedTexts::programName() << shown.id << QStringLiteral("vantry-messenger")
         << ui::ShownText::visible(ui::ShownText::elided(shown.summary)) << bodyText(shown)
         << QStringList { DefaultAction, tr("Open") } << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        auto it = m_shown.find(key);
        if (it == m_shown.end())
            return;
        it->pending = false;
        if (reply.isValid()) {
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
    });
}

void DesktopNotifier::withdraw(const QString &key)
{
    auto it = m_shown.find(key);
    if (it == m_shown.end())
        return;
    if (it->pending) {
        // Closed as soon as the service says which one it is.
        it->withdrawn = true;
        it->texts = 0;
        it->again = false;
        return;
    }
    const uint id = it->id;
    m_shown.erase(it);
    m_keys.remove(id);
    close(id);
}

void DesktopNotifier::close(uint id)
{
    if (id == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), Interface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    const auto key = m_keys.constFind(id);
    if (key == m_keys.constEnd() || action != DefaultAction)
        return;
    emit activated(*key);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    const QString key = m_keys.take(id);
    if (key.isNull())
        return;
    auto it = m_shown.find(key);
    if (it != m_shown.end() && it->id == id && !it->pending)
        m_shown.erase(it);
}

} // namespace conversations
