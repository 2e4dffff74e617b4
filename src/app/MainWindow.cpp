/*
 * Runs the contact list window: it lays out the widgets and menus, then follows one messenger
 * object whose signals keep two sorted lists, online and offline, up to date. m_entries indexes
 * both lists by sign-in name and has to change with them, so entries come and go through
 * addEntry(), deleteEntry() and clearEntries(). m_listsFilled says whether the lists match the
 * account signed in, and several handlers do nothing while it is false. Menu choices go out
 * through the client, the messenger object or a shared API object, and the other windows are made
 * when first asked for.
 */
#include "MainWindow.h"

#include "AboutDialog.h"
#include "ContactEntryDelegate.h"
#include "CreateGroupChatAction.h"
#include "HistorySearchWindow.h"
#include "KeptRooms.h"
#include "OptionsDialog.h"

#include "blackboard/BoardWindow.h"
#include "chat/ChatGroupWindow.h"
#include "messenger/Address.h"
#include "messenger/BoardTexts.h"
#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/SharedTexts.h"
#include "messenger/StateCode.h"
#include "ui/AppContext.h"
#include "ui/AvatarImage.h"
#include "ui/BidiIsolation.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/Placement.h"
#include "ui/ShownText.h"
#include "ui/Twips.h"
#include "ui/WindowFont.h"
#include "ui/WindowPlaces.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace app {

namespace {

// The design's colours are for a light background. On a dark one the same hues, lightened, keep
// the labels readable.
bool isDark(const QPalette &palette)
{
    // Lightness runs from 0 to 255: a white base (255) counts as light and a black one (0) as
    // dark, with the line drawn at the middle.
    return palette.color(QPalette::Base).lightness() < 128;
}

QColor readable(const QColor &designed, const QPalette &palette)
{
    if (!isDark(palette))
        return designed;
    // The same hue and saturation, light enough for 4.5 to 1 against a dark background.
    const QColor hsl = designed.toHsl();
    // Qt::darkRed is 128 in red and 0 in green and blue, a lightness of about 64, and comes out at
    // 190. A colour lighter than that already keeps its own lightness.
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), qMax(hsl.lightness(), 190));
}

void setColours(QWidget *widget, const QPalette &from, const QColor &text)
{
    // Starts from the widget's own palette, so that roles other than these two stay as they were.
    // The fill is switched on at the end, because a child widget otherwise lets its parent's
    // background through.
    QPalette palette = widget->palette();
    // The background the lists have, white on a light desktop as laid out.
    palette.setColor(QPalette::Window, from.color(QPalette::Base));
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

MainWindow::MainWindow(ui::AppContext &context, QWidget *parent)
    : QMainWindow(parent)
    , m_context(context)
    , m_invitations(context.boxes, blackboard::BoardWindow::boxTitle())
    , m_groupChats(context)
    , m_groupChatInvitations(
          context.boxes,
          [this](const QString &room) {
              // The answer may come after the user has chosen to quit, when no room window should
              // open any more.
              if (!m_quitting)
                  m_groupChats.join(room, m_groupChats.defaultNick(), QString());
          },
          [this](const QString &room, const QString &inviter) {
              ui::runReported(m_context.reporter,
                  [&] { m_context.client.declineGroupChatInvitation(room, inviter); });
          })
{
    // The order matters: load() enables actions and fills lists that the two build calls make.
    // remember() comes after buildWindow(), so that the centring done there cannot undo what it
    // does to the window's position.
    buildWindow();
    buildMenus();
    remember(this, ui::WindowPlaces::mainWindow());
    load();
}

MainWindow::~MainWindow()
{
    // The board holds on to this window; it has to go first.
    delete m_board;
    // These windows are made with no parent, so Qt does not delete them along with this one. For
    // one that is not open the pointer is null, and the delete does nothing.
    delete m_chat;
    delete m_options;
    delete m_about;
    delete m_search;
}

void MainWindow::buildWindow()
{
    setObjectName(QStringLiteral("MainWnd"));
    setWindowTitle(messenger::SharedTexts::programName());

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    // The design's measures are in twips, and here 15 of them make a pixel: the banner's 3555 by
    // 750 goes with the 237 by 50 asked of its picture. The size is fixed, so the children need no
    // layout and keep the places given below.
    client->setFixedSize(twips::size(3750, 5955));
    // The measures were laid out for a small sans-serif face; larger defaults clip the labels.
    client->setFont(ui::windowFont());
    setCentralWidget(client);

    m_frame = new QFrame(client);
    m_frame->setObjectName(QStringLiteral("Frame"));
    m_frame->setFrameShape(QFrame::NoFrame);
    m_frame->setGeometry(twips::rect(120, 120, 3495, 4935));

    // Made before the lists so that ListOffline lies over it.
    m_logo = new QLabel(m_frame);
    m_logo->setObjectName(QStringLiteral("Logo"));
    m_logo->setGeometry(twips::rect(720, 2640, 2400, 2100));
    m_logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_logo->setPixmap(ui::picture(QStringLiteral("logo"), QSize(160, 140)));
    m_logo->setAccessibleName(tr("%1 logo").arg(messenger::SharedTexts::programName()));

    m_statusLabel = new QLabel(m_frame);
    m_statusLabel->setObjectName(QStringLiteral("Label_status"));
    m_statusLabel->setGeometry(twips::rect(120, 120, 3255, 1215));
    m_statusLabel->setFont(QFont(QStringLiteral("Times New Roman"), 12, QFont::Bold));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAccessibleDescription(tr("Who you are signed in as, and your state"));

    const QString onlineContacts = tr("Online Contacts");
    m_onlineLabel = new QLabel(onlineContacts, m_frame);
    m_onlineLabel->setObjectName(QStringLiteral("LabelOnlineContacts"));
    m_onlineLabel->setGeometry(twips::rect(120, 1200, 1815, 255));

    m_onlineList = new QListWidget(m_frame);
    m_onlineList->setObjectName(QStringLiteral("ListOnline"));
    m_onlineList->setGeometry(twips::rect(0, 1440, 3495, 1200));
    m_onlineList->setToolTip(onlineContacts);
    m_onlineList->setAccessibleName(onlineContacts);
    m_onlineList->setAccessibleDescription(
        tr("Your contacts who are online; Enter opens a conversation with the selected one"));

    m_offlineLabel = new QLabel(tr("Offline Contacts"), m_frame);
    m_offlineLabel->setObjectName(QStringLiteral("LabelOfflineContacts"));
    m_offlineLabel->setGeometry(twips::rect(120, 2640, 1575, 255));

    m_offlineList = new QListWidget(m_frame);
    m_offlineList->setObjectName(QStringLiteral("ListOffline"));
    m_offlineList->setGeometry(twips::rect(0, 2880, 3495, 1785));
    m_offlineList->setToolTip(tr("Offline Cntacts"));
    // The tool tip keeps the design's spelling; a screen reader gets the words right.
    m_offlineList->setAccessibleName(tr("Offline Contacts"));
    m_offlineList->setAccessibleDescription(
        tr("Your contacts who are offline, and those who have not yet answered your request"));

    for (QListWidget *list : { m_onlineList, m_offlineList }) {
        list->setSortingEnabled(true);
        list->setLayoutMode(QListView::Batched);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setIconSize(QSize(14, 14));
        // setItemDelegate() does not take ownership, so the list is made the delegate's parent and
        // deletes it.
        list->setItemDelegate(new ContactEntryDelegate(list));
        list->installEventFilter(this);
        // A selection that merely empties, as when its entry is taken out, does not count as
        // choosing. selectedForRemoval() relies on this to know in which list the user last picked
        // someone.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
            if (!list->selectedItems().isEmpty())
                m_lastChosenList = list;
        });
    }
    setListsVisible(false);

    connect(
        m_onlineList, &QListWidget::itemDoubleClicked, this, [this] { onOnlineContactChosen(); });

    m_banner = new QLabel(client);
    m_banner->setObjectName(QStringLiteral("Banner"));
    m_banner->setGeometry(twips::rect(120, 5160, 3555, 750));
    m_banner->setScaledContents(true);
    m_banner->setPixmap(ui::picture(QStringLiteral("banner"), QSize(237, 50)));
    m_banner->setAccessibleName(tr("%1 banner").arg(messenger::SharedTexts::programName()));

    // Made after m_statusLabel and inside its area, so it lies over the label. It is centred in
    // the frame: (3495 - 1005) / 2 is 1245.
    m_signInButton = new QPushButton(tr("Sign &In"), m_frame);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    m_signInButton->setGeometry(twips::rect(1245, 480, 1005, 375));
    m_signInButton->setAccessibleDescription(tr("Signs in with your account"));
    m_signInButton->hide();
    connect(m_signInButton, &QPushButton::clicked, this, [this] { onAutoSignIn(); });

    applyColours();

    // The fixed client area decides the window's size, so adjustSize() has to come before the
    // window is centred by that size.
    adjustSize();
    const QScreen *where = screen();
    if (where) {
        QRect placed(QPoint(), size());
        placed.moveCenter(where->availableGeometry().center());
        move(placed.topLeft());
    }
}

