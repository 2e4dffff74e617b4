#include "WB.h"

#include "BoardLink.h"
#include "BoardPainter.h"
#include "DrawCommand.h"
#include "DrawingArea.h"
#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/MessageEnvelope.h"
#include "messenger/MessengerApi.h"
#include "messenger/MessengerObject.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/Twips.h"
#include "ui/WindowFont.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QGroupBox>
#include <QIcon>
#include <QPushButton>
#include <QStatusBar>

#include <cmath>

namespace blackboard {

namespace {

const QString EndText = QStringLiteral("END BLACKBOARD!!!");
const QString DeclineText = QStringLiteral("DECLINE BLACKBOARD!!!");
const QString BoxTitle = QStringLiteral("ExitBox");

constexpr int StatusBarHeight = 270;

} // namespace

template <typename Wait> auto WB::waitFor(Wait &&wait)
{
    // A modal wait lets further texts through; one of them may close the board. The window must
    // outlive the wait (the box or dialog is its child), so the close is finished afterwards.
    struct Leave
    {
        WB *board;
        ~Leave()
        {
            if (--board->m_waiting == 0 && board->m_closePending && !board->m_inCloseEvent) {
                board->m_closePending = false;
                board->close();
            }
        }
    };
    ++m_waiting;
    Leave leave { this };
    return wait();
}

WB::WB(ui::AppContext &context, BoardLink &link, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
    , m_link(link)
{
    setObjectName(QStringLiteral("WB"));
    setWindowTitle(QStringLiteral("Black Board"));
    setFont(ui::windowFont());
    buildControls();

    msgobjwb = new messenger::MessengerObject(context.client, this);
    Msgr = std::make_unique<messenger::MessengerApi>(context.client);
    connect(
        msgobjwb, &messenger::MessengerObject::OnTextReceived, this, &WB::msgobjwb_OnTextReceived);
}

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

    ToolBox = new QGroupBox(QStringLiteral("ToolBox"), this);
    ToolBox->setObjectName(QStringLiteral("ToolBox"));
    ToolBox->setGeometry(twips::rect(6600, 240, 1215, 5175));
    QPalette caption = ToolBox->palette();
    caption.setColor(QPalette::WindowText, caption.color(QPalette::Highlight));
    ToolBox->setPalette(caption);

    // The buttons stand over the frame as controls of the window.
    Pointer = addToolButton(
        "Pointer", QStringLiteral("pointer"), QStringLiteral("Pointer"), 480);
    Line1
        = addToolButton("Line1", QStringLiteral("line"), QStringLiteral("Line"), 1200);
    Circle1 = new QPushButton(QStringLiteral("O"), this);
    Circle1->setObjectName(QStringLiteral("Circle1"));
    Circle1->setToolTip(QStringLiteral("Circle"));
    Circle1->setGeometry(twips::rect(6840, 1920, 735, 495));
    Rect = addToolButton(
        "Rect", QStringLiteral("rect"), QStringLiteral("Rectangle"), 2520);
    Fh = addToolButton(
        "Fh", QStringLiteral("freehand"), QStringLiteral("Free Hand"), 3240);
    Erase = addToolButton(
        "Erase", QStringLiteral("erase"), QStringLiteral("Erase All"), 3960);

    Colors = new QPushButton(QStringLiteral("Colors"), this);
    Colors->setObjectName(QStringLiteral("Colors"));
    Colors->setGeometry(twips::rect(6720, 4680, 975, 255));
    Exit = new QPushButton(QStringLiteral("Exit"), this);
    Exit->setObjectName(QStringLiteral("Exit"));
    Exit->setGeometry(twips::rect(6720, 5040, 975, 255));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(
        0, height() - twips::toPixels(StatusBarHeight), width(), twips::toPixels(StatusBarHeight));

    connect(Pointer, &QPushButton::clicked, this, [this] { selectTool(PointerTool, true); });
    connect(Line1, &QPushButton::clicked, this, [this] { selectTool(LineTool, true); });
    connect(Circle1, &QPushButton::clicked, this, [this] { selectTool(CircleTool, false); });
    connect(Rect, &QPushButton::clicked, this, [this] { selectTool(RectangleTool, true); });
    connect(Fh, &QPushButton::clicked, this, [this] { selectTool(FreehandTool, true); });
    connect(Erase, &QPushButton::clicked, this, [this] { Erase_Click(); });
    connect(Colors, &QPushButton::clicked, this, [this] { Colors_Click(); });
    connect(Exit, &QPushButton::clicked, this, [this] { Exit_Click(); });
}

QPushButton *WB::addToolButton(const char *name, const QString &picture, const QString &toolTip,
                               int y)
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

void WB::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int barHeight = twips::toPixels(StatusBarHeight);
    StatusBar1->setGeometry(0, height() - barHeight, width(), barHeight);
}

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
    if (m_closeConfirmed)
        return;
    if (result == QDialog::Accepted)
        m_confirmedColor = BoardPainter::fromQColor(dialog.selectedColor());
    penColor = m_confirmedColor;
}

