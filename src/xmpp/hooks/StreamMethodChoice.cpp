/*
 * Holds back file offers that name both SOCKS5 and in-band bytestreams until a callback says which
 * methods to keep. handleStanza tests a stanza with offersBoth, copies it into a document of its
 * own and reports it as handled, so it goes no further by itself. The answer then hands the copy
 * to the transfer manager, whole or after withoutSocks has taken the SOCKS5 options out. Both the
 * test and the removal find the option list through methodField, so they agree on where it is.
 */
#include "xmpp/hooks/StreamMethodChoice.h"

#include <QXmppClient.h>
#include <QXmppTransferManager.h>

#include <QDomDocument>
#include <QPointer>

#include <memory>

namespace xmpp {

namespace {

const QString SiNs = QStringLiteral("http://jabber.org/protocol/si");
const QString FileTransferProfile
    = QStringLiteral("http://jabber.org/protocol/si/profile/file-transfer");
const QString FeatureNegNs = QStringLiteral("http://jabber.org/protocol/feature-neg");
const QString DataNs = QStringLiteral("jabber:x:data");
const QString SocksNs = QStringLiteral("http://jabber.org/protocol/bytestreams");
const QString InBandNs = QStringLiteral("http://jabber.org/protocol/ibb");
// A sender offers two or three; the rest of a long list is not looked at.
constexpr int MaxOptions = 16;

// A missing element anywhere in the chain gives a null element, whose namespace is empty, so a
// stanza without the form ends in the null return and callers need no checks of their own. Only
// the form's namespace is tested here; offersBoth tests those of the outer elements.
QDomElement methodField(const QDomElement &offer)
{
    const QDomElement form = offer.firstChildElement(QStringLiteral("si"))
                                 .firstChildElement(QStringLiteral("feature"))
                                 .firstChildElement(QStringLiteral("x"));
    if (form.namespaceURI() != DataNs)
        return {};
    for (QDomElement field = form.firstChildElement(QStringLiteral("field")); !field.isNull();
         field = field.nextSiblingElement(QStringLiteral("field"))) {
        if (field.attribute(QStringLiteral("var")) == QLatin1String("stream-method"))
            return field;
    }
    return {};
}

QString optionValue(const QDomElement &option)
{
    return option.firstChildElement(QStringLiteral("value")).text().trimmed();
}

} // namespace

StreamMethodChoice::StreamMethodChoice(QXmppTransferManager &manager, Decide decide)
    : m_manager(manager)
    , m_decide(std::move(decide))
{ }

bool StreamMethodChoice::offersBoth(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("iq")
        || stanza.attribute(QStringLiteral("type")) != QLatin1String("set"))
        return false;
    const QDomElement si = stanza.firstChildElement(QStringLiteral("si"));
    if (si.namespaceURI() != SiNs || si.attribute(QStringLiteral("profile")) != FileTransferProfile
        || si.firstChildElement(QStringLiteral("feature")).namespaceURI() != FeatureNegNs)
        return false;
    bool socks = false;
    bool inBand = false;
    int seen = 0;
    const QDomElement field = methodField(stanza);
    // Options past the sixteenth do not count: with SOCKS5 first and in-band seventeenth the
    // result is false, and the offer is not held.
    for (QDomElement option = field.firstChildElement(QStringLiteral("option"));
         !option.isNull() && seen < MaxOptions;
         option = option.nextSiblingElement(QStringLiteral("option")), ++seen) {
        const QString method = optionValue(option);
        socks = socks || method == SocksNs;
        inBand = inBand || method == InBandNs;
    }
    return socks && inBand;
}

QDomElement StreamMethodChoice::withoutSocks(const QDomElement &offer)
{
    QDomElement result = offer.cloneNode(true).toElement();
    // QDom elements are handles to shared nodes, so taking an option out of `field` changes
    // `result`; the deep clone above keeps the caller's offer as it was.
    QDomElement field = methodField(result);
    QDomElement option = field.firstChildElement(QStringLiteral("option"));
    while (!option.isNull()) {
        // The next option is fetched first, because a removed one has no siblings left to go on
        // from.
        const QDomElement next = option.nextSiblingElement(QStringLiteral("option"));
        if (optionValue(option) == SocksNs)
            field.removeChild(option);
        option = next;
    }
    return result;
}

bool StreamMethodChoice::handleStanza(const QDomElement &stanza)
{
    if (!offersBoth(stanza))
        return false;
    // The stanza's own document goes once this returns; the offer waits in one of its own.
    auto held = std::make_shared<QDomDocument>();
    held->appendChild(held->importNode(stanza, true));
    m_decide(stanza.attribute(QStringLiteral("from")),
        [self = QPointer<StreamMethodChoice>(this), held](bool keepSocks) {
            // An offer from before the stream went down has no sender waiting for it any more.
            if (!self || !self->client() || !self->client()->isConnected())
                return;
            const QDomElement offer = held->documentElement();
            self->m_manager.handleStanza(keepSocks ? offer : withoutSocks(offer));
        });
    return true;
}

} // namespace xmpp
