#pragma once

#include <QString>

#include <optional>

class QXmppMessage;

namespace xmpp {

// One text as it travels: a chat message whose body is the text for every client, and an
// element of ours holding the exact text and header, base64-encoded. The body alone does not
// survive the trip: XML turns CR LF into LF, and a body of only white space (or none) comes out
// empty. Our peers read the element; other clients read the body.
namespace TextEnvelope {

inline const QString Namespace = QStringLiteral("urn:x-vantry:im");

struct Text
{
    QString header;
    QString text;
};

// How a text's id travels. Every copy of a text carries the same id, so that a peer that gets
// it twice (sent again after a broken link) keeps one.
enum class Ids {
    // A UUID, as the stanza's id and again as the origin id (XEP-0359), which an archive or
    // another server keeps should it give the stanza an id of its own. Earlier versions of the
    // program drop a copy by the origin id alone.
    UuidTwice,
    // Board traffic to a device that reads several shapes in one text: a short id once, as the
    // stanza's id. Board traffic goes from one device straight to another, through no archive
    // or group chat that would give it an id of its own, and servers keep the stanza's id.
    ShortOnce,
};

// A `transient` text (board traffic) is for the device it goes to only: no archive, offline
// store or carbon copy keeps it.
QXmppMessage wrap(const QString &to, const QString &header, const QString &text,
    bool transient = false, Ids ids = Ids::UuidTwice);

// The text a received message carries, or nothing for a message that carries none (chat states,
// receipts, errors, group chat).
std::optional<Text> unwrap(const QXmppMessage &message);

// A fresh id for a text: random letters and digits, never used before by this sender.
constexpr int ShortIdLength = 12;
QString shortId();

// `text` without the characters XML 1.0 cannot carry at all.
QString xmlSafe(const QString &text);

} // namespace TextEnvelope

} // namespace xmpp
