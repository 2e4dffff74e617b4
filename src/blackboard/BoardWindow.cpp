#include "BoardWindow.h"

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
#include "ui/Placement.h"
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

constexpr int StatusBarHeight = 270;
// A contact's display name is theirs to choose; the status bar shows this much of it.
constexpr int MaxShownName = 64;

} // namespace

template <typename Wait> auto BoardWindow::waitFor(Wait &&wait)
{
    // A modal wait lets further texts through; one of them may close the board. The window must
    // outlive the wait (the box or dialog is its child), so the close is finished afterwards.
    struct Leave
    {
        BoardWindow *board;
        ~Leave()
        {
            if (--board->m_waiting == 0 && board->m_closing == Closing::Deferred) {
                board->m_closing = Closing::Closed;
                board->close();
            }
        }
    };
    ++m_waiting;
    Leave leave { this };
    return wait();
}

QString BoardWindow::boxTitle()
{
    return tr("ExitBox");
}

QString BoardWindow::saveTitle()
{
    return tr("Save Picture");
}

BoardWindow::BoardWindow(ui::AppContext &context, BoardLink &link, QWidget *parent)
    : BoardWindow(context, link, std::make_unique<QtFileDialogs>(), nullptr, parent)
{ }

BoardWindow::BoardWindow(
    ui::AppContext &context, BoardLink &link, FileDialogs &fileDialogs, QWidget *parent)
    : BoardWindow(context, link, nullptr, &fileDialogs, parent)
{ }

