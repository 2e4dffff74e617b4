// Writes a picture of every window of the program, as a user would see it with a few contacts,
// into the folder given on the command line: splash.png, main-window.png and so on.

#include "app/AboutDialog.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/SplashWindow.h"
#include "app/TrayIcon.h"
#include "blackboard/BoardLink.h"
#include "blackboard/BoardWindow.h"
#include "blackboard/DrawingArea.h"
#include "chat/ChatGroupWindow.h"
#include "groupchats/GroupChatWindow.h"
#include "messenger/GroupChat.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerObject.h"

#include "Controls.h"
#include "ScriptedBoxes.h"

#ifdef VANTRY_WITH_XMPP
#include "conversations/ConversationWindow.h"
#include "signin/SignInDialog.h"
#include "transfers/FileTransferWindow.h"
#endif

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using messenger::StateCode::Away;
using messenger::StateCode::Busy;
using messenger::StateCode::Offline;
using messenger::StateCode::Online;

// The scripts below raise texts from these addresses, so they have to be the ones addContacts puts
// into the client.
const QString Bob = QStringLiteral("bob@vantry.example");
const QString Carol = QStringLiteral("carol@vantry.example");

// The people the pictures show.
void addContacts(ScriptedClient &client)
{
    // Three contacts are signed in, each in another state, and three are offline, so the main
    // window has entries for both its lists.
    client.setLocal(QStringLiteral("Ann"), Online);
    client.putContact(Bob, QStringLiteral("Bob"), Online);
    client.putContact(Carol, QStringLiteral("Carol"), Away);
    client.putContact(QStringLiteral("dave@vantry.example"), QStringLiteral("Dave"), Busy);
    client.putContact(QStringLiteral("erin@vantry.example"), QStringLiteral("Erin"), Offline);
    client.putContact(QStringLiteral("frank@vantry.example"), QStringLiteral("Frank"), Offline);
    client.putContact(QStringLiteral("grace@vantry.example"), QStringLiteral("Grace"), Offline);
}

