/*
 * Runs the contact window: it builds the widgets and menus, subscribes to the client's events and
 * keeps an online and an offline list in step with them. Loading fills both lists; after that a
 * contact's state event moves, renames and redecorates its entries. m_entries indexes the entries
 * by sign-in name, so rows are added and dropped through the helpers that update list and index
 * together. While m_listsFilled is false, the next successful sign-in result reads the contacts
 * again. Dialogs let events in, so handlers that wait on one check afterwards that the window
 * still exists and is not quitting.
 */
#include "MainWnd.h"

#include "Abt.h"
#include "ContactEntryDelegate.h"
#include "optionswnd.h"

#include "blackboard/WB.h"
#include "chat/ChatRm.h"
#include "messenger/Address.h"
#include "messenger/BoardTexts.h"
#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/SharedTexts.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "ui/BidiIsolation.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/Placement.h"
#include "ui/ShownText.h"
#include "ui/Twips.h"
#include "ui/WindowFont.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace app {

namespace {

void setColours(QWidget *widget, const QColor &text)
{
    // The palette alone does not make a child widget paint its background; that takes the
    // auto-fill switched on below.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

MainWnd::MainWnd(ui::AppContext &context, QWidget *parent)
    : QMainWindow(parent)
    , m_context(context)
    , m_invitations(context.boxes, blackboard::WB::boxTitle())
{
    // The order matters: load() writes to the labels, lists and menu actions that the two builders
    // create.
    buildWindow();
    buildMenus();
    load();
}

MainWnd::~MainWnd()
{
    // The board holds on to this window; it has to go first.
    delete m_board;
    // These windows are made without a parent, so Qt's clean-up of child widgets does not reach
    // them.
    delete m_chat;
    delete m_options;
    delete m_about;
}

void MainWnd::buildWindow()
{
    setObjectName(QStringLiteral("MainWnd"));
    setWindowTitle(messenger::SharedTexts::programName());

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    // The client area never changes size, which is why its contents can be placed by fixed
    // positions instead of a layout.
    client->setFixedSize(twips::size(3750, 5955));
    // The measures were laid out for a small sans-serif face; larger defaults clip the labels.
    client->setFont(ui::windowFont());
    setCentralWidget(client);

    m_frame = new QFrame(client);
    m_frame->setObjectName(QStringLiteral("Frame"));
    m_frame->setFrameShape(QFrame::NoFrame);
    m_frame->setGeometry(twips::rect(120, 120, 3495, 4935));
    setColours(m_frame, Qt::black);

    // Made before the lists so that ListOffline lies over it.
    m_logo = new QLabel(m_frame);
    m_logo->setObjectName(QStringLiteral("Logo"));
    m_logo->setGeometry(twips::rect(720, 2640, 2400, 2100));
    m_logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The place and the picture agree at 15 twips to a pixel: 2400 / 15 = 160 and 2100 / 15 = 140.
    m_logo->setPixmap(ui::picture(QStringLiteral("logo"), QSize(160, 140)));

    Label_status = new QLabel(m_frame);
    Label_status->setObjectName(QStringLiteral("Label_status"));
    Label_status->setGeometry(twips::rect(120, 120, 3255, 1215));
    Label_status->setFont(QFont(QStringLiteral("Times New Roman"), 12, QFont::Bold));
    Label_status->setTextFormat(Qt::PlainText);
    Label_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label_status->setWordWrap(true);
    setColours(Label_status, Qt::blue);

    const QString onlineContacts = tr("Online Contacts");
    LabelOnlineContacts = new QLabel(onlineContacts, m_frame);
    LabelOnlineContacts->setObjectName(QStringLiteral("LabelOnlineContacts"));
    LabelOnlineContacts->setGeometry(twips::rect(120, 1200, 1815, 255));
    setColours(LabelOnlineContacts, Qt::blue);

    ListOnline = new QListWidget(m_frame);
    ListOnline->setObjectName(QStringLiteral("ListOnline"));
    ListOnline->setGeometry(twips::rect(0, 1440, 3495, 1200));
    ListOnline->setToolTip(onlineContacts);

    LabelOfflineContacts = new QLabel(tr("Offline Contacts"), m_frame);
    LabelOfflineContacts->setObjectName(QStringLiteral("LabelOfflineContacts"));
    LabelOfflineContacts->setGeometry(twips::rect(120, 2640, 1575, 255));
    setColours(LabelOfflineContacts, Qt::darkRed);

    ListOffline = new QListWidget(m_frame);
    ListOffline->setObjectName(QStringLiteral("ListOffline"));
    ListOffline->setGeometry(twips::rect(0, 2880, 3495, 1785));
    ListOffline->setToolTip(tr("Offline Cntacts"));

    for (QListWidget *list : { ListOnline, ListOffline }) {
        // A sorted list shifts its rows whenever an entry is added or renamed, so row numbers must
        // not be kept across either; the index holds entry pointers instead.
        list->setSortingEnabled(true);
        list->setLayoutMode(QListView::Batched);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setIconSize(QSize(14, 14));
        // A view does not take ownership of its delegate, so the list is also made its parent and
        // deletes it.
        list->setItemDelegate(new ContactEntryDelegate(list));
        list->installEventFilter(this);
        // An emptied selection is ignored, so m_lastChosenList keeps naming the list where the
        // user last picked an entry. Removing a contact looks there first.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
            if (!list->selectedItems().isEmpty())
                m_lastChosenList = list;
        });
    }
    setListsVisible(false);