void MainWindow::applyColours()
{
    // Reads the window's own palette and writes only to the children's, so the palette change this
    // causes goes to them and does not bring changeEvent() back here.
    const QPalette &from = palette();
    setColours(m_frame, from, from.color(QPalette::Text));
    setColours(m_statusLabel, from, readable(Qt::blue, from));
    setColours(m_onlineLabel, from, readable(Qt::blue, from));
    setColours(m_offlineLabel, from, readable(Qt::darkRed, from));
}

// m_frame is tested because events can arrive before buildWindow() has made it, and applyColours()
// needs the frame and its labels.
void MainWindow::changeEvent(QEvent *event)
{
    // The desktop's palette changed (a dark theme chosen, say): the frame follows it.
    if (event->type() == QEvent::PaletteChange && m_frame)
        applyColours();
    QMainWindow::changeEvent(event);
}

void MainWindow::offerSignIn(bool offered)
{
    m_signInButton->setVisible(offered);
}

void MainWindow::buildMenus()
{
    const auto menu = [this](const QString &name, const QString &caption) {
        QMenu *added = menuBar()->addMenu(caption);
        added->setObjectName(name);
        return added;
    };
    // Both helpers hand back what they add so that callers can connect or keep it. The menu stays
    // the owner, so it must not be deleted by them.
    const auto item = [](QMenu *in, const QString &name, const QString &caption) {
        QAction *added = in->addAction(caption);
        added->setObjectName(name);
        return added;
    };

    QMenu *fileMenu = menu(QStringLiteral("FileMenu"), tr("&File"));
    connect(item(fileMenu, QStringLiteral("autosignin"), tr("Auto SignIn...")), &QAction::triggered,
        this, [this] { onAutoSignIn(); });
    m_signOutAction = item(fileMenu, QStringLiteral("SignOut"), signOutCaption());
    connect(m_signOutAction, &QAction::triggered, this, [this] { onSignOut(); });

    m_statusMenu = fileMenu->addMenu(tr("My Status"));
    m_statusMenu->setObjectName(QStringLiteral("MyStatus"));
    // Appear Offline says in its tool tip what the server lets it do.
    m_statusMenu->setToolTipsVisible(true);
    // The submenu follows stateChoices(), in its order. The state is copied into the lambda
    // because `choice` ends with its turn of the loop. The entry that sends Offline is kept for
    // showAppearOfflineNote().
    for (const StateChoice &choice : stateChoices()) {
        const int state = choice.state;
        QAction *action = item(m_statusMenu, choice.name, choice.caption);
        connect(action, &QAction::triggered, this, [this, state] { setLocalState(state); });
        if (state == messenger::StateCode::Offline)
            m_appearOfflineAction = action;
    }

    item(fileMenu, QStringLiteral("VantryHome"), tr("Vantry Home"));
    const QString sendFile = tr("Send a File or Photo");
    m_sendFileAction = item(fileMenu, QStringLiteral("SendFile"), sendFile);
    connect(m_sendFileAction, &QAction::triggered, this, [this] { onSendFile(); });
    fileMenu->addSeparator()->setObjectName(QStringLiteral("hline"));
    connect(item(fileMenu, QStringLiteral("Quit"), tr("Close")), &QAction::triggered, this,
        [this] { onQuit(); });

    QMenu *actionMenu = menu(QStringLiteral("ActionMenu"), tr("&Actions"));
    connect(item(actionMenu, QStringLiteral("SendMessage"), tr("Send Private Message")),
        &QAction::triggered, this, [this] { onSendMessage(); });
    connect(item(actionMenu, QStringLiteral("SendFile2"), sendFile), &QAction::triggered, this,
        [this] { onSendFile(); });
    connect(item(actionMenu, QStringLiteral("ChatRoom"), tr("Goto Chat Room")), &QAction::triggered,
        this, [this] { onChatRoom(); });
    connect(item(actionMenu, QStringLiteral("BlackBoard"), tr("Start Black Board")),
        &QAction::triggered, this, [this] { onBlackBoard(); });
    // Beside the design's items, after them: rooms on the server.
    connect(item(actionMenu, QStringLiteral("JoinGroupChat"), tr("Join a Group Chat...")),
        &QAction::triggered, this, [this] { m_groupChats.askToJoin(this); });
    QAction *create
        = item(actionMenu, QStringLiteral("CreateGroupChat"), tr("Create a Group Chat..."));
    connect(create, &QAction::triggered, this, [this] { m_groupChats.askToCreate(this); });
    // Says why it cannot be chosen: signed out, or a server without group chats.
    new CreateGroupChatAction(m_context.client, *create);
    actionMenu->setToolTipsVisible(true);

    QMenu *toolsMenu = menu(QStringLiteral("ToolsMenu"), tr("&Tools"));
    connect(item(toolsMenu, QStringLiteral("AddContact"), tr("Add a Contact...")),
        &QAction::triggered, this, [this] { onAddContact(); });
    connect(item(toolsMenu, QStringLiteral("RemoveContact"), removeContactTitle()),
        &QAction::triggered, this, [this] { onRemoveContact(); });
    connect(item(toolsMenu, QStringLiteral("Options"), tr("Options...")), &QAction::triggered, this,
        [this] { onOptions(); });
    // Beside the design's items, after them: the conversations kept on this computer.
    connect(item(toolsMenu, QStringLiteral("SearchHistory"), tr("Search the Conversations...")),
        &QAction::triggered, this, [this] { onSearchHistory(); });

    QMenu *helpMenu = menu(QStringLiteral("HelpMenu"), tr("&Help"));
    item(helpMenu, QStringLiteral("HelpTopics"), tr("Help Topics"));
    connect(item(helpMenu, QStringLiteral("AbtMessenger"), AboutDialog::title()),
        &QAction::triggered, this, [this] { onAbout(); });
}

