#include "xmpp/RoomArchive.h"

#include "messenger/Address.h"
#include "xmpp/RoomXml.h"
#include "xmpp/StanzaLink.h"

#include <QPointer>
#include <QUuid>

namespace xmpp {

const QString RoomArchive::Namespace = QStringLiteral("urn:xmpp:mam:2");

namespace {

const QString Rsm = QStringLiteral("http://jabber.org/protocol/rsm");
const QString Forward = QStringLiteral("urn:xmpp:forward:0");
const QString Delay = QStringLiteral("urn:xmpp:delay");
const QString StanzaIds = QStringLiteral("urn:xmpp:sid:0");

QString bareOf(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0).toLower();
}

} // namespace

struct RoomArchive::Query
{
    messenger::RoomArchiveQuery asked;
    messenger::RoomArchiveAnswer answer;
    messenger::RoomArchive result;
    int onThisPage = 0;
    QString lastId; // of the page under way, as its results said
    QString firstId;
    // Newest first: the page under way (its texts go before those read already), and whether
    // the text to go down to has come.
    QVector<messenger::RoomArchiveText> pageTexts;
    bool reachedAnchor = false;
    int page = 0;
    QTimer deadline;
};

RoomArchive::RoomArchive(StanzaLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{ }

RoomArchive::~RoomArchive() = default;

QString RoomArchive::fetch(
    const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer)
{
    const QString room = query.room.trimmed().toLower();
    if (!messenger::isBareAddress(room) || !room.contains(QLatin1Char('@')))
        return tr("\"%1\" is not the address of a room.").arg(RoomXml::cut(query.room, 100));
    if (query.afterId.size() > MaxIdLength)
        return tr("The archive id is too long.");
    if (m_queries.size() >= MaxQueries)
        return tr("Too many archives are being read; try again in a while.");
    auto q = std::make_shared<Query>();
    q->asked = query;
    q->asked.room = room;
    q->asked.max = qBound(1, query.max, MaxTexts);
    q->answer = std::move(answer);
    q->deadline.setSingleShot(true);
    const QString queryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    connect(&q->deadline, &QTimer::timeout, this,
        [this, queryId] { end(queryId, false, tr("The room's archive did not answer in time.")); });
    m_queries.insert(queryId, q);
    askPage(queryId, query.newestFirst ? QString() : query.afterId);
    return QString();
}

void RoomArchive::askPage(const QString &queryId, const QString &after)
{
    const auto q = m_queries.value(queryId);
    if (!q)
        return;
    ++q->page;
    q->onThisPage = 0;
    q->lastId.clear();
    q->firstId.clear();
    q->pageTexts.clear();
    const bool backwards = q->asked.newestFirst;
    QDomDocument document;
    QDomElement query = RoomXml::element(document, Namespace, QStringLiteral("query"));
    query.setAttribute(QStringLiteral("queryid"), queryId);
    // The time matters only for the first page and only without an id; later pages go on
    // after the last id. Read backwards, the time bounds every page, as the archive goes on
    // before the first id of the page before.
    if ((after.isEmpty() || backwards) && q->asked.since.isValid()) {
        QDomElement form = document.createElementNS(RoomXml::DataForms, QStringLiteral("x"));
        form.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
        query.appendChild(form);
        RoomXml::addField(form, QStringLiteral("FORM_TYPE"), Namespace);
        RoomXml::addField(
            form, QStringLiteral("start"), q->asked.since.toUTC().toString(Qt::ISODate));
    }
    QDomElement set = document.createElementNS(Rsm, QStringLiteral("set"));
    query.appendChild(set);
    const int left = q->asked.max - int(q->result.texts.size());
    RoomXml::child(set, QStringLiteral("max"), QString::number(qMin(m_pageSize, left)));
    if (backwards) {
        if (after.isEmpty())
            set.appendChild(document.createElementNS(Rsm, QStringLiteral("before")));
        else
            RoomXml::child(set, QStringLiteral("before"), after);
    } else if (!after.isEmpty())
        RoomXml::child(set, QStringLiteral("after"), after);
    else if (!q->asked.since.isValid())
        // Neither an id nor a time: the newest page, the last of the archive.
        set.appendChild(document.createElementNS(Rsm, QStringLiteral("before")));
    const int page = q->page;
    q->deadline.start(m_timeoutMs);
    const bool sent = m_link.request(q->asked.room, QStringLiteral("set"), query,
        [self = QPointer<RoomArchive>(this), queryId, page](const QDomElement &reply) {
            if (!self)
                return;
            const auto q = self->m_queries.value(queryId);
            if (q && q->page == page)
                self->onPage(queryId, reply);
        });
    if (!sent) {
        QMetaObject::invokeMethod(
            this,
            [this, queryId] {
                end(queryId, false, tr("The room's archive could not be asked: not connected."));
            },
            Qt::QueuedConnection);
    }
}

bool RoomArchive::handleMessage(const QDomElement &message)
{
    const QDomElement result = RoomXml::firstIn(message, Namespace, QStringLiteral("result"));
    if (result.isNull())
        return false;
    // A result of somebody else's query, or one that does not come from the room asked, is
    // nobody's; it is taken all the same, as it is no text.
    const auto q = m_queries.value(result.attribute(QStringLiteral("queryid")));
    if (!q)
        return true;
    const QString from = message.attribute(QStringLiteral("from"));
    if (from.contains(QLatin1Char('/')) || bareOf(from) != q->asked.room)
        return true;
    if (q->onThisPage >= m_pageSize || q->result.texts.size() + q->pageTexts.size() >= q->asked.max)
        return true;
    ++q->onThisPage;
    const QString id = result.attribute(QStringLiteral("id"));
    if (id.isEmpty() || id.size() > MaxIdLength)
        return true;
    q->lastId = id;
    if (q->firstId.isEmpty())
        q->firstId = id;
    if (q->asked.newestFirst && id == q->asked.afterId) {
        // The text the gap starts after: it and what came before it on this page are known.
        q->reachedAnchor = true;
        q->pageTexts.clear();
        return true;
    }
    const QDomElement forwarded = RoomXml::firstIn(result, Forward, QStringLiteral("forwarded"));
    const QDomElement inner = forwarded.firstChildElement(QStringLiteral("message"));
    const QString author = inner.attribute(QStringLiteral("from"));
    // The room's own texts come from its bare address; a participant's from its occupant one.
    // Only what was said to everyone: a private text never comes this way.
    if (bareOf(author) != q->asked.room
        || inner.attribute(QStringLiteral("type")) != QLatin1String("groupchat"))
        return true;
    const QString body = inner.firstChildElement(QStringLiteral("body")).text();
    if (body.isEmpty())
        return true;
    messenger::RoomArchiveText text;
    text.nick = RoomXml::cut(author.section(QLatin1Char('/'), 1), MaxNickLength);
    text.body = RoomXml::cut(body, MaxBodyLength);
    text.stanzaId = id;
    QString stamp = RoomXml::firstIn(forwarded, Delay, QStringLiteral("delay"))
                        .attribute(QStringLiteral("stamp"));
    text.stamp = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    if (!text.stamp.isValid())
        text.stamp = QDateTime::fromString(stamp, Qt::ISODate);
    text.stamp = text.stamp.toUTC();
    const QDomElement origin = RoomXml::firstIn(inner, StanzaIds, QStringLiteral("origin-id"));
    text.originId = RoomXml::cut(origin.attribute(QStringLiteral("id")), MaxIdLength);
    text.id = RoomXml::cut(inner.attribute(QStringLiteral("id")), MaxIdLength);
    if (q->asked.newestFirst)
        q->pageTexts.append(text);
    else
        q->result.texts.append(text);
    return true;
}

void RoomArchive::onPage(const QString &queryId, const QDomElement &reply)
{
    const auto q = m_queries.value(queryId);
    if (!q)
        return;
    q->deadline.stop();
    if (!RoomXml::isResult(reply)) {
        end(queryId, false,
            tr("The room's archive could not be read: %1.").arg(RoomXml::problemOf(reply)));
        return;
    }
    const QDomElement fin = RoomXml::firstIn(reply, Namespace, QStringLiteral("fin"));
    if (fin.isNull()) {
        end(queryId, false, tr("The room's archive gave an answer that made no sense."));
        return;
    }
    const QDomElement set = RoomXml::firstIn(fin, Rsm, QStringLiteral("set"));
    const QString last = set.firstChildElement(QStringLiteral("last")).text();
    const bool complete = fin.attribute(QStringLiteral("complete")) == QLatin1String("true")
        || fin.attribute(QStringLiteral("complete")) == QLatin1String("1");
    if (q->asked.newestFirst) {
        const QString first = set.firstChildElement(QStringLiteral("first")).text();
        q->result.texts = q->pageTexts + q->result.texts;
        q->pageTexts.clear();
        // Going back ends at the text the gap starts after, at the start of the archive (or of
        // the time asked), or when the archive stops making progress.
        if (q->reachedAnchor || complete || q->onThisPage == 0 || first.isEmpty()) {
            end(queryId, true, QString());
            return;
        }
        if (q->result.texts.size() >= q->asked.max) {
            end(queryId, false, QString());
            return;
        }
        askPage(queryId, first.size() <= MaxIdLength ? first : q->firstId);
        return;
    }
    // A page of the newest texts is all we asked for; otherwise go on until the archive has
    // no more, the cap is reached, or the archive stops making progress.
    const bool newest = q->asked.afterId.isEmpty() && !q->asked.since.isValid();
    if (complete || newest || q->onThisPage == 0 || last.isEmpty()) {
        end(queryId, complete || q->onThisPage == 0 || last.isEmpty(), QString());
        return;
    }
    if (q->result.texts.size() >= q->asked.max) {
        end(queryId, false, QString());
        return;
    }
    askPage(queryId, last.size() <= MaxIdLength ? last : q->lastId);
}

void RoomArchive::end(const QString &queryId, bool complete, const QString &problem)
{
    const auto q = m_queries.take(queryId);
    if (!q)
        return;
    q->deadline.stop();
    // What the page under way brought goes right before what came already.
    q->result.texts = q->pageTexts + q->result.texts;
    q->pageTexts.clear();
    q->result.complete = complete && problem.isEmpty();
    q->result.problem = problem;
    if (q->answer)
        q->answer(q->result);
}

void RoomArchive::connectionGone()
{
    const QStringList ids = m_queries.keys();
    for (const QString &id : ids)
        end(id, false,
            tr("The room's archive could not be read: the connection to the server was lost."));
}

} // namespace xmpp
