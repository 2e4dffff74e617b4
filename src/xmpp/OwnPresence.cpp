#include "xmpp/OwnPresence.h"

#include "messenger/Failure.h"
#include "messenger/StateCode.h"
#include "xmpp/ContactDirectory.h"
#include "xmpp/PresenceMapping.h"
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
    m_presenceSent = false;
    m_rosterReady = false;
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
    // Appearing offline still needs an available presence to hear from contacts; it is
    // withdrawn from each of them right after.
    const int shown = appearsOffline() ? messenger::StateCode::Online : m_wanted;
    m_xmpp.setClientPresence(PresenceMapping::presenceFor(shown, m_nick));
    m_presenceSent = true;
    if (m_rosterReady && appearsOffline())
        hideFromAll();
    // The server answers the ping after the contacts' presences it sends for our first one.
    QXmppPingIq ping;
    ping.setTo(m_domain());
    return m_iq.send(ping, [answered](const QDomElement &) { answered(); });
}

void OwnPresence::rosterArrived(bool rosterReady)
{
    m_rosterReady = rosterReady;
    // Hiding before the broadcast presence goes out would not hide: it reaches everyone.
    if (m_rosterReady && m_presenceSent && appearsOffline())
        hideFromAll();
}

void OwnPresence::setState(int state, std::function<void()> confirmed)
{
    // "Appear Offline" writes the offline code: staying connected but invisible is the only
    // offline a signed-in user can choose, and it reads back as Appear Offline.
    if (state == messenger::StateCode::Offline)
        state = messenger::StateCode::AppearOffline;
    if (!PresenceMapping::isSettableState(state))
        throw Failure(tr("%1 is not a state you can choose.").arg(state));
    m_wanted = state;
    if (appearsOffline())
        hideFromAll();
    else
        m_xmpp.setClientPresence(PresenceMapping::presenceFor(state, m_nick));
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

void OwnPresence::resourceAvailable(const QString &bareJid)
{
    // The server answers a contact's probe with our last broadcast presence, so while we
    // appear offline every contact who comes online is told again.
    if (appearsOffline())
        hideFrom(bareJid);
}

void OwnPresence::hideFrom(const QString &bareJid)
{
    if (m_xmpp.state() != QXmppClient::ConnectedState)
        return;
    QXmppPresence unavailable(QXmppPresence::Unavailable);
    unavailable.setTo(bareJid);
    m_xmpp.sendPacket(unavailable);
}

void OwnPresence::hideFromAll()
{
    const QStringList jids = m_directory.contacts();
    for (const QString &jid : jids)
        hideFrom(jid);
}

} // namespace xmpp