    connect(ListOnline, &QListWidget::itemDoubleClicked, this, [this] { ListOnline_DblClick(); });

    m_banner = new QLabel(client);
    m_banner->setObjectName(QStringLiteral("Banner"));
    m_banner->setGeometry(twips::rect(120, 5160, 3555, 750));
    m_banner->setScaledContents(true);
    m_banner->setPixmap(ui::picture(QStringLiteral("banner"), QSize(237, 50)));

    // The window takes its final size here, before the centring below works out the top left
    // corner from size().
    adjustSize();
    const QScreen *where = screen();
    if (where) {
        QRect placed(QPoint(), size());
        placed.moveCenter(where->availableGeometry().center());
        move(placed.topLeft());
    }
}

void MainWnd::buildMenus()
{
    const auto menu = [this](const QString &name, const QString &caption) {
        QMenu *added = menuBar()->addMenu(caption);
        added->setObjectName(name);
        return added;
    };
    const auto item = [](QMenu *in, const QString &name, const QString &caption) {
        QAction *added = in->addAction(caption);
        added->setObjectName(name);
        return added;
    };

    QMenu *fileMenu = menu(QStringLiteral("FileMenu"), tr("&File"));
    connect(item(fileMenu, QStringLiteral("autosignin"), tr("Auto SignIn...")), &QAction::triggered,
        this, [this] { autosignin_Click(); });
    SignOut = item(fileMenu, QStringLiteral("SignOut"), signOutCaption());
    connect(SignOut, &QAction::triggered, this, [this] { SignOut_Click(); });

    MyStatus = fileMenu->addMenu(tr("My Status"));
    MyStatus->setObjectName(QStringLiteral("MyStatus"));
    for (const StateChoice &choice : stateChoices()) {
        // Copied out because the choices are a temporary vector, gone by the time the action is
        // triggered; the lambda must not refer into it.
        const int state = choice.state;
        connect(item(MyStatus, choice.name, choice.caption), &QAction::triggered, this,
            [this, state] { setLocalState(state); });
    }

    item(fileMenu, QStringLiteral("VantryHome"), tr("Vantry Home"));
    const QString sendFile = tr("Send a File or Photo");
    SendFile = item(fileMenu, QStringLiteral("SendFile"), sendFile);
    connect(SendFile, &QAction::triggered, this, [this] { SendFile_Click(); });
    fileMenu->addSeparator()->setObjectName(QStringLiteral("hline"));
    connect(item(fileMenu, QStringLiteral("Quit"), tr("Close")), &QAction::triggered, this,
        [this] { Quit_Click(); });

    QMenu *actionMenu = menu(QStringLiteral("ActionMenu"), tr("&Actions"));
    connect(item(actionMenu, QStringLiteral("SendMessage"), tr("Send Private Message")),
        &QAction::triggered, this, [this] { SendMessage_Click(); });
    connect(item(actionMenu, QStringLiteral("SendFile2"), sendFile), &QAction::triggered, this,
        [this] { SendFile_Click(); });
    connect(item(actionMenu, QStringLiteral("ChatRoom"), tr("Goto Chat Room")), &QAction::triggered,
        this, [this] { ChatRoom_Click(); });
    connect(item(actionMenu, QStringLiteral("BlackBoard"), tr("Start Black Board")),
        &QAction::triggered, this, [this] { BlackBoard_Click(); });

    QMenu *toolsMenu = menu(QStringLiteral("ToolsMenu"), tr("&Tools"));
    connect(item(toolsMenu, QStringLiteral("AddContact"), tr("Add a Contact...")),
        &QAction::triggered, this, [this] { AddContact_Click(); });
    connect(item(toolsMenu, QStringLiteral("RemoveContact"), removeContactTitle()),
        &QAction::triggered, this, [this] { RemoveContact_Click(); });
    connect(item(toolsMenu, QStringLiteral("Options"), tr("Options...")), &QAction::triggered, this,
        [this] { Options_Click(); });

    QMenu *helpMenu = menu(QStringLiteral("HelpMenu"), tr("&Help"));
    item(helpMenu, QStringLiteral("HelpTopics"), tr("Help Topics"));
    connect(item(helpMenu, QStringLiteral("AbtMessenger"), Abt::title()), &QAction::triggered, this,
        [this] { AbtMessenger_Click(); });
}

