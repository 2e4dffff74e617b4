#include "WindowPlaces.h"

#include "Placement.h"

#include <QEvent>
#include <QRect>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <memory>

namespace ui {

namespace {

QString groupOf(const QString &kind)
{
    return QStringLiteral("windows/") + kind;
}

std::unique_ptr<QSettings> settings()
{
    return std::make_unique<QSettings>(QStringLiteral("Vantry"), QStringLiteral("Messenger"));
}

// Watches one window and writes its place: a moment after it was moved or resized (a drag
// moves it hundreds of times), and at once when it is hidden or closed.
class PlaceKeeper : public QObject
{
public:
    PlaceKeeper(QWidget *window, const QString &kind)
        : QObject(window)
        , m_window(window)
        , m_kind(kind)
        , m_timer(new QTimer(this))
    {
        m_timer->setSingleShot(true);
        m_timer->setInterval(500);
        connect(m_timer, &QTimer::timeout, this, [this] {
            if (m_window->isVisible())
                save();
        });
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
                m_shown = true;
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                if (m_window->isVisible())
                    m_timer->start();
                break;
            case QEvent::Hide:
            case QEvent::Close:
                // Hidden already when told so, it still has the place it had.
                if (m_shown)
                    save();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void save()
    {
        m_timer->stop();
        // A minimized window's place is where it was before.
        if (m_window->isMinimized())
            return;
        const bool maximized = m_window->isMaximized() || m_window->isFullScreen();
        const QRect place = maximized ? m_window->normalGeometry() : m_window->geometry();
        if (!place.isValid())
            return;
        const auto kept = settings();
        kept->beginGroup(groupOf(m_kind));
        kept->setValue(QStringLiteral("geometry"), place);
        kept->setValue(QStringLiteral("maximized"), maximized);
    }

    QWidget *m_window;
    QString m_kind;
    QTimer *m_timer;
    bool m_shown = false;
};

} // namespace

QString WindowPlaces::conversation(const QString &contact)
{
    return QStringLiteral("conversation/")
        + QString::fromLatin1(QUrl::toPercentEncoding(contact.toLower()));
}

QRect WindowPlaces::kept(const QString &kind)
{
    return settings()->value(groupOf(kind) + QStringLiteral("/geometry")).toRect();
}

bool WindowPlaces::keptMaximized(const QString &kind)
{
    return settings()->value(groupOf(kind) + QStringLiteral("/maximized")).toBool();
}

void WindowPlaces::remember(QWidget *window, const QString &kind)
{
    const QRect place = kept(kind);
    if (place.isValid()) {
        // Within what the window allows: a place kept by another version may not fit it.
        const QSize size = place.size()
                               .expandedTo(window->minimumSizeHint())
                               .expandedTo(window->minimumSize())
                               .boundedTo(window->maximumSize());
        window->setGeometry(QRect(place.topLeft(), size));
        if (keptMaximized(kind))
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
    }
    keepOnScreen(window);
    new PlaceKeeper(window, kind);
}

} // namespace ui
