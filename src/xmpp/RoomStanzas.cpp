#include "xmpp/RoomStanzas.h"

#include "messenger/CodePoints.h"
#include "xmpp/PresenceMapping.h"

#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

namespace xmpp::RoomStanzas {

using messenger::GroupChat::JoinError;

namespace {

const QString StanzaErrorNamespace = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
const QString ChatStatesNamespace = QStringLiteral("http://jabber.org/protocol/chatstates");

QString cut(const QString &text, int limit)
{
    QString result = text;
    result.truncate(int(messenger::cutIndex(result, limit)));
    return result;
}

QDomElement child(const QDomElement &parent, const QString &name, const QString &ns)
{
    for (QDomElement e = parent.firstChildElement(name); !e.isNull();
         e = e.nextSiblingElement(name)) {
        if (e.namespaceURI() == ns)
            return e;
    }
    return QDomElement();
}

void readError(const QDomElement &stanza, JoinError &error, QString &text)
{
    const QDomElement element = stanza.firstChildElement(QStringLiteral("error"));
    QString condition;
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() != StanzaErrorNamespace)
            continue;
        if (e.tagName() == QLatin1String("text"))
            text = cut(e.text().trimmed(), MaxReasonLength);
        else if (condition.isEmpty())
            condition = e.tagName();
    }
    if (condition == QLatin1String("item-not-found")
        || condition == QLatin1String("remote-server-not-found"))
        error = JoinError::NotFound;
    else if (condition == QLatin1String("forbidden"))
        error = JoinError::Banned;
    else if (condition == QLatin1String("conflict"))
        error = JoinError::NicknameTaken;
    else if (condition == QLatin1String("not-authorized"))
        error = JoinError::Password;
    else if (condition == QLatin1String("registration-required"))
        error = JoinError::MembersOnly;
    else if (condition == QLatin1String("service-unavailable"))
        error = JoinError::Full;
    else if (condition == QLatin1String("remote-server-timeout"))
        error = JoinError::NoAnswer;
    else
        error = JoinError::Other;
}

// room@service/nick, split; nothing when it is no sensible occupant's or room's address.
bool splitAddress(const QString &from, QString &room, QString &nick)
{
    room = QXmppUtils::jidToBareJid(from).toLower();
    nick = QXmppUtils::jidToResource(from);
    return !room.isEmpty() && room.contains(QLatin1Char('@')) && room.size() <= MaxRoomLength;
}

int chatStateOf(const QDomElement &message)
{
    static const char *const names[] = { "active", "composing", "paused", "inactive", "gone" };
    for (int i = 0; i < 5; ++i) {
        if (!child(message, QLatin1String(names[i]), ChatStatesNamespace).isNull())
            return i;
    }
    return -1;
}

} // namespace

std::optional<Presence> readPresence(const QDomElement &stanza)
{
    Presence result;
    if (!splitAddress(stanza.attribute(QStringLiteral("from")), result.room, result.nick))
        return std::nullopt;
    result.nick = cut(result.nick, MaxNickLength);
    const QString type = stanza.attribute(QStringLiteral("type"));
    if (type == QLatin1String("error")) {
        result.isError = true;
        result.available = false;
        readError(stanza, result.error, result.errorText);
        return result;
    }
    result.available = type.isEmpty();
    if (!result.available && type != QLatin1String("unavailable"))
        return std::nullopt;
    QXmppPresence presence;
    presence.parse(stanza);
    result.occupant.nick = result.nick;
    result.occupant.state = PresenceMapping::stateOf(presence);
    result.occupant.statusText = cut(presence.statusText().trimmed(), MaxReasonLength);
    const QDomElement x = child(stanza, QStringLiteral("x"), MucUserNamespace);
    const QDomElement item = x.firstChildElement(QStringLiteral("item"));
    result.occupant.role = cut(item.attribute(QStringLiteral("role")), 20);
    result.occupant.affiliation = cut(item.attribute(QStringLiteral("affiliation")), 20);
    result.newNick = cut(item.attribute(QStringLiteral("nick")), MaxNickLength);
    result.reason
        = cut(item.firstChildElement(QStringLiteral("reason")).text().trimmed(), MaxReasonLength);
    int codes = 0;
    for (QDomElement s = x.firstChildElement(QStringLiteral("status")); !s.isNull() && codes < 16;
         s = s.nextSiblingElement(QStringLiteral("status")), ++codes) {
        bool ok = false;
        const int code = s.attribute(QStringLiteral("code")).toInt(&ok);
        if (ok)
            result.codes.append(code);
    }
    const QDomElement destroy = x.firstChildElement(QStringLiteral("destroy"));
    if (!destroy.isNull()) {
        result.destroyed = true;
        result.reason = cut(
            destroy.firstChildElement(QStringLiteral("reason")).text().trimmed(), MaxReasonLength);
    }
    return result;
}

