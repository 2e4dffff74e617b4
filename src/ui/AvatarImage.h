#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace ui {

// The pictures people show themselves with (avatars), ours and our contacts': what the program
// takes of one, and how it is read. Every picture comes from outside (a contact's server, a
// file the user chose), so each is bounded before anything is decoded: in bytes, in the size
// its header claims, and in pixels.
namespace AvatarImage {

// A contact's picture larger than this is neither fetched nor decoded. Common clients publish
// pictures of a few KB to some 100 KB; 256 KB leaves room for a large one.
constexpr qint64 MaxBytes = 256 * 1024;
// A file the user chooses may be larger: it is made small before it goes anywhere.
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;
// Neither side of a picture's header may claim more than this, nor both together more pixels
// than MaxPixels (16 MB decoded): a small file can claim a huge image, which decoding would
// allocate.
constexpr int MaxSide = 4096;
constexpr qint64 MaxPixels = 2048LL * 2048LL;
// The side, in pixels, of the picture we publish: what common clients show, sharp in a list.
constexpr int PublishedSide = 96;
// The side the lists and the conversation header show it at.
constexpr int ShownSide = 32;

// `data` decoded, scaled to fit `side` x `side` (keeping its shape), or a null image when it is
// no picture the program takes; `why` then says why, for the user.
QImage decode(const QByteArray &data, int side, qint64 maxBytes = MaxBytes, QString *why = nullptr);

// The picture we publish made from `data` (a file the user chose): a PNG of at most
// PublishedSide pixels a side. Empty when it is no picture the program takes; `why` says why.
QByteArray publishable(const QByteArray &data, QSize *size = nullptr, QString *why = nullptr);

} // namespace AvatarImage

} // namespace ui
