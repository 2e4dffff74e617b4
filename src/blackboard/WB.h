#pragma once

#include <QPointF>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class QGroupBox;
class QPushButton;
class QStatusBar;

namespace messenger {
class ConversationWindow;
class Contact;
class MessengerApi;
class MessengerObject;
using User = Contact;
} // namespace messenger

namespace ui {
struct AppContext;
}

namespace blackboard {

class BoardLink;
class DrawingArea;

// The shared blackboard window. Every finished shape is drawn here and sent to the peer the
// main window names; the peer's shapes arrive through the board's own messenger object.
class WB : public QWidget
{
    Q_OBJECT

public:
    // Tool codes; a tool's code is also the kind of the commands it makes.
    enum Tool {
        PointerTool = 1,
        LineTool = 2,
        CircleTool = 3,
        RectangleTool = 4,
        FreehandTool = 5
    };

    WB(ui::AppContext &context, BoardLink &link, QWidget *parent = nullptr);
    ~WB() override;

    // Sends one text to the peer through the main window's messenger object. Nothing is sent
    // while there is no peer or no messenger object. A failure is reported, and within one
    // stroke the same failure only once.
    void sendcommand(const QString &cmd);

    // Draws one received command. Throws messenger::Failure when the text cannot be read.
    void ApplyCommand(const QString &text);

    DrawingArea *drawingArea() const { return DA; }
    int tool() const { return currentTool; }
    qint32 color() const { return penColor; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    QPushButton *addToolButton(
        const char *name, const QString &picture, const QString &toolTip, int y);
    void selectTool(int tool, bool setPointer);
    void SetPointer();

    void Colors_Click();
    void Erase_Click();
    void Exit_Click();
    void DA_MouseDown(QPointF position);
    void DA_MouseMove(QPointF position);
    void DA_MouseUp(QPointF position);
    void msgobjwb_OnTextReceived(const messenger::User &pSourceUser, const QString &bstrMsgHeader,
        const QString &bstrMsgText);

    // Sends and tells whether the text went out (or there was no one to send it to).
    bool deliver(const QString &cmd);
    // Asks "Do You want to Exit?" and sends the end text; true when the board may close.
    bool confirmExit();
    // Closes the board without asking again. While one of the board's own boxes or dialogs is
    // waiting the window is only hidden, and it closes once the last of them has returned.
    void closeBoard();
    // Stops the handling of incoming texts.
    void stopHandling();
    bool askYesNo(const QString &text);
    bool askOkCancel(const QString &text);
    template <typename Wait> auto waitFor(Wait &&wait);

    ui::AppContext &m_context;
    BoardLink &m_link;

    DrawingArea *DA = nullptr;
    QGroupBox *ToolBox = nullptr;
    QPushButton *Pointer = nullptr;
    QPushButton *Line1 = nullptr;
    QPushButton *Circle1 = nullptr;
    QPushButton *Rect = nullptr;
    QPushButton *Fh = nullptr;
    QPushButton *Erase = nullptr;
    QPushButton *Colors = nullptr;
    QPushButton *Exit = nullptr;
    QStatusBar *StatusBar1 = nullptr;

    int currentTool = PointerTool;
    qint32 penColor = 0;
    qint32 m_confirmedColor = 0;
    float startX = 0;
    float startY = 0;
    float lastX = 0;
    float lastY = 0;
    QString lastCommand;

    messenger::MessengerObject *msgobjwb = nullptr;
    std::unique_ptr<messenger::MessengerApi> Msgr;
    std::unique_ptr<messenger::ConversationWindow> MsgrWindow;

    bool m_inStroke = false;
    QSet<QString> m_strokeFailures;
    int m_waiting = 0;
    bool m_closeConfirmed = false;
    bool m_closePending = false;
    bool m_inCloseEvent = false;
};

} // namespace blackboard
