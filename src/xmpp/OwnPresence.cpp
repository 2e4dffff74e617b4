#include "xmpp/OwnPresence.h"

#include "messenger/Failure.h"
#include "messenger/StateCode.h"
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

namespace xmpp {

using messenger::Failure;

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
    m_xmpp.sendPacket(QXmppPresence(QXmppPresence::Unavailable));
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
                    m_xmpp.setClientPresence(
                        PresenceMapping::presenceFor(messenger::StateCode::Online, m_nick));
                    then();
                });
        });
}

void OwnPresence::becomeVisible()
{
    // The server handles a session's stanzas in order: the list is off before the presence.
    if (m_hiding != Hiding::NoWay)
        m_iq.send(PrivacyListIq(PrivacyListIq::Kind::Deactivate), [](const QDomElement &) {});
    m_xmpp.setClientPresence(PresenceMapping::presenceFor(m_wanted, m_nick));
}

void OwnPresence::readVCard(std::function<void()> done)
{
    QXmppVCardIq request;
    const bool sent = m_iq.send(request, [this, done](const QDomElement &reply) {
        if (reply.attribute(QStringLiteral("type")) == QLatin1String("result")) {
            m_vcard = std::make_unique<QXmppVCardIq>();
            m_vcard->parse(reply);
            m_nick = m_vcard->nickName();
        } else {
            m_vcard.reset();
            m_nick.clear();
        }
        done();
    });
    if (!sent)
        m_xmpp.disconnectFromServer();
}

bool OwnPresence::announce(std::function<void()> answered)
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

void OwnPresence::setNickname(const QString &nick)
{
    // Kept exactly as given: the name is the user's, spaces and all.
    QXmppVCardIq vcard = m_vcard ? *m_vcard : QXmppVCardIq();
    vcard.setNickName(nick);
    vcard.setType(QXmppIq::Set);
    vcard.setTo(QString());
    vcard.setFrom(QString());
    vcard.setId(QXmppUtils::generateStanzaHash());
    if (!m_iq.send(vcard, [](const QDomElement &) {}))
        throw Failure(tr("The display name could not be changed."));
    m_vcard = std::make_unique<QXmppVCardIq>(vcard);
    m_nick = nick;
    if (!appearsOffline())
        m_xmpp.setClientPresence(PresenceMapping::presenceFor(m_wanted, m_nick));
}

} // namespace xmpp
