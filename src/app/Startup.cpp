#include "Startup.h"

#include "MainWindow.h"
#include "SplashWindow.h"
#include "TrayIcon.h"

#include "ui/Placement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>

namespace app {

namespace {

// Runs `then` once, after the paint pass in which `widget` is first painted (its children and
// the flush to the screen included).
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget &widget, std::function<void()> then)
        : QObject(&widget)
        , m_then(std::move(then))
    {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // The filter sees the paint event before the widget has handled it, so the work waits
            // for the event loop. With this object as context, the call is dropped if the widget,
            // its parent, is destroyed first.
            QTimer::singleShot(0, this, [this] {
                // Moved to a local so the callback outlives this object, should running it destroy
                // the widget.
                const auto then = std::move(m_then);
                deleteLater();
                then();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Messenger"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantry"));
    QCoreApplication::setApplicationVersion(buildVersion());
}

QString buildVersion()
{
    return QStringLiteral(VANTRY_VERSION);
}

Startup::Startup(std::function<ui::AppContext &()> prepare)
    : m_prepare(std::move(prepare))
    , m_useTray(TrayIcon::isAvailable())
{ }

Startup::~Startup()
{
    // The icon refers to the main window, so it goes first; m_main is released only after this
    // body.
    m_tray.reset();
    // Null if the splash has already closed and deleted itself, which makes this a no-op.
    delete m_splash;
}

SplashWindow *Startup::splash() const
{
    return m_splash;
}

MainWindow *Startup::mainWindow() const
{
    return m_main.get();
}

void Startup::start(std::function<void()> mainWindowShown)
{
    if (m_splash || m_main)
        return;
    m_mainWindowShown = std::move(mainWindowShown);
    m_splash = new SplashWindow([this] { handOver(); });
    m_splash->setAttribute(Qt::WA_DeleteOnClose);
    new AfterFirstPaint(*m_splash, [this] { context(); });
    m_splash->show();
}

ui::AppContext &Startup::context()
{
    if (!m_context)
        m_context = &m_prepare();
    return *m_context;
}

void Startup::handOver()
{
    if (m_main)
        return;
    m_main = std::make_unique<MainWindow>(context());
    if (m_useTray) {
        m_tray = std::make_unique<TrayIcon>(context(), *m_main);
        // The tray brings the window back: closing it, or any other, ends nothing.
        QApplication::setQuitOnLastWindowClosed(false);
        m_main->setHideOnClose([tray = m_tray.get()] { tray->tellStillRunning(); },
            [tray = m_tray.get()] { return tray->isShown(); });
        m_tray->show();
    }
    // Where the demo puts each of its programs, so that two of them do not open on top of each
    // other: "x,y" of the screen's available area. Anything else is ignored.
    const QStringList place = qEnvironmentVariable("VANTRY_WINDOW_AT").split(QLatin1Char(','));
    bool xOk = false;
    bool yOk = false;
    const int x = place.value(0).toInt(&xOk);
    const int y = place.value(1).toInt(&yOk);
    if (place.size() == 2 && xOk && yOk && x >= 0 && y >= 0) {
        m_main->move(m_main->screen()->availableGeometry().topLeft() + QPoint(x, y));
        ui::keepOnScreen(m_main.get());
    }
    m_main->show();
    if (m_mainWindowShown) {
        const auto once = std::move(m_mainWindowShown);
        m_mainWindowShown = nullptr;
        once();
    }
}

} // namespace app
