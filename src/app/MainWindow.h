#pragma once

#include "GroupChatInvitations.h"
#include "blackboard/BoardLink.h"
#include "blackboard/BoardSession.h"
#include "groupchats/GroupChatWindows.h"
#include "messenger/ContactCollection.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"
#include "messenger/Rooms.h"
#include "ui/QuestionQueue.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace ui {
struct AppContext;
}

namespace chat {
class ChatGroupWindow;
}

namespace blackboard {
class BoardWindow;
}

namespace app {

class AboutDialog;
class HistorySearchWindow;
class KeptRooms;
class OptionsDialog;

// The program's home: the sign-in state, the contacts split into online and offline, and every
// menu command. The blackboard borrows its messenger object, header and peer.
//
// List entries show a contact's display name; the sign-in name travels with the entry under
// Qt::UserRole, and everything that addresses a contact uses that.
class MainWindow : public QMainWindow, public blackboard::BoardLink
{
    Q_OBJECT

public:
    explicit MainWindow(ui::AppContext &context, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The text after the display name for a local state code; empty for codes it does not know.
    static QString statusSuffix(int state);
    // A state code's name on its own ("Busy"), as a screen reader says it; "Offline" for codes
    // it does not know.
    static QString stateName(int state);
    // Where an entry of ListOnline or ListOffline keeps its state code and status text.
    static constexpr int StateRole = Qt::UserRole + 1;
    static constexpr int StatusTextRole = Qt::UserRole + 2;
    // True on an entry of a contact whose answer to the user's request is still to come.
    static constexpr int WaitingRole = Qt::UserRole + 3;
    // What such an entry says of it.
    static QString waitingText();
    // How many of the contact's texts the user has not seen; such an entry shows in bold.
    static constexpr int UnreadRole = Qt::UserRole + 5;
    // What the entry says of them.
    static QString unreadText(int count);

    // The states the user may choose, in the order of the My Status menu; the tray offers the
    // same. `name` is the menu item's object name.
    struct StateChoice
    {
        QString name;
        QString caption;
        int state;
    };
    static QVector<StateChoice> stateChoices();
    // The caption of Sign Out, here and in the tray.
    static QString signOutCaption();

    // The sign-in name an entry of ListOnline or ListOffline stands for.
    static QString signinNameOf(const QListWidgetItem *entry);

    // Client events.
    void onLocalStateChangeResult(long hr, int localState, messenger::Service *service);
    void showAppearOfflineNote();
    void onUserStateChanged(const messenger::User &user, int previousState);
    void answerInvitation(const QString &inviter, bool accepted);
    void onTextReceived(const messenger::User &sender, const QString &header, const QString &text);

    // blackboard::BoardLink
    messenger::MessengerObject *messengerObject() override { return m_messenger.get(); }
    QString header() const override { return textHeader; }
    QString peer() const override { return boardPeer; }

    // Brings the window back from wherever it is (hidden, minimized, behind others): the user
    // asked for it, by starting the program again or from the tray.
    void bringToFront();
    // With a tray to come back from, closing the window only hides it; `hidden` runs then.
    // Without (the default), closing it is closing it. `trayThere` says whether the tray is
    // still there: once it has gone, closing the window ends the program as Close does, so no
    // program goes on that nobody can see.
    void setHideOnClose(std::function<void()> hidden, std::function<bool()> trayThere = {});

    // The windows the commands show; null while closed.
    chat::ChatGroupWindow *chatWindow() const;
    groupchats::GroupChatWindows &groupChats() { return m_groupChats; }
    OptionsDialog *optionsWindow() const;
    AboutDialog *aboutWindow() const;
    blackboard::BoardWindow *boardWindow() const;
    HistorySearchWindow *searchWindow() const;
    // The list of the group chats the user keeps.
    KeptRooms *keptRooms() const { return m_keptRooms; }

    std::unique_ptr<messenger::MessengerObject> m_messenger;
    QString textHeader;
    QString boardPeer;

signals:
    // The user chose a kept room in the list: the group chat windows join it.
    void roomChosen(const messenger::RoomBookmark &bookmark);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildWindow();
    void buildMenus();
    // The frame's colours from the palette: the design's where it fixes them, lightened on a
    // dark background.
    void applyColours();
    // Sign In under "You are not signed in.": the way forward without the File menu.
    void offerSignIn(bool offered);
    void load();
    // Reads the contacts afresh and fills both lists; throws on the first failed read.
    void fillContactLists();
    void showNotSignedIn();
    void setListsVisible(bool visible);
    QString signedInText() const;
    // Moves every entry for `signinName` from `from` to `to` in one pass over the entries `from`
    // held when it began, as the entries were sorted then.
    void moveEntries(QListWidget *from, QListWidget *to, const messenger::User &user);
    void addEntry(QListWidget *list, const QString &shown, const QString &signinName, int state);
    // The icon of the contact's state and its status text as the tool tip.
    void decorateEntry(QListWidgetItem *entry, int state, const QString &statusText);
    // The entry's name and description for assistive technology, from what it shows.
    void describeEntry(QListWidgetItem *entry);
    // The status label's text; its accessible name is the same on one line.
    void showStatus(const QString &text);
    // Decorates every entry of `user` as the user reads now, and lists a contact that neither
    // list holds (one just added, or whose request was just approved) where its state puts it.
    void refreshEntries(const messenger::User &user);
    const QIcon &stateIcon(int state);
    // Every removal of an entry goes through these, so that m_entries stays true.
    void deleteEntry(QListWidget *list, int index);
    void clearEntries(QListWidget *list);
    // Shows every entry of `user` under the user's display name as it reads now.
    void renameEntries(const messenger::User &user);

    static QString removeContactTitle();

    messenger::MessengerApi &sharedApi();
    // The sign-in name of the selected ListOnline entry, or empty when none is selected.
    QString selectedOnline() const;
    // The selected entry that Remove a Contact acts on: in the list last chosen from, else in
    // the other.
    QListWidgetItem *selectedForRemoval() const;

    // Menu commands.
    void onAutoSignIn();
    void onSignOut();
    void setLocalState(int state);
    void onSendMessage();
    void onOnlineContactChosen();
    void onSendFile();
    void onChatRoom();
    void onBlackBoard();
    void onAddContact();
    void onRemoveContact();
    void onOptions();
    void onSearchHistory();
    void onAbout();
    void onQuit();

    void showBoard(blackboard::BoardSession::Role role);
    // Puts a window of `kind` where the last one was, when places are kept; on a screen anyway.
    void remember(QWidget *window, const QString &kind);

    ui::AppContext &m_context;
    QAction *m_appearOfflineAction = nullptr;

    std::unique_ptr<messenger::MessengerApi> m_api;
    std::optional<messenger::ContactCollection> m_contacts;
    // Created by the first command that needs it and kept until the window goes.
    std::unique_ptr<messenger::MessengerApi> m_sharedApi;
    // True while both lists hold a complete reading of the contacts.
    bool m_listsFilled = false;
    // Set by Close: a box that the ending program closes is no answer to act on.
    bool m_quitting = false;
    // Senders whose invitation box is open right now.
    // One invitation box at a time, whoever invites and however often.
    ui::QuestionQueue m_invitations;
    // The rooms' windows and the Join dialog.
    groupchats::GroupChatWindows m_groupChats;
    // Invitations to group chats, one box at a time too.
    GroupChatInvitations m_groupChatInvitations;
    // The entries of each list by sign-in name, so a state change finds its entries without
    // reading every entry of the list (which made 5,000 changes on 5,000 contacts quadratic).
    QHash<const QListWidget *, QMultiHash<QString, QListWidgetItem *>> m_entries;
    // One icon per state, shared by every entry: each draws itself only once.
    QHash<int, QIcon> m_stateIcons;
    // Each contact's picture as the lists show it, read once per change; a null pixmap: none.
    QHash<QString, QPixmap> m_pictures;
    const QPixmap &pictureOf(const QString &signinName);
    // The contact's picture changed: their entries show the new one.
    void onUserPictureChanged(const messenger::User &user);
    QListWidget *m_lastChosenList = nullptr;
    std::function<void()> m_hideOnClose;
    std::function<bool()> m_trayThere;

    QFrame *m_frame = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_onlineLabel = nullptr;
    QLabel *m_offlineLabel = nullptr;
    QListWidget *m_onlineList = nullptr;
    QListWidget *m_offlineList = nullptr;
    KeptRooms *m_keptRooms = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_banner = nullptr;
    QPushButton *m_signInButton = nullptr;

    QAction *m_signOutAction = nullptr;
    QAction *m_sendFileAction = nullptr;
    QMenu *m_statusMenu = nullptr;

    // Top-level windows of their own, so closing this one does not end the program while
    // another is still open.
    QPointer<chat::ChatGroupWindow> m_chat;
    QPointer<OptionsDialog> m_options;
    QPointer<AboutDialog> m_about;
    QPointer<blackboard::BoardWindow> m_board;
    QPointer<HistorySearchWindow> m_search;
};

} // namespace app