chat::ChatGroupWindow *MainWindow::chatWindow() const
{
    return m_chat;
}

OptionsDialog *MainWindow::optionsWindow() const
{
    return m_options;
}

AboutDialog *MainWindow::aboutWindow() const
{
    return m_about;
}

blackboard::BoardWindow *MainWindow::boardWindow() const
{
    return m_board;
}

HistorySearchWindow *MainWindow::searchWindow() const
{
    return m_search;
}

// A code it does not know gives an empty string, and the status line then simply ends with the
// user's name.
QString MainWindow::statusSuffix(int state)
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

// Unlike statusSuffix() this falls back to a word, "Offline", because describeEntry() puts the
// result between commas and needs something there.
QString MainWindow::stateName(int state)
{
    using namespace messenger::StateCode;
    switch (state) {
    case Online:
        return tr("Online");
    case AppearOffline:
        return tr("Appear Offline");
    case Busy:
        return tr("Busy");
    case BeRightBack:
        return tr("Be Right Back");
    case Away:
        return tr("Away");
    case OnThePhone:
        return tr("On The Phone");
    case OutToLunch:
        return tr("Out To Lunch");
    default:
        return tr("Offline");
    }
}

// The first field becomes the action's object name, the second its caption, and the third is the
// code that setLocalState() gets when it is chosen.
QVector<MainWindow::StateChoice> MainWindow::stateChoices()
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

QString MainWindow::signOutCaption()
{
    return tr("Sign Out");
}

QString MainWindow::removeContactTitle()
{
    return tr("Remove a Contact");
}

// Reads the address that addEntry() stored. The text of an entry will not do for this: it is a
// display name, perhaps cut, and two contacts may share one. Null gives an empty string.
QString MainWindow::signinNameOf(const QListWidgetItem *entry)
{
    return entry ? entry->data(Qt::UserRole).toString() : QString();
}

// For Anna, who is busy, this gives "You are signed in as: ", a line break and "Anna (Busy)". A
// Failure is left to the callers, which take it to mean that nobody is signed in.
QString MainWindow::signedInText() const
{
    const QString name = m_messenger->ownFriendlyName();
    return tr("You are signed in as: \r\n%1").arg(name) + statusSuffix(m_messenger->ownState());
}

