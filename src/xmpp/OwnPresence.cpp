#include "xmpp/OwnPresence.h"

#include "messenger/Failure.h"
#include "messenger/StateCode.h"
#include "xmpp/AvatarIq.h"
#include "xmpp/ContactDirectory.h"
#include "xmpp/PresenceMapping.h"
#include "xmpp/PrivacyListIq.h"
#include "xmpp/hooks/IqRequests.h"

#include <QDomElement>
#include <QXmppClient.h>
#include <QXmppPingIq.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>
#include <QXmppVCardIq.h>

#include <QXmlStreamWriter>

namespace xmpp {

using messenger::Failure;

namespace {

// What a presence tells, as written, but for its id, which is the stanza's own.
QByteArray saying(const QXmppPresence &presence)
{
    QXmppPresence copy = presence;
    copy.setId(QString());
    QByteArray written;
    QXmlStreamWriter writer(&written);
    copy.toXml(&writer);
    return written;
}

} // namespace

OwnPresence::OwnPresence(QXmppClient &xmpp, IqRequests &iq, ContactDirectory &directory,
    std::function<QString()> domain, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_iq(iq)
    , m_directory(directory)
    , m_domain(std::move(domain))
{ }

OwnPresence::~OwnPresence() = default;

bool OwnPresence::appearsOffline() const
{
    return m_wanted == messenger::StateCode::AppearOffline;
}

void OwnPresence::startOver()
{
    // Whether the server keeps privacy lists is learnt again: the account may be another.
    m_hiding = Hiding::Unknown;
    m_told.clear();
}

void OwnPresence::tell(const QXmppPresence &presence)
{
    m_told = saying(presence);
    m_xmpp.setClientPresence(presence);
}

std::optional<QXmppPresence> OwnPresence::presenceNow() const
{
    if (!appearsOffline())
        return presenceFor(m_wanted);
    switch (m_hiding) {
    case Hiding::ByPrivacyList:
        return presenceFor(messenger::StateCode::Online);
    case Hiding::NoWay:
        return QXmppPresence(QXmppPresence::Unavailable);
    case Hiding::Unknown:
        break;
    }
    return std::nullopt;
}

QString OwnPresence::appearOfflineNote() const
{
    switch (m_hiding) {
    case Hiding::ByPrivacyList:
        return tr("Your contacts see you offline; their texts still reach you.");
    case Hiding::NoWay:
        return tr("Your server offers no way to appear offline and stay reachable: your contacts "
                  "see you offline, you see nobody online, and texts sent to you wait on the "
                  "server until you choose another state.");
    case Hiding::Unknown:
        break;
    }
    return QString();
}

void OwnPresence::setHiding(Hiding hiding)
{
    m_hiding = hiding;
}

static bool isResult(const QDomElement &reply)
{
    return reply.attribute(QStringLiteral("type")) == QLatin1String("result");
}

void OwnPresence::learnHiding()
{
    if (m_hiding != Hiding::Unknown)
        return;
    m_iq.send(PrivacyListIq(PrivacyListIq::Kind::Ask), [this](const QDomElement &reply) {
        if (m_hiding == Hiding::Unknown)
            setHiding(isResult(reply) ? Hiding::ByPrivacyList : Hiding::NoWay);
    });
}

void OwnPresence::goInvisible(std::function<void()> then)
{
    // What the server may still hold of us goes first: the list hides only what comes after.
    const QXmppPresence unavailable(QXmppPresence::Unavailable);
    m_xmpp.sendPacket(unavailable);
    m_told = saying(unavailable);
    const int change = m_change;
    auto noWay = [this, then] {
        // Without a list, no available presence may go out: the server would broadcast it
        // and answer every contact's probe with it. So it tells us no presence either.
        setHiding(Hiding::NoWay);
        m_directory.dropPresences();
        then();
    };
    m_iq.send(PrivacyListIq(PrivacyListIq::Kind::DefineInvisible),
        [this, change, then, noWay](const QDomElement &defined) {
            if (change != m_change)
                return;
            if (!isResult(defined)) {
                noWay();
                return;
            }
            m_iq.send(PrivacyListIq(PrivacyListIq::Kind::ActivateInvisible),
                [this, change, then, noWay](const QDomElement &active) {
                    if (change != m_change)
                        return;
                    if (!isResult(active)) {
                        noWay();
                        return;
                    }
                    setHiding(Hiding::ByPrivacyList);
                    // Held back by the list from everyone; the server takes us as available,
                    // so texts to our bare address reach us.
                    tell(presenceFor(messenger::StateCode::Online));
                    then();
                });
        });
}

void OwnPresence::becomeVisible()
{
    // The server handles a session's stanzas in order: the list is off before the presence.
    if (m_hiding != Hiding::NoWay)
        m_iq.send(PrivacyListIq(PrivacyListIq::Kind::Deactivate), [](const QDomElement &) {});
    tell(presenceFor(m_wanted));
}

void OwnPresence::readVCard(std::function<void()> done)
{
    QXmppVCardIq request;
    const bool sent = m_iq.send(request, [this, done](const QDomElement &reply) {
        if (reply.attribute(QStringLiteral("type")) == QLatin1String("result")) {
            m_vcard = std::make_unique<QXmppVCardIq>();
            m_vcard->parse(reply);
            m_nick = m_vcard->nickName();
            m_photo = m_vcard->photo();
            m_photoKnown = true;
            m_chosenPhoto = m_photo;
        } else {
            // A server without vCards: our presences say that we cannot tell of a photo.
            m_vcard.reset();
            m_nick.clear();
            m_photo.clear();
            m_photoKnown = false;
            m_chosenPhoto.clear();
        }
        done();
    });
    if (!sent)
        m_xmpp.disconnectFromServer();
}

bool OwnPresence::announce(bool resumed, std::function<void()> answered)
{
    ++m_change;
    // The server answers the ping after the contacts' presences it sends for our first one.
    auto ping = [this, answered] {
        QXmppPingIq ping;
        ping.setTo(m_domain());
        if (!m_iq.send(ping, [answered](const QDomElement &) { answered(); }))
            m_xmpp.disconnectFromServer();
    };
    if (m_xmpp.state() != QXmppClient::ConnectedState)
        return false;
    // Stream management sent again whatever of ours the server had not confirmed, so it has
    // what we last told it: contacts and rooms see nothing happen. Unless our vCard, read
    // again, changed meanwhile, or a change was cut short.
    if (const std::optional<QXmppPresence> now = presenceNow();
        resumed && now && !m_told.isEmpty() && saying(*now) == m_told) {
        learnHiding();
        ping();
        return true;
    }
    if (appearsOffline()) {
        goInvisible(ping);
        return true;
    }
    learnHiding();
    becomeVisible();
    ping();
    return true;
}

void OwnPresence::setState(int state, std::function<void()> confirmed)
{
    // "Appear Offline" writes the offline code: staying connected but invisible is the only
    // offline a signed-in user can choose, and it reads back as Appear Offline.
    if (state == messenger::StateCode::Offline)
        state = messenger::StateCode::AppearOffline;
    if (!PresenceMapping::isSettableState(state))
        throw Failure(tr("%1 is not a state you can choose.").arg(state));
    const bool wasHidden = appearsOffline();
    m_wanted = state;
    ++m_change;
    if (appearsOffline() && !wasHidden) {
        goInvisible([this, state, confirmed] { confirmAfterPing(state, confirmed); });
        return;
    }
    if (!appearsOffline())
        becomeVisible();
    confirmAfterPing(state, confirmed);
}

void OwnPresence::confirmAfterPing(int state, std::function<void()> confirmed)
{
    // The ping's answer comes after the server has handled the presence sent before it.
    QXmppPingIq ping;
    ping.setTo(m_domain());
    m_iq.send(ping, [this, state, confirmed](const QDomElement &) {
        if (m_wanted != state)
            return;
        m_confirmed = state;
        confirmed();
    });
}

QXmppPresence OwnPresence::presenceFor(int state) const
{
    QXmppPresence presence = PresenceMapping::presenceFor(state, m_nick);
    PresenceMapping::setPhoto(presence, m_photoKnown, m_photo);
    return presence;
}

QXmppVCardIq OwnPresence::vCardWith(const QString &nick, const QByteArray &photo) const
{
    // The rest of the vCard stays as it was. The name shows in other clients' contact details:
    // as the full name too, unless the user gave another one elsewhere.
    QXmppVCardIq vcard = m_vcard ? *m_vcard : QXmppVCardIq();
    if (vcard.fullName().isEmpty() || vcard.fullName() == vcard.nickName())
        vcard.setFullName(nick);
    vcard.setNickName(nick);
    vcard.setPhoto(photo);
    vcard.setPhotoType(photo.isEmpty() ? QString() : QStringLiteral("image/png"));
    vcard.setType(QXmppIq::Set);
    vcard.setTo(QString());
    vcard.setFrom(QString());
    vcard.setId(QXmppUtils::generateStanzaHash());
    return vcard;
}

void OwnPresence::setNickname(const QString &nick)
{
    // Kept exactly as given: the name is the user's, spaces and all.
    const QXmppVCardIq vcard = vCardWith(nick, m_photo);
    if (!m_iq.send(vcard, [](const QDomElement &) {}))
        throw Failure(tr("The display name could not be changed."));
    m_vcard = std::make_unique<QXmppVCardIq>(vcard);
    m_nick = nick;
    if (!appearsOffline())
        tell(presenceFor(m_wanted));
}

void OwnPresence::setPicture(
    const QByteArray &png, const QSize &size, std::function<void(bool vCard, bool pep)> done)
{
    const QXmppVCardIq vcard = vCardWith(m_nick, png);
    auto results = std::make_shared<std::pair<int, int>>(-1, -1);
    auto report = [this, results, done] {
        if (results->first < 0 || results->second < 0)
            return;
        // Kept nowhere: the picture is what it was.
        if (results->first == 0 && results->second == 0)
            m_chosenPhoto = m_photo;
        done(results->first == 1, results->second == 1);
    };
    const bool sent = m_iq.send(vcard, [this, png, results, report](const QDomElement &reply) {
        results->first = isResult(reply) ? 1 : 0;
        // The photo our presences name is the one the server keeps.
        if (results->first == 1) {
            m_photo = png;
            m_photoKnown = true;
            if (m_vcard)
                m_vcard->setPhoto(png);
            if (!appearsOffline())
                tell(presenceFor(m_wanted));
        }
        report();
    });
    if (!sent)
        throw Failure(tr("The picture could not be changed."));
    m_chosenPhoto = png;
    m_vcard = std::make_unique<QXmppVCardIq>(vcard);
    m_vcard->setPhoto(m_photo);
    // XEP-0084: the data first, then the metadata that points to it, which is what contacts
    // are told of. A server without PEP answers with an error: the vCard is then all there is.
    auto metadata = [this, png, size, results, report] {
        const AvatarIq iq
            = png.isEmpty() ? AvatarIq::publishNoPicture() : AvatarIq::publishMetadata(png, size);
        if (!m_iq.send(iq, [results, report](const QDomElement &reply) {
                results->second = isResult(reply) ? 1 : 0;
                report();
            })) {
            results->second = 0;
            report();
        }
    };
    if (png.isEmpty()) {
        metadata();
        return;
    }
    if (!m_iq.send(
            AvatarIq::publishData(png), [results, report, metadata](const QDomElement &reply) {
                if (isResult(reply)) {
                    metadata();
                    return;
                }
                results->second = 0;
                report();
            })) {
        results->second = 0;
        report();
    }
}

} // namespace xmpp
