#pragma once

#include "PicturePart.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace blackboard {

class ShapeList;

// Brings a board that has just accepted up to the inviter's: the inviter answers the request
// with its whole picture, as PicturePart texts, and the invitee inserts it.
namespace PictureExchange {

// The texts that give a peer what `shapes` holds, apart from the peer's own shapes of this
// session, which the peer has. The inviter's next drawing command is number `next`.
QStringList texts(const ShapeList &shapes, qint32 next, int maxText = PicturePart::MaxText);

// A picture for a board of `board` pixels, transparent where it is white, from a PNG; null when
// the data is not a PNG of that size.
QImage readPicture(const QByteArray &png, const QSize &board);
QByteArray png(const QImage &image);

// Takes a picture from the peer into a board, text by text.
class Reader
{
public:
    // The most base64 one picture may take: a PNG of the board's size never needs this much.
    static constexpr int MaxPictureChars = 1 << 20;

    explicit Reader(ShapeList &shapes);

    // The picture begins: the peer's shapes of this session go, the picture's come in their
    // place. The peer's next drawing command is number `next`.
    void begin(qint32 next);
    // A piece of a picture or a shape; gives why it cannot be taken, empty when it was.
    QString take(const PicturePart::Record &record);
    // After each text: the board shows what came so far.
    void flush();
    // The picture is complete.
    QString end();

private:
    QString takePicture();

    ShapeList &m_shapes;
    QString m_pending; // base64 of a picture still coming in
    bool m_pendingTooLong = false;
    qint32 m_next = 0;
    qint32 m_lastNumber = 0;
};

} // namespace PictureExchange

} // namespace blackboard