// The connections are made before the contacts are read, so a window that starts signed out still
// hears of a later sign-in and fills its lists in onLocalStateChangeResult(). KeptRooms holds a
// reference to the messenger object, so m_messenger must not be replaced while m_keptRooms is in
// use.
void MainWindow::load()
{
    m_messenger = std::make_unique<messenger::MessengerObject>(m_context.client);
    if (!m_keptRooms) {
        // Under the offline contacts, which make room for it while there are rooms to show.
        m_keptRooms = new KeptRooms(*m_messenger, m_frame, twips::rect(0, 3795, 3495, 870));
        // Both layouts end at 4665. Alone, the offline list covers 2880 + 1785; with rooms it ends
        // at 2880 + 900 = 3780, one pixel (15 twips) above the rooms, which start at 3795 and are
        // 870 high.
        connect(m_keptRooms, &KeptRooms::shownChanged, this, [this](bool shown) {
            m_offlineList->setGeometry(twips::rect(0, 2880, 3495, shown ? 900 : 1785));
        });
        connect(m_keptRooms, &KeptRooms::roomChosen, this, &MainWindow::roomChosen);
        // A kept room is joined as the Join dialog joins, its window opened or brought forward.
        connect(this, &MainWindow::roomChosen, this, [this](const messenger::RoomBookmark &room) {
            if (!m_quitting)
                m_groupChats.joinKept(room);
        });
    }
    connect(m_messenger.get(), &messenger::MessengerObject::localStateChangeResult, this,
        &MainWindow::onLocalStateChangeResult);
    connect(m_messenger.get(), &messenger::MessengerObject::userStateChanged, this,
        &MainWindow::onUserStateChanged);
    connect(m_messenger.get(), &messenger::MessengerObject::textReceived, this,
        &MainWindow::onTextReceived);
    connect(m_messenger.get(), &messenger::MessengerObject::userPictureChanged, this,
        &MainWindow::onUserPictureChanged);
    // Just the count has changed, so the state and status text stored in the entry are passed back
    // in, and decorateEntry() asks the client for the new count.
    connect(m_messenger.get(), &messenger::MessengerObject::unreadTextsChanged, this,
        [this](const messenger::User &user) {
            if (!m_listsFilled)
                return;
            for (QListWidget *list : { m_onlineList, m_offlineList }) {
                const auto entries = m_entries.value(list).values(user.signinName());
                for (QListWidgetItem *entry : entries)
                    decorateEntry(entry, entry->data(StateRole).toInt(),
                        entry->data(StatusTextRole).toString());
            }
        });
    connect(m_messenger.get(), &messenger::MessengerObject::groupChatInvitation, this,
        [this](const messenger::User &inviter, const QString &room, const QString &reason) {
            if (m_quitting)
                return;
            ui::runReported(m_context.reporter, [&] {
                m_groupChatInvitations.show(
                    this, inviter.signinName(), inviter.friendlyName(), room, reason);
            });
        });
    // A sign-in that takes long, or waits to try again, can be cancelled.
    connect(m_messenger.get(), &messenger::MessengerObject::signingIn, this, [this] {
        m_signOutAction->setEnabled(true);
        // Under way already; the result offers it again if it fails.
        offerSignIn(false);
    });

    try {
        // From here on a Failure at whichever step leads to showNotSignedIn(), which takes back
        // what was already enabled or shown.
        m_api = std::make_unique<messenger::MessengerApi>(m_context.client);
        m_contacts = m_api->contacts();
        textHeader = messenger::messageHeader();
        showStatus(signedInText());
        m_signOutAction->setEnabled(true);
        m_sendFileAction->setEnabled(true);
        setListsVisible(true);
        fillContactLists();
    } catch (const messenger::Failure &) {
        showNotSignedIn();
    }
}

// m_listsFilled turns true after the last contact, so a Failure halfway leaves it false, and the
// next sign-in clears the partial lists and starts over. States such as Busy or Away count as
// online here; Offline alone goes to the other list.
void MainWindow::fillContactLists()
{
    const int count = m_contacts->count();
    for (int index = 0; index < count; ++index) {
        const messenger::Contact contact = m_contacts->item(index);
        const int state = contact.status();
        QListWidget *list = state != messenger::StateCode::Offline ? m_onlineList : m_offlineList;
        addEntry(list, contact.friendlyName(), contact.signinName(), state);
    }
    m_listsFilled = true;
}

void MainWindow::addEntry(
    QListWidget *list, const QString &shown, const QString &signinName, int state)
{
    // The entry gets its data before it joins the list, which sorts itself and would otherwise
    // react to the changes one by one. addItem() then takes ownership, while m_entries keeps a
    // bare pointer to the same entry, so the two have to be updated together.
    auto *entry = new QListWidgetItem(ui::ShownText::elided(shown));
    entry->setData(Qt::UserRole, signinName);
    QString statusText;
    // A status text that cannot be read is left empty; the contact is still listed.
    try {
        statusText = messenger::Contact(m_context.client, signinName).StatusText();
    } catch (const messenger::Failure &) { }
    decorateEntry(entry, state, statusText);
    const QPixmap &picture = pictureOf(signinName);
    if (!picture.isNull())
        entry->setData(ContactEntryDelegate::PictureRole, picture);
    list->addItem(entry);
    m_entries[list].insert(signinName, entry);
}

// The empty pixmap of a contact without a picture is cached too, so the client is not asked again
// until onUserPictureChanged() drops it or a new sign-in clears the cache. The reference points
// into m_pictures: use it before the cache next changes.
const QPixmap &MainWindow::pictureOf(const QString &signinName)
{
    auto it = m_pictures.find(signinName);
    if (it == m_pictures.end()) {
        QByteArray data;
        try {
            data = m_context.client.userPicture(signinName);
        } catch (const messenger::Failure &) { }
        const QImage image = data.isEmpty()
            ? QImage()
            : ui::AvatarImage::decode(data, 2 * ui::AvatarImage::ShownSide);
        it = m_pictures.insert(signinName, QPixmap::fromImage(image));
    }
    return *it;
}

void MainWindow::onUserPictureChanged(const messenger::User &user)
{
    const QString signinName = user.signinName();
    // Dropped even while the lists are not filled, so that a later fill does not bring up the old
    // picture.
    m_pictures.remove(signinName);
    if (!m_listsFilled)
        return;
    const QPixmap &picture = pictureOf(signinName);
    for (QListWidget *list : { m_onlineList, m_offlineList }) {
        const auto entries = m_entries.value(list).values(signinName);
        for (QListWidgetItem *entry : entries) {
            // An invalid QVariant leaves the role without a value, the same as in an entry that
            // addEntry() made for a contact with no picture.
            if (picture.isNull())
                entry->setData(ContactEntryDelegate::PictureRole, QVariant());
            else
                entry->setData(ContactEntryDelegate::PictureRole, picture);
        }
    }
}

const QIcon &MainWindow::stateIcon(int state)
{
    // An icon is made the first time its state is asked for and then shared by the entries. The
    // reference points into m_stateIcons and is meant for use at once.
    auto it = m_stateIcons.find(state);
    if (it == m_stateIcons.end())
        it = m_stateIcons.insert(state, ui::stateIcon(state));
    return *it;
}

