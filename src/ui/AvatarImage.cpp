#include "AvatarImage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

namespace ui::AvatarImage {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ui::AvatarImage", text);
}

} // namespace

QImage decode(const QByteArray &data, int side, qint64 maxBytes, QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QImage();
    };
    if (data.isEmpty())
        return fail(tr("The picture is empty."));
    if (data.size() > maxBytes)
        return fail(tr("The picture is too large (%1 KB; at most %2 KB).")
                        .arg((data.size() + 1023) / 1024)
                        .arg(maxBytes / 1024));
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A picture that claims to be a PDF or an SVG is no picture here: only raster formats,
    // named by their content.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    static const QByteArray formats[] = { "png", "jpeg", "jpg", "gif", "bmp", "webp" };
    if (std::find(std::begin(formats), std::end(formats), format) == std::end(formats))
        return fail(tr("The file is not a picture the program can show (PNG, JPEG, GIF, BMP)."));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt's own bound on what one decoding may allocate, in MB, beside ours on the header.
    reader.setAllocationLimit(int(MaxPixels * 4 / (1024 * 1024)) + 1);
#endif
    // The size is read from the header, before anything is decoded.
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.width() > MaxSide || claimed.height() > MaxSide
        || qint64(claimed.width()) * claimed.height() > MaxPixels)
        return fail(tr("The picture is too large: at most %1 x %1 pixels.").arg(MaxSide));
    // Scaled while it is read where the format allows it; a picture with many frames gives
    // its first.
    const QSize wanted = claimed.scaled(QSize(side, side), Qt::KeepAspectRatio);
    if (claimed.width() > side || claimed.height() > side)
        reader.setScaledSize(wanted.expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return fail(tr("The picture could not be read."));
    if (image.width() > side || image.height() > side)
        image = image.scaled(QSize(side, side), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray publishable(const QByteArray &data, QSize *size, QString *why)
{
    const QImage image = decode(data, PublishedSide, MaxFileBytes, why);
    if (image.isNull())
        return QByteArray();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (why)
            *why = QCoreApplication::translate("ui::AvatarImage", "The picture could not be made.");
        return QByteArray();
    }
    if (size)
        *size = image.size();
    return png;
}

} // namespace ui::AvatarImage
