/*
 * Turns mouse strokes into draw commands, keeps them as shapes on the local board and sends them
 * as texts to one peer, whose own texts are drawn on the same board. Outgoing commands pass
 * through send and deliver and are then stored by addLocal; incoming ones are checked by isPeer
 * and sorted by msgobjwb_OnTextReceived and receiveCommand before apply draws them. Both boards
 * count shapes in the order of sending and receiving, and undo names shapes by these numbers, so
 * the counts have to stay in step. Boxes, dialogs and the menu run inside waitFor, which together
 * with m_closing puts off a close until the last wait has returned.
 */
#include "WB.h"

#include "BoardLink.h"
#include "BoardPainter.h"
#include "BoardSvg.h"
#include "DrawCommand.h"
#include "DrawingArea.h"
#include "FileDialogs.h"
#include "PictureExchange.h"
#include "PicturePart.h"
#include "messenger/BoardTexts.h"
#include "messenger/Client.h"
#include "messenger/Contact.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerObject.h"
#include "ui/AppContext.h"
#include "ui/BidiIsolation.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/Twips.h"
#include "ui/WindowFont.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QToolButton>

#include <cmath>

namespace blackboard {

namespace BoardTexts = messenger::BoardTexts;

namespace {

// In twips. buildControls and resizeEvent both convert it, so the bar keeps its height when the
// window is resized.
constexpr int StatusBarHeight = 270;
// A contact's display name is theirs to choose; the status bar shows this much of it.
constexpr int MaxShownName = 64;

} // namespace

// The return type is deduced, so this definition has to stand above its callers. Waits may nest;
// m_waiting counts the open ones.
template <typename Wait> auto WB::waitFor(Wait &&wait)
{
    // A modal wait lets further texts through; one of them may close the board. The window must
    // outlive the wait (the box or dialog is its child), so the close is finished afterwards.
    struct Leave
    {
        WB *board;
        ~Leave()
        {
            // A destructor does this so that the count also drops when wait throws. With two
            // nested waits the first return leaves 1 and the window stays; the second reaches 0
            // and finishes a deferred close. The state is set first because close() runs
            // closeEvent before it returns.
            if (--board->m_waiting == 0 && board->m_closing == Closing::Deferred) {
                board->m_closing = Closing::Closed;
                board->close();
            }
        }
    };
    ++m_waiting;
    Leave leave { this };
    // The result is formed before leave is destroyed, so a deferred close may already have run
    // when the caller gets its answer. Callers that go on working after a wait check ended()
    // first.
    return wait();
}

QString WB::boxTitle()
{
    return tr("ExitBox");
}

QString WB::saveTitle()
{
    return tr("Save Picture");
}

WB::WB(ui::AppContext &context, BoardLink &link, QWidget *parent)
    : WB(context, link, std::make_unique<QtFileDialogs>(), nullptr, parent)
{ }

// The caller keeps ownership of fileDialogs, which has to outlive the board because only a
// reference is held.
WB::WB(ui::AppContext &context, BoardLink &link, FileDialogs &fileDialogs, QWidget *parent)
    : WB(context, link, nullptr, &fileDialogs, parent)
{ }

// One of the two dialog arguments has to be set. m_fileDialogs may bind to *m_ownFileDialogs, and
// members are initialised in the order of their declaration, so the owning pointer has to be
// declared first.
WB::WB(ui::AppContext &context, BoardLink &link, std::unique_ptr<FileDialogs> ownFileDialogs,
    FileDialogs *fileDialogs, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
    , m_link(link)
    , m_ownFileDialogs(std::move(ownFileDialogs))
    , m_fileDialogs(fileDialogs ? *fileDialogs : *m_ownFileDialogs)
{
    setObjectName(QStringLiteral("WB"));
    setWindowTitle(tr("Black Board"));
    setFont(ui::windowFont());
    // The controls come first: buildActions reads the Undo button's icon size and, through
    // updateUndo, the shape list. The picture reader and the status text below need DA and
    // m_status as well.
    buildControls();
    buildActions();
    m_pictureReader = std::make_unique<PictureExchange::Reader>(DA->shapes());
    updateStatus();

    msgobjwb = new messenger::MessengerObject(context.client, this);
    // The filter only tells whether a text is this board's business; the work is done in the slot
    // connected below. Both are undone together in stopHandling.
    msgobjwb->takeTexts(
        [this](const QString &from, const QString &text) { return takes(from, text); });
    connect(
        msgobjwb, &messenger::MessengerObject::OnTextReceived, this, &WB::msgobjwb_OnTextReceived);
}

// Defined here because the header only forward-declares types held by unique_ptr, and destroying
// those needs the complete types.
WB::~WB() = default;

void WB::buildControls()
{
    // For a window the geometry is that of its client area.
    setGeometry(twips::rect(60, 345, 7935, 5715));

    DA = new DrawingArea(6375, 5055, this);
    DA->setObjectName(QStringLiteral("DA"));
    DA->move(twips::point(120, 120));
    connect(DA, &DrawingArea::leftPressed, this, &WB::DA_MouseDown);
    connect(DA, &DrawingArea::leftMoved, this, &WB::DA_MouseMove);
    connect(DA, &DrawingArea::leftReleased, this, &WB::DA_MouseUp);
    // Without this policy Qt does not emit customContextMenuRequested, and the menu would not
    // open.
    DA->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DA, &QWidget::customContextMenuRequested, this, &WB::DA_ContextMenu);

    ToolBox = new QGroupBox(tr("ToolBox"), this);
    ToolBox->setObjectName(QStringLiteral("ToolBox"));
    ToolBox->setGeometry(twips::rect(6600, 240, 1215, 5175));
    QPalette caption = ToolBox->palette();
    caption.setColor(QPalette::WindowText, caption.color(QPalette::Highlight));
    ToolBox->setPalette(caption);

    // The buttons stand over the frame as controls of the window.
    Pointer = addToolButton("Pointer", QStringLiteral("pointer"), tr("Pointer"), 480);
    Line1 = addToolButton("Line1", QStringLiteral("line"), tr("Line"), 1200);
    // Made by hand because it carries a letter instead of a picture and is lower than the others,
    // 495 twips instead of 615.
    Circle1 = new QPushButton(tr("O"), this);
    Circle1->setObjectName(QStringLiteral("Circle1"));
    Circle1->setToolTip(tr("Circle"));
    Circle1->setGeometry(twips::rect(6840, 1920, 735, 495));
    Rect = addToolButton("Rect", QStringLiteral("rect"), tr("Rectangle"), 2520);
    Fh = addToolButton("Fh", QStringLiteral("freehand"), tr("Free Hand"), 3240);
    Erase = addToolButton("Erase", QStringLiteral("erase"),
        tr("Erase All: clears both boards, and cannot be undone"), 3960);

    // The selected tool stays pressed.
    m_tools = new QButtonGroup(this);
    m_tools->setExclusive(true);
    // Erase is left out: it acts at once and is not a tool, so clicking it leaves the chosen tool
    // pressed.
    for (QPushButton *tool : { Pointer, Line1, Circle1, Rect, Fh }) {
        tool->setCheckable(true);
        m_tools->addButton(tool);
    }
    // setChecked does not emit clicked, so selectTool does not run here; the button matches the
    // initial value of currentTool.
    Pointer->setChecked(true);

    // Undo sits in the tool box's caption row, where it moves nothing of the column.
    Undo = new QToolButton(this);
    Undo->setObjectName(QStringLiteral("Undo"));
    Undo->setGeometry(twips::rect(7440, 240, 360, 240));
    Undo->setAutoRaise(true);
    const QSize undoPicture = Undo->size() - QSize(4, 2);
    // buildActions asks for the undo picture in this size, so it has to be set before that call.
    Undo->setIconSize(undoPicture);

    Colors = new QPushButton(tr("Colors"), this);
    Colors->setObjectName(QStringLiteral("Colors"));
    Colors->setGeometry(twips::rect(6720, 4680, 975, 255));
    Exit = new QPushButton(tr("Exit"), this);
    Exit->setObjectName(QStringLiteral("Exit"));
    Exit->setGeometry(twips::rect(6720, 5040, 975, 255));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(
        0, height() - twips::toPixels(StatusBarHeight), width(), twips::toPixels(StatusBarHeight));
    m_status = new QLabel(StatusBar1);
    m_status->setObjectName(QStringLiteral("SessionStatus"));
    // The label shows a name the contact chose; as plain text, markup in it is shown literally
    // instead of being rendered.
    m_status->setTextFormat(Qt::PlainText);
    StatusBar1->addWidget(m_status, 1);

    connect(Pointer, &QPushButton::clicked, this, [this] { selectTool(PointerTool, true); });
    connect(Line1, &QPushButton::clicked, this, [this] { selectTool(LineTool, true); });
    connect(Circle1, &QPushButton::clicked, this, [this] { selectTool(CircleTool, false); });
    connect(Rect, &QPushButton::clicked, this, [this] { selectTool(RectangleTool, true); });
    connect(Fh, &QPushButton::clicked, this, [this] { selectTool(FreehandTool, true); });
    connect(Erase, &QPushButton::clicked, this, [this] { Erase_Click(); });
    connect(Colors, &QPushButton::clicked, this, [this] { Colors_Click(); });
    connect(Exit, &QPushButton::clicked, this, [this] { Exit_Click(); });
}

void WB::buildActions()
{
    m_undo = new QAction(tr("&Undo"), this);
    m_undo->setObjectName(QStringLiteral("UndoAction"));
    m_undo->setShortcut(QKeySequence::Undo);
    m_undo->setToolTip(tr("Undo your last shape, on both boards (%1)")
                           .arg(m_undo->shortcut().toString(QKeySequence::NativeText)));
    m_undo->setIcon(QIcon(ui::picture(QStringLiteral("undo"), Undo->iconSize())));
    connect(m_undo, &QAction::triggered, this, [this] { Undo_Click(); });
    // The button takes its icon, tool tip and enabled state from the action, so updateUndo needs
    // to change only the action.
    Undo->setDefaultAction(m_undo);

    m_savePicture = new QAction(tr("Save &Picture..."), this);
    m_savePicture->setObjectName(QStringLiteral("SavePicture"));
    m_savePicture->setShortcut(QKeySequence::Save);
    connect(m_savePicture, &QAction::triggered, this, [this] { SavePicture_Click(); });

    m_copy = new QAction(tr("&Copy"), this);
    m_copy->setObjectName(QStringLiteral("CopyPicture"));
    m_copy->setShortcut(QKeySequence::Copy);
    connect(m_copy, &QAction::triggered, this, [this] { Copy_Click(); });

    // Their shortcuts work anywhere in the window.
    addAction(m_undo);
    addAction(m_savePicture);
    addAction(m_copy);
    updateUndo();
}

// Puts a picture button into the tool column. Position and size are fixed except for y, which is
// in twips; the picture is 6 pixels smaller than the button each way, leaving room for its border.
QPushButton *WB::addToolButton(
    const char *name, const QString &picture, const QString &toolTip, int y)
{
    auto *button = new QPushButton(this);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(toolTip);
    button->setGeometry(twips::rect(6840, y, 735, 615));
    const QSize pictureSize = twips::size(735, 615) - QSize(6, 6);
    button->setIcon(QIcon(ui::picture(picture, pictureSize)));
    button->setIconSize(pictureSize);
    return button;
}

void WB::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The peer is read from the link at this moment, so a window shown again names the current
    // one.
    updateStatus();
}