QString MainWindow::waitingText()
{
    return tr("Waiting for approval");
}

// 1 gives "1 unread text" and 4 gives "4 unread texts". The callers leave the text out for 0.
QString MainWindow::unreadText(int count)
{
    return count == 1 ? tr("1 unread text") : tr("%1 unread texts").arg(count);
}

// Asks the client afresh whether the contact still has to answer and how many texts are unread,
// and takes a Failure as not waiting and nothing unread. The state and status text come from the
// caller and are stored in the entry, so that a later call can hand them back unchanged.
void MainWindow::decorateEntry(QListWidgetItem *entry, int state, const QString &statusText)
{
    const QString signinName = signinNameOf(entry);
    bool waiting = false;
    try {
        waiting = m_context.client.userSubscription(signinName) == QLatin1String("asked");
    } catch (const messenger::Failure &) { }
    int unread = 0;
    try {
        unread = std::max(0, m_context.client.unreadTexts(signinName));
    } catch (const messenger::Failure &) { }
    // Windows wait their turn in a flood, or were never opened: the list shows who wrote.
    if (unread > 0 || entry->data(UnreadRole).toInt() > 0) {
        // UnreadRole still holds the earlier count here, which is why it is written after this
        // step. Going from 3 to 0 gets in through the old 3 and takes the bold off; going from 0
        // to 0 leaves the font alone.
        QFont font = entry->font();
        font.setBold(unread > 0);
        entry->setFont(font);
    }
    entry->setData(UnreadRole, unread);
    // Until they answer, nothing of theirs can be seen: the offline picture, whatever came.
    entry->setIcon(stateIcon(waiting ? messenger::StateCode::Offline : state));
    QString tip = signinName;
    if (waiting)
        tip += QLatin1Char('\n') + waitingText();
    if (!statusText.isEmpty())
        tip += QLatin1Char('\n') + statusText;
    if (unread > 0)
        tip += QLatin1Char('\n') + unreadText(unread);
    entry->setToolTip(ui::ShownText::toolTip(tip));
    entry->setData(StateRole, state);
    entry->setData(StatusTextRole, statusText);
    entry->setData(WaitingRole, waiting);
    // Comes last because it reads back the roles set just above.
    describeEntry(entry);
}

void MainWindow::describeEntry(QListWidgetItem *entry)
{
    // What a screen reader says of the entry: the picture and the tool tip are not read, so the
    // state and the status text go into its name, the address into its description.
    const QString statusText = ui::ShownText::visible(
        ui::ShownText::shortened(entry->data(StatusTextRole).toString(), ui::ShownText::TipLimit))
                                   .simplified();
    QStringList parts { entry->text(), stateName(entry->data(StateRole).toInt()) };
    if (!statusText.isEmpty())
        parts.append(statusText);
    entry->setData(Qt::AccessibleTextRole, parts.join(QStringLiteral(", ")));
    QString description = signinNameOf(entry);
    if (entry->data(WaitingRole).toBool())
        description += QStringLiteral(", ") + waitingText().toLower();
    if (const int unread = entry->data(UnreadRole).toInt(); unread > 0)
        description += QStringLiteral(", ") + unreadText(unread);
    entry->setData(Qt::AccessibleDescriptionRole, description);
}

// In "signed in as: \r\nAnna" the replacement leaves two spaces in a row, and simplified() makes
// them one.
void MainWindow::showStatus(const QString &text)
{
    m_statusLabel->setText(text);
    // The label breaks its text where the design does; read aloud it is one line.
    m_statusLabel->setAccessibleName(
        QString(text).replace(QLatin1String("\r\n"), QLatin1String(" ")).simplified());
}

// Redecorates the entries a contact has, or adds one if neither list holds it. A name that cannot
// be read is replaced by the sign-in name. A Failure from status() is not caught here;
// onUserStateChanged() makes the call inside runReported().
void MainWindow::refreshEntries(const messenger::User &user)
{
    if (!m_listsFilled)
        return;
    const QString signinName = user.signinName();
    const int state = user.status();
    QString statusText;
    try {
        statusText = user.StatusText();
    } catch (const messenger::Failure &) { }
    bool listed = false;
    for (QListWidget *list : { m_onlineList, m_offlineList }) {
        const auto entries = m_entries.value(list).values(signinName);
        for (QListWidgetItem *entry : entries) {
            decorateEntry(entry, state, statusText);
            listed = true;
        }
    }
    if (listed)
        return;
    QString shown;
    try {
        shown = user.friendlyName();
    } catch (const messenger::Failure &) {
        shown = signinName;
    }
    addEntry(state != messenger::StateCode::Offline ? m_onlineList : m_offlineList, shown,
        signinName, state);
}

// takeItem() gives the entry up without deleting it, and returns null for a row outside the list.
// The index is cleaned before the delete because signinNameOf() still reads the entry. Name and
// pointer are both given, so that another entry of the same contact stays indexed.
void MainWindow::deleteEntry(QListWidget *list, int index)
{
    QListWidgetItem *entry = list->takeItem(index);
    if (!entry)
        return;
    m_entries[list].remove(signinNameOf(entry), entry);
    delete entry;
}

// clear() deletes the entries, which leaves the pointers in m_entries dangling until the next line
// drops them, so nothing may look entries up in between.
void MainWindow::clearEntries(QListWidget *list)
{
    list->clear();
    m_entries.remove(list);
}

// The signed-out look after load() has failed. The state submenu is disabled through its
// menuAction(), the item that stands for it in the File menu.
void MainWindow::showNotSignedIn()
{
    m_listsFilled = false;
    showStatus(messenger::SharedTexts::notSignedIn());
    offerSignIn(true);
    m_statusMenu->menuAction()->setEnabled(false);
    m_signOutAction->setEnabled(false);
    m_sendFileAction->setEnabled(false);
    setListsVisible(false);
}