chat::ChatRm *MainWnd::chatWindow() const
{
    return m_chat;
}

optionswnd *MainWnd::optionsWindow() const
{
    return m_options;
}

Abt *MainWnd::aboutWindow() const
{
    return m_about;
}

blackboard::WB *MainWnd::boardWindow() const
{
    return m_board;
}

// Each suffix begins with a space so that it can follow the name directly. A code without a case
// of its own gives an empty string, which leaves the name bare.
QString MainWnd::StatusSuffix(int state)
{
    using namespace messenger::StateCode;
    switch (state) {
    case Offline:
        return tr(" (Offline)");
    case Online:
        return tr(" (Online)");
    case AppearOffline:
        return tr(" (Appear Offline)");
    case Busy:
        return tr(" (Busy)");
    case BeRightBack:
        return tr(" (Be Right Back)");
    case Away:
        return tr(" (Away)");
    case OnThePhone:
        return tr(" (On The Phone)");
    case OutToLunch:
        return tr(" (Out To Lunch)");
    default:
        return QString();
    }
}

QVector<MainWnd::StateChoice> MainWnd::stateChoices()
{
    using namespace messenger::StateCode;
    return {
        { QStringLiteral("status2online"), tr("Online"), Online },
        { QStringLiteral("status2busy"), tr("Busy"), Busy },
        { QStringLiteral("brb"), tr("Be right back"), BeRightBack },
        { QStringLiteral("status2away"), tr("Away"), Away },
        { QStringLiteral("status2onphone"), tr("On The Phone"), OnThePhone },
        { QStringLiteral("status2lunch"), tr("Out to Lunch"), OutToLunch },
        // Appearing offline is the Offline code; 6 is only ever read, never written.
        { QStringLiteral("status2appearoff"), tr("Appear Offline"), Offline },
    };
}

QString MainWnd::signOutCaption()
{
    return tr("Sign Out");
}

QString MainWnd::removeContactTitle()
{
    return tr("Remove a Contact");
}

// The sign-in name is kept in the entry's user data because the visible text is a display name
// that may be shortened or changed, and two contacts may share it. A null entry gives an empty
// name.
QString MainWnd::signinNameOf(const QListWidgetItem *entry)
{
    return entry ? entry->data(Qt::UserRole).toString() : QString();
}

QString MainWnd::signedInText() const
{
    // For the name Ann and the state Busy the second line reads "Ann (Busy)". Both callers run
    // this inside a try block and treat a Failure as not being signed in.
    const QString name = msgobj->MyFriendlyName();
    return tr("You are signed in as: \r\n%1").arg(name) + StatusSuffix(msgobj->MyStatus());
}

