/*
 * Translates between state codes and presence stanzas, in both directions, without keeping any
 * state. Going out, presenceFor() picks a show and adds a status text and a marker element for the
 * states that a show alone cannot tell apart. Coming in, stateOf() starts from the show and lets
 * the marker refine it. Both directions rest on statusTextFor() and showFor(), so a change to
 * either alters what is sent and also which markers are believed.
 */
#include "xmpp/PresenceMapping.h"

#include "messenger/StateCode.h"
#include "xmpp/OwnFeatures.h"

#include <QXmppElement.h>
#include <QXmppPresence.h>

#include <QCryptographicHash>

namespace xmpp::PresenceMapping {

using namespace messenger;

namespace {

// An empty text also means that the show alone stands for the state: presenceFor() then sends no
// marker, and stateOf() refuses one with that code.
QString statusTextFor(int state)
{
    switch (state) {
    case StateCode::BeRightBack:
        return QStringLiteral("Be Right Back");
    case StateCode::OnThePhone:
        return QStringLiteral("On The Phone");
    case StateCode::OutToLunch:
        return QStringLiteral("Out To Lunch");
    default:
        return {};
    }
}

// Several states share a show, so this cannot be undone without the marker. Appear Offline falls
// to the default and gives Online.
QXmppPresence::AvailableStatusType showFor(int state)
{
    switch (state) {
    case StateCode::Busy:
    case StateCode::OnThePhone:
        return QXmppPresence::DND;
    case StateCode::Away:
    case StateCode::BeRightBack:
        return QXmppPresence::Away;
    case StateCode::OutToLunch:
        return QXmppPresence::XA;
    default:
        return QXmppPresence::Online;
    }
}

// Used when no marker settles it, so the result is the coarser state: dnd gives Busy even if the
// sender was On The Phone, and xa gives Away, not Out To Lunch.
int stateOfShow(QXmppPresence::AvailableStatusType show)
{
    switch (show) {
    case QXmppPresence::DND:
        return StateCode::Busy;
    case QXmppPresence::Away:
    case QXmppPresence::XA:
        return StateCode::Away;
    case QXmppPresence::Invisible:
        return StateCode::Offline;
    case QXmppPresence::Online:
    case QXmppPresence::Chat:
        break;
    }
    return StateCode::Online;
}

// Gives the first match, or a null element when there is none, which callers test with isNull().
// The namespace must match too, as other extensions may use the same tag name.
QXmppElement findExtension(const QXmppPresence &presence, const QString &name, const QString &xmlns)
{
    const auto extensions = presence.extensions();
    for (const QXmppElement &element : extensions) {
        if (element.tagName() == name && element.attribute(QStringLiteral("xmlns")) == xmlns)
            return element;
    }
    return QXmppElement();
}

} // namespace

bool isSettableState(int state)
{
    switch (state) {
    case StateCode::Online:
    case StateCode::AppearOffline:
    case StateCode::Busy:
    case StateCode::BeRightBack:
    case StateCode::Away:
    case StateCode::OnThePhone:
    case StateCode::OutToLunch:
        return true;
    default:
        return false;
    }
}

QXmppPresence presenceFor(int state, const QString &nick)
{
    QXmppPresence presence(QXmppPresence::Available);
    presence.setAvailableStatusType(showFor(state));
    presence.setStatusText(statusTextFor(state));
    QXmppElementList extensions;
    // Be Right Back, On The Phone and Out To Lunch get here; the other states go out without a
    // marker.
    if (!statusTextFor(state).isEmpty()) {
        QXmppElement marker;
        marker.setTagName(QStringLiteral("state"));
        marker.setAttribute(QStringLiteral("xmlns"), StateNamespace);
        marker.setAttribute(QStringLiteral("code"), QString::number(state));
        extensions << marker;
    }
    if (!nick.isEmpty()) {
        QXmppElement nickElement;
        nickElement.setTagName(QStringLiteral("nick"));
        nickElement.setAttribute(QStringLiteral("xmlns"), NickNamespace);
        nickElement.setValue(nick);
        extensions << nickElement;
    }
    presence.setExtensions(extensions);
    // What the program does, for contacts to look up once per version of it (XEP-0115).
    presence.setCapabilityHash(QStringLiteral("sha-1"));
    presence.setCapabilityNode(OwnFeatures::CapabilitiesNode);
    presence.setCapabilityVer(OwnFeatures::verification());
    return presence;
}

void setPhoto(QXmppPresence &presence, bool known, const QByteArray &photo)
{
    // Checked first, so `photo` is ignored while it is not known. The hash is emptied in this case
    // and the next, so that none set earlier on the same presence stays behind.
    if (!known) {
        presence.setVCardUpdateType(QXmppPresence::VCardUpdateNotReady);
        presence.setPhotoHash(QByteArray());
    } else if (photo.isEmpty()) {
        presence.setVCardUpdateType(QXmppPresence::VCardUpdateNoPhoto);
        presence.setPhotoHash(QByteArray());
    } else {
        presence.setVCardUpdateType(QXmppPresence::VCardUpdateValidPhoto);
        // The raw 20-byte digest, not its hex form.
        presence.setPhotoHash(QCryptographicHash::hash(photo, QCryptographicHash::Sha1));
    }
}

int stateOf(const QXmppPresence &presence)
{
    if (presence.type() != QXmppPresence::Available)
        return StateCode::Offline;
    const int fromShow = stateOfShow(presence.availableStatusType());
    const QXmppElement marker = findExtension(presence, QStringLiteral("state"), StateNamespace);
    // On The Phone travels as dnd with its code: the code has a text and its show is dnd, so it is
    // returned. With the same marker under an away show the two disagree, and the result is Away.
    if (!marker.isNull()) {
        bool ok = false;
        const int code = marker.attribute(QStringLiteral("code")).toInt(&ok);
        // Only a marker that agrees with the show counts: another client may have copied it.
        if (ok && !statusTextFor(code).isEmpty() && showFor(code) == presence.availableStatusType())
            return code;
    }
    return fromShow;
}

std::optional<QString> nickOf(const QXmppPresence &presence)
{
    const QXmppElement element = findExtension(presence, QStringLiteral("nick"), NickNamespace);
    // An element with no text gives an empty nickname, which differs from the nullopt below: empty
    // says there is none, nullopt says nothing about it.
    if (!element.isNull())
        return element.value();
    // Our own program sends a nickname in every presence while there is one: one without it
    // says there is none (any more). Other clients may name it once and then no more.
    if (presence.capabilityNode() == OwnFeatures::CapabilitiesNode)
        return QString();
    return std::nullopt;
}

} // namespace xmpp::PresenceMapping
