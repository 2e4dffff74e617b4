#include "xmpp/ContactAvatars.h"

#include "ui/AvatarImage.h"
#include "xmpp/AvatarCache.h"
#include "xmpp/AvatarIq.h"

#include <QBuffer>
#include <QDomElement>
#include <QXmppPresence.h>
#include <QXmppUtils.h>
#include <QXmppVCardIq.h>

namespace xmpp {

namespace {

// Small pictures kept in memory beyond those shown now, and hashes known to be too large;
// more are forgotten.
constexpr int MaxKept = 1024;
// Requests for one contact's pictures in one session: a contact who announces a new picture
// every moment does not keep us fetching.
constexpr int MaxFetchesPerContact = 16;

} // namespace

ContactAvatars::ContactAvatars(Request request, Knows knows, AvatarCache &cache)
    : m_request(std::move(request))
    , m_knows(std::move(knows))
    , m_cache(cache)
{ }

QByteArray ContactAvatars::smallPicture(const QByteArray &data)
{
    const QImage image = ui::AvatarImage::decode(data, 2 * ui::AvatarImage::ShownSide);
    if (image.isNull())
        return QByteArray();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

void ContactAvatars::startOver()
{
    m_tried.clear();
    m_busy.clear();
    m_fetches.clear();
}

void ContactAvatars::presenceReceived(const QXmppPresence &presence)
{
    const QString bareJid = QXmppUtils::jidToBareJid(presence.from());
    if (presence.type() != QXmppPresence::Available || m_pepUsers.contains(bareJid))
        return;
    switch (presence.vCardUpdateType()) {
    case QXmppPresence::VCardUpdateNoPhoto:
        announce(bareJid, Source::VCard, QString());
        return;
    case QXmppPresence::VCardUpdateValidPhoto:
        // A SHA-1 or nothing.
        if (presence.photoHash().size() == 20)
            announce(bareJid, Source::VCard, QString::fromLatin1(presence.photoHash().toHex()));
        return;
    case QXmppPresence::VCardUpdateNone:
    case QXmppPresence::VCardUpdateNotReady:
        return;
    }
}

bool ContactAvatars::handleStanza(const QDomElement &stanza)
{
    if (!AvatarIq::isMetadataEvent(stanza))
        return false;
    // The publisher's PEP service sends from their bare address; a notification from anyone
    // else, or of a stranger's, is dropped (and is no text either).
    const QString from = stanza.attribute(QStringLiteral("from"));
    if (from.contains(QLatin1Char('/')) || !m_knows(from))
        return true;
    const auto announced = AvatarIq::readMetadata(AvatarIq::metadataOfEvent(stanza));
    const QDomElement items = stanza.firstChildElement(QStringLiteral("event"))
                                  .firstChildElement(QStringLiteral("items"));
    const bool retracted = !items.firstChildElement(QStringLiteral("retract")).isNull();
    if (announced)
        announce(from, Source::Pep, announced->hash, announced->bytes);
    else if (retracted)
        announce(from, Source::Pep, QString());
    return true;
}

void ContactAvatars::announce(
    const QString &bareJid, Source source, const QString &hash, qint64 bytes)
{
    if (!m_knows(bareJid) || (!hash.isEmpty() && !AvatarCache::isHash(hash)))
        return;
    if (source == Source::Pep && !hash.isEmpty())
        m_pepUsers.insert(bareJid);
    else if (source == Source::Pep)
        m_pepUsers.remove(bareJid);
    else if (m_pepUsers.contains(bareJid))
        return;
    m_wanted.insert(bareJid, { source, hash });
    if (bytes > ui::AvatarImage::MaxBytes) {
        if (m_tooLarge.size() >= MaxKept)
            m_tooLarge.clear();
        m_tooLarge.insert(hash);
    }
    if (hash.isEmpty() || m_tooLarge.contains(hash)) {
        show(bareJid, QString());
        return;
    }
    if (m_small.contains(hash) || fromCache(hash)) {
        show(bareJid, hash);
        return;
    }
    fetch(bareJid);
}

bool ContactAvatars::fromCache(const QString &hash)
{
    const QByteArray data = m_cache.load(hash);
    if (data.isEmpty())
        return false;
    const QByteArray small = smallPicture(data);
    if (small.isEmpty())
        return false;
    keep(hash, small);
    return true;
}

void ContactAvatars::keep(const QString &hash, const QByteArray &small)
{
    if (m_small.size() >= MaxKept) {
        // Only what someone shows now stays.
        QHash<QString, QByteArray> kept;
        for (const QString &shown : std::as_const(m_shown))
            kept.insert(shown, m_small.value(shown));
        m_small.swap(kept);
    }
    m_small.insert(hash, small);
}

void ContactAvatars::show(const QString &bareJid, const QString &hash)
{
    if (m_shown.value(bareJid) == hash)
        return;
    if (hash.isEmpty())
        m_shown.remove(bareJid);
    else
        m_shown.insert(bareJid, hash);
    emit changed(bareJid);
}

void ContactAvatars::fetch(const QString &bareJid)
{
    const Wanted wanted = m_wanted.value(bareJid);
    const QString key = bareJid + QLatin1Char('\n') + wanted.hash;
    if (wanted.hash.isEmpty() || m_busy.contains(bareJid) || m_tried.contains(key)
        || m_fetches.value(bareJid) >= MaxFetchesPerContact)
        return;
    m_tried.insert(key);
    m_busy.insert(bareJid);
    m_fetches[bareJid] += 1;
    const QString hash = wanted.hash;
    bool sent = false;
    if (wanted.source == Source::Pep) {
        sent = m_request(
            AvatarIq::requestData(bareJid, hash), [this, bareJid, hash](const QDomElement &answer) {
                fetched(bareJid, hash, AvatarIq::readData(answer, hash, ui::AvatarImage::MaxBytes));
            });
    } else {
        QXmppVCardIq request(bareJid);
        sent = m_request(request, [this, bareJid, hash](const QDomElement &answer) {
            fetched(bareJid, hash, AvatarIq::readVCardPhoto(answer, ui::AvatarImage::MaxBytes));
        });
    }
    m_requests[bareJid] += 1;
    if (!sent)
        m_busy.remove(bareJid);
}

void ContactAvatars::fetched(const QString &bareJid, const QString &hash, const QByteArray &data)
{
    m_busy.remove(bareJid);
    // Used only when it is the picture that was announced: the hash names it, and the cache
    // keeps it under that name.
    if (!data.isEmpty() && AvatarCache::hashOf(data) == hash) {
        const QByteArray small = smallPicture(data);
        if (!small.isEmpty()) {
            m_cache.store(data);
            keep(hash, small);
        }
    }
    // Everyone who shows this picture now gets it, the contact who sent it first.
    if (m_small.contains(hash)) {
        for (auto it = m_wanted.cbegin(); it != m_wanted.cend(); ++it) {
            if (it->hash == hash)
                show(it.key(), hash);
        }
    }
    // Announced another one meanwhile: that one next.
    if (m_wanted.value(bareJid).hash != hash && m_knows(bareJid))
        announce(bareJid, m_wanted.value(bareJid).source, m_wanted.value(bareJid).hash);
}

} // namespace xmpp