// m_keptRooms is still null when buildWindow() makes the first call. Later it is told in the same
// step, and shows itself only if it also has rooms.
void MainWindow::setListsVisible(bool visible)
{
    m_onlineLabel->setVisible(visible);
    m_offlineLabel->setVisible(visible);
    m_onlineList->setVisible(visible);
    m_offlineList->setVisible(visible);
    if (m_keptRooms)
        m_keptRooms->setSignedIn(visible);
}

// With no note, or none to be had, the tool tip goes back to the action's own text, so an earlier
// note does not linger.
void MainWindow::showAppearOfflineNote()
{
    QString note;
    try {
        note = m_context.client.appearOfflineNote();
    } catch (const messenger::Failure &) { }
    m_appearOfflineAction->setToolTip(note.isEmpty() ? m_appearOfflineAction->text() : note);
}

// Goes by what ownState() says now and not by the two numbers passed in. A change from Online to
// Busy finds m_listsFilled true and renews the status line and the menus; after a sign-out it is
// false, and the contacts are read again. A Failure ends in the signed-out look, with the lists
// hidden unless they had been filled.
void MainWindow::onLocalStateChangeResult(long, int, messenger::Service *service)
{
    try {
        if (service)
            service->serviceName();
        if (m_messenger->ownState() == messenger::StateCode::NotSignedIn) {
            m_signOutAction->setEnabled(false);
            m_sendFileAction->setEnabled(false);
            m_statusMenu->menuAction()->setEnabled(false);
            showStatus(messenger::SharedTexts::notSignedIn());
            offerSignIn(true);
            setListsVisible(false);
            // What the lists hold now goes stale; the next sign-in reads the contacts afresh.
            m_listsFilled = false;
            return;
        }
        showStatus(signedInText());
        offerSignIn(false);
        m_signOutAction->setEnabled(true);
        m_statusMenu->menuAction()->setEnabled(true);
        showAppearOfflineNote();
        if (!m_listsFilled) {
            // Signed in after a failed load or a sign-out: without this the user would see no
            // contacts until the program is started again.
            if (!m_api)
                m_api = std::make_unique<messenger::MessengerApi>(m_context.client);
            m_contacts = m_api->contacts();
            // The header is kept from one sign-in to the next, and fetched here when load() failed
            // before reaching it.
            if (textHeader.isEmpty())
                textHeader = messenger::messageHeader();
            // The old entries and pictures have to go before fillContactLists(), which only adds:
            // contacts would otherwise be listed twice and could show pictures cached in the last
            // session.
            clearEntries(m_onlineList);
            clearEntries(m_offlineList);
            m_pictures.clear();
            m_sendFileAction->setEnabled(true);
            setListsVisible(true);
            fillContactLists();
        }
    } catch (const messenger::Failure &) {
        m_sendFileAction->setEnabled(false);
        m_statusMenu->menuAction()->setEnabled(false);
        showStatus(messenger::SharedTexts::notSignedIn());
        offerSignIn(true);
        // Half-read lists are not shown.
        if (!m_listsFilled)
            setListsVisible(false);
    }
}

void MainWindow::moveEntries(QListWidget *from, QListWidget *to, const messenger::User &user)
{
    const QString signinName = user.signinName();
    // The same result as walking every index of `from` once, over the entries it held when the
    // walk began: only the rows of this contact's entries are looked at. An entry that slides
    // into the place of one just taken is passed over, as the walk's next index is past it.
    QVector<int> rows;
    const auto entries = m_entries.value(from).values(signinName);
    for (const QListWidgetItem *entry : entries)
        rows.append(from->row(entry));
    std::sort(rows.begin(), rows.end());
    int taken = 0;
    // Not -1, because -1 + 1 is 0 and an entry in row 0 would then be passed over.
    int lastTaken = -2;
    // With rows 2, 3 and 5, row 2 is taken, 3 is passed over because it is 2 + 1, and 5 is taken
    // at 5 - 1 = 4, since one entry above it has gone by then. A row of -1 means the entry was not
    // found in the list.
    for (const int row : std::as_const(rows)) {
        if (row < 0 || row == lastTaken + 1)
            continue;
        lastTaken = row;
        deleteEntry(from, row - taken);
        ++taken;
        QString shown;
        try {
            shown = user.friendlyName();
        } catch (const messenger::Failure &) {
            shown = signinName;
        }
        // Online is provisional here: for a contact who comes back as Busy, refreshEntries() puts
        // in the real state right afterwards.
        addEntry(to, shown, signinName,
            to == m_offlineList ? messenger::StateCode::Offline : messenger::StateCode::Online);
    }
}

// refreshEntries() has to come last, because it overwrites the provisional state that
// moveEntries() gives and adds a contact found in neither list. A change from Online to Away moves
// nothing, as the offline list holds no entry to take; the entry just gets its new icon and texts.
void MainWindow::onUserStateChanged(const messenger::User &user, int)
{
    // A contact is listed online exactly when its state is not Offline, whatever it was before.
    ui::runReported(m_context.reporter, [&] {
        if (user.status() == messenger::StateCode::Offline)
            moveEntries(m_onlineList, m_offlineList, user);
        if (user.status() != messenger::StateCode::Offline)
            moveEntries(m_offlineList, m_onlineList, user);
        renameEntries(user);
        refreshEntries(user);
    });
}

void MainWindow::renameEntries(const messenger::User &user)
{
    // A contact who changes their display name is shown under the new one at once.
    QString shown;
    // Without a readable name the entries keep the one they show.
    try {
        shown = user.friendlyName();
    } catch (const messenger::Failure &) {
        return;
    }
    const QString signinName = user.signinName();
    // Renaming re-sorts the list, so the entries are picked out before any is renamed.
    QList<QListWidgetItem *> renamed;
    for (QListWidget *list : { m_onlineList, m_offlineList }) {
        const auto entries = m_entries.value(list).values(signinName);
        for (QListWidgetItem *entry : entries) {
            // Compared in the cut form, because that is how the entry's text was set; a long name
            // compared in full would look changed on each call.
            if (entry->text() != ui::ShownText::elided(shown))
                renamed.append(entry);
        }
    }
    for (QListWidgetItem *entry : renamed) {
        entry->setText(ui::ShownText::elided(shown));
        // The accessible text contains the name, so it has to be built again.
        describeEntry(entry);
    }
}

