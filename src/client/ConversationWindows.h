#pragma once

#include "messenger/Client.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>
#include <memory>

namespace client {

class ConversationWindow;

// The conversation windows of the client, one per contact. A received text opens its window
// only once every handler of the text has run, and not at all when a handler dismissed the
// window with that sender meanwhile (the chat group and the board do so for every text).
class ConversationWindows : public QObject
{
    Q_OBJECT

public:
    // Sends a text typed into a window; throws messenger::Failure when it cannot.
    using Sender = std::function<void(const QString &jid, const QString &text)>;
    using Namer = std::function<QString(const QString &jid)>;

    ConversationWindows(Sender send, Namer contactName, Namer ownName, QObject *parent = nullptr);
    ~ConversationWindows() override;

    // Opens or raises the window with `jid`; the handle closes it.
    std::unique_ptr<messenger::ConversationWindow> open(const QString &jid);
    void close(const QString &jid);
    void closeAll();

    // Brackets the handlers of one received text: `received` runs them. Unless one of them
    // dismissed the window with `jid`, the text goes into its history and the window opens
    // after the current event.
    void deliver(const QString &jid, const QString &text, const std::function<void()> &received);

    ConversationWindow *window(const QString &jid) const;

private:
    ConversationWindow *ensureWindow(const QString &jid);
    void show(ConversationWindow *window);

    Sender m_send;
    Namer m_contactName;
    Namer m_ownName;
    QHash<QString, QPointer<ConversationWindow>> m_windows;
    struct Delivery
    {
        QString jid;
        bool dismissed = false;
    };
    QVector<Delivery> m_deliveries;
};

} // namespace client