void MainWnd::load()
{
    // The events are connected before anything is read, so a later sign-in is noticed even when
    // the reads below fail.
    msgobj = std::make_unique<messenger::MessengerObject>(m_context.client);
    connect(msgobj.get(), &messenger::MessengerObject::OnLocalStateChangeResult, this,
        &MainWnd::msgobj_OnLocalStateChangeResult);
    connect(msgobj.get(), &messenger::MessengerObject::OnUserStateChanged, this,
        &MainWnd::msgobj_OnUserStateChanged);
    connect(msgobj.get(), &messenger::MessengerObject::OnTextReceived, this,
        &MainWnd::msgobj_OnTextReceived);
    // A sign-in that takes long, or waits to try again, can be cancelled.
    connect(msgobj.get(), &messenger::MessengerObject::OnSigningIn, this,
        [this] { SignOut->setEnabled(true); });

    try {
        // The first Failure skips the remaining steps, so Msgr and Header may still be unset
        // afterwards. The handler for a later sign-in therefore checks both before it uses them.
        Msgr = std::make_unique<messenger::MessengerApi>(m_context.client);
        MsgrContacts = Msgr->MyContacts();
        Header = messenger::messageHeader();
        Label_status->setText(signedInText());
        SignOut->setEnabled(true);
        SendFile->setEnabled(true);
        setListsVisible(true);
        fillContactLists();
    } catch (const messenger::Failure &) {
        showNotSignedIn();
    }
}

void MainWnd::fillContactLists()
{
    const int count = MsgrContacts->Count();
    for (int index = 0; index < count; ++index) {
        const messenger::Contact contact = MsgrContacts->Item(index);
        const int state = contact.Status();
        // Only the Offline code leads to the lower list; a contact who is busy or away counts as
        // online.
        QListWidget *list = state != messenger::StateCode::Offline ? ListOnline : ListOffline;
        addEntry(list, contact.FriendlyName(), contact.SigninName(), state);
    }
    // Reached only when the whole list was read. A Failure halfway leaves the flag false, and the
    // partial lists are then cleared before the next attempt.
    m_listsFilled = true;
}

void MainWnd::addEntry(
    QListWidget *list, const QString &shown, const QString &signinName, int state)
{
    auto *entry = new QListWidgetItem(ui::ShownText::elided(shown));
    entry->setData(Qt::UserRole, signinName);
    QString statusText;
    // The status text is an extra: when it cannot be read, the entry is still added and its
    // tooltip shows the sign-in name alone.
    try {
        statusText = messenger::Contact(m_context.client, signinName).StatusText();
    } catch (const messenger::Failure &) { }
    decorateEntry(entry, state, statusText);
    list->addItem(entry);
    // Index and list must change together. An entry missing here would not be found by later state
    // changes, and one left here after its deletion would be a dangling pointer. One name may have
    // several entries.
    m_entries[list].insert(signinName, entry);
}

const QIcon &MainWnd::stateIcon(int state)
{
    // The icon for a state is made on first use and then shared by all entries in that state.
    auto it = m_stateIcons.find(state);
    if (it == m_stateIcons.end())
        it = m_stateIcons.insert(state, ui::stateIcon(state));
    return *it;
}

void MainWnd::decorateEntry(QListWidgetItem *entry, int state, const QString &statusText)
{
    entry->setIcon(stateIcon(state));
    const QString signinName = signinNameOf(entry);
    entry->setToolTip(ui::ShownText::toolTip(
        statusText.isEmpty() ? signinName : signinName + QLatin1Char('\n') + statusText));
}

void MainWnd::refreshEntries(const messenger::User &user)
{
    // Until the lists are filled there is nothing to refresh, and an entry added now would be
    // cleared or doubled by the coming fill.
    if (!m_listsFilled)
        return;
    const QString signinName = user.SigninName();
    const int state = user.Status();
    QString statusText;
    try {
        statusText = user.StatusText();
    } catch (const messenger::Failure &) { }
    bool listed = false;
    for (QListWidget *list : { ListOnline, ListOffline }) {
        // A copy of the matches, so nothing done to the index can disturb the loop. A list without
        // indexed entries gives an empty result.
        const auto entries = m_entries.value(list).values(signinName);
        for (QListWidgetItem *entry : entries) {
            decorateEntry(entry, state, statusText);
            listed = true;
        }
    }
    // Getting past this point means that neither list knows the contact, for example one added
    // since the lists were read. It gets a new entry, under its sign-in name if no display name
    // can be had.
    if (listed)
        return;
    QString shown;
    try {
        shown = user.FriendlyName();
    } catch (const messenger::Failure &) {
        shown = signinName;
    }
    addEntry(state != messenger::StateCode::Offline ? ListOnline : ListOffline, shown, signinName,
        state);
}

