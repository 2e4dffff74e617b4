#pragma once

#include "messenger/Client.h"
#include "messenger/MessengerObject.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ui {
struct AppContext;
}

namespace app {

class MainWindow;

// The program's icon in the desktop's tray: the user's state as its picture and tool tip, and a
// menu to show the main window, choose one of the seven states, sign out or quit. With it the
// main window's close button only hides the window; the program goes on, signed in, and says so
// the first time.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    TrayIcon(ui::AppContext &context, MainWindow &window, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether this desktop has a tray to put it in.
    static bool isAvailable();

    void show();
    // Whether the icon is in a tray now, so that a hidden window can be brought back.
    bool isShown() const;
    QMenu *menu() const;
    QSystemTrayIcon *icon() const { return m_icon; }
    QString toolTip() const;
    // Says, once in a run, that closing the window did not end the program.
    void tellStillRunning();
    int timesTold() const { return m_told; }

private:
    void onLocalStateChangeResult(long hr, int localState, messenger::Service *service);
    void showState(int state);

    ui::AppContext &m_context;
    MainWindow &m_window;
    std::unique_ptr<messenger::MessengerObject> m_messenger;
    QPointer<QMenu> m_menu; // a top-level of its own, deleted with the icon
    QSystemTrayIcon *m_icon;
    QList<QAction *> m_stateItems;
    QAction *m_signOut = nullptr;
    QAction *m_account = nullptr;
    int m_told = 0;
};

} // namespace app