std::optional<Message> readMessage(const QDomElement &stanza)
{
    Message result;
    if (!splitAddress(stanza.attribute(QStringLiteral("from")), result.room, result.nick))
        return std::nullopt;
    result.nick = cut(result.nick, MaxNickLength);
    result.type = stanza.attribute(QStringLiteral("type"), QStringLiteral("normal"));
    result.id = stanza.attribute(QStringLiteral("id")).left(200);
    const QDomElement body = stanza.firstChildElement(QStringLiteral("body"));
    result.hasBody = !body.isNull();
    result.body = body.text();
    const QDomElement subject = stanza.firstChildElement(QStringLiteral("subject"));
    result.hasSubject = !subject.isNull();
    result.subject = cut(subject.text().trimmed(), MaxSubjectLength);
    result.originId = child(stanza, QStringLiteral("origin-id"), QStringLiteral("urn:xmpp:sid:0"))
                          .attribute(QStringLiteral("id"))
                          .left(200);
    // Only the room's own stanza id counts: anyone may put one in their text.
    for (QDomElement e = stanza.firstChildElement(QStringLiteral("stanza-id")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("stanza-id"))) {
        if (e.namespaceURI() == QLatin1String("urn:xmpp:sid:0")
            && e.attribute(QStringLiteral("by")).toLower() == result.room)
            result.stanzaId = e.attribute(QStringLiteral("id")).left(200);
    }
    const QDomElement delay
        = child(stanza, QStringLiteral("delay"), QStringLiteral("urn:xmpp:delay"));
    if (!delay.isNull())
        result.delayedAt = QXmppUtils::datetimeFromString(delay.attribute(QStringLiteral("stamp")));
    result.replaceId
        = child(stanza, QStringLiteral("replace"), QStringLiteral("urn:xmpp:message-correct:0"))
              .attribute(QStringLiteral("id"))
              .left(200);
    result.chatState = chatStateOf(stanza);
    const QDomElement x = child(stanza, QStringLiteral("x"), MucUserNamespace);
    result.mucUser = !x.isNull();
    const QDomElement invite = x.firstChildElement(QStringLiteral("invite"));
    if (!invite.isNull()) {
        result.inviter = invite.attribute(QStringLiteral("from")).left(MaxRoomLength);
        result.inviteReason = cut(
            invite.firstChildElement(QStringLiteral("reason")).text().trimmed(), MaxReasonLength);
    }
    if (result.type == QLatin1String("error")) {
        JoinError ignored = JoinError::None;
        readError(stanza, ignored, result.errorText);
    }
    return result;
}

QXmppPresence joinPresence(const QString &room, const QString &nick, const QString &password,
    const QDateTime &since, int maxStanzas, const QXmppPresence &own)
{
    QXmppPresence presence = own;
    presence.setType(QXmppPresence::Available);
    presence.setTo(room + QLatin1Char('/') + nick);
    QXmppElement x;
    x.setTagName(QStringLiteral("x"));
    x.setAttribute(QStringLiteral("xmlns"), MucNamespace);
    QXmppElement history;
    history.setTagName(QStringLiteral("history"));
    if (since.isValid())
        history.setAttribute(QStringLiteral("since"), QXmppUtils::datetimeToString(since));
    else
        history.setAttribute(QStringLiteral("maxstanzas"), QString::number(maxStanzas));
    x.appendChild(history);
    if (!password.isEmpty()) {
        QXmppElement secret;
        secret.setTagName(QStringLiteral("password"));
        secret.setValue(password);
        x.appendChild(secret);
    }
    QXmppElementList extensions = presence.extensions();
    extensions.append(x);
    presence.setExtensions(extensions);
    return presence;
}

QXmppPresence leavePresence(const QString &room, const QString &nick)
{
    QXmppPresence presence(QXmppPresence::Unavailable);
    presence.setTo(room + QLatin1Char('/') + nick);
    return presence;
}

QXmppMessage decline(const QString &room, const QString &inviter)
{
    QXmppMessage message;
    message.setTo(room);
    message.setType(QXmppMessage::Normal);
    QXmppElement x;
    x.setTagName(QStringLiteral("x"));
    x.setAttribute(QStringLiteral("xmlns"), MucUserNamespace);
    QXmppElement element;
    element.setTagName(QStringLiteral("decline"));
    element.setAttribute(QStringLiteral("to"), inviter);
    x.appendChild(element);
    message.setExtensions({ x });
    return message;
}

bool mentions(const QString &text, const QString &nick)
{
    if (nick.isEmpty())
        return false;
    int from = 0;
    while (true) {
        const int at = text.indexOf(nick, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        const int end = at + nick.size();
        const bool startsWord = at == 0 || !text.at(at - 1).isLetterOrNumber();
        const bool endsWord = end >= text.size() || !text.at(end).isLetterOrNumber();
        if (startsWord && endsWord)
            return true;
        from = at + 1;
    }
}

} // namespace xmpp::RoomStanzas
