#include "Pictures.h"

#include "messenger/StateCode.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

// The resources live in an object library that reaches a program only through a static
// library; naming its initialiser here keeps the linker from dropping it.
static void initPictures()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

QString resourcePath(const QString &name)
{
    static const bool initialised = (initPictures(), true);
    Q_UNUSED(initialised);
    return QStringLiteral(":/images/%1.svg").arg(name);
}

} // namespace

namespace ui {

QPixmap picture(const QString &name, QSize size)
{
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid() || size.isEmpty())
        return QPixmap();
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon windowIcon()
{
    // Qt's SVG icon engine draws each size when something first shows it: rendering them all
    // up front made up a third of the program's start-up.
    return QIcon(resourcePath(QStringLiteral("vantry-messenger")));
}

} // namespace ui

namespace ui {

QString statePictureName(int state)
{
    using namespace messenger::StateCode;
    switch (state) {
    case Online:
        return QStringLiteral("state-online");
    case Busy:
        return QStringLiteral("state-busy");
    case BeRightBack:
        return QStringLiteral("state-brb");
    case Away:
        return QStringLiteral("state-away");
    case OnThePhone:
        return QStringLiteral("state-phone");
    case OutToLunch:
        return QStringLiteral("state-lunch");
    case AppearOffline:
        return QStringLiteral("state-appearoffline");
    default:
        return QStringLiteral("state-offline");
    }
}

QIcon stateIcon(int state)
{
    return QIcon(resourcePath(statePictureName(state)));
}

} // namespace ui
