#pragma once

// One board window as the main window would open it, with scripted client, boxes and file
// dialogs, and the mouse gestures the tests draw with.

#include "BoardTestTools.h"
#include "Controls.h"
#include "FakeBoardLink.h"
#include "ScriptedBoxes.h"
#include "ScriptedFileDialogs.h"

#include "blackboard/BoardWindow.h"
#include "blackboard/DrawingArea.h"

#include <QColorDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace boardtest {

const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Carol = QStringLiteral("carol@example.org");
const QString End = QStringLiteral("END BLACKBOARD!!!");
const QString Decline = QStringLiteral("DECLINE BLACKBOARD!!!");

// One board whose peer is `peer` (Bob unless told otherwise).
struct Board
{
    explicit Board(const QString &peer = Bob)
    {
        scripted.client.putContact(Alice, QStringLiteral("Alice"), messenger::StateCode::Online);
        scripted.client.putContact(Bob, QStringLiteral("Bob"), messenger::StateCode::Online);
        scripted.client.putContact(Carol, QStringLiteral("Carol"), messenger::StateCode::Online);
        link.boardPeer = peer;
        wb = new blackboard::BoardWindow(scripted.context, link, files);
        wb->setAttribute(Qt::WA_DeleteOnClose);
        wb->show();
    }
    ~Board() { delete wb.data(); }

    blackboard::DrawingArea *area() const { return wb->drawingArea(); }
    QImage image() const { return wb->drawingArea()->image(); }
    void click(const char *button) const { control<QPushButton>(wb, button)->click(); }
    void run(const Gesture &gesture) const { draw(area(), gesture); }
    QStringList sent() const
    {
        QStringList texts;
        for (const auto &s : scripted.client.sentTexts())
            texts.append(s.to + QLatin1Char(':') + s.text);
        return texts;
    }
    // The texts the board took as they arrived ("from:text"): no conversation window shows them.
    QStringList taken() const { return scripted.client.takenTexts(); }
    // Chooses a colour in the real colour dialog, or cancels it.
    void pickColor(const QColor &color, bool confirm) const
    {
        QTimer::singleShot(0, wb, [this, color, confirm] {
            auto *dialog = control<QColorDialog>(wb);
            QVERIFY(dialog);
            dialog->setCurrentColor(color);
            if (confirm)
                dialog->accept();
            else
                dialog->reject();
        });
        click("Colors");
    }
    void receive(const QString &from, const QString &text)
    {
        scripted.client.raiseTextReceived(from, text);
    }

    ScriptedContext scripted;
    FakeBoardLink link { scripted.client };
    ScriptedFileDialogs files;
    QPointer<blackboard::BoardWindow> wb;
};

} // namespace boardtest