// Acts on the one fixed text that invites to a board and leaves others alone. A further invitation
// from someone whose question is still waiting for an answer is dropped, so a contact cannot pile
// up boxes.
void MainWindow::onTextReceived(const messenger::User &sender, const QString &, const QString &text)
{
    if (text != messenger::BoardTexts::Invitation)
        return;
    const QString inviter = sender.signinName();
    if (m_invitations.isAsking(inviter))
        return;
    ui::runReported(m_context.reporter, [&] {
        const QString text = tr("%1has invited you to start Blackboard. Accept?")
                                 .arg(ui::isolated(sender.friendlyName()));
        // Further invitations wait behind an open box; the texts that come meanwhile do not.
        m_invitations.ask(this, inviter, text,
            [this, inviter](bool accepted) { answerInvitation(inviter, accepted); });
    });
}

// Runs when the box is answered, which may be long after the invitation came, so the user may have
// quit in the meantime.
void MainWindow::answerInvitation(const QString &inviter, bool accepted)
{
    if (m_quitting)
        return;
    ui::runReported(m_context.reporter, [&] {
        if (accepted) {
            // Set before showBoard(), so that it already names the other side when the session
            // begins.
            boardPeer = inviter;
            showBoard(blackboard::BoardSession::Role::Invitee);
        } else {
            messenger::deliverText(
                *m_messenger, textHeader, inviter, messenger::BoardTexts::Decline);
        }
    });
}

// Made on first use and then kept, apart from m_api, which reads the contacts. The callers call
// this inside their own handling of Failure, so one thrown while making the object is dealt with
// there too.
messenger::MessengerApi &MainWindow::sharedApi()
{
    if (!m_sharedApi)
        m_sharedApi = std::make_unique<messenger::MessengerApi>(m_context.client);
    return *m_sharedApi;
}

// The list allows a single selection, so the first entry is the only one. Empty means none is
// selected, and the callers then do nothing.
QString MainWindow::selectedOnline() const
{
    const QList<QListWidgetItem *> selected = m_onlineList->selectedItems();
    return selected.isEmpty() ? QString() : signinNameOf(selected.first());
}

// A Failure is passed over here; how the sign-in went reaches the window through
// onLocalStateChangeResult().
void MainWindow::onAutoSignIn()
{
    try {
        sharedApi().autoSignin();
    } catch (const messenger::Failure &) { }
}

void MainWindow::onSignOut()
{
    try {
        m_messenger->signOut();
    } catch (const messenger::Failure &) { }
}

void MainWindow::setLocalState(int state)
{
    ui::runReported(m_context.reporter, [&] { m_messenger->setOwnState(state); });
}

void MainWindow::onSendMessage()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    ui::runReported(m_context.reporter, [&] { sharedApi().openConversation(contact); });
}

// Opens a conversation as onSendMessage() does, but passes over a Failure in silence where the
// menu item has it reported.
void MainWindow::onOnlineContactChosen()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    try {
        sharedApi().openConversation(contact);
    } catch (const messenger::Failure &) { }
}

void MainWindow::onSendFile()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    ui::runReported(m_context.reporter, [&] { sharedApi().sendFile(contact, QString()); });
}

void MainWindow::onChatRoom()
{
    // The windows read from the client as they load, and that may fail.
    ui::runReported(m_context.reporter, [&] {
        if (!m_chat) {
            // If the constructor throws, m_chat is left as it was, and choosing the item again
            // makes a new attempt.
            m_chat = new chat::ChatGroupWindow(m_context, nullptr);
            // The window deletes itself when closed. The null test above depends on m_chat reading
            // null from then on.
            m_chat->setAttribute(Qt::WA_DeleteOnClose);
            // Centred over this window first; remember() comes after, so that the centring cannot
            // undo what it does.
            QRect placed(QPoint(), m_chat->frameGeometry().size());
            placed.moveCenter(frameGeometry().center());
            m_chat->move(placed.topLeft());
            remember(m_chat, ui::WindowPlaces::chatGroup());
        }
        ui::bringForward(m_chat);
    });
}

void MainWindow::onBlackBoard()
{
    const QString contact = selectedOnline();
    if (contact.isEmpty())
        return;
    ui::runReported(m_context.reporter, [&] {
        // The invitation goes first: if sending it throws, boardPeer keeps its value and no board
        // opens.
        messenger::deliverText(
            *m_messenger, textHeader, contact, messenger::BoardTexts::Invitation);
        boardPeer = contact;
        showBoard(blackboard::BoardSession::Role::Inviter);
    });
}

// A board that is already open is used again, and beginSession() runs with the new role in either
// case.
void MainWindow::showBoard(blackboard::BoardSession::Role role)
{
    if (!m_board) {
        m_board = new blackboard::BoardWindow(m_context, *this, nullptr);
        m_board->setAttribute(Qt::WA_DeleteOnClose);
        remember(m_board, ui::WindowPlaces::board());
    }
    ui::bringForward(m_board);
    m_board->beginSession(role);
}

void MainWindow::onAddContact()
{
    const QString title = tr("Add a Contact");
    // Other events are handled while a box is open, and this window may be gone when it returns.
    // `alive` is tested before m_quitting, because m_quitting is a member and must not be read
    // once the window is deleted.
    const QPointer<MainWindow> alive(this);
    QString typed;
    for (;;) {
        // What was typed goes back in as the starting text, so a refused address can be corrected
        // and need not be typed again. A cancelled box gives no value and ends the whole action.
        const std::optional<QString> answer = m_context.boxes.askText(
            this, title, tr("The address of your new contact (like name@example.org):"), typed);
        if (!answer || !alive || m_quitting)
            return;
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
        sharedApi().addContact(contact);
        // While the lists are not filled there is nothing to add to; the next fill reads the
        // contacts anew. If they are filled, a contact already listed keeps its entry and gets no
        // second one.
        if (!m_listsFilled)
            return;
        for (QListWidget *list : { m_onlineList, m_offlineList }) {
            for (int index = 0; index < list->count(); ++index) {
                if (signinNameOf(list->item(index)) == contact)
                    return;
            }
        }
        // Listed offline until they agree; their first presence moves the entry.
        addEntry(m_offlineList, contact, contact, messenger::StateCode::Offline);
    });
}