BoardWindow::BoardWindow(ui::AppContext &context, BoardLink &link,
    std::unique_ptr<FileDialogs> ownFileDialogs, FileDialogs *fileDialogs, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
    , m_link(link)
    , m_ownFileDialogs(std::move(ownFileDialogs))
    , m_fileDialogs(fileDialogs ? *fileDialogs : *m_ownFileDialogs)
{
    setObjectName(QStringLiteral("WB"));
    setWindowTitle(tr("Black Board"));
    setFont(ui::windowFont());
    buildControls();
    buildActions();
    m_pictureReader = std::make_unique<PictureExchange::Reader>(m_area->shapes());
    updateStatus();

    m_messenger = new messenger::MessengerObject(context.client, this);
    m_messenger->takeTexts(
        [this](const QString &from, const QString &text) { return takes(from, text); });
    connect(
        m_messenger, &messenger::MessengerObject::textReceived, this, &BoardWindow::onTextReceived);
}

// A board closes through its close event, which sends what waits (stopHandling); one deleted
// without it has nobody to send to: the main window that lends it the peer may be going too.
BoardWindow::~BoardWindow() = default;

void BoardWindow::buildControls()
{
    // For a window the geometry is that of its client area.
    setGeometry(twips::rect(60, 345, 7935, 5715));

    m_area = new DrawingArea(6375, 5055, this);
    m_area->setObjectName(QStringLiteral("DA"));
    m_area->setAccessibleName(tr("Drawing area"));
    m_area->setAccessibleDescription(tr("The board both of you draw on, with the chosen tool "
                                        "and colour; its menu saves or copies the picture"));
    m_area->move(twips::point(120, 120));
    connect(m_area, &DrawingArea::leftPressed, this, &BoardWindow::onAreaPressed);
    connect(m_area, &DrawingArea::leftMoved, this, &BoardWindow::onAreaMoved);
    connect(m_area, &DrawingArea::leftReleased, this, &BoardWindow::onAreaReleased);
    m_area->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_area, &QWidget::customContextMenuRequested, this, &BoardWindow::onAreaContextMenu);

    m_toolBox = new QGroupBox(tr("ToolBox"), this);
    m_toolBox->setObjectName(QStringLiteral("ToolBox"));
    m_toolBox->setGeometry(twips::rect(6600, 240, 1215, 5175));
    QPalette caption = m_toolBox->palette();
    caption.setColor(QPalette::WindowText, caption.color(QPalette::Highlight));
    m_toolBox->setPalette(caption);

    // The buttons stand over the frame as controls of the window.
    m_pointerButton = addToolButton("Pointer", QStringLiteral("pointer"), tr("Pointer"), 480);
    m_lineButton = addToolButton("Line1", QStringLiteral("line"), tr("Line"), 1200);
    m_circleButton = new QPushButton(tr("O"), this);
    m_circleButton->setObjectName(QStringLiteral("Circle1"));
    m_circleButton->setToolTip(tr("Circle"));
    // Its caption is a letter that draws the shape; the name says which.
    m_circleButton->setAccessibleName(tr("Circle"));
    m_circleButton->setGeometry(twips::rect(6840, 1920, 735, 495));
    m_rectButton = addToolButton("Rect", QStringLiteral("rect"), tr("Rectangle"), 2520);
    m_freehandButton = addToolButton("Fh", QStringLiteral("freehand"), tr("Free Hand"), 3240);
    m_eraseButton = addToolButton("Erase", QStringLiteral("erase"),
        tr("Erase All: clears both boards, and cannot be undone"), 3960);

    // The selected tool stays pressed.
    m_tools = new QButtonGroup(this);
    m_tools->setExclusive(true);
    for (QPushButton *tool :
        { m_pointerButton, m_lineButton, m_circleButton, m_rectButton, m_freehandButton }) {
        tool->setCheckable(true);
        m_tools->addButton(tool);
    }
    m_pointerButton->setChecked(true);

    // Undo sits in the tool box's caption row, where it moves nothing of the column.
    m_undoButton = new QToolButton(this);
    m_undoButton->setObjectName(QStringLiteral("Undo"));
    m_undoButton->setGeometry(twips::rect(7440, 240, 360, 240));
    m_undoButton->setAutoRaise(true);
    m_undoButton->setAccessibleName(tr("Undo"));
    const QSize undoPicture = m_undoButton->size() - QSize(4, 2);
    m_undoButton->setIconSize(undoPicture);

    m_colorsButton = new QPushButton(tr("Colors"), this);
    m_colorsButton->setObjectName(QStringLiteral("Colors"));
    m_colorsButton->setGeometry(twips::rect(6720, 4680, 975, 255));
    m_exitButton = new QPushButton(tr("Exit"), this);
    m_exitButton->setObjectName(QStringLiteral("Exit"));
    m_exitButton->setGeometry(twips::rect(6720, 5040, 975, 255));

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setGeometry(
        0, height() - twips::toPixels(StatusBarHeight), width(), twips::toPixels(StatusBarHeight));
    m_status = new QLabel(m_statusBar);
    m_status->setObjectName(QStringLiteral("SessionStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_statusBar->addWidget(m_status, 1);

    connect(
        m_pointerButton, &QPushButton::clicked, this, [this] { selectTool(PointerTool, true); });
    connect(m_lineButton, &QPushButton::clicked, this, [this] { selectTool(LineTool, true); });
    connect(m_circleButton, &QPushButton::clicked, this, [this] { selectTool(CircleTool, false); });
    connect(m_rectButton, &QPushButton::clicked, this, [this] { selectTool(RectangleTool, true); });
    connect(
        m_freehandButton, &QPushButton::clicked, this, [this] { selectTool(FreehandTool, true); });
    connect(m_eraseButton, &QPushButton::clicked, this, [this] { onErase(); });
    connect(m_colorsButton, &QPushButton::clicked, this, [this] { onColors(); });
    connect(m_exitButton, &QPushButton::clicked, this, [this] { onExit(); });
}

void BoardWindow::buildActions()
{
    m_undo = new QAction(tr("&Undo"), this);
    m_undo->setObjectName(QStringLiteral("UndoAction"));
    m_undo->setShortcut(QKeySequence::Undo);
    m_undo->setToolTip(tr("Undo your last shape, on both boards (%1)")
                           .arg(m_undo->shortcut().toString(QKeySequence::NativeText)));
    m_undo->setIcon(QIcon(ui::picture(QStringLiteral("undo"), m_undoButton->iconSize())));
    connect(m_undo, &QAction::triggered, this, [this] { onUndo(); });
    m_undoButton->setDefaultAction(m_undo);

    m_savePicture = new QAction(tr("Save &Picture..."), this);
    m_savePicture->setObjectName(QStringLiteral("SavePicture"));
    m_savePicture->setShortcut(QKeySequence::Save);
    connect(m_savePicture, &QAction::triggered, this, [this] { onSavePicture(); });

    m_copy = new QAction(tr("&Copy"), this);
    m_copy->setObjectName(QStringLiteral("CopyPicture"));
    m_copy->setShortcut(QKeySequence::Copy);
    connect(m_copy, &QAction::triggered, this, [this] { onCopy(); });

    // Their shortcuts work anywhere in the window.
    addAction(m_undo);
    addAction(m_savePicture);
    addAction(m_copy);
    updateUndo();
}

QPushButton *BoardWindow::addToolButton(
    const char *name, const QString &picture, const QString &toolTip, int y)
{
    auto *button = new QPushButton(this);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(toolTip);
    // A picture says nothing to a screen reader: the tool's name does, before any colon.
    button->setAccessibleName(toolTip.section(QLatin1Char(':'), 0, 0));
    if (toolTip.contains(QLatin1Char(':')))
        button->setAccessibleDescription(toolTip.section(QLatin1Char(':'), 1).trimmed());
    button->setGeometry(twips::rect(6840, y, 735, 615));
    const QSize pictureSize = twips::size(735, 615) - QSize(6, 6);
    button->setIcon(QIcon(ui::picture(picture, pictureSize)));
    button->setIconSize(pictureSize);
    return button;
}

void BoardWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateStatus();
}

void BoardWindow::updateUndo()
{
    m_undo->setEnabled(m_area->shapes().hasLocalShapes());
}

QString BoardWindow::describePeer()
{
    // Read from the client once per peer.
    const QString peer = m_link.peer();
    if (peer != m_describedPeer) {
        m_describedPeer = peer;
        QString name;
        try {
            name = messenger::Contact(m_context.client, peer).friendlyName();
        } catch (const messenger::Failure &) { }
        if (name.size() > MaxShownName)
            name = name.left(MaxShownName) + QChar(0x2026);
        // The contact's words, each isolated: a name's direction marks cannot turn ours.
        m_peerDescription = name.isEmpty() || name == peer
            ? ui::isolated(peer)
            : QStringLiteral("%1 (%2)").arg(ui::isolated(name), ui::isolated(peer));
    }
    return m_peerDescription;
}

void BoardWindow::updateStatus()
{
    if (m_link.peer().isEmpty()) {
        m_status->setText(tr("Not shared"));
    } else if (m_session.state() == BoardSession::State::PeerLeft) {
        m_status->setText(
            tr("%1 has left the board; what you draw stays here").arg(describePeer()));
    } else {
        m_status->setText(tr("Shared with %1").arg(describePeer()));
    }
}

void BoardWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int barHeight = twips::toPixels(StatusBarHeight);
    m_statusBar->setGeometry(0, height() - barHeight, width(), barHeight);
}

