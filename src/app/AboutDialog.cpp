/*
 * Builds a top-level window whose contents never change after construction. The constructor makes
 * one group box and fills it through label(), which places each text at a position given in twips
 * and relative to the frame, not the window. The title and home page come from static functions,
 * so other windows can use the same strings without creating this one.
 */
#include "AboutDialog.h"

#include "ui/WindowFont.h"

#include "ui/Pictures.h"
#include "ui/Twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QShortcut>

namespace app {

namespace {

// The parent owns the label. Its height stays as given and only its width may grow.
QLabel *label(QWidget *parent, const QString &name, const QString &text, const QRect &place)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(name);
    result->setTextFormat(Qt::PlainText);
    result->setGeometry(place);
    // Never cut a text short: where the font runs wider than the place, the label widens
    // within the frame.
    const int wanted = result->sizeHint().width();
    // The label stops two pixels short of the frame's right edge: in a frame 265 wide, a label at
    // x 16 that wants 300 gets 265 - 16 - 2 = 247.
    if (wanted > result->width())
        result->resize(qMin(wanted, parent->width() - result->x() - 2), result->height());
    return result;
}

void setTextColor(QLabel *target, const QColor &color)
{
    // Works on a copy of the palette, so the label's other colours stay as they were.
    QPalette palette = target->palette();
    palette.setColor(QPalette::WindowText, color);
    target->setPalette(palette);
}

} // namespace

QString AboutDialog::title()
{
    return tr("About Vantry Instant Messenger");
}

QString AboutDialog::homePage()
{
    return QStringLiteral("https://www.vantry.example");
}

AboutDialog::AboutDialog(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Abt"));
    setWindowTitle(title());
    setWindowIcon(ui::windowIcon());
    setFont(ui::windowFont());
    resize(twips::size(4680, 3165));

    auto *frame = new QGroupBox(tr("About us"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(twips::rect(360, 240, 3975, 2415));

    label(frame, QStringLiteral("Label1"), tr("Vantry Instant Messenger"),
        twips::rect(240, 360, 3495, 255));
    label(frame, QStringLiteral("Label2"), tr("Version: 1.2002"), twips::rect(240, 600, 2535, 375));
    auto *home
        = label(frame, QStringLiteral("Label3"), homePage(), twips::rect(840, 1080, 2535, 255));
    setTextColor(home, QColor(0, 0, 128));
    auto *product = label(frame, QStringLiteral("Label4"),
        homePage() + QStringLiteral("/messenger"), twips::rect(600, 1440, 2895, 255));
    setTextColor(product, Qt::blue);
    label(frame, QStringLiteral("Label5"), tr("Copyright © Vantry. All rights reserved."),
        twips::rect(240, 2040, 3495, 255));
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
        &QWidget::close);
}

} // namespace app