// Both lists can have a selection at the same time, so the one chosen in last is asked first, or
// the offline list if none was chosen in yet. If its selection has gone since, the other list's
// counts. Null means neither has one.
QListWidgetItem *MainWindow::selectedForRemoval() const
{
    QListWidget *first = m_lastChosenList ? m_lastChosenList : m_offlineList;
    QListWidget *second = first == m_onlineList ? m_offlineList : m_onlineList;
    for (QListWidget *list : { first, second }) {
        const QList<QListWidgetItem *> selected = list->selectedItems();
        if (!selected.isEmpty())
            return selected.first();
    }
    return nullptr;
}

void MainWindow::onRemoveContact()
{
    const QListWidgetItem *selected = selectedForRemoval();
    if (!selected)
        return;
    // The box lets events in, which may move or drop the entry: keep what it stands for.
    const QString contact = signinNameOf(selected);
    const QString shown = selected->text();
    // A contact without a display name is listed by address, and naming it once is enough.
    // Otherwise the address is added, since two contacts can share a name.
    const QString question = shown == contact
        ? tr("Remove %1 from your contacts?").arg(ui::isolated(contact))
        : tr("Remove %1 (%2) from your contacts?").arg(ui::isolated(shown), ui::isolated(contact));
    const QPointer<MainWindow> alive(this);
    if (!m_context.boxes.askYesNo(this, removeContactTitle(), question) || !alive || m_quitting)
        return;
    ui::runReported(m_context.reporter, [&] {
        // Goes before the entries are deleted: if it throws, the contact stays listed.
        sharedApi().removeContact(contact);
        for (QListWidget *list : { m_onlineList, m_offlineList }) {
            // Backwards, because deleting moves the later rows up: after row 2 is deleted, the old
            // row 3 is the new row 2, and a forward walk would step over it.
            for (int index = list->count() - 1; index >= 0; --index) {
                if (signinNameOf(list->item(index)) == contact)
                    deleteEntry(list, index);
            }
        }
    });
}

void MainWindow::onOptions()
{
    ui::runReported(m_context.reporter, [&] {
        if (!m_options) {
            m_options = new OptionsDialog(m_context, nullptr);
            m_options->setAttribute(Qt::WA_DeleteOnClose);
            remember(m_options, ui::WindowPlaces::options());
        }
        ui::bringForward(m_options);
    });
}

void MainWindow::onSearchHistory()
{
    if (!m_search) {
        m_search = new HistorySearchWindow(m_context, nullptr);
        m_search->setAttribute(Qt::WA_DeleteOnClose);
        QRect placed(QPoint(), m_search->frameGeometry().size());
        placed.moveCenter(frameGeometry().center());
        m_search->move(placed.topLeft());
        remember(m_search, ui::WindowPlaces::search());
    }
    ui::bringForward(m_search);
    // Done for a new window and an open one alike. With the old words selected, typing replaces
    // them.
    m_search->wordsLine()->setFocus();
    m_search->wordsLine()->selectAll();
}

void MainWindow::onAbout()
{
    if (!m_about) {
        m_about = new AboutDialog(nullptr);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
        remember(m_about, ui::WindowPlaces::about());
    }
    ui::bringForward(m_about);
}

// m_context.places may be null; the window is then just kept on the screen and its place is not
// remembered. Call this once the window has its default position.
void MainWindow::remember(QWidget *window, const QString &kind)
{
    if (m_context.places)
        m_context.places->remember(window, kind);
    else
        ui::keepOnScreen(window);
}

void MainWindow::bringToFront()
{
    ui::bringForward(this);
}

// An empty `hidden` means that closing really closes the window. An empty `trayThere` counts as
// the tray being there, as closeEvent() asks it only if it is set.
void MainWindow::setHideOnClose(std::function<void()> hidden, std::function<bool()> trayThere)
{
    m_hideOnClose = std::move(hidden);
    m_trayThere = std::move(trayThere);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched == m_onlineList) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter comes with KeypadModifier set, so that one is masked out. With Shift
        // or Ctrl held the key goes on to the list as usual.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // As a double-click does.
            onOnlineContactChosen();
            // True ends the event here, so the list does not act on the same key as well.
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn && (watched == m_onlineList || watched == m_offlineList)) {
        // The focus mark needs an entry to stand on; choosing none for the user.
        auto *list = static_cast<QListWidget *>(watched);
        // NoUpdate sets the current entry without selecting it, so the selection handler does not
        // run and m_lastChosenList stays as it is. An entry that is current already is left alone.
        if (!list->currentIndex().isValid() && list->count() > 0)
            list->selectionModel()->setCurrentIndex(
                list->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    }
    return QMainWindow::eventFilter(watched, event);
}

// With `hidden` set and the tray there, the window hides and stays connected. With `hidden` set
// but no tray, onQuit() runs and the window then closes below. With nothing set, or when already
// quitting, it closes straight away, though the program may go on with its other windows.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_hideOnClose && !m_quitting) {
        if (m_trayThere && !m_trayThere()) {
            // Nothing would bring the window back.
            onQuit();
        } else {
            // Still signed in and still following the client; the tray brings it back.
            event->ignore();
            // Hidden before the callback runs, so that the callback finds the window already off
            // the screen.
            hide();
            m_hideOnClose();
            return;
        }
    }
    // Closed by the user, the window no longer follows the client: no lists to keep and no
    // invitations asked about from a window nobody sees. The board and the chat group stay
    // open and go on with their own messenger objects.
    if (m_messenger)
        disconnect(m_messenger.get(), nullptr, this, nullptr);
    QMainWindow::closeEvent(event);
}

// m_quitting is set before exit(), because exit() also ends the event loops of open boxes, and the
// code waiting behind those boxes reads the flag to know that it must stop.
void MainWindow::onQuit()
{
    // At once: no questions, no sign-out. The windows go when main() unwinds.
    m_quitting = true;
    QCoreApplication::exit(0);
}

} // namespace app