// Nothing here watches the shape list, so code that adds or removes shapes calls this afterwards.
void WB::updateUndo()
{
    m_undo->setEnabled(DA->shapes().hasLocalShapes());
}

QString WB::describePeer()
{
    // Read from the client once per peer.
    const QString peer = m_link.peer();
    if (peer != m_describedPeer) {
        // Remembered before the lookup, so a lookup that fails is not repeated at each status
        // update. The name then stays empty and the sign-in name is shown alone until the peer
        // changes.
        m_describedPeer = peer;
        QString name;
        try {
            name = messenger::Contact(m_context.client, peer).FriendlyName();
        } catch (const messenger::Failure &) { }
        // A name of 80 characters becomes its first 64 and an ellipsis; one of exactly 64 stays
        // whole.
        if (name.size() > MaxShownName)
            name = name.left(MaxShownName) + QChar(0x2026);
        // The contact's words, each isolated: a name's direction marks cannot turn ours.
        m_peerDescription = name.isEmpty() || name == peer
            ? ui::isolated(peer)
            : QStringLiteral("%1 (%2)").arg(ui::isolated(name), ui::isolated(peer));
    }
    return m_peerDescription;
}

void WB::updateStatus()
{
    // Tested first, so describePeer is not asked to look up an empty name.
    if (m_link.peer().isEmpty()) {
        m_status->setText(tr("Not shared"));
    } else if (m_session.state() == BoardSession::State::PeerLeft) {
        m_status->setText(
            tr("%1 has left the board; what you draw stays here").arg(describePeer()));
    } else {
        m_status->setText(tr("Shared with %1").arg(describePeer()));
    }
}