void MainWnd::deleteEntry(QListWidget *list, int index)
{
    QListWidgetItem *entry = list->takeItem(index);
    if (!entry)
        return;
    // The index is updated before the delete because the key is read from the entry itself.
    // takeItem() has already handed over ownership, so the delete is ours to do.
    m_entries[list].remove(signinNameOf(entry), entry);
    delete entry;
}

void MainWnd::clearEntries(QListWidget *list)
{
    // clear() deletes the entries, so the pointers to them have to leave the index as well.
    list->clear();
    m_entries.remove(list);
}

void MainWnd::showNotSignedIn()
{
    m_listsFilled = false;
    Label_status->setText(messenger::SharedTexts::notSignedIn());
    // A submenu is disabled through its menuAction(), the item that stands for it in the File
    // menu.
    MyStatus->menuAction()->setEnabled(false);
    SignOut->setEnabled(false);
    SendFile->setEnabled(false);
    setListsVisible(false);
}

void MainWnd::setListsVisible(bool visible)
{
    // Hiding the lists also uncovers the logo, which lies beneath ListOffline.
    LabelOnlineContacts->setVisible(visible);
    LabelOfflineContacts->setVisible(visible);
    ListOnline->setVisible(visible);
    ListOffline->setVisible(visible);
}

void MainWnd::msgobj_OnLocalStateChangeResult(long, int, messenger::Service *pService)
{
    try {
        if (pService)
            pService->serviceName();
        if (msgobj->MyStatus() == messenger::StateCode::NotSignedIn) {
            SignOut->setEnabled(false);
            SendFile->setEnabled(false);
            MyStatus->menuAction()->setEnabled(false);
            Label_status->setText(messenger::SharedTexts::notSignedIn());
            setListsVisible(false);
            // What the lists hold now goes stale; the next sign-in reads the contacts afresh.
            m_listsFilled = false;
            return;
        }
        Label_status->setText(signedInText());
        SignOut->setEnabled(true);
        MyStatus->menuAction()->setEnabled(true);
        // An ordinary change, such as Online to Busy, skips this block: the lists stay as they are
        // and only the status line and menu are brought up to date.
        if (!m_listsFilled) {
            // Signed in after a failed load or a sign-out: without this the user would see no
            // contacts until the program is started again.
            if (!Msgr)
                Msgr = std::make_unique<messenger::MessengerApi>(m_context.client);
            MsgrContacts = Msgr->MyContacts();
            if (Header.isEmpty())
                Header = messenger::messageHeader();
            // Signing out only hides the lists, with their old entries still in them. Without
            // clearing, the fill below would list those contacts twice.
            clearEntries(ListOnline);
            clearEntries(ListOffline);
            SendFile->setEnabled(true);
            setListsVisible(true);
            fillContactLists();
        }
    } catch (const messenger::Failure &) {
        SendFile->setEnabled(false);
        MyStatus->menuAction()->setEnabled(false);
        Label_status->setText(messenger::SharedTexts::notSignedIn());
        // Half-read lists are not shown.
        if (!m_listsFilled)
            setListsVisible(false);
    }
}

void MainWnd::moveEntries(QListWidget *from, QListWidget *to, const messenger::User &user)
{
    const QString signinName = user.SigninName();
    // The same result as walking every index of `from` once, over the entries it held when the
    // walk began: only the rows of this contact's entries are looked at. An entry that slides
    // into the place of one just taken is passed over, as the walk's next index is past it.
    QVector<int> rows;
    // The pointers serve only to look up rows. Once deleteEntry() has run, some of them lead to
    // freed entries and must not be used.
    const auto entries = m_entries.value(from).values(signinName);
    for (const QListWidgetItem *entry : entries)
        rows.append(from->row(entry));
    std::sort(rows.begin(), rows.end());
    int taken = 0;
    // Starts at -2 so that row 0 is not mistaken for the row after one just taken, as it would be
    // with -1.
    int lastTaken = -2;
    for (const int row : std::as_const(rows)) {
        if (row < 0 || row == lastTaken + 1)
            continue;
        lastTaken = row;
        // Each entry taken so far has moved the later ones up by one. For rows 2, 3 and 4, row 2
        // is taken, 3 is passed over, and 4 is taken at 4 - 1 = 3. Adding to the other list does
        // not shift rows in this one.
        deleteEntry(from, row - taken);
        ++taken;
        QString shown;
        try {
            shown = user.FriendlyName();
        } catch (const messenger::Failure &) {
            shown = signinName;
        }
        // The state given here is only as exact as the list, Online or Offline. The refresh that
        // follows in msgobj_OnUserStateChanged() puts the contact's real state on the entry.
        addEntry(to, shown, signinName,
            to == ListOffline ? messenger::StateCode::Offline : messenger::StateCode::Online);
    }
}

