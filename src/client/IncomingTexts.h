#pragma once

#include <QObject>
#include <QQueue>
#include <QString>
#include <QVector>

#include <functional>

namespace client {

// Texts that have come from contacts, on their way to the windows. While the client signs in
// they are held (stored texts come before the windows may hear of anything); once signed in
// they are handed on in order, in slices of the event loop, so that thousands of them in one
// read from the socket never keep the windows from painting and answering.
class IncomingTexts : public QObject
{
    Q_OBJECT

public:
    using Deliver
        = std::function<void(const QString &from, const QString &header, const QString &text)>;

    IncomingTexts(Deliver deliver, std::function<bool()> signedIn, QObject *parent = nullptr);

    void take(const QString &from, const QString &header, const QString &text);
    // Signed in: the held texts go out first.
    void release();
    // The connection that held them is gone; the server sends them again.
    void dropHeld() { m_held.clear(); }
    bool isEmpty() const { return m_held.isEmpty() && m_waiting.isEmpty(); }

private:
    struct Text
    {
        QString from;
        QString header;
        QString text;
    };
    void deliverSome();
    void hold();
    void postDelivery();

    Deliver m_deliver;
    std::function<bool()> m_signedIn;
    QVector<Text> m_held;
    // Received while signed in, waiting for their turn in the event loop.
    QQueue<Text> m_waiting;
    bool m_deliveryPosted = false;
};

} // namespace client