void BoardWindow::selectTool(int tool, bool setPointer)
{
    m_tool = tool;
    if (setPointer)
        updatePointer();
}

void BoardWindow::updatePointer()
{
    m_area->setCursor(m_tool == PointerTool ? Qt::ArrowCursor : Qt::CrossCursor);
}

void BoardWindow::onColors()
{
    QColorDialog dialog(BoardPainter::toQColor(m_penColor), this);
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    // Beside the board, whose drawing the user may want to match, rather than over it.
    ui::placeBeside(&dialog, this);
    const int result = waitFor([&] { return dialog.exec(); });
    if (ended())
        return;
    if (result == QDialog::Accepted)
        m_confirmedColor = BoardPainter::fromQColor(dialog.selectedColor());
    m_penColor = m_confirmedColor;
}

void BoardWindow::onErase()
{
    m_area->clear();
    updateUndo();
    sendCommand(DrawCommand::clear().toText());
}

void BoardWindow::onUndo()
{
    // Not in the middle of a stroke or a drag.
    if (m_inStroke)
        return;
    const ShapeList::Numbers numbers = m_area->shapes().takeBackLocal();
    updateUndo();
    if (!numbers.isEmpty())
        sendCommand(DrawCommand::undo(numbers.first, numbers.last).toText());
}