void MainWnd::msgobj_OnUserStateChanged(const messenger::User &pUser, int)
{
    // A contact is listed online exactly when its state is not Offline, whatever it was before.
    ui::runReported(m_context.reporter, [&] {
        // Moving does nothing when the contact has no entry in the list it would leave, so a
        // change from Busy to Away keeps the entry where it is.
        if (pUser.Status() == messenger::StateCode::Offline)
            moveEntries(ListOnline, ListOffline, pUser);
        if (pUser.Status() != messenger::StateCode::Offline)
            moveEntries(ListOffline, ListOnline, pUser);
        // Renaming and refreshing come after the move because moving makes new entries. A contact
        // going from offline to Busy first gets the Online icon in the upper list, then the Busy
        // one; refreshing also adds a contact found in neither list.
        renameEntries(pUser);
        refreshEntries(pUser);
    });
}

void MainWnd::renameEntries(const messenger::User &user)
{
    // A contact who changes their display name is shown under the new one at once.
    QString shown;
    try {
        // Without a readable name the entries keep the text they have.
        shown = user.FriendlyName();
    } catch (const messenger::Failure &) {
        return;
    }
    const QString signinName = user.SigninName();
    // Renaming re-sorts the list, so the entries are picked out before any is renamed.
    QList<QListWidgetItem *> renamed;
    for (QListWidget *list : { ListOnline, ListOffline }) {
        const auto entries = m_entries.value(list).values(signinName);
        for (QListWidgetItem *entry : entries) {
            // Entries hold the shortened form, so the new name is compared in that form too;
            // otherwise a long name would seem changed at every event.
            if (entry->text() != ui::ShownText::elided(shown))
                renamed.append(entry);
        }
    }
    for (QListWidgetItem *entry : renamed)
        entry->setText(ui::ShownText::elided(shown));
}

void MainWnd::msgobj_OnTextReceived(
    const messenger::User &pSourceUser, const QString &, const QString &bstrMsgText)
{
    if (bstrMsgText != messenger::BoardTexts::Invitation)
        return;
    const QString inviter = pSourceUser.SigninName();
    // A repeated invitation from someone the user is already being asked about is dropped, so it
    // brings up no second question.
    if (m_invitations.isAsking(inviter))
        return;
    ui::runReported(m_context.reporter, [&] {
        const QString text = tr("%1has invited you to start Blackboard. Accept?")
                                 .arg(ui::isolated(pSourceUser.FriendlyName()));
        // Further invitations wait behind an open box; the texts that come meanwhile do not.
        m_invitations.ask(this, inviter, text,
            [this, inviter](bool accepted) { answerInvitation(inviter, accepted); });
    });
}

void MainWnd::answerInvitation(const QString &inviter, bool accepted)
{
    // An answer that arrives while quitting neither opens a board nor sends a decline.
    if (m_quitting)
        return;
    ui::runReported(m_context.reporter, [&] {
        if (accepted) {
            // wbuser names the other side of the board and is set before showBoard(), here as in
            // BlackBoard_Click().
            wbuser = inviter;
            showBoard(blackboard::BoardSession::Role::Invitee);
        } else {
            messenger::DeliverText(*msgobj, Header, inviter, messenger::BoardTexts::Decline);
        }
    });
}

messenger::MessengerApi &MainWnd::sharedApi()
{
    // Made on first use, apart from Msgr, so menu actions do not depend on load() having
    // succeeded. If making it throws, the pointer stays empty and the next call tries again.
    if (!m_sharedApi)
        m_sharedApi = std::make_unique<messenger::MessengerApi>(m_context.client);
    return *m_sharedApi;
}

QString MainWnd::selectedOnline() const
{
    // Only the online list is looked at: with just an offline contact selected the result is
    // empty, and messages, files and boards do nothing.
    const QList<QListWidgetItem *> selected = ListOnline->selectedItems();
    return selected.isEmpty() ? QString() : signinNameOf(selected.first());
}