void WB::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int barHeight = twips::toPixels(StatusBarHeight);
    // The bar is in no layout and has to be placed by hand. Qt holds back the resize event of a
    // hidden window until it is shown, so StatusBar1 exists by then.
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);
}

// With setPointer false the cursor of the previous tool stays: the circle tool chosen after the
// line tool keeps the cross, after the pointer it keeps the arrow.
void WB::selectTool(int tool, bool setPointer)
{
    currentTool = tool;
    if (setPointer)
        SetPointer();
}

void WB::SetPointer()
{
    DA->setCursor(currentTool == PointerTool ? Qt::ArrowCursor : Qt::CrossCursor);
}

void WB::Colors_Click()
{
    QColorDialog dialog(BoardPainter::toQColor(penColor), this);
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    const int result = waitFor([&] { return dialog.exec(); });
    if (ended())
        return;
    if (result == QDialog::Accepted)
        m_confirmedColor = BoardPainter::fromQColor(dialog.selectedColor());
    // After Cancel this puts back the last confirmed colour, so the pen does not change.
    penColor = m_confirmedColor;
}

void WB::Erase_Click()
{
    DA->clear();
    updateUndo();
    sendcommand(DrawCommand::clear().toText());
}

void WB::Undo_Click()
{
    // Not in the middle of a stroke or a drag.
    if (m_inStroke)
        return;
    // Removes the shapes here and yields the range of numbers under which the peer knows them. A
    // freehand stroke sent as 5 to 9 is taken back there by a single undo command with 5 and 9; an
    // empty range leaves nothing to tell.
    const ShapeList::Numbers numbers = DA->shapes().takeBackLocal();
    updateUndo();
    if (!numbers.isEmpty())
        sendcommand(DrawCommand::undo(numbers.first, numbers.last).toText());
}

