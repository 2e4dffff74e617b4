/*
 * Joins requests for one device's disco#info, so that callers who ask while a request is under way
 * share its outcome. ask() serves what m_known holds, or else parks the answer in m_waiting and
 * sends a request. The reply, a failed send and the timeout all end in settle(), where the first
 * to arrive wins and the others find their round gone.
 */
#include "xmpp/PeerFeatures.h"

#include "xmpp/hooks/IqRequests.h"

#include <QXmppDiscoveryIq.h>

#include <QDomElement>
#include <QPointer>
#include <QTimer>

namespace xmpp {

PeerFeatures::PeerFeatures(IqRequests &iq, QObject *parent)
    : QObject(parent)
    , m_iq(iq)
{ }

void PeerFeatures::ask(const QString &fullJid, Answer answer)
{
    const auto known = m_known.constFind(fullJid);
    if (known != m_known.cend()) {
        // A copy, as the entry may be forgotten before the queued call runs.
        const Features features = *known;
        QMetaObject::invokeMethod(
            this, [answer, features] { answer(features); }, Qt::QueuedConnection);
        return;
    }
    // Read before the next line, whose operator[] creates the entry and would make every first
    // request look under way.
    const bool asking = m_waiting.contains(fullJid);
    m_waiting[fullJid].append(std::move(answer));
    if (asking)
        return;
    // If round 1 times out and round 2 is asked for the same device, a late reply to round 1 no
    // longer matches and is dropped.
    const int round = ++m_nextRound;
    m_rounds.insert(fullJid, round);
    QXmppDiscoveryIq info;
    info.setType(QXmppIq::Get);
    info.setQueryType(QXmppDiscoveryIq::InfoQuery);
    info.setTo(fullJid);
    // The requests outlive us when the client goes first.
    const bool sent = m_iq.send(
        info, [self = QPointer<PeerFeatures>(this), fullJid, round](const QDomElement &reply) {
            if (!self)
                return;
            Features features;
            if (reply.attribute(QStringLiteral("type")) == QLatin1String("result")) {
                features.answered = true;
                const QDomElement query = reply.firstChildElement(QStringLiteral("query"));
                // Bounds what one reply can make us keep: 256 features of at most 200 characters
                // each.
                int seen = 0;
                for (QDomElement feature = query.firstChildElement(QStringLiteral("feature"));
                     !feature.isNull() && seen < MaxFeatures;
                     feature = feature.nextSiblingElement(QStringLiteral("feature")), ++seen)
                    features.features << feature.attribute(QStringLiteral("var")).left(200);
                seen = 0;
                for (QDomElement identity = query.firstChildElement(QStringLiteral("identity"));
                     !identity.isNull() && seen < MaxIdentities;
                     identity = identity.nextSiblingElement(QStringLiteral("identity")), ++seen) {
                    if (identity.attribute(QStringLiteral("category")) == QLatin1String("client"))
                        features.clientNames
                            << identity.attribute(QStringLiteral("name")).left(200);
                }
            }
            self->settle(fullJid, features, round);
        });
    if (!sent) {
        QMetaObject::invokeMethod(
            this, [this, fullJid, round] { settle(fullJid, {}, round); }, Qt::QueuedConnection);
        return;
    }
    // A client that keeps us waiting longer than this is taken as one that told nothing.
    QTimer::singleShot(m_timeoutMs, this, [this, fullJid, round] { settle(fullJid, {}, round); });
}

void PeerFeatures::settle(const QString &fullJid, const Features &features, int round)
{
    // A settled device has no entry, so value() gives 0, which matches no round, as they start at
    // 1.
    if (m_rounds.value(fullJid) != round)
        return;
    m_rounds.remove(fullJid);
    // An error reply is not kept either.
    if (features.answered)
        m_known.insert(fullJid, features);
    // Taken out before any answer runs, so an answer may itself call ask() for this device and
    // start afresh.
    const QList<Answer> answers = m_waiting.take(fullJid);
    for (const Answer &answer : answers)
        answer(features);
}

void PeerFeatures::forget(const QString &fullJid)
{
    m_known.remove(fullJid);
}

void PeerFeatures::clear()
{
    m_known.clear();
}

} // namespace xmpp