void BoardWindow::onSavePicture()
{
    const QStringList filters = { tr("PNG image (*.png)"), tr("SVG drawing (*.svg)") };
    const std::optional<FileDialogs::Choice> choice = waitFor([&] {
        return m_fileDialogs.askSaveFile(this, saveTitle(), tr("Black Board.png"), filters);
    });
    if (!choice || ended())
        return;
    QString path = choice->path;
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

bool BoardWindow::writePicture(const QString &path, bool svg, QString &error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    bool written = false;
    if (svg) {
        const QByteArray drawing = BoardSvg::write(m_area->shapes());
        written = file.write(drawing) == drawing.size();
    } else {
        written = m_area->image().save(&file, "PNG");
    }
    if (!written || !file.commit()) {
        error = file.errorString();
        if (error.isEmpty())
            error = tr("The file could not be written.");
        return false;
    }
    return true;
}

void BoardWindow::onCopy()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setImage(m_area->image());
}

void BoardWindow::onAreaContextMenu(const QPoint &position)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("DAMenu"));
    menu.addAction(m_undo);
    menu.addSeparator();
    menu.addAction(m_savePicture);
    menu.addAction(m_copy);
    waitFor([&] { menu.exec(m_area->mapToGlobal(position)); });
}

void BoardWindow::onExit()
{
    if (confirmExit())
        closeBoard();
}

void BoardWindow::onAreaPressed(QPointF position)
{
    m_startX = m_lastX = static_cast<float>(position.x());
    m_startY = m_lastY = static_cast<float>(position.y());
    m_stroke = m_area->shapes().newStroke();
    m_inStroke = true;
    m_area->clearRubberBand();
    if (m_tool == FreehandTool) {
        // The stroke begins where the button went down, on both boards.
        const DrawCommand command = DrawCommand::point(m_startX, m_startY, m_penColor);
        m_lastCommand = command.toText();
        addLocal(command, send(m_lastCommand));
    }
}

void BoardWindow::onAreaMoved(QPointF position)
{
    const auto x = static_cast<float>(position.x());
    const auto y = static_cast<float>(position.y());
    if (m_tool == RectangleTool) {
        m_area->setRubberBand(QPointF(m_startX, m_startY), QPointF(x, y), m_penColor);
    } else if (m_tool == FreehandTool && (x != m_lastX || y != m_lastY)) {
        // The point drawn here is the point sent, with the number the peer gives it, so that
        // both boards hold the same pixels and undo names the same stroke on both. A move to
        // where the last point is adds nothing.
        const DrawCommand command = DrawCommand::point(x, y, m_penColor);
        m_lastCommand = command.toText();
        addLocal(command, send(m_lastCommand));
    }
    m_lastX = x;
    m_lastY = y;
}