void WB::SavePicture_Click()
{
    const QStringList filters = { tr("PNG image (*.png)"), tr("SVG drawing (*.svg)") };
    const std::optional<FileDialogs::Choice> choice = waitFor([&] {
        return m_fileDialogs.askSaveFile(this, saveTitle(), tr("Black Board.png"), filters);
    });
    if (!choice || ended())
        return;
    QString path = choice->path;
    // A known suffix decides the format and the chosen filter counts only without one. "board.SVG"
    // is written as SVG under that name, "board.jpg" with the first filter becomes
    // "board.jpg.png", and "board" with the second becomes "board.svg".
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool svg = suffix == QLatin1String("svg");
    if (!svg && suffix != QLatin1String("png")) {
        svg = choice->filter == 1;
        path += svg ? QStringLiteral(".svg") : QStringLiteral(".png");
    }
    QString error;
    if (!writePicture(path, svg, error)) {
        waitFor([&] {
            m_context.boxes.inform(this, saveTitle(),
                tr("The picture could not be saved as %1:\n%2").arg(path, error));
        });
    }
}

bool WB::writePicture(const QString &path, bool svg, QString &error) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit. Each early
    // return below therefore leaves an existing picture as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    bool written = false;
    if (svg) {
        const QByteArray drawing = BoardSvg::write(DA->shapes());
        written = file.write(drawing) == drawing.size();
    } else {
        written = DA->image().save(&file, "PNG");
    }
    // commit is reached only after a complete write, so a partly written drawing does not replace
    // the old file.
    if (!written || !file.commit()) {
        error = file.errorString();
        // The image writer can fail without the file itself having an error, so a general text
        // stands in.
        if (error.isEmpty())
            error = tr("The file could not be written.");
        return false;
    }
    return true;
}

