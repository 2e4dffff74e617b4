#include "xmpp/RoomService.h"

#include "xmpp/RoomXml.h"
#include "xmpp/StanzaLink.h"

#include <QPointer>

namespace xmpp {

RoomService::RoomService(StanzaLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_pending <= 0)
            return;
        m_pending = 0;
        ++m_round;
        emit discovered(m_jid);
    });
}

void RoomService::discover()
{
    m_jid.clear();
    m_jidOrder = -1;
    const int round = ++m_round;
    m_pending = 1;
    m_deadline.start(m_timeoutMs);
    QDomDocument document;
    const QDomElement query
        = RoomXml::element(document, RoomXml::DiscoItems, QStringLiteral("query"));
    const bool sent = m_link.request(m_link.domain(), QStringLiteral("get"), query,
        [self = QPointer<RoomService>(this), round](const QDomElement &reply) {
            if (self && round == self->m_round)
                self->onItems(reply, round);
        });
    if (!sent) {
        m_pending = 0;
        m_deadline.stop();
    }
}

void RoomService::connectionGone()
{
    ++m_round;
    m_pending = 0;
    m_deadline.stop();
}

void RoomService::onItems(const QDomElement &reply, int round)
{
    if (RoomXml::isResult(reply)) {
        const QDomElement query
            = RoomXml::firstIn(reply, RoomXml::DiscoItems, QStringLiteral("query"));
        int asked = 0;
        for (QDomElement item = query.firstChildElement(QStringLiteral("item"));
             !item.isNull() && asked < MaxItemsAsked;
             item = item.nextSiblingElement(QStringLiteral("item"))) {
            const QString jid = item.attribute(QStringLiteral("jid")).trimmed().toLower();
            // A service is a domain of its own: no user, no resource.
            if (jid.isEmpty() || jid.size() > 1023 || jid.contains(QLatin1Char('@'))
                || jid.contains(QLatin1Char('/')) || jid.contains(QLatin1Char(' ')))
                continue;
            const int order = asked++;
            QDomDocument document;
            const QDomElement info
                = RoomXml::element(document, RoomXml::DiscoInfo, QStringLiteral("query"));
            const bool sent = m_link.request(jid, QStringLiteral("get"), info,
                [self = QPointer<RoomService>(this), round, jid, order](const QDomElement &answer) {
                    if (self && round == self->m_round)
                        self->onInfo(jid, order, answer, round);
                });
            if (sent)
                ++m_pending;
        }
    }
    answered(round);
}

void RoomService::onInfo(const QString &jid, int order, const QDomElement &reply, int round)
{
    if (RoomXml::isResult(reply)) {
        const QDomElement query
            = RoomXml::firstIn(reply, RoomXml::DiscoInfo, QStringLiteral("query"));
        bool conference = false;
        bool muc = false;
        int seen = 0;
        for (QDomElement e = query.firstChildElement(); !e.isNull() && seen < 1000;
             e = e.nextSiblingElement(), ++seen) {
            if (e.localName() == QLatin1String("identity"))
                conference = conference
                    || (e.attribute(QStringLiteral("category")) == QLatin1String("conference")
                        && e.attribute(QStringLiteral("type")) == QLatin1String("text"));
            else if (e.localName() == QLatin1String("feature"))
                muc = muc || e.attribute(QStringLiteral("var")) == RoomXml::Muc;
        }
        // The first the server lists, not the first to answer.
        if (conference && muc && (m_jidOrder < 0 || order < m_jidOrder)) {
            m_jid = jid;
            m_jidOrder = order;
        }
    }
    answered(round);
}

void RoomService::answered(int round)
{
    if (round != m_round || m_pending <= 0)
        return;
    if (--m_pending == 0) {
        m_deadline.stop();
        emit discovered(m_jid);
    }
}

} // namespace xmpp
