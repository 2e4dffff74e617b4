#include "frmSplash.h"

#include "Startup.h"
#include "ui/WindowFont.h"

#include "ui/Pictures.h"
#include "ui/Twips.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

namespace app {

namespace {

QFont arial(qreal points, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QLabel *label(QWidget *parent, const QString &name, const QString &text)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(name);
    result->setTextFormat(Qt::PlainText);
    result->setAutoFillBackground(true);
    QPalette palette = result->palette();
    palette.setColor(QPalette::Window, Qt::white);
    result->setPalette(palette);
    return result;
}

void setTextColor(QLabel *target, const QColor &color)
{
    QPalette palette = target->palette();
    palette.setColor(QPalette::WindowText, color);
    target->setPalette(palette);
}

// A label sized to its text with its left edge at (x, y) twips.
void placeAt(QLabel *target, int x, int y)
{
    target->adjustSize();
    target->move(twips::point(x, y));
}

// A right-aligned label sized to its text. It grows to the left: its right edge stays where
// `designText` would end when placed at (x, y) twips.
void placeRightAligned(QLabel *target, int x, int y, const QString &designText)
{
    target->setAlignment(Qt::AlignRight | Qt::AlignTop);
    target->adjustSize();
    const QPoint left = twips::point(x, y);
    const int right = left.x() + target->fontMetrics().horizontalAdvance(designText)
        + (target->width() - target->fontMetrics().horizontalAdvance(target->text()));
    target->move(right - target->width(), left.y());
}

// What the version label holds until the version is known, and where its right edge belongs.
QString versionPlaceholder()
{
    return QCoreApplication::translate("app::frmSplash", "Version");
}

} // namespace

QString splashVersionText(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    int numbers[3] = { 0, 0, 0 };
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        numbers[i] = parts[i].trimmed().toInt();
    return QCoreApplication::translate("app::frmSplash", "Version %1.%2.%3")
        .arg(numbers[0])
        .arg(numbers[1])
        .arg(numbers[2]);
}

frmSplash::frmSplash(std::function<void()> handOver, QWidget *parent)
    // A tool window stays off the task bar like a splash screen, yet window managers give it
    // the keyboard, which the hand-over by key needs.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_handOver(std::move(handOver))
{
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window takes over as the program's window; closing the splash is no reason to
    // quit.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    // No icon of its own: a window that has no frame and no place in the task bar shows none,
    // and the program's icon, which it takes, is drawn at the sizes the desktop asks for when
    // set. The program sets it once the splash has been painted.
    setFont(ui::windowFont());
    setWindowTitle(QCoreApplication::applicationName());

    setFixedSize(twips::size(7380, 4245));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Frame1->setGeometry(twips::rect(120, 60, 7080, 4050));
    Frame1->setAutoFillBackground(true);
    QPalette system = Frame1->palette();
    system.setColor(QPalette::Window, system.color(QPalette::Base));
    system.setColor(QPalette::WindowText, system.color(QPalette::Text));
    Frame1->setPalette(system);

    imgLogo = new QLabel(Frame1);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(twips::rect(360, 795, 1815, 2385));
    imgLogo->setPixmap(ui::picture(QStringLiteral("logo"), imgLogo->size()));

    lblCompany = label(Frame1, QStringLiteral("lblCompany"), QStringLiteral("Vantry "));
    lblCompany->setFont(arial(18, true));
    setTextColor(lblCompany, Qt::blue);
    placeAt(lblCompany, 2355, 705);

    lblProductName = label(Frame1, QStringLiteral("lblProductName"), tr("Product"));
    lblProductName->setFont(arial(32.25, true));
    setTextColor(lblProductName, Qt::black);

    lblCompanyProduct
        = label(Frame1, QStringLiteral("lblCompanyProduct"), QStringLiteral("Vantry"));
    lblCompanyProduct->setFont(arial(15.75, true));
    setTextColor(lblCompanyProduct, Qt::red);
    placeRightAligned(lblCompanyProduct, 5640, 2340, lblCompanyProduct->text());

    lblVersion = label(Frame1, QStringLiteral("lblVersion"), versionPlaceholder());
    lblVersion->setFont(arial(12, true));
    setTextColor(lblVersion, lblVersion->palette().color(QPalette::Active, QPalette::Highlight));

    lblWarning = label(Frame1, QStringLiteral("lblWarning"), QStringLiteral(" "));
    lblWarning->setFont(arial(8.25, false));
    lblWarning->setGeometry(twips::rect(270, 3660, 6495, 195));

    lblLicenseTo = label(
        Frame1, QStringLiteral("lblLicenseTo"), tr("Made to talk with any standard XMPP server."));
    lblLicenseTo->setFont(arial(8.25, false));
    placeRightAligned(lblLicenseTo, 120, 240, lblLicenseTo->text());

    lblCopyright = label(Frame1, QStringLiteral("lblCopyright"), tr("Copyright © Vantry"));
    lblCopyright->setFont(arial(8.25, false));
    placeRightAligned(lblCopyright, 5160, 3060, lblCopyright->text());

    lblCompanyNotice
        = label(Frame1, QStringLiteral("lblCompanyNotice"), tr("All rights reserved."));
    placeRightAligned(lblCompanyNotice, 4080, 3360, lblCompanyNotice->text());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect centred(QPoint(), size());
        centred.moveCenter(screen->geometry().center());
        move(centred.topLeft());
    }

    Form_Load();
}

void frmSplash::Form_Load()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = buildVersion();
    lblVersion->setText(splashVersionText(version));
    placeRightAligned(lblVersion, 5925, 2700, versionPlaceholder());

    lblProductName->setText(QCoreApplication::applicationName());
    placeAt(lblProductName, 2520, 1140);

    Timer1->start();
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    raise();
    activateWindow();
    setFocus();
}

void frmSplash::Timer1_Timer()
{
    handOverOnce();
}

void frmSplash::keyPressEvent(QKeyEvent *event)
{
    // Only keys that type a character count, as Enter, Escape and Backspace do; arrows,
    // function keys and modifiers alone type nothing. Delete types no character either, even
    // where the platform gives it one.
    const bool typesCharacter = !event->text().isEmpty() && event->key() != Qt::Key_Delete
        && !(event->modifiers() & Qt::AltModifier);
    if (!typesCharacter) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    handOverOnce();
}

void frmSplash::mousePressEvent(QMouseEvent *event)
{
    // Presses on the frame, the labels and the logo reach us too, since they ignore them; only
    // the window's own margin hands over.
    if (event->button() == Qt::LeftButton && !childAt(event->pos())) {
        event->accept();
        handOverOnce();
        return;
    }
    QWidget::mousePressEvent(event);
}

void frmSplash::handOverOnce()
{
    if (m_handedOver)
        return;
    m_handedOver = true;
    Timer1->stop();
    close();
    if (m_handOver)
        m_handOver();
}

} // namespace app