void WB::Erase_Click()
{
    DA->clear();
    sendcommand(QStringLiteral("BB,6"));
}

void WB::Exit_Click()
{
    if (confirmExit())
        closeBoard();
}

void WB::DA_MouseDown(QPointF position)
{
    startX = lastX = static_cast<float>(position.x());
    startY = lastY = static_cast<float>(position.y());
    m_inStroke = true;
    m_strokeFailures.clear();
    DA->clearRubberBand();
}

void WB::DA_MouseMove(QPointF position)
{
    const auto x = static_cast<float>(position.x());
    const auto y = static_cast<float>(position.y());
    if (currentTool == RectangleTool) {
        DA->setRubberBand(QPointF(startX, startY), QPointF(x, y), penColor);
    } else if (currentTool == FreehandTool) {
        DA->draw(DrawCommand::point(lastX, lastY, penColor));
        lastCommand = DrawCommand::point(x, y, penColor).toText();
        sendcommand(lastCommand);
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
        m_inStroke = false;
        return;
    }
    DA->draw(command);
    lastCommand = command.toText();
    sendcommand(lastCommand);
    m_inStroke = false;
}

void WB::sendcommand(const QString &cmd)
{
    deliver(cmd);
}

bool WB::deliver(const QString &cmd)
{
    const QString header = m_link.header();
    const QString peer = m_link.peer();
    messenger::MessengerObject *msgobj = m_link.messengerObject();
    if (peer.isEmpty() || !msgobj)
        return true;
    try {
        messenger::DeliverText(*msgobj, header, peer, cmd);
        return true;
    } catch (const messenger::Failure &failure) {
        // A stroke that fails point after point tells the user once.
        if (m_inStroke) {
            if (m_strokeFailures.contains(failure.reason()))
                return false;
            m_strokeFailures.insert(failure.reason());
        }
        m_context.reporter.report(failure.reason());
        return false;
    }
}

void WB::ApplyCommand(const QString &text)
{
    const DrawCommand::Parsed parsed = DrawCommand::parse(text);
    if (parsed.failed())
        throw messenger::Failure(parsed.reason);
    if (parsed.hasCommand())
        DA->draw(parsed.command);
}

void WB::msgobjwb_OnTextReceived(
    const messenger::User &pSourceUser, const QString &, const QString &bstrMsgText)
{
    ui::runReported(m_context.reporter, [&] {
        // Only the peer may draw on this board or end its session.
        const QString from = pSourceUser.SigninName();
        const QString peer = m_link.peer();
        if (peer.isEmpty() || from != peer)
            return;

        if (bstrMsgText.startsWith(QLatin1String("BB"))) {
            ApplyCommand(bstrMsgText);
        } else if (bstrMsgText == EndText) {
            const QString name = pSourceUser.FriendlyName();
            if (askYesNo(name + QStringLiteral("has closed BlackBoard. Do you want to Exit?"))
                && !m_closeConfirmed) {
                if (!deliver(EndText))
                    return;
                closeBoard();
            }
        } else if (bstrMsgText == DeclineText) {
            const QString name = pSourceUser.FriendlyName();
            askOkCancel(name + QStringLiteral("has declined your invitation."));
            closeBoard();
        } else {
            return;
        }
        // The board may be closed by now; its client objects live until the window is deleted.
        messenger::DismissConversationWindow(*Msgr, from, MsgrWindow);
    });
}

bool WB::confirmExit()
{
    if (!askYesNo(QStringLiteral("Do You want to Exit?")))
        return false;
    // Closed by another text while the question waited: there is nothing left to tell the peer.
    if (m_closeConfirmed)
        return true;
    return deliver(EndText);
}

void WB::closeBoard()
{
    if (m_closeConfirmed && !m_closePending && !isVisible())
        return;
    m_closeConfirmed = true;
    stopHandling();
    if (m_waiting > 0 || m_inCloseEvent) {
        m_closePending = true;
        hide();
        return;
    }
    m_closePending = false;
    close();
}

void WB::closeEvent(QCloseEvent *event)
{
    if (!m_closeConfirmed) {
        // The title-bar close is the same as Exit; it waits while one of the board's questions
        // is open.
        if (m_waiting > 0) {
            event->ignore();
            return;
        }
        m_inCloseEvent = true;
        const bool leave = confirmExit();
        m_inCloseEvent = false;
        if (!leave && !m_closeConfirmed) {
            event->ignore();
            return;
        }
        m_closeConfirmed = true;
    }
    m_closePending = false;
    stopHandling();
    event->accept();
}

void WB::stopHandling()
{
    disconnect(msgobjwb, nullptr, this, nullptr);
}

bool WB::askYesNo(const QString &text)
{
    return waitFor([&] { return m_context.boxes.askYesNo(this, BoxTitle, text); });
}

bool WB::askOkCancel(const QString &text)
{
    return waitFor([&] { return m_context.boxes.askOkCancel(this, BoxTitle, text); });
}

} // namespace blackboard
