#include "Pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

// The resources live in an object library that reaches a program only through a static
// library; naming its initialiser here keeps the linker from dropping it.
static void initPictures()
{
    Q_INIT_RESOURCE(resources);
}

namespace ui {

QPixmap picture(const QString &name, QSize size)
{
    static const bool initialised = (initPictures(), true);
    Q_UNUSED(initialised);

    QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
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
    QIcon icon;
    for (int side : { 16, 22, 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(picture(QStringLiteral("vantry-messenger"), QSize(side, side)));
    return icon;
}

} // namespace ui
