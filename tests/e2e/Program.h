#pragma once

// One running copy of the program in a test process: its own XMPP client signed in to the
// test server, its boxes and reporter, and its main window. Several of them in one process
// talk to each other through the server exactly as separate programs would.
//
//     TestServer server(2);
//     Program ann(server.accounts().at(0));
//     Program bob(server.accounts().at(1));
//     QVERIFY(ann.signedIn() && bob.signedIn());
//     QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(bob.jid()), e2e::Wait);
//     ann.select(bob.jid());
//     ann.trigger("BlackBoard");

#include "BoardTestTools.h"
#include "ClientHarness.h"
#include "Controls.h"
#include "ScriptedBoxes.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "app/MainWindow.h"
#include "blackboard/BoardWindow.h"
#include "blackboard/DrawingArea.h"
#include "chat/ChatGroupWindow.h"
#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "messenger/Contact.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "ui/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace e2e {

// How long a test waits for something to cross the server. Generous: many test executables
// share the machine.
constexpr int Wait = 20000;

inline QListWidgetItem *entryFor(const QListWidget *list, const QString &signinName)
{
    for (int index = 0; index < list->count(); ++index) {
        if (app::MainWindow::signinNameOf(list->item(index)) == signinName)
            return list->item(index);
    }
    return nullptr;
}

// Mouse input and pixels on a board's drawing area, in its pixels.
using boardtest::inkedPixels;
using boardtest::press;
using boardtest::release;

inline void drag(QWidget *area, QPoint to)
{
    boardtest::move(area, to);
}

inline bool inkNear(const QImage &image, QPoint at, const QColor &color = Qt::black)
{
    return boardtest::colorNear(image, at.x(), at.y(), color);
}

// Answers every real message box that comes up while it lives: it clicks `button` and keeps
// what each box said.
class BoxAnswerer
{
public:
    struct Seen
    {
        QString title;
        QString text;
        Qt::TextFormat format;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton button = QMessageBox::Yes)
        : m_button(button)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    void setButton(QMessageBox::StandardButton button) { m_button = button; }
    const QList<Seen> &seen() const { return m_seen; }
    QStringList texts() const
    {
        QStringList result;
        for (const Seen &s : m_seen)
            result.append(s.text);
        return result;
    }

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_last)
            return;
        QAbstractButton *button = box->button(m_button);
        if (!button)
            return;
        m_last = box;
        m_seen.append({ box->windowTitle(), box->text(), box->textFormat() });
        button->click();
    }

    QMessageBox::StandardButton m_button;
    QTimer m_timer;
    QPointer<QMessageBox> m_last;
    QList<Seen> m_seen;
};

class Program : public ClientHarness
{
public:
    // Signs in as `account` (unless told not to) and opens the main window. With Real the
    // program asks with real QMessageBoxes instead of the scripted ones.
    explicit Program(
        const TestServer::Account &account, Boxes kind = Scripted, Start start = SignedIn)
        : ClientHarness(account, kind, start)
        , window(std::make_unique<app::MainWindow>(context))
    {
        window->show();
    }

    QListWidget *online() const { return list("ListOnline"); }
    QListWidget *offline() const { return list("ListOffline"); }
    QListWidgetItem *onlineEntry(const QString &signinName) const
    {
        return entryFor(online(), signinName);
    }
    QListWidgetItem *offlineEntry(const QString &signinName) const
    {
        return entryFor(offline(), signinName);
    }
    // A contact's state and display name as this program reads them; -1 and empty while they
    // cannot be read.
    int stateOf(const QString &signinName) const
    {
        try {
            return messenger::Contact(*client, signinName).status();
        } catch (const messenger::Failure &) {
            return -1;
        }
    }
    QString nameOf(const QString &signinName) const
    {
        try {
            return messenger::Contact(*client, signinName).friendlyName();
        } catch (const messenger::Failure &) {
            return QString();
        }
    }

    QString statusText() const { return control<QLabel>(*window, "Label_status")->text(); }
    // What the online list shows, in its order; nothing while the lists are hidden.
    QStringList shownOnline() const
    {
        QStringList shown;
        if (!listsShown())
            return shown;
        for (int i = 0; i < online()->count(); ++i)
            shown << online()->item(i)->text();
        return shown;
    }
    bool listsShown() const { return !online()->isHidden(); }

    QAction *action(const char *name) const { return control<QAction>(*window, name); }
    // Chooses a menu item, as a click on it does.
    void trigger(const char *name) const
    {
        QAction *item = action(name);
        QVERIFY2(item, name);
        QVERIFY2(item->isEnabled(), name);
        item->trigger();
    }

    // Clicks the online entry of `signinName`; false when there is none.
    bool select(const QString &signinName) const
    {
        QListWidgetItem *entry = onlineEntry(signinName);
        if (!entry)
            return false;
        QListWidget *list = online();
        list->scrollToItem(entry);
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(entry).center());
        return entry->isSelected();
    }

    // Sends one text to a contact the way every window of the program does.
    void send(const QString &to, const QString &text) const
    {
        messenger::deliverText(*window->messengerObject(), window->textHeader, to, text);
    }

    blackboard::BoardWindow *board() const { return window->boardWindow(); }
    chat::ChatGroupWindow *chat() const { return window->chatWindow(); }
    // Types `text` into the open chat group and presses Send.
    void say(const QString &text) const
    {
        QVERIFY2(chat(), "no chat group");
        control<QLineEdit>(chat(), "Text1")->setText(text);
        control<QPushButton>(chat(), "Command1")->click();
    }

    QWidget *area() const { return board()->drawingArea(); }
    QImage image() const { return board()->drawingArea()->image(); }
    void click(const char *button) const
    {
        QVERIFY2(board(), "no board");
        control<QPushButton>(board(), button)->click();
    }

    // The client's conversation window with `signinName`, if one was ever opened.
    conversations::ConversationWindow *conversation(const QString &signinName) const
    {
        return client->conversationWindows().window(signinName);
    }

private:
    QListWidget *list(const char *name) const { return control<QListWidget>(*window, name); }

public:
    // Goes before the client it talks to.
    std::unique_ptr<app::MainWindow> window;
};

// Every text that reaches a client, in order of arrival: "sender:text".
class Arrivals
{
public:
    explicit Arrivals(const Program &program)
        : m_spy(program.client.get(), &messenger::Client::textReceived)
    { }

    QStringList texts() const
    {
        QStringList result;
        for (const QList<QVariant> &arguments : m_spy)
            result.append(
                arguments.at(0).toString() + QLatin1Char(':') + arguments.at(2).toString());
        return result;
    }
    bool contains(const QString &from, const QString &text) const
    {
        return texts().contains(from + QLatin1Char(':') + text);
    }

private:
    QSignalSpy m_spy;
};

} // namespace e2e