void MainWnd::autosignin_Click()
{
    try {
        sharedApi().AutoSignin();
    } catch (const messenger::Failure &) { }
}

void MainWnd::SignOut_Click()
{
    try {
        msgobj->Signout();
    } catch (const messenger::Failure &) { }
}

void MainWnd::setLocalState(int state)
{
    // The status line is not touched here; it follows when the client reports the change through
    // msgobj_OnLocalStateChangeResult().
    ui::runReported(m_context.reporter, [&] { msgobj->setMyStatus(state); });
}

void MainWnd::SendMessage_Click()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    ui::runReported(m_context.reporter, [&] { sharedApi().InstantMessage(contact); });
}

void MainWnd::ListOnline_DblClick()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    // A Failure is swallowed here, while the menu's SendMessage_Click() reports it. The Enter key
    // comes this way too.
    try {
        sharedApi().InstantMessage(contact);
    } catch (const messenger::Failure &) { }
}

void MainWnd::SendFile_Click()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    ui::runReported(m_context.reporter, [&] { sharedApi().SendFile(contact, QString()); });
}

void MainWnd::ChatRoom_Click()
{
    // The windows read from the client as they load, and that may fail.
    ui::runReported(m_context.reporter, [&] {
        if (!m_chat) {
            m_chat = new chat::ChatRm(m_context, nullptr);
            m_chat->setAttribute(Qt::WA_DeleteOnClose);
            // Only a new chat window is centred over this one; a window already open is just
            // brought forward from wherever the user put it.
            QRect placed(QPoint(), m_chat->frameGeometry().size());
            placed.moveCenter(frameGeometry().center());
            m_chat->move(placed.topLeft());
            ui::keepOnScreen(m_chat);
        }
        ui::bringForward(m_chat);
    });
}

void MainWnd::BlackBoard_Click()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    ui::runReported(m_context.reporter, [&] {
        // Sent first: should this throw, wbuser keeps its value and no board is opened for an
        // invitation that never went out.
        messenger::DeliverText(*msgobj, Header, contact, messenger::BoardTexts::Invitation);
        wbuser = contact;
        showBoard(blackboard::BoardSession::Role::Inviter);
    });
}

void MainWnd::showBoard(blackboard::BoardSession::Role role)
{
    // A board that is already open is reused, and beginSession() is called on it with the new
    // role.
    if (!m_board) {
        m_board = new blackboard::WB(m_context, *this, nullptr);
        m_board->setAttribute(Qt::WA_DeleteOnClose);
    }
    ui::bringForward(m_board);
    m_board->beginSession(role);
}

void MainWnd::AddContact_Click()
{
    const QString title = tr("Add a Contact");
    const QPointer<MainWnd> alive(this);
    QString typed;
    for (;;) {
        const std::optional<QString> answer = m_context.boxes.askText(
            this, title, tr("The address of your new contact (like name@example.org):"), typed);
        // The window may be destroyed while the box is open, so alive has to be tested before
        // m_quitting, which is a member. The same holds after the second box below.
        if (!answer || !alive || m_quitting)
            return;
        // What was typed is handed back to the next askText() call, so a mistake can be corrected
        // without starting over.
        typed = answer->trimmed();
        if (messenger::isBareAddress(typed))
            break;
        m_context.boxes.inform(this, title,
            typed.isEmpty() ? tr("Please type an address, like name@example.org.")
                            : tr("\"%1\" is not an address. An address looks like "
                                 "name@example.org, with no spaces and no \"/\".")
                                  .arg(typed));
        if (!alive || m_quitting)
            return;
    }
    // Addresses do not care about case; the client files them in lower case.
    const QString contact = typed.toLower();
    ui::runReported(m_context.reporter, [&] {
        sharedApi().AddContact(contact);
        // Unfilled lists need no entry now, as the next sign-in reads all contacts from the
        // client.
        if (!m_listsFilled)
            return;
        for (QListWidget *list : { ListOnline, ListOffline }) {
            for (int index = 0; index < list->count(); ++index) {
                // A contact that is already listed keeps its entry and does not get a second one.
                if (signinNameOf(list->item(index)) == contact)
                    return;
            }
        }
        // Listed offline until they agree; their first presence moves the entry.
        addEntry(ListOffline, contact, contact, messenger::StateCode::Offline);
    });
}

