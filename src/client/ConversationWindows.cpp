/*
 * Keeps one chat window per contact and decides when it appears. ensureWindow creates a window on
 * first use and ties its input line to the sender, reporting a Failure back to that window. A
 * received text goes through deliver, which pushes an entry on m_deliveries, runs the handlers and
 * then checks whether close marked the entry as dismissed. open clears that mark, so the later of
 * the two calls decides.
 */
#include "ConversationWindows.h"

#include "ConversationWindow.h"
#include "messenger/Failure.h"

#include <QTimer>

namespace client {

namespace {

class WindowHandle : public messenger::ConversationWindow
{
public:
    WindowHandle(ConversationWindows &windows, const QString &jid)
        : m_windows(&windows)
        , m_jid(jid)
    { }

    void close() override
    {
        // The handle may outlive the ConversationWindows; the pointer is then null and closing
        // does nothing.
        if (m_windows)
            m_windows->close(m_jid);
    }

private:
    QPointer<ConversationWindows> m_windows;
    QString m_jid;
};

} // namespace

ConversationWindows::ConversationWindows(
    Sender send, Namer contactName, Namer ownName, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_contactName(std::move(contactName))
    , m_ownName(std::move(ownName))
{ }

ConversationWindows::~ConversationWindows()
{
    // The windows are created without a parent, so nothing else here deletes them.
    for (const auto &window : qAsConst(m_windows))
        delete window.data();
}

std::unique_ptr<messenger::ConversationWindow> ConversationWindows::open(const QString &jid)
{
    ConversationWindow *w = ensureWindow(jid);
    // While the handlers of a text from `jid` run, its window opens after them anyway. Showing
    // it now would flash it up for every drawn point: the board opens and dismisses it per text.
    bool delivering = false;
    for (Delivery &delivery : m_deliveries) {
        if (delivery.jid == jid) {
            delivery.dismissed = false;
            delivering = true;
        }
    }
    if (!delivering)
        show(w);
    return std::make_unique<WindowHandle>(*this, jid);
}

void ConversationWindows::close(const QString &jid)
{
    for (Delivery &delivery : m_deliveries) {
        if (delivery.jid == jid)
            delivery.dismissed = true;
    }
    if (ConversationWindow *w = window(jid))
        w->hide();
}

void ConversationWindows::closeAll()
{
    for (const auto &window : qAsConst(m_windows)) {
        if (window)
            window->hide();
    }
}

void ConversationWindows::deliver(
    const QString &jid, const QString &text, const std::function<void()> &received)
{
    // A stack, because a handler may cause another delivery before it returns. Pop removes the
    // entry even when a handler throws.
    m_deliveries.append({ jid, false });
    struct Pop
    {
        QVector<Delivery> &deliveries;
        ~Pop() { deliveries.removeLast(); }
    };
    bool dismissed = false;
    {
        Pop pop { m_deliveries };
        received();
        // Must be read before Pop goes out of scope and removes the entry.
        dismissed = m_deliveries.last().dismissed;
    }
    if (dismissed)
        return;
    ConversationWindow *w = ensureWindow(jid);
    w->appendLine(m_contactName(jid), text);
    // With the window as context, the call is dropped if the window is deleted first.
    QTimer::singleShot(0, w, [this, w] { show(w); });
}

ConversationWindow *ConversationWindows::window(const QString &jid) const
{
    return m_windows.value(jid).data();
}

ConversationWindow *ConversationWindows::ensureWindow(const QString &jid)
{
    // A window deleted elsewhere leaves a null pointer in the hash; it counts as missing and is
    // replaced below.
    if (ConversationWindow *existing = window(jid))
        return existing;
    auto *w = new ConversationWindow(jid);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    m_windows.insert(jid, w);
    connect(w, &ConversationWindow::sendRequested, this, [this, w, jid](const QString &text) {
        try {
            m_send(jid, text);
            w->sendSucceeded(m_ownName(jid), text);
        } catch (const messenger::Failure &failure) {
            w->sendFailed(failure.reason());
        }
    });
    return w;
}

void ConversationWindows::show(ConversationWindow *window)
{
    window->setContactName(m_contactName(window->contact()));
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace client
