#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace ui {
struct AppContext;
}

namespace app {

class MainWindow;
class TrayIcon;
class SplashWindow;

// The program's name, maker and version, as every window and the client's settings read them.
void setApplicationIdentity();

// The version the program was built as: the project's version in the top CMakeLists.txt.
QString buildVersion();

// Shows the splash and, when it hands over, builds and shows the main window. The main window
// lives as long as this object: the blackboard and the other windows rely on it.
class Startup
{
public:
    // `prepare` builds what the windows are given, the client above all, and runs once: when
    // the splash has been painted, so that the program is on the screen before its client
    // loads OpenSSL and the system's certificates, or at the hand-over if that comes first.
    explicit Startup(std::function<ui::AppContext &()> prepare);
    ~Startup();

    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    // `mainWindowShown` runs once, right after the main window is shown.
    void start(std::function<void()> mainWindowShown = {});

    // Null until it is shown, and again once it has closed.
    SplashWindow *splash() const;
    // Null until the splash hands over.
    MainWindow *mainWindow() const;
    // Null where the desktop has no tray, and until the splash hands over.
    TrayIcon *trayIcon() const { return m_tray.get(); }
    // Whether the hand-over puts an icon in the tray; the desktop's answer by default.
    void setUseTray(bool use) { m_useTray = use; }

private:
    void handOver();
    ui::AppContext &context();

    std::function<ui::AppContext &()> m_prepare;
    ui::AppContext *m_context = nullptr;
    QPointer<SplashWindow> m_splash;
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<TrayIcon> m_tray;
    bool m_useTray;
    std::function<void()> m_mainWindowShown;
};

} // namespace app