void BoardWindow::onAreaReleased(QPointF position)
{
    m_area->clearRubberBand();
    const auto x = static_cast<float>(position.x());
    const auto y = static_cast<float>(position.y());
    DrawCommand command;
    switch (m_tool) {
    case LineTool:
        command = DrawCommand::line(m_startX, m_startY, x, y, m_penColor);
        break;
    case CircleTool: {
        const double dx = static_cast<double>(x) - m_startX;
        const double dy = static_cast<double>(y) - m_startY;
        command = DrawCommand::circle(m_startX, m_startY, std::sqrt(dx * dx + dy * dy), m_penColor);
        break;
    }
    case RectangleTool:
        command = DrawCommand::rectangle(m_startX, m_startY, x, y, m_penColor);
        break;
    case FreehandTool:
        // The stroke's last point is drawn already when the button goes up where it is.
        if (x == m_lastX && y == m_lastY) {
            m_inStroke = false;
            return;
        }
        command = DrawCommand::point(x, y, m_penColor);
        break;
    default:
        m_inStroke = false;
        return;
    }
    m_lastCommand = command.toText();
    addLocal(command, send(m_lastCommand));
    m_inStroke = false;
}

void BoardWindow::addLocal(const DrawCommand &command, qint32 number)
{
    BoardShape shape;
    shape.command = command;
    shape.owner = BoardShape::Owner::Local;
    shape.number = number;
    shape.stroke = m_stroke;
    m_area->shapes().add(std::move(shape));
    updateUndo();
}

void BoardWindow::sendCommand(const QString &cmd)
{
    send(cmd);
}

qint32 BoardWindow::send(const QString &cmd)
{
    const DrawCommand::Parsed parsed = DrawCommand::parse(cmd);
    const bool shape = parsed.hasCommand() && parsed.command.isShape();
    if (shape && batches()) {
        // A stroke is hundreds of points: the server's work, and a rate limit, count texts
        // rather than what they hold. The number is the one the peer will give it; should the
        // text fail, the shapes of it lose their numbers again (flushBatch).
        if (m_batch.isEmpty())
            m_batchFirst = m_session.nextOwn();
        m_batch.add(parsed.command, cmd);
        if (!m_flushPosted) {
            // Once the events of this turn are handled, and before the next are read: a posted
            // call runs ahead of the sockets, so the shapes go out while the connection that
            // was there as they were drawn still is, and ahead of what the peer sends next.
            m_flushPosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_flushPosted = false;
                    flushBatch();
                },
                Qt::QueuedConnection);
        }
        return m_session.countOwn();
    }
    if (deliver(cmd) == Delivery::Failed)
        return 0;
    // The peer numbers every drawing command it gets; one that never went out has no number.
    return shape ? m_session.countOwn() : 0;
}

bool BoardWindow::batches() const
{
    // Decided once per turn: the shapes of one turn go the same way.
    if (!m_batch.isEmpty())
        return true;
    if (m_session.state() == BoardSession::State::PeerLeft)
        return false;
    const QString peer = m_link.peer();
    messenger::MessengerObject *messengerObject = m_link.messengerObject();
    if (peer.isEmpty() || !messengerObject)
        return false;
    try {
        return messengerObject->client().takesCommandBatches(peer);
    } catch (const messenger::Failure &) {
        // Sent alone, the shape meets the same failure, and the user hears of it.
        return false;
    }
}

void BoardWindow::flushBatch()
{
    if (m_batch.isEmpty())
        return;
    const QVector<CommandBatch::Writer::Text> texts = m_batch.texts();
    m_batch = CommandBatch::Writer();
    qint32 next = m_batchFirst;
    for (int i = 0; i < texts.size(); ++i) {
        if (deliverNow(texts[i].text) != Delivery::Failed) {
            next += texts[i].count;
            continue;
        }
        // The peer counts none of the shapes from here on: nor does this board.
        const qint32 unsent = m_session.nextOwn() - next;
        m_area->shapes().unnumberLocal(next, m_session.nextOwn() - 1);
        m_session.uncountOwn(unsent);
        updateUndo();
        break;
    }
}

BoardWindow::Delivery BoardWindow::deliver(const QString &cmd)
{
    // In the order drawn: the shapes of this turn go before whatever comes after them.
    flushBatch();
    return deliverNow(cmd);
}

