#include "xmpp/IncomingTexts.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace xmpp {

IncomingTexts::IncomingTexts(Deliver deliver, std::function<bool()> signedIn, QObject *parent)
    : IncomingTexts([deliver = std::move(deliver)](const QString &from, const QString &header,
                        const QString &text, const QString &) { deliver(from, header, text); },
        std::move(signedIn), parent)
{ }

IncomingTexts::IncomingTexts(DeliverWithId deliver, std::function<bool()> signedIn, QObject *parent)
    : QObject(parent)
    , m_deliver(std::move(deliver))
    , m_signedIn(std::move(signedIn))
{
    m_delivery.setSingleShot(true);
    m_delivery.setInterval(0);
    connect(&m_delivery, &QTimer::timeout, this, &IncomingTexts::deliverSome);
}

namespace {
// Ids kept per sender: far more than a link breaks in the middle of.
constexpr int SeenPerSender = 2000;
} // namespace

void IncomingTexts::take(const QString &from, const QString &header, const QString &text,
    quint32 number, const QString &id)
{
    if (isCopy(from, id))
        return;
    if (!m_signedIn()) {
        // Stored texts come while we sync; the windows hear of them once we are signed in.
        hold();
        m_held.append({ from, header, text, number, id });
        return;
    }
    if (m_held.isEmpty() && m_waiting.isEmpty() && m_atOnce && m_atOnce(text)) {
        if (handOn({ from, header, text, number, id }) && m_delivered)
            m_delivered();
        return;
    }
    // Not from inside QXmpp's handling of the socket: a window may answer a text with a modal
    // box, and while that waits the socket would give no further data (readyRead is never
    // emitted again inside its own handler), so every text, ping answer and presence would
    // wait for the user, until the keep-alive gave up on the connection.
    m_waiting.append({ from, header, text, number, id });
    postDelivery();
}

bool IncomingTexts::isCopy(const QString &from, const QString &id) const
{
    if (id.isEmpty())
        return false;
    const auto seen = m_seen.constFind(from);
    if (seen != m_seen.cend() && seen->ids.contains(id))
        return true;
    const auto same = [&](const Text &text) { return text.from == from && text.id == id; };
    return std::any_of(m_held.cbegin(), m_held.cend(), same)
        || std::any_of(m_waiting.cbegin(), m_waiting.cend(), same);
}

void IncomingTexts::remember(const QString &from, const QString &id)
{
    if (id.isEmpty())
        return;
    Seen &seen = m_seen[from];
    seen.order.enqueue(id);
    seen.ids.insert(id);
    if (seen.order.size() > SeenPerSender)
        seen.ids.remove(seen.order.dequeue());
}

void IncomingTexts::dropUndelivered()
{
    m_held.clear();
    m_waiting.clear();
}

void IncomingTexts::forgetNumbers()
{
    for (Text &text : m_held)
        text.number = 0;
    for (Text &text : m_waiting)
        text.number = 0;
    for (quint32 &number : m_inFlight)
        number = 0;
}

std::optional<quint32> IncomingTexts::oldestUndelivered() const
{
    // A text the windows have (its box may be up) came before every one still waiting; it is
    // handled once they are done with it and it is kept.
    for (const quint32 number : m_inFlight) {
        if (number != 0)
            return number;
    }
    // Both lists are in the order the texts came, and the held ones came first.
    for (const Text &text : m_held) {
        if (text.number != 0)
            return text.number;
    }
    for (const Text &text : m_waiting) {
        if (text.number != 0)
            return text.number;
    }
    return std::nullopt;
}

void IncomingTexts::release()
{
    // Texts stored while we were away can be many: they go out in slices like any others,
    // ahead of those that came after them.
    const QVector<Text> held = std::exchange(m_held, {});
    for (auto text = held.crbegin(); text != held.crend(); ++text)
        m_waiting.prepend(*text);
    if (!m_waiting.isEmpty())
        postDelivery();
}

void IncomingTexts::postDelivery()
{
    // Through a timer, not a queued call: Qt runs queued calls one after the other for as long
    // as there are any, and timers would wait for the whole backlog. A timer of its own, at no
    // interval: a static one of none is a queued call, and one of a millisecond would hold every
    // text (a drawn stroke, say) for that long.
    if (!m_delivery.isActive())
        m_delivery.start();
}

void IncomingTexts::deliverSome()
{
    // One read from the socket can carry thousands of texts. Delivering them all in one go
    // would keep the event loop from painting, reading input and running timers for as long
    // as the windows take over all of them, so hand out a slice and come back for the rest.
    constexpr qint64 sliceMs = 10;
    QElapsedTimer slice;
    slice.start();
    while (!m_waiting.isEmpty()) {
        if (!m_signedIn()) {
            hold();
            return;
        }
        if (slice.elapsed() >= sliceMs) {
            postDelivery();
            if (m_delivered)
                m_delivered();
            return;
        }
        const Text text = m_waiting.takeFirst();
        // A window may answer this text with a modal box. The texts after it go on from
        // inside the box's wait, not once the user has answered it.
        if (!m_waiting.isEmpty())
            postDelivery();
        if (!handOn(text))
            return;
    }
    if (m_delivered)
        m_delivered();
}

// False when this was deleted while the windows had the text.
bool IncomingTexts::handOn(const Text &text)
{
    remember(text.from, text.id);
    const QPointer<IncomingTexts> alive(this);
    m_inFlight.append(text.number);
    m_deliver(text.from, text.header, text.text, text.id);
    if (alive.isNull())
        return false;
    // Those handed on inside its handlers (from inside a box) end before it does.
    m_inFlight.removeLast();
    return true;
}

void IncomingTexts::hold()
{
    while (!m_waiting.isEmpty())
        m_held.append(m_waiting.takeFirst());
}

} // namespace xmpp