QListWidgetItem *MainWnd::selectedForRemoval() const
{
    // Before anything has been chosen the offline list goes first. If the list chosen last has
    // lost its selection, for instance because the entry moved, the other one is tried.
    QListWidget *first = m_lastChosenList ? m_lastChosenList : ListOffline;
    QListWidget *second = first == ListOnline ? ListOffline : ListOnline;
    for (QListWidget *list : { first, second }) {
        const QList<QListWidgetItem *> selected = list->selectedItems();
        if (!selected.isEmpty())
            return selected.first();
    }
    return nullptr;
}

void MainWnd::RemoveContact_Click()
{
    const QListWidgetItem *selected = selectedForRemoval();
    if (!selected)
        return;
    // The box lets events in, which may move or drop the entry: keep what it stands for.
    const QString contact = signinNameOf(selected);
    const QString shown = selected->text();
    const QString question = shown == contact
        ? tr("Remove %1 from your contacts?").arg(ui::isolated(contact))
        : tr("Remove %1 (%2) from your contacts?").arg(ui::isolated(shown), ui::isolated(contact));
    const QPointer<MainWnd> alive(this);
    if (!m_context.boxes.askYesNo(this, removeContactTitle(), question) || !alive || m_quitting)
        return;
    ui::runReported(m_context.reporter, [&] {
        // The client goes first: if it throws, the lists still show the contact.
        sharedApi().RemoveContact(contact);
        for (QListWidget *list : { ListOnline, ListOffline }) {
            // Runs from the end because deleting a row shifts those after it. Removing row 3 of 0
            // to 5 moves only rows 4 and 5, which were already looked at.
            for (int index = list->count() - 1; index >= 0; --index) {
                if (signinNameOf(list->item(index)) == contact)
                    deleteEntry(list, index);
            }
        }
    });
}

void MainWnd::Options_Click()
{
    ui::runReported(m_context.reporter, [&] {
        if (!m_options) {
            m_options = new optionswnd(m_context, nullptr);
            m_options->setAttribute(Qt::WA_DeleteOnClose);
        }
        ui::bringForward(m_options);
    });
}

void MainWnd::AbtMessenger_Click()
{
    // Not wrapped in runReported() as the other windows are, because Abt reads nothing from the
    // client.
    if (!m_about) {
        m_about = new Abt(nullptr);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    ui::bringForward(m_about);
}

void MainWnd::bringToFront()
{
    ui::bringForward(this);
}

void MainWnd::setHideOnClose(std::function<void()> hidden)
{
    // An empty function switches hiding off again, since closeEvent() tests it before use.
    m_hideOnClose = std::move(hidden);
}

bool MainWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched == ListOnline) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries the keypad modifier, so that one is masked out. With
        // Shift, Ctrl or Alt held the key goes on to the list as usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // As a double-click does.
            ListOnline_DblClick();
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn && (watched == ListOnline || watched == ListOffline)) {
        // The focus mark needs an entry to stand on; choosing none for the user.
        auto *list = static_cast<QListWidget *>(watched);
        // A current entry from earlier is kept. NoUpdate moves only the current index and selects
        // nothing, so selectedOnline() still returns an empty name after tabbing into the list.
        if (!list->currentIndex().isValid() && list->count() > 0)
            list->selectionModel()->setCurrentIndex(
                list->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWnd::closeEvent(QCloseEvent *event)
{
    // Once quitting has begun, the window closes for real even when hiding is set up.
    if (m_hideOnClose && !m_quitting) {
        // Still signed in and still following the client; the tray brings it back.
        event->ignore();
        hide();
        m_hideOnClose();
        return;
    }
    // Closed by the user, the window no longer follows the client: no lists to keep and no
    // invitations asked about from a window nobody sees. The board and the chat group stay
    // open and go on with their own messenger objects.
    if (msgobj)
        disconnect(msgobj.get(), nullptr, this, nullptr);
    QMainWindow::closeEvent(event);
}

void MainWnd::Quit_Click()
{
    // At once: no questions, no sign-out. The windows go when main() unwinds.
    m_quitting = true;
    QCoreApplication::exit(0);
}

} // namespace app
