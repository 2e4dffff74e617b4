/*
 * Turns a list of shapes into picture texts on one side and puts their records back into a list on
 * the other. texts() walks the list from bottom to top, merging neighbouring pictures and writing
 * shapes as commands. Reader expects begin(), then take() for the records in order, then end(); it
 * joins base64 pieces until another shape or the end shows that the picture is complete, and only
 * then decodes and inserts it.
 */
#include "PictureExchange.h"

#include "ShapeList.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>

#include <memory>

namespace blackboard {

namespace PictureExchange {

namespace {

// Pictures are drawn over what lies below them, which shows through where they are white.
QImage transparentWhere(const QImage &image)
{
    // Plain ARGB keeps colour and alpha apart, so the white test sees the true colour. 0xffffffff
    // becomes 0, while the half-transparent 0x80102030 becomes the opaque 0xff102030.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = row[x];
            row[x] = qAlpha(pixel) == 0 || (pixel & 0xffffff) == 0xffffff ? 0 : pixel | 0xff000000;
        }
    }
    return result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QStringList texts(const ShapeList &shapes, qint32 next, int maxText)
{
    PicturePart::Writer writer(maxText);
    writer.begin(next);
    // Pictures that follow each other travel as one.
    QImage pending;
    const auto addPicture = [&](const QImage &picture) {
        if (pending.isNull()) {
            pending = QImage(shapes.size(), QImage::Format_ARGB32_Premultiplied);
            pending.fill(Qt::transparent);
        }
        QPainter painter(&pending);
        painter.drawImage(0, 0, picture);
    };
    // Must run before a shape is written and once after the loop: the records' order is the
    // stacking order, and a picture held back too long would cover shapes that belong above it.
    const auto flush = [&] {
        if (!pending.isNull())
            writer.picture(png(pending));
        pending = QImage();
    };

    if (shapes.baseHoldsShapes())
        addPicture(transparentWhere(shapes.base()));
    for (size_t i = 0; i < shapes.count(); ++i) {
        const BoardShape &shape = shapes.at(i);
        if (shape.picture) {
            addPicture(*shape.picture);
            continue;
        }
        // A peer's shape from an earlier session is not skipped; it goes out below with number 0,
        // like any shape that is not the sender's own.
        if (shape.owner == BoardShape::Owner::Peer && shape.session == shapes.session())
            continue;
        flush();
        writer.shape(shape.command, shape.owner == BoardShape::Owner::Local ? shape.number : 0);
    }
    flush();
    writer.end();
    return writer.texts();
}

QByteArray png(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

QImage readPicture(const QByteArray &png, const QSize &board)
{
    QByteArray data = png;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The size is read from the header, before anything is decoded.
    if (reader.size() != board)
        return QImage();
    const QImage image = reader.read();
    // A header may promise the right size and the data still fail to decode, which gives a null
    // image of another size.
    if (image.size() != board)
        return QImage();
    return transparentWhere(image);
}

Reader::Reader(ShapeList &shapes)
    : m_shapes(shapes)
{ }

void Reader::begin(qint32 next)
{
    m_shapes.startInserting();
    m_next = next;
    m_lastNumber = 0;
    m_pending.clear();
    m_pendingTooLong = false;
}

QString Reader::take(const PicturePart::Record &record)
{
    if (record.type == PicturePart::Record::Type::Picture) {
        // Once a piece goes over the limit the flag stays set, so later, shorter pieces are
        // dropped too instead of being joined across the gap. takePicture() reports it once and
        // resets both.
        if (m_pending.size() + record.piece.size() > MaxPictureChars)
            m_pendingTooLong = true;
        else if (!m_pendingTooLong)
            m_pending += record.piece;
        return QString();
    }
    if (record.type != PicturePart::Record::Type::Shape)
        return QString();
    // The picture before this shape lies below it and so goes in first. If it cannot be read, the
    // shape is inserted all the same and the reason is returned.
    const QString reason = takePicture();
    BoardShape shape;
    shape.command = record.shape;
    // The peer's own shapes come in the order it drew them, numbered below its next command;
    // one that is not stays on the board, but nobody can take it back.
    if (record.number > m_lastNumber && record.number < m_next) {
        shape.owner = BoardShape::Owner::Peer;
        shape.number = record.number;
        m_lastNumber = record.number;
    }
    m_shapes.insert(std::move(shape));
    return reason;
}

void Reader::flush()
{
    m_shapes.flushInserts();
}

QString Reader::end()
{
    // The last picture has no shape after it to complete it, so it is inserted here, while the
    // list still takes insertions.
    const QString reason = takePicture();
    m_shapes.stopInserting();
    return reason;
}

QString Reader::takePicture()
{
    if (m_pendingTooLong) {
        m_pending.clear();
        m_pendingTooLong = false;
        return QCoreApplication::translate(
            "blackboard::PictureExchange", "A picture from the peer is too large.");
    }
    if (m_pending.isEmpty())
        return QString();
    // Decoding waits for the joined text because pieces may be cut inside a group of four
    // characters. Any stray character fails the whole picture.
    const auto decoded = QByteArray::fromBase64Encoding(
        m_pending.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    m_pending.clear();
    const QImage picture = decoded ? readPicture(decoded.decoded, m_shapes.size()) : QImage();
    if (picture.isNull())
        return QCoreApplication::translate(
            "blackboard::PictureExchange", "A picture from the peer cannot be read.");
    BoardShape shape;
    shape.picture = std::make_shared<const QImage>(picture);
    m_shapes.insert(std::move(shape));
    return QString();
}

} // namespace PictureExchange

} // namespace blackboard
