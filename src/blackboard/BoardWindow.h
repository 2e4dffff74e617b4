#pragma once

#include "BoardSession.h"
#include "CommandBatch.h"

#include <QPointF>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace messenger {
class Contact;
class MessengerObject;
using User = Contact;
} // namespace messenger

namespace ui {
struct AppContext;
}

namespace blackboard {

class BoardLink;
class DrawCommand;
class DrawingArea;
class FileDialogs;
namespace PictureExchange {
class Reader;
}

// The shared blackboard window. Every finished shape is drawn here and sent to the peer the
// main window names; the peer's shapes arrive through the board's own messenger object.
//
// The board is a list of shapes (ShapeList). The user takes back their own newest shape with
// Undo, on both boards; a board that has just accepted an invitation asks the inviter for what
// is drawn already, so both show the same. The picture can be saved or copied.
class BoardWindow : public QWidget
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

    BoardWindow(ui::AppContext &context, BoardLink &link, QWidget *parent = nullptr);
    // With the file dialogs to save through.
    BoardWindow(ui::AppContext &context, BoardLink &link, FileDialogs &fileDialogs,
        QWidget *parent = nullptr);
    ~BoardWindow() override;

    // The title of the board's questions; the main window asks about invitations under it too.
    static QString boxTitle();

    // The main window has set the peer and shown the board for an invitation sent (Inviter) or
    // accepted (Invitee). The invitee asks the inviter for what is drawn already.
    void beginSession(BoardSession::Role role);

    // Sends one text to the peer through the main window's messenger object. Nothing is sent
    // while there is no peer or no messenger object, or once the peer has left. A failure is
    // reported. To a peer that reads batches, the shapes sent in one turn of the event loop go
    // together once the turn is over, in the order they were sent; everything else goes at once,
    // after them.
    void sendCommand(const QString &cmd);

    // Draws one received command, or the shapes of a batch. Throws messenger::Failure when the
    // text cannot be read.
    void applyCommand(const QString &text);

    DrawingArea *drawingArea() const { return m_area; }
    int tool() const { return m_tool; }
    qint32 color() const { return m_penColor; }
    const BoardSession &session() const { return m_session; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Delivery { Sent, NoOneToTell, Failed };
    // Where the window is on its way to closing.
    enum class Closing {
        Open,
        Asking, // the title-bar close asks whether to leave
        EndedWhileAsking, // ended meanwhile: hidden; the close event finishes it
        Deferred, // ended while a box or dialog of the board waits: hidden until the last returns
        Closed, // ended: closed, or closing now
    };
    // The session has ended here: the board closes, whatever it was doing.
    bool ended() const { return m_closing != Closing::Open && m_closing != Closing::Asking; }

    BoardWindow(ui::AppContext &context, BoardLink &link,
        std::unique_ptr<FileDialogs> ownFileDialogs, FileDialogs *fileDialogs, QWidget *parent);

    static QString saveTitle();
    void buildControls();
    void buildActions();
    QPushButton *addToolButton(
        const char *name, const QString &picture, const QString &toolTip, int y);
    void selectTool(int tool, bool setPointer);
    void updatePointer();

    void onColors();
    void onErase();
    void onExit();
    void onUndo();
    void onSavePicture();
    void onCopy();
    void onAreaPressed(QPointF position);
    void onAreaMoved(QPointF position);
    void onAreaReleased(QPointF position);
    void onAreaContextMenu(const QPoint &position);
    void onTextReceived(const messenger::User &sender, const QString &header, const QString &text);

    // The one check of who may draw on this board and end its session.
    bool isPeer(const messenger::User &sender) const;
    bool isPeer(const QString &signinName) const;
    // Whether a text from `from` is the board's to act on.
    bool takes(const QString &from, const QString &text) const;
    void receiveCommand(const QString &text);
    void apply(const DrawCommand &command);
    // Several shapes in one text, each drawn as if it had come alone.
    void applyBatch(const QString &text);
    void answerPictureRequest(const DrawCommand &request);
    void receivePicturePart(const QString &text);
    // Sends `cmd`; a drawing command gets its number, as the peer counts it (0 when it failed).
    qint32 send(const QString &cmd);
    // Draws a shape of the user's own current stroke.
    void addLocal(const DrawCommand &command, qint32 number);
    void updateStatus();
    void updateUndo();
    QString describePeer();
    bool writePicture(const QString &path, bool svg, QString &error) const;

    // Sends `cmd` to the peer, after the shapes still waiting for the end of the turn; nothing
    // goes once the peer has left, or while there is no peer.
    Delivery deliver(const QString &cmd);
    Delivery deliverNow(const QString &cmd);
    // Whether a shape sent now waits for the others of this turn.
    bool batches() const;
    // The shapes of this turn go.
    void flushBatch();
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
    std::unique_ptr<FileDialogs> m_ownFileDialogs;
    FileDialogs &m_fileDialogs;

    DrawingArea *m_area = nullptr;
    QGroupBox *m_toolBox = nullptr;
    QPushButton *m_pointerButton = nullptr;
    QPushButton *m_lineButton = nullptr;
    QPushButton *m_circleButton = nullptr;
    QPushButton *m_rectButton = nullptr;
    QPushButton *m_freehandButton = nullptr;
    QPushButton *m_eraseButton = nullptr;
    QToolButton *m_undoButton = nullptr;
    QPushButton *m_colorsButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_status = nullptr;
    QButtonGroup *m_tools = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_savePicture = nullptr;
    QAction *m_copy = nullptr;

    int m_tool = PointerTool;
    qint32 m_penColor = 0;
    qint32 m_confirmedColor = 0;
    float m_startX = 0;
    float m_startY = 0;
    float m_lastX = 0;
    float m_lastY = 0;
    QString m_lastCommand;

    messenger::MessengerObject *m_messenger = nullptr;

    BoardSession m_session;
    CommandBatch::Writer m_batch;
    qint32 m_batchFirst = 0; // the number of its first shape
    bool m_flushPosted = false;
    std::unique_ptr<PictureExchange::Reader> m_pictureReader;
    quint32 m_stroke = 0;
    QString m_describedPeer;
    QString m_peerDescription;
    bool m_inStroke = false;
    int m_waiting = 0; // the board's own boxes and dialogs that wait, one in another
    Closing m_closing = Closing::Open;
};

} // namespace blackboard
