#pragma once

#include <QByteArray>
#include <QList>

namespace xmpp {

// QXmpp 1.4 parses a stanza into one DOM and its roster manager handles every item of a push
// before the event loop runs again: a push of 50,000 items (3 MB; RFC 6121 allows one item,
// but a broken or hostile server sends what it likes) held the program up for 400 ms. The input
// gate hands QXmpp such a push as several pushes of a few of its items each, with the same
// envelope, and lets the event loop run between them.
namespace RosterPushParts {

// Stanzas longer than this are looked at; a push of one item is a few hundred bytes.
constexpr qsizetype SplitAbove = 64 * 1024;
// The items of one part come to about this many bytes (at least one item).
constexpr qsizetype PartBytes = 16 * 1024;

// `stanza` as roster pushes of about `partBytes` of its items each, in order, each with the
// push's own start and end tags; empty when it is not a roster push, or when its items fit in
// one part. The bytes are the stanza's own, so whatever it says (its id, its sender, a
// namespace prefix) every part says too.
QList<QByteArray> split(const QByteArray &stanza, qsizetype partBytes = PartBytes);

} // namespace RosterPushParts

} // namespace xmpp
