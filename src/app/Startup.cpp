#include "Startup.h"

#include "MainWnd.h"
#include "frmSplash.h"

#include <QCoreApplication>

namespace app {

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

Startup::Startup(ui::AppContext &context)
    : m_context(context)
{ }

Startup::~Startup()
{
    delete m_splash;
}

frmSplash *Startup::splash() const
{
    return m_splash;
}

MainWnd *Startup::mainWindow() const
{
    return m_main.get();
}

void Startup::start(std::function<void()> mainWindowShown)
{
    if (m_splash || m_main)
        return;
    m_mainWindowShown = std::move(mainWindowShown);
    m_splash = new frmSplash([this] { handOver(); });
    m_splash->setAttribute(Qt::WA_DeleteOnClose);
    m_splash->show();
}

void Startup::handOver()
{
    if (m_main)
        return;
    m_main = std::make_unique<MainWnd>(m_context);
    m_main->show();
    if (m_mainWindowShown) {
        const auto once = std::move(m_mainWindowShown);
        m_mainWindowShown = nullptr;
        once();
    }
}

} // namespace app