// Lets the window lay itself out and paint before it is grabbed.
void settle()
{
    // The local loop delivers show, layout and paint events, and whatever a script has caused, for
    // 150 ms; main never runs the application's own loop, so nothing else would. The timer has the
    // loop as its context and so cannot fire on one that is gone.
    QEventLoop loop;
    QTimer::singleShot(150, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the blackboard window is built on in its picture: it lends a messenger object that works on
// the scripted client and always names Bob as the peer, which is why the script raises the drawing
// commands from Bob's address.
class Board : public blackboard::BoardLink
{
public:
    explicit Board(messenger::Client &client)
        : m_messenger(client)
    { }
    messenger::MessengerObject *messengerObject() override { return &m_messenger; }
    QString header() const override { return messenger::messageHeader(); }
    QString peer() const override { return Bob; }

private:
    messenger::MessengerObject m_messenger;
};

// Takes the pictures one after another and counts the failures instead of stopping, so one bad
// window does not keep the rest from being written; main turns the count into the exit code.
class Shooter
{
public:
    explicit Shooter(const QDir &folder)
        : m_folder(folder)
    { }

    // Builds one window with its own client, lets `play` act on it, and saves its picture.
    void shoot(const QString &name, const std::function<QWidget *(ScriptedContext &)> &build,
        const std::function<void(ScriptedContext &, QWidget &)> &play = {})
    {
        // Declared before the window, which is built on this context and deleted at the end of the
        // method, so the context goes last. A fresh one for each picture also keeps the texts of
        // one script out of the next picture.
        ScriptedContext s;
        addContacts(s.client);
        // The QPointer turns null when the widget is deleted, so a window that goes away while
        // events run, in either wait, is reported below and not touched again.
        QPointer<QWidget> window = build(s);
        window->show();
        settle();
        // The script acts on a window that is already shown and laid out, and the second wait lets
        // its effects be painted before the grab.
        if (play && window) {
            play(s, *window);
            settle();
        }
        if (!window) {
            fail(name, QStringLiteral("the window closed itself"));
            return;
        }
        const QString file = m_folder.filePath(name + QStringLiteral(".png"));
        // grab renders the widget itself and not the screen, so neither the desktop's window frame
        // nor another window in front gets into the picture.
        const QImage image = window->grab().toImage();
        if (image.isNull() || !image.save(file, "PNG"))
            fail(name, QStringLiteral("cannot write %1").arg(file));
        else
            QTextStream(stdout) << file << '\n';
        delete window;
    }

    int failures() const { return m_failures; }

private:
    void fail(const QString &name, const QString &why)
    {
        QTextStream(stderr) << name << ": " << why << '\n';
        ++m_failures;
    }

    QDir m_folder;
    int m_failures = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Messenger"));
    QApplication::setOrganizationName(QStringLiteral("Vantry"));
    // QApplication has already taken Qt's own options out of argc and argv, so a call with
    // `-platform offscreen out` arrives here with an argc of 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath on `.` makes the folder itself with any missing parents, and succeeds when it is
    // already there.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    // Never read the user's settings or keyring from here.
    QStandardPaths::setTestModeEnabled(true);

    Shooter shooter(folder);

    shooter.shoot(
        QStringLiteral("splash"), [](ScriptedContext &) { return new app::SplashWindow([] {}); });

    shooter.shoot(QStringLiteral("main-window"),
        [](ScriptedContext &s) { return new app::MainWindow(s.context, nullptr); });

    // The same on a dark desktop palette, as qt5ct's "darker" gives one.
    shooter.shoot(QStringLiteral("main-window-dark"), [](ScriptedContext &s) {
        auto *window = new app::MainWindow(s.context, nullptr);
        // Just the roles set here are overridden, each for the active, inactive and disabled group
        // alike; the others still come from the palette the window would have anyway. The palette
        // is in place before shoot shows the window, so the first paint uses it.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x2e, 0x2f, 0x30));
        dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x20));
        dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
        dark.setColor(QPalette::Button, QColor(0x3a, 0x3b, 0x3c));
        dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
        dark.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xa8));
        window->setPalette(dark);
        return window;
    });

    shooter.shoot(
        QStringLiteral("chat-group"),
        [](ScriptedContext &s) { return new chat::ChatGroupWindow(s.context, nullptr); },
        [](ScriptedContext &s, QWidget &window) {
            s.client.raiseTextReceived(Bob, QStringLiteral("Hello everyone!"));
            s.client.raiseTextReceived(Carol, QStringLiteral("Hi Bob. Blackboard after lunch?"));
            auto *line = control<QLineEdit>(window, "Text1");
            line->setText(QStringLiteral("Count me in."));
            control<QPushButton>(window, "Command1")->click();
            // No click follows, so this second text stays in the input line, and the picture shows
            // a line being written as well as the conversation.
            line->setText(QStringLiteral("I'll bring the diagrams"));
        });

    // A room on the server, a few people in it, one of them naming Ann.
    shooter.shoot(
        QStringLiteral("group-chat"),
        [](ScriptedContext &s) {
            auto *window = new groupchats::GroupChatWindow(
                s.context, QStringLiteral("plans@rooms.vantry.example"), QStringLiteral("Ann"));
            // Joined under the same nick that the script below gives to the user's own text.
            window->joinedAs(QStringLiteral("Ann"));
            return window;
        },
        [](ScriptedContext &s, QWidget &) {
            using messenger::GroupChat::Occupant;
            using messenger::GroupChat::Text;
            const QString room = QStringLiteral("plans@rooms.vantry.example");
            const auto occupant = [](const QString &nick, const QString &role, int state) {
                Occupant o;
                o.nick = nick;
                o.role = role;
                o.state = state;
                return o;
            };
            // One moderator, two participants and a visitor, in three different states, so the
            // picture covers several kinds of occupant at once.
            emit s.client.groupChatOccupants(room,
                { occupant(QStringLiteral("Bob"), QStringLiteral("moderator"), Online),
                    occupant(QStringLiteral("Ann"), QStringLiteral("participant"), Online),
                    occupant(QStringLiteral("Carol"), QStringLiteral("participant"), Away),
                    occupant(QStringLiteral("Dan"), QStringLiteral("visitor"), Busy) },
                {}, false);
            const QDateTime morning(QDate::currentDate(), QTime(9, 41));
            // Times are counted in minutes from 9:41 today, so they stay the same from run to run:
            // -30 gives 9:11, 1 gives 9:42 and 2 gives 9:43.
            const auto said = [&](const QString &nick, const QString &text, int minutes,
                                  bool fromHistory, bool mentionsMe) {
                Text t;
                t.nick = nick;
                t.text = text;
                // Worked out in local time and handed over as UTC: on a clock two hours ahead of
                // UTC, 9:41 goes out as 7:41.
                t.at = morning.addSecs(minutes * 60).toUTC();
                t.fromHistory = fromHistory;
                t.mentionsMe = mentionsMe;
                // Derived from the nick, so a text cannot carry Ann's name and still count as
                // somebody else's.
                t.own = nick == QLatin1String("Ann");
                return t;
            };
            emit s.client.groupChatTexts(room,
                { said(QStringLiteral("Carol"), QStringLiteral("The installer is signed."), -30,
                      true, false),
                    said(QStringLiteral("Bob"), QStringLiteral("Good morning, everyone."), 0, false,
                        false),
                    said(QStringLiteral("Bob"),
                        QStringLiteral("Ann, can you check the board export?"), 1, false, true),
                    said(QStringLiteral("Ann"), QStringLiteral("On it."), 2, false, false) });
            // The room sends its subject after its history.
            emit s.client.groupChatSubject(
                room, QStringLiteral("Spring release: what is left"), QStringLiteral("Bob"));
        });

    // The tray icon's menu, as it opens from the icon.
    std::unique_ptr<app::MainWindow> trayWindow;
    // Held outside the lambda because shoot goes on using the icon's menu after the build step has
    // returned.
    std::unique_ptr<app::TrayIcon> tray;
    shooter.shoot(QStringLiteral("tray-menu"), [&](ScriptedContext &s) -> QWidget * {
        trayWindow = std::make_unique<app::MainWindow>(s.context, nullptr);
        tray = std::make_unique<app::TrayIcon>(s.context, *trayWindow);
        // The menu is itself the widget to be pictured: shoot shows and grabs it as it does a
        // window, while the main window behind it is never shown.
        return tray->menu();
    });
    // The icon was made from the window, so it is let go before the window.
    tray.reset();
    trayWindow.reset();

    shooter.shoot(QStringLiteral("options"),
        [](ScriptedContext &s) { return new app::OptionsDialog(s.context, nullptr); });

    shooter.shoot(
        QStringLiteral("about"), [](ScriptedContext &) { return new app::AboutDialog(nullptr); });

    // The window is handed a reference to this board, so the board has to outlive the lambda that
    // makes it; shoot deletes the window before returning, while the board is still there.
    std::unique_ptr<Board> board;
    shooter.shoot(
        QStringLiteral("blackboard"),
        [&board](ScriptedContext &s) {
            board = std::make_unique<Board>(s.client);
            return new blackboard::BoardWindow(s.context, *board, nullptr);
        },
        [](ScriptedContext &s, QWidget &window) {
            // Bob draws a small house in blue with a red sun and a green path.
            const QStringList commands = {
                QStringLiteral("BB,4,1200,1800,3600,4200,16711680"),
                QStringLiteral("BB,2,1200,1800,2400,720,16711680"),
                QStringLiteral("BB,2,2400,720,3600,1800,16711680"),
                QStringLiteral("BB,4,2100,3000,2700,4200,8388608"),
                QStringLiteral("BB,3,5100,1080,480,255"),
                QStringLiteral("BB,3,5100,1080,360,255"),
            };
            // The commands go in as ordinary texts from Bob, the way a chat line does. Their last
            // number is the colour with red in the lowest byte: 255 is red, 32768 (0x8000) green
            // and 16711680 (0xFF0000) blue.
            for (const QString &command : commands)
                s.client.raiseTextReceived(Bob, command);
            // The path is 24 separate points: x runs from 2700 to 5460 in steps of 120, while y
            // goes round 4350, 4410 and 4470, which gives it its zigzag.
            for (int i = 0; i < 24; ++i) {
                s.client.raiseTextReceived(Bob,
                    QStringLiteral("BB,5,%1,%2,32768")
                        .arg(2700 + i * 120)
                        .arg(4350 + (i % 3) * 60));
            }
            // Ann has the line tool and draws the ground: the tool shows pressed, and Undo can
            // take her line back.
            auto &board = static_cast<blackboard::BoardWindow &>(window);
            control<QPushButton>(window, "Line1")->click();
            QWidget *area = board.drawingArea();
            // Both points are in the drawing area's own coordinates. Press and release at the same
            // height make a level line, 350 pixels long, from x 40 to x 390.
            QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(40, 282));
            QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(390, 282));
        });