void WB::Copy_Click()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(DA->image());
}

void WB::DA_ContextMenu(const QPoint &position)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("DAMenu"));
    // These are the same action objects the shortcuts use, so Undo is greyed here whenever its
    // shortcut is off.
    menu.addAction(m_undo);
    menu.addSeparator();
    menu.addAction(m_savePicture);
    menu.addAction(m_copy);
    // A chosen action runs before exec returns. The dialog of Save Picture is then a second wait
    // inside this one, and a deferred close happens only after both.
    waitFor([&] { menu.exec(DA->mapToGlobal(position)); });
}

void WB::Exit_Click()
{
    // False means that the user said no or that the end text could not be sent; either way the
    // board stays open.
    if (confirmExit())
        closeBoard();
}

void WB::DA_MouseDown(QPointF position)
{
    // The last position starts at the press, so the first freehand dot drawn here is where the
    // button went down.
    startX = lastX = static_cast<float>(position.x());
    startY = lastY = static_cast<float>(position.y());
    // All shapes added until the next press carry this stroke, which ties the many dots of a
    // freehand line together.
    m_stroke = DA->shapes().newStroke();
    m_inStroke = true;
    DA->clearRubberBand();
}

void WB::DA_MouseMove(QPointF position)
{
    const auto x = static_cast<float>(position.x());
    const auto y = static_cast<float>(position.y());
    if (currentTool == RectangleTool) {
        // Only a preview: the rectangle is stored and sent on release.
        DA->setRubberBand(QPointF(startX, startY), QPointF(x, y), penColor);
    } else if (currentTool == FreehandTool) {
        // The dot drawn here and the point sent are one event apart; both get the number of
        // the command sent now, so that undo names the same stroke on both boards.
        lastCommand = DrawCommand::point(x, y, penColor).toText();
        // Pressed at (10,10) and moved to (12,11) and (15,13), the board draws (10,10) and (12,11)
        // but sends (12,11) and (15,13). The release then draws and sends its own point. send is
        // an argument and so runs first, which gives the dot its number before it is stored.
        addLocal(DrawCommand::point(lastX, lastY, penColor), send(lastCommand));
    }
    lastX = x;
    lastY = y;
}

void WB::DA_MouseUp(QPointF position)
{
    DA->clearRubberBand();
    const auto x = static_cast<float>(position.x());
    const auto y = static_cast<float>(position.y());
    DrawCommand command;
    switch (currentTool) {
    case LineTool:
        command = DrawCommand::line(startX, startY, x, y, penColor);
        break;
    case CircleTool: {
        // The circle is centred on the press and passes through the release point: from (10,10) to
        // (13,14) the differences are 3 and 4, so the radius is 5.
        const double dx = static_cast<double>(x) - startX;
        const double dy = static_cast<double>(y) - startY;
        command = DrawCommand::circle(startX, startY, std::sqrt(dx * dx + dy * dy), penColor);
        break;
    }
    case RectangleTool:
        command = DrawCommand::rectangle(startX, startY, x, y, penColor);
        break;
    case FreehandTool:
        command = DrawCommand::point(x, y, penColor);
        break;
    default:
        // The pointer makes no shape, but the flag set by the press still has to be cleared or
        // Undo would stay blocked.
        m_inStroke = false;
        return;
    }
    lastCommand = command.toText();
    addLocal(command, send(lastCommand));
    m_inStroke = false;
}