BoardWindow::Delivery BoardWindow::deliverNow(const QString &cmd)
{
    // Once the peer has left, what is drawn here stays here.
    if (m_session.state() == BoardSession::State::PeerLeft)
        return Delivery::NoOneToTell;
    const QString header = m_link.header();
    const QString peer = m_link.peer();
    messenger::MessengerObject *messengerObject = m_link.messengerObject();
    if (peer.isEmpty() || !messengerObject)
        return Delivery::NoOneToTell;
    try {
        messenger::deliverText(*messengerObject, header, peer, cmd);
        return Delivery::Sent;
    } catch (const messenger::Failure &failure) {
        // Point after point of a failing stroke: the reporter tells the user once.
        m_context.reporter.report(failure.reason());
        return Delivery::Failed;
    }
}

void BoardWindow::beginSession(BoardSession::Role role)
{
    m_session.begin(role);
    m_area->shapes().beginSession();
    updateStatus();
    if (role == BoardSession::Role::Invitee)
        sendCommand(DrawCommand::pictureRequest(m_session.nextOwn()).toText());
}

void BoardWindow::applyCommand(const QString &text)
{
    const DrawCommand::Parsed parsed = DrawCommand::parse(text);
    if (parsed.failed())
        throw messenger::Failure(parsed.reason);
    if (!parsed.hasCommand())
        return;
    if (parsed.command.kind() == DrawCommand::Kind::Batch)
        applyBatch(text);
    else
        apply(parsed.command);
}

void BoardWindow::applyBatch(const QString &text)
{
    // Read whole before anything is drawn: a damaged text draws nothing.
    const CommandBatch::Parsed batch = CommandBatch::parse(text);
    if (batch.failed())
        throw messenger::Failure(batch.reason);
    for (const DrawCommand &command : batch.commands)
        apply(command);
}

void BoardWindow::apply(const DrawCommand &command)
{
    switch (command.kind()) {
    case DrawCommand::Kind::Clear:
        m_area->clear();
        break;
    case DrawCommand::Kind::Undo:
        m_area->shapes().takeBackPeer(command.first(), command.last());
        break;
    case DrawCommand::Kind::PictureRequest:
    case DrawCommand::Kind::PicturePart:
    case DrawCommand::Kind::Batch:
        // Not drawings: the session's texts, handled where they are received.
        return;
    default: {
        BoardShape shape;
        shape.command = command;
        shape.owner = BoardShape::Owner::Peer;
        shape.number = m_session.countPeer();
        m_area->shapes().add(std::move(shape));
        break;
    }
    }
    updateUndo();
}

bool BoardWindow::isPeer(const messenger::User &sender) const
{
    return isPeer(sender.signinName());
}

bool BoardWindow::isPeer(const QString &signinName) const
{
    const QString peer = m_link.peer();
    return !peer.isEmpty() && signinName == peer;
}

bool BoardWindow::takes(const QString &from, const QString &text) const
{
    // What the board acts on: its peer's commands and session texts while the peer is here.
    return isPeer(from) && m_session.state() != BoardSession::State::PeerLeft
        && (text.startsWith(BoardTexts::CommandMarker) || text == BoardTexts::End
            || text == BoardTexts::Decline);
}

void BoardWindow::receiveCommand(const QString &text)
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
        receivePicturePart(text);
        break;
    case DrawCommand::Kind::Batch:
        applyBatch(text);
        break;
    default:
        apply(parsed.command);
        break;
    }
}

void BoardWindow::answerPictureRequest(const DrawCommand &request)
{
    // Once per session, and only on the inviter's board: every other request costs nothing.
    if (m_session.catchup() != BoardSession::Catchup::Owed)
        return;
    m_session.setCatchup(BoardSession::Catchup::Given);
    m_session.setNextPeer(request.next());
    const QStringList texts = PictureExchange::texts(m_area->shapes(), m_session.nextOwn());
    for (const QString &text : texts) {
        if (deliver(text) == Delivery::Failed)
            break;
    }
}

