#include "SplashWindow.h"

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
    return QCoreApplication::translate("app::SplashWindow", "Version");
}

} // namespace

QString splashVersionText(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    int numbers[3] = { 0, 0, 0 };
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        numbers[i] = parts[i].trimmed().toInt();
    return QCoreApplication::translate("app::SplashWindow", "Version %1.%2.%3")
        .arg(numbers[0])
        .arg(numbers[1])
        .arg(numbers[2]);
}

SplashWindow::SplashWindow(std::function<void()> handOver, QWidget *parent)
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

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    m_frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_frame->setGeometry(twips::rect(120, 60, 7080, 4050));
    m_frame->setAutoFillBackground(true);
    QPalette system = m_frame->palette();
    system.setColor(QPalette::Window, system.color(QPalette::Base));
    system.setColor(QPalette::WindowText, system.color(QPalette::Text));
    m_frame->setPalette(system);

    m_logo = new QLabel(m_frame);
    m_logo->setObjectName(QStringLiteral("imgLogo"));
    m_logo->setGeometry(twips::rect(360, 795, 1815, 2385));
    m_logo->setPixmap(ui::picture(QStringLiteral("logo"), m_logo->size()));

    m_company = label(m_frame, QStringLiteral("lblCompany"), QStringLiteral("Vantry "));
    m_company->setFont(arial(18, true));
    setTextColor(m_company, Qt::blue);
    placeAt(m_company, 2355, 705);

    m_productName = label(m_frame, QStringLiteral("lblProductName"), tr("Product"));
    m_productName->setFont(arial(32.25, true));
    setTextColor(m_productName, Qt::black);

    m_companyProduct
        = label(m_frame, QStringLiteral("lblCompanyProduct"), QStringLiteral("Vantry"));
    m_companyProduct->setFont(arial(15.75, true));
    setTextColor(m_companyProduct, Qt::red);
    placeRightAligned(m_companyProduct, 5640, 2340, m_companyProduct->text());

    m_version = label(m_frame, QStringLiteral("lblVersion"), versionPlaceholder());
    m_version->setFont(arial(12, true));
    setTextColor(m_version, m_version->palette().color(QPalette::Active, QPalette::Highlight));

    m_warning = label(m_frame, QStringLiteral("lblWarning"), QStringLiteral(" "));
    m_warning->setFont(arial(8.25, false));
    m_warning->setGeometry(twips::rect(270, 3660, 6495, 195));

    m_licensedTo = label(
        m_frame, QStringLiteral("lblLicenseTo"), tr("Made to talk with any standard XMPP server."));
    m_licensedTo->setFont(arial(8.25, false));
    placeRightAligned(m_licensedTo, 120, 240, m_licensedTo->text());

    m_copyright = label(m_frame, QStringLiteral("lblCopyright"), tr("Copyright © Vantry"));
    m_copyright->setFont(arial(8.25, false));
    placeRightAligned(m_copyright, 5160, 3060, m_copyright->text());

    m_companyNotice
        = label(m_frame, QStringLiteral("lblCompanyNotice"), tr("All rights reserved."));
    placeRightAligned(m_companyNotice, 4080, 3360, m_companyNotice->text());

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(2000);
    connect(m_timer, &QTimer::timeout, this, &SplashWindow::onTimer);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect centred(QPoint(), size());
        centred.moveCenter(screen->geometry().center());
        move(centred.topLeft());
    }

    load();
}

void SplashWindow::load()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = buildVersion();
    m_version->setText(splashVersionText(version));
    placeRightAligned(m_version, 5925, 2700, versionPlaceholder());

    m_productName->setText(QCoreApplication::applicationName());
    placeAt(m_productName, 2520, 1140);

    m_timer->start();
}

void SplashWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    raise();
    activateWindow();
    setFocus();
}

void SplashWindow::onTimer()
{
    handOverOnce();
}

void SplashWindow::keyPressEvent(QKeyEvent *event)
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

void SplashWindow::mousePressEvent(QMouseEvent *event)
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

void SplashWindow::handOverOnce()
{
    if (m_handedOver)
        return;
    m_handedOver = true;
    m_timer->stop();
    close();
    if (m_handOver)
        m_handOver();
}

} // namespace app