// Number 0 marks a shape whose sending failed, so the peer has none to match it.
void WB::addLocal(const DrawCommand &command, qint32 number)
{
    BoardShape shape;
    shape.command = command;
    shape.owner = BoardShape::Owner::Local;
    shape.number = number;
    shape.stroke = m_stroke;
    DA->shapes().add(std::move(shape));
    updateUndo();
}

void WB::sendcommand(const QString &cmd)
{
    send(cmd);
}

// Returns the number of the shape just sent, or 0 for a failure and for commands that are not
// shapes. If the next number is 3 and sending fails, that shape gets 0 and the next one that goes
// out gets 3, as the peer will count it. Having no one to tell is not a failure, so such shapes
// are still numbered.
qint32 WB::send(const QString &cmd)
{
    if (deliver(cmd) == Delivery::Failed)
        return 0;
    // The peer numbers every drawing command it gets; one that never went out has no number.
    const DrawCommand::Parsed parsed = DrawCommand::parse(cmd);
    return parsed.hasCommand() && parsed.command.isShape() ? m_session.countOwn() : 0;
}

WB::Delivery WB::deliver(const QString &cmd)
{
    // Once the peer has left, what is drawn here stays here.
    if (m_session.state() == BoardSession::State::PeerLeft)
        return Delivery::NoOneToTell;
    // The link is asked anew for each text, so a change of peer or messenger object takes effect
    // with the next one.
    const QString header = m_link.header();
    const QString peer = m_link.peer();
    messenger::MessengerObject *msgobj = m_link.messengerObject();
    if (peer.isEmpty() || !msgobj)
        return Delivery::NoOneToTell;
    try {
        messenger::DeliverText(*msgobj, header, peer, cmd);
        return Delivery::Sent;
    } catch (const messenger::Failure &failure) {
        // Point after point of a failing stroke: the reporter tells the user once.
        m_context.reporter.report(failure.reason());
        return Delivery::Failed;
    }
}

void WB::beginSession(BoardSession::Role role)
{
    // The session has to begin before the request below is built, since that carries the session's
    // next own number.
    m_session.begin(role);
    DA->shapes().beginSession();
    updateStatus();
    // The invitee asks for what is already on the inviter's board. The request tells the inviter
    // which number the invitee's next shape will have, and answerPictureRequest stores it.
    if (role == BoardSession::Role::Invitee)
        sendcommand(DrawCommand::pictureRequest(m_session.nextOwn()).toText());
}

void WB::ApplyCommand(const QString &text)
{
    const DrawCommand::Parsed parsed = DrawCommand::parse(text);
    if (parsed.failed())
        throw messenger::Failure(parsed.reason);
    // A text that parses without error but holds no command is ignored.
    if (parsed.hasCommand())
        apply(parsed.command);
}

void WB::apply(const DrawCommand &command)
{
    switch (command.kind()) {
    case DrawCommand::Kind::Clear:
        DA->clear();
        break;
    case DrawCommand::Kind::Undo:
        // Only shapes of the peer are named here; the range is in the peer's numbering, not in
        // that of this board's own shapes.
        DA->shapes().takeBackPeer(command.first(), command.last());
        break;
    case DrawCommand::Kind::PictureRequest:
    case DrawCommand::Kind::PicturePart:
        // Not drawings: the session's texts, handled where they are received.
        return;
    default: {
        BoardShape shape;
        shape.command = command;
        shape.owner = BoardShape::Owner::Peer;
        // Has to run once for each received shape, in order of arrival: it mirrors countOwn on the
        // other board. A skipped or doubled call would make later undo commands name the wrong
        // shapes.
        shape.number = m_session.countPeer();
        DA->shapes().add(std::move(shape));
        break;
    }
    }
    updateUndo();
}

bool WB::isPeer(const messenger::User &sender) const
{
    return isPeer(sender.SigninName());
}

bool WB::isPeer(const QString &signinName) const
{
    const QString peer = m_link.peer();
    // Without the test for empty, a sender with an empty name would match a board that has no
    // peer.
    return !peer.isEmpty() && signinName == peer;
}

