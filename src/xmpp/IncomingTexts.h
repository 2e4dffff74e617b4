#pragma once

#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <optional>

namespace xmpp {

// Texts that have come from contacts, on their way to the windows. While the client signs in
// they are held (stored texts come before the windows may hear of anything); once signed in
// they are handed on in order, in slices of the event loop, so that thousands of them in one
// read from the socket never keep the windows from painting and answering.
//
// Each text may carry the number of its stanza in the stream's count (StreamManagement): the
// server is told we have a stanza only once its text has been handed on. And each may carry its
// sender's id for it: a text that comes again with the same id (sent again after a broken link,
// or after the program ended before the server heard that we had it) is dropped. The last
// texts of each sender are remembered here; what was kept before, in this run or an earlier
// one, the history knows (setKept).
class IncomingTexts : public QObject
{
    Q_OBJECT

public:
    using Deliver
        = std::function<void(const QString &from, const QString &header, const QString &text)>;

    IncomingTexts(Deliver deliver, std::function<bool()> signedIn, QObject *parent = nullptr);
    // As above, told the id given to take() as well.
    using DeliverWithId = std::function<void(
        const QString &from, const QString &header, const QString &text, const QString &id)>;
    IncomingTexts(DeliverWithId deliver, std::function<bool()> signedIn, QObject *parent = nullptr);

    // What take() made of a text: one to hand on, or a copy of one still on its way or of one
    // handed on before (in this run or, as the history knows, an earlier one).
    enum class Taken { New, CopyOfOneOnItsWay, CopyOfOneHandedOn };
    // `number` 0: not counted; `id` empty: none given. A copy is dropped.
    Taken take(const QString &from, const QString &header, const QString &text, quint32 number = 0,
        const QString &id = QString());
    // Signed in: the held texts go out first.
    void release();
    // The connection that held them is gone; the server sends them again.
    void dropHeld() { m_held.clear(); }
    // The connection is gone, and the server sends again all that was not handed on.
    void dropUndelivered();
    // A new session counts its stanzas afresh: the texts waiting from the last one have no
    // number in it (they are handed on all the same, and a copy the server sends is dropped).
    void forgetNumbers();
    bool isEmpty() const { return m_held.isEmpty() && m_waiting.isEmpty(); }
    // The number of the oldest counted text not yet handed on.
    std::optional<quint32> oldestUndelivered() const;
    // After texts have been handed on.
    void setDelivered(std::function<void()> delivered) { m_delivered = std::move(delivered); }
    // Texts this says yes to are handed on as they are taken, from inside QXmpp's handling of
    // the socket, when nothing waits before them: only texts that nothing answers with a box.
    // A run of them is bounded by what the input gate hands QXmpp in one turn (about 16 KB).
    void setAtOnce(std::function<bool(const QString &text)> atOnce)
    {
        m_atOnce = std::move(atOnce);
    }
    // Whether `text` from `from` with the id `id` was kept already; such a text is dropped as
    // it comes. Asked only for texts with an id that are not among the last ones remembered.
    using Kept = std::function<bool(const QString &from, const QString &id, const QString &text)>;
    void setKept(Kept kept) { m_kept = std::move(kept); }

private:
    struct Text
    {
        QString from;
        QString header;
        QString text;
        quint32 number = 0;
        QString id;
    };
    void deliverSome();
    bool handOn(const Text &text);
    void hold();
    void postDelivery();
    Taken copyOf(const QString &from, const QString &id, const QString &text) const;
    void remember(const QString &from, const QString &id, const QString &text);

    // Each sender's last texts that were handed on, by their ids and texts, oldest first.
    struct Seen
    {
        QQueue<QString> order;
        QSet<QString> keys;
    };
    QHash<QString, Seen> m_seen;
    std::function<void()> m_delivered;
    std::function<bool(const QString &)> m_atOnce;
    Kept m_kept;

    DeliverWithId m_deliver;
    std::function<bool()> m_signedIn;
    QVector<Text> m_held;
    // The numbers of the texts the windows have now, oldest first (a text handed on from inside
    // the box another one brought up comes after it).
    QVector<quint32> m_inFlight;
    // Received while signed in, waiting for their turn in the event loop.
    QQueue<Text> m_waiting;
    QTimer m_delivery;
};

} // namespace xmpp