void BoardWindow::receivePicturePart(const QString &text)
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
            m_session.setNextPeer(record.number);
            m_session.setCatchup(Catchup::Arriving);
            continue;
        }
        if (record.type == Record::Type::End) {
            const QString reason = m_pictureReader->end();
            problem = problem.isEmpty() ? reason : problem;
            m_session.setCatchup(Catchup::Arrived);
            break;
        }
        const QString reason = m_pictureReader->take(record);
        problem = problem.isEmpty() ? reason : problem;
    }
    if (m_session.catchup() == Catchup::Arriving)
        m_pictureReader->flush();
    updateUndo();
    // What could be read is on the board; the rest is reported.
    if (!problem.isEmpty())
        m_context.reporter.report(problem);
}

void BoardWindow::onTextReceived(
    const messenger::User &sender, const QString &, const QString &text)
{
    ui::runReported(m_context.reporter, [&] {
        // Only the peer may draw on this board or end its session, and only while it is here.
        if (!isPeer(sender) || m_session.state() == BoardSession::State::PeerLeft)
            return;

        if (text.startsWith(BoardTexts::CommandMarker)) {
            receiveCommand(text);
        } else if (text == BoardTexts::End) {
            const QString name = ui::isolated(sender.friendlyName());
            if (askYesNo(tr("%1has closed BlackBoard. Do you want to Exit?").arg(name))) {
                if (!ended()) {
                    if (deliver(BoardTexts::End) == Delivery::Failed)
                        return;
                    closeBoard();
                }
            } else if (!ended()) {
                // The user keeps the board: from now on it is theirs alone.
                m_session.peerLeft();
                updateStatus();
            }
        } else if (text == BoardTexts::Decline) {
            const QString name = ui::isolated(sender.friendlyName());
            askOkCancel(tr("%1has declined your invitation.").arg(name));
            closeBoard();
        }
    });
}

bool BoardWindow::confirmExit()
{
    if (!askYesNo(tr("Do You want to Exit?")))
        return false;
    // Closed by another text while the question waited: there is nothing left to tell the peer.
    if (ended())
        return true;
    return deliver(BoardTexts::End) != Delivery::Failed;
}

void BoardWindow::closeBoard()
{
    if (m_closing == Closing::Closed && !isVisible())
        return;
    stopHandling();
    // The window has to outlive what waits in it; it is only hidden until then.
    if (m_closing == Closing::Asking || m_closing == Closing::EndedWhileAsking) {
        m_closing = Closing::EndedWhileAsking;
        hide();
        return;
    }
    if (m_waiting > 0) {
        m_closing = Closing::Deferred;
        hide();
        return;
    }
    m_closing = Closing::Closed;
    close();
}

void BoardWindow::closeEvent(QCloseEvent *event)
{
    if (!ended()) {
        // The title-bar close is the same as Exit; it waits while one of the board's questions
        // is open.
        if (m_waiting > 0) {
            event->ignore();
            return;
        }
        m_closing = Closing::Asking;
        const bool leave = confirmExit();
        if (!leave && m_closing == Closing::Asking) {
            m_closing = Closing::Open;
            event->ignore();
            return;
        }
    }
    m_closing = Closing::Closed;
    stopHandling();
    event->accept();
}

void BoardWindow::stopHandling()
{
    flushBatch();
    m_messenger->takeTexts({});
    disconnect(m_messenger, nullptr, this, nullptr);
}

bool BoardWindow::askYesNo(const QString &text)
{
    return waitFor([&] { return m_context.boxes.askYesNo(this, boxTitle(), text); });
}

bool BoardWindow::askOkCancel(const QString &text)
{
    return waitFor([&] { return m_context.boxes.askOkCancel(this, boxTitle(), text); });
}

} // namespace blackboard