bool WB::takes(const QString &from, const QString &text) const
{
    // What the board acts on: its peer's commands and session texts while the peer is here.
    return isPeer(from) && m_session.state() != BoardSession::State::PeerLeft
        && (text.startsWith(BoardTexts::CommandMarker) || text == BoardTexts::End
            || text == BoardTexts::Decline);
}

void WB::receiveCommand(const QString &text)
{
    const DrawCommand::Parsed parsed = DrawCommand::parse(text);
    if (parsed.failed())
        throw messenger::Failure(parsed.reason);
    if (!parsed.hasCommand())
        return;
    switch (parsed.command.kind()) {
    case DrawCommand::Kind::PictureRequest:
        answerPictureRequest(parsed.command);
        break;
    case DrawCommand::Kind::PicturePart:
        // The whole text is handed on because PicturePart parses it again into its records.
        receivePicturePart(text);
        break;
    default:
        apply(parsed.command);
        break;
    }
}

void WB::answerPictureRequest(const DrawCommand &request)
{
    // Once per session, and only on the inviter's board: every other request costs nothing.
    if (m_session.catchup() != BoardSession::Catchup::Owed)
        return;
    // Set before anything is sent, so a further request in this session is turned away above.
    m_session.setCatchup(BoardSession::Catchup::Given);
    m_session.setNextPeer(request.next());
    // The texts also carry this board's next own number, from which the peer goes on counting.
    const QStringList texts = PictureExchange::texts(DA->shapes(), m_session.nextOwn());
    for (const QString &text : texts) {
        // Uses deliver directly, since these parts take no shape number. After a failure the
        // remaining parts are not tried.
        if (deliver(text) == Delivery::Failed)
            break;
    }
}

// Moves the catch-up from Asked through Arriving to Arrived, over one text or several. A text
// holding Begin, two shapes and End goes through all three in one call: begin, take twice, end.
void WB::receivePicturePart(const QString &text)
{
    using Catchup = BoardSession::Catchup;
    using Record = PicturePart::Record;
    // Only the picture this board asked for; anything else costs nothing.
    if (m_session.catchup() != Catchup::Asked && m_session.catchup() != Catchup::Arriving)
        return;
    const PicturePart::Parsed part = PicturePart::parse(text);
    if (part.failed())
        throw messenger::Failure(part.reason);
    QString problem;
    for (const Record &record : part.records) {
        if (m_session.catchup() == Catchup::Asked) {
            if (record.type != Record::Type::Begin)
                throw messenger::Failure(
                    tr("The picture of the peer's board does not begin as it should."));
            m_pictureReader->begin(record.number);
            // From here on the peer's newly drawn shapes are counted from the number its picture
            // announced.
            m_session.setNextPeer(record.number);
            m_session.setCatchup(Catchup::Arriving);
            continue;
        }
        if (record.type == Record::Type::End) {
            const QString reason = m_pictureReader->end();
            // The first problem is kept and later ones are dropped, while reading goes on so that
            // as much of the picture as possible appears.
            problem = problem.isEmpty() ? reason : problem;
            m_session.setCatchup(Catchup::Arrived);
            // Records after the End are not read.
            break;
        }
        const QString reason = m_pictureReader->take(record);
        problem = problem.isEmpty() ? reason : problem;
    }
    // More texts are still to come, so what has been read so far is flushed now instead of waiting
    // for the End.
    if (m_session.catchup() == Catchup::Arriving)
        m_pictureReader->flush();
    updateUndo();
    // What could be read is on the board; the rest is reported.
    if (!problem.isEmpty())
        m_context.reporter.report(problem);
}