#ifdef VANTRY_WITH_XMPP
    // The client's own windows.
    shooter.shoot(QStringLiteral("sign-in"), [](ScriptedContext &) {
        auto *dialog = new signin::SignInDialog(nullptr);
        signin::Account account;
        account.jid = QStringLiteral("ann@vantry.example");
        account.rememberPassword = true;
        dialog->setAccount(account);
        // With the account filled in as well, the dialog looks as it does after a refused sign-in;
        // the account is given no password here.
        dialog->setMessage(QStringLiteral("The address or the password is wrong."));
        return dialog;
    });

    shooter.shoot(
        QStringLiteral("conversation"),
        [](ScriptedContext &) {
            auto *window = new conversations::ConversationWindow(Bob, nullptr);
            window->setContactName(QStringLiteral("Bob"));
            return window;
        },
        [](ScriptedContext &, QWidget &window) {
            // The build step above returned exactly this type, so the static cast holds; a change
            // of the window built there has to be followed here.
            auto &conversation = static_cast<conversations::ConversationWindow &>(window);
            const QDateTime morning(QDate::currentDate(), QTime(9, 41));
            // Yesterday's entry comes first, so the picture spans two days; the others follow at
            // 9:41, 9:42 and 9:43 today. The second value is true just for Ann's entry, the user's
            // own.
            conversation.appendEntry({ 0, false, QStringLiteral("Bob"), morning.addDays(-1),
                QStringLiteral("See you tomorrow!"), 0 });
            conversation.appendEntry(
                { 0, false, QStringLiteral("Bob"), morning, QStringLiteral("Are you there?"), 0 });
            conversation.appendEntry({ 0, true, QStringLiteral("Ann"), morning.addSecs(60),
                QStringLiteral("Yes, what's up?"), 0 });
            // One text with both a link and a line break, so the picture shows how the window lays
            // out each.
            conversation.appendEntry({ 0, false, QStringLiteral("Bob"), morning.addSecs(120),
                QStringLiteral("The plan is on https://www.vantry.example/plan.pdf\n"
                               "Have a look before lunch."),
                0 });
            conversation.addUnread();
            // Left unsent, so the input field is pictured with a draft in it.
            conversation.input()->setPlainText(QStringLiteral("Thanks"));
        });

    shooter.shoot(QStringLiteral("file-transfer"), [](ScriptedContext &) {
        auto *window = new transfers::FileTransferWindow(
            QStringLiteral("Receiving plan.pdf from Bob"), nullptr);
        // 640 of 1024 KiB, a transfer caught at 62.5 percent.
        window->setProgress(640 * 1024, 1024 * 1024);
        return window;
    });
#endif

    // 1 when some picture failed, even though the others were written; wrong usage returns 2
    // above.
    return shooter.failures() == 0 ? 0 : 1;
}
