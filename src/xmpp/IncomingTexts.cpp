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

// Some clients count their stanzas' ids from the same start in every session: a text is the
// same as one before it only when its text is the same too. The text stands in by its hash, so
// that what is remembered stays small whatever the texts' size.
QString seenKey(const QString &id, const QString &text)
{
    return QString::number(qHash(text), 16) + QLatin1Char(' ') + id;
}
} // namespace

IncomingTexts::Taken IncomingTexts::take(const QString &from, const QString &header,
    const QString &text, quint32 number, const QString &id)
{
    const Taken copy = copyOf(from, id, text);
    if (copy != Taken::New)
        return copy;
    if (!m_signedIn()) {
        // Stored texts come while we sync; the windows hear of them once we are signed in.
        hold();
        m_held.append({ from, header, text, number, id });
        return Taken::New;
    }
    if (m_held.isEmpty() && m_waiting.isEmpty() && m_atOnce && m_atOnce(text)) {
        if (handOn({ from, header, text, number, id }) && m_delivered)
            m_delivered();
        return Taken::New;
    }
    // Not from inside QXmpp's handling of the socket: a window may answer a text with a modal
    // box, and while that waits the socket would give no further data (readyRead is never
    // emitted again inside its own handler), so every text, ping answer and presence would
    // wait for the user, until the keep-alive gave up on the connection.
    m_waiting.append({ from, header, text, number, id });
    postDelivery();
    return Taken::New;
}

IncomingTexts::Taken IncomingTexts::copyOf(
    const QString &from, const QString &id, const QString &text) const
{
    if (id.isEmpty())
        return Taken::New;
    const auto seen = m_seen.constFind(from);
    if (seen != m_seen.cend() && seen->keys.contains(seenKey(id, text)))
        return Taken::CopyOfOneHandedOn;
    const auto same = [&](const Text &other) {
        return other.from == from && other.id == id && other.text == text;
    };
    if (std::any_of(m_held.cbegin(), m_held.cend(), same)
        || std::any_of(m_waiting.cbegin(), m_waiting.cend(), same))
        return Taken::CopyOfOneOnItsWay;
    // Older than what is remembered here, or from before the program started.
    return m_kept && m_kept(from, id, text) ? Taken::CopyOfOneHandedOn : Taken::New;
}

void IncomingTexts::remember(const QString &from, const QString &id, const QString &text)
{
    if (id.isEmpty())
        return;
    Seen &seen = m_seen[from];
    const QString key = seenKey(id, text);
    seen.order.enqueue(key);
    seen.keys.insert(key);
    if (seen.order.size() > SeenPerSender)
        seen.keys.remove(seen.order.dequeue());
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
    remember(text.from, text.id, text.text);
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