void WB::msgobjwb_OnTextReceived(
    const messenger::User &pSourceUser, const QString &, const QString &bstrMsgText)
{
    // Parsing a received text can throw messenger::Failure, so all the handling runs inside
    // runReported. The returns below leave only this lambda.
    ui::runReported(m_context.reporter, [&] {
        // Only the peer may draw on this board or end its session, and only while it is here.
        if (!isPeer(pSourceUser) || m_session.state() == BoardSession::State::PeerLeft)
            return;

        if (bstrMsgText.startsWith(BoardTexts::CommandMarker)) {
            receiveCommand(bstrMsgText);
        } else if (bstrMsgText == BoardTexts::End) {
            const QString name = ui::isolated(pSourceUser.FriendlyName());
            if (askYesNo(tr("%1has closed BlackBoard. Do you want to Exit?").arg(name))) {
                // The board may have been closed by another text while the question was open; then
                // neither answer has anything left to do.
                if (!ended()) {
                    // The peer is told before the board closes. If that fails, the board stays
                    // open and the session goes on.
                    if (deliver(BoardTexts::End) == Delivery::Failed)
                        return;
                    closeBoard();
                }
            } else if (!ended()) {
                // The user keeps the board: from now on it is theirs alone.
                m_session.peerLeft();
                updateStatus();
            }
        } else if (bstrMsgText == BoardTexts::Decline) {
            const QString name = ui::isolated(pSourceUser.FriendlyName());
            // The answer does not matter: the board closes after OK and after Cancel.
            askOkCancel(tr("%1has declined your invitation.").arg(name));
            closeBoard();
        }
    });
}

bool WB::confirmExit()
{
    if (!askYesNo(tr("Do You want to Exit?")))
        return false;
    // Closed by another text while the question waited: there is nothing left to tell the peer.
    if (ended())
        return true;
    // Only a failed sending keeps the board open. One without a peer, or whose peer has left, has
    // no one to tell and may close.
    return deliver(BoardTexts::End) != Delivery::Failed;
}

void WB::closeBoard()
{
    if (m_closing == Closing::Closed && !isVisible())
        return;
    // Done before any of the waiting branches, so a board that is only hidden no longer reacts to
    // texts.
    stopHandling();
    // The window has to outlive what waits in it; it is only hidden until then.
    if (m_closing == Closing::Asking || m_closing == Closing::EndedWhileAsking) {
        // closeEvent is still running further up the stack and will finish the close when its
        // question returns. This case comes before the m_waiting test because that question is
        // itself a wait; Deferred would make waitFor call close() from inside closeEvent.
        m_closing = Closing::EndedWhileAsking;
        hide();
        return;
    }
    if (m_waiting > 0) {
        // The last Leave in waitFor sees this state and closes the window.
        m_closing = Closing::Deferred;
        hide();
        return;
    }
    m_closing = Closing::Closed;
    close();
}

void WB::closeEvent(QCloseEvent *event)
{
    if (!ended()) {
        // The title-bar close is the same as Exit; it waits while one of the board's questions
        // is open.
        if (m_waiting > 0) {
            event->ignore();
            return;
        }
        // Tells closeBoard that a question from here is open, so it marks the end instead of
        // closing.
        m_closing = Closing::Asking;
        const bool leave = confirmExit();
        // A No keeps the window only if nothing else ended the board meanwhile. If closeBoard has
        // set EndedWhileAsking, the close goes through whatever the answer was.
        if (!leave && m_closing == Closing::Asking) {
            m_closing = Closing::Open;
            event->ignore();
            return;
        }
    }
    m_closing = Closing::Closed;
    // closeBoard may have done this already; doing it again changes nothing.
    stopHandling();
    event->accept();
}

void WB::stopHandling()
{
    msgobjwb->takeTexts({});
    // Removes each connection from msgobjwb to this window, while the messenger object itself
    // stays in place.
    disconnect(msgobjwb, nullptr, this, nullptr);
}

// Returns true for Yes. Other texts can arrive while the box is open, so callers look at ended()
// before acting on the answer.
bool WB::askYesNo(const QString &text)
{
    return waitFor([&] { return m_context.boxes.askYesNo(this, boxTitle(), text); });
}

bool WB::askOkCancel(const QString &text)
{
    return waitFor([&] { return m_context.boxes.askOkCancel(this, boxTitle(), text); });
}

} // namespace blackboard
