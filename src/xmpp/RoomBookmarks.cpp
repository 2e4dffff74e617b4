#include "xmpp/RoomBookmarks.h"

#include "messenger/Address.h"
#include "xmpp/NamespacedXml.h"
#include "xmpp/RoomXml.h"
#include "xmpp/StanzaLink.h"

#include <QPointer>
#include <QTextStream>

namespace xmpp {

const QString RoomBookmarks::Namespace = QStringLiteral("urn:xmpp:bookmarks:1");
const QString RoomBookmarks::Notify = QStringLiteral("urn:xmpp:bookmarks:1+notify");
const QString RoomBookmarks::LegacyNamespace = QStringLiteral("storage:bookmarks");

namespace {

const QString Private = QStringLiteral("jabber:iq:private");
const QString Compat = QStringLiteral("urn:xmpp:bookmarks:1#compat");
const QString ConfigNodeMax = QStringLiteral("http://jabber.org/protocol/pubsub#config-node-max");
const QString PublishOptions = QStringLiteral("http://jabber.org/protocol/pubsub#publish-options");

QString bareOf(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0).toLower();
}

bool isTrue(const QString &value)
{
    return value == QLatin1String("true") || value == QLatin1String("1");
}

QString xmlOf(const QDomElement &element)
{
    QString text;
    QTextStream stream(&text);
    element.save(stream, -1);
    return text;
}

// An element kept as XML, read back into `document`; null when it is no longer XML.
QDomElement elementOf(QDomDocument &document, const QString &xml)
{
    QDomDocument parsed;
    if (!parseNamespaced(parsed, xml))
        return QDomElement();
    return document.importNode(parsed.documentElement(), true).toElement();
}

// The timeout answer a request gets when the server says nothing in time.
QDomElement timeoutAnswer(QDomDocument &document)
{
    QDomElement iq = document.createElement(QStringLiteral("iq"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("error"));
    QDomElement error = document.createElement(QStringLiteral("error"));
    error.setAttribute(QStringLiteral("type"), QStringLiteral("wait"));
    error.appendChild(
        document.createElementNS(RoomXml::Stanzas, QStringLiteral("remote-server-timeout")));
    iq.appendChild(error);
    document.appendChild(iq);
    return iq;
}

} // namespace

RoomBookmarks::RoomBookmarks(StanzaLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    m_deadline.setSingleShot(true);
}

QString RoomBookmarks::problemWith(const messenger::RoomBookmark &bookmark)
{
    if (!messenger::isBareAddress(bookmark.address) || !bookmark.address.contains(QLatin1Char('@')))
        return tr("\"%1\" is not the address of a room (room@service).")
            .arg(RoomXml::cut(bookmark.address, 100));
    if (bookmark.name.size() > MaxNameLength)
        return tr("The room's name is too long (at most %1 characters).").arg(MaxNameLength);
    if (bookmark.nick.size() > MaxNickLength)
        return tr("The nickname is too long (at most %1 characters).").arg(MaxNickLength);
    for (const QChar c : bookmark.name + bookmark.nick) {
        if (c.category() == QChar::Other_Control)
            return tr("The room's name and nickname cannot hold control characters.");
    }
    return QString();
}

void RoomBookmarks::ask(const QString &to, const QString &type, const QDomElement &child,
    std::function<void(const QDomElement &reply)> then)
{
    const int round = ++m_round;
    auto answer = [self = QPointer<RoomBookmarks>(this), round, then](const QDomElement &reply) {
        if (!self || round != self->m_round)
            return;
        self->m_deadline.stop();
        then(reply);
    };
    m_deadline.disconnect(this);
    connect(&m_deadline, &QTimer::timeout, this, [this, round, then] {
        if (round != m_round)
            return;
        ++m_round; // the answer, should it still come, is nobody's
        QDomDocument document;
        then(timeoutAnswer(document));
    });
    m_deadline.start(m_timeoutMs);
    if (!m_link.request(to, type, child, answer)) {
        m_deadline.stop();
        ++m_round;
        QDomDocument document;
        QDomElement iq = timeoutAnswer(document);
        QMetaObject::invokeMethod(
            this, [then, document, iq] { then(iq); }, Qt::QueuedConnection);
    }
}

// --- reading -------------------------------------------------------------------------------

void RoomBookmarks::start()
{
    m_ready = false;
    m_store = Store::Unknown;
    QDomDocument document;
    QDomElement query = RoomXml::element(document, RoomXml::DiscoInfo, QStringLiteral("query"));
    const QString account = bareOf(m_link.ownJid());
    ask(account, QStringLiteral("get"), query, [this](const QDomElement &reply) { onInfo(reply); });
}

void RoomBookmarks::onInfo(const QDomElement &reply)
{
    // An account that does not say what it offers gets the bookmarks every server keeps.
    bool compat = false;
    m_maxItems = false;
    if (RoomXml::isResult(reply)) {
        const QDomElement query
            = RoomXml::firstIn(reply, RoomXml::DiscoInfo, QStringLiteral("query"));
        int seen = 0;
        for (QDomElement feature = query.firstChildElement(QStringLiteral("feature"));
             !feature.isNull() && seen < 1000;
             feature = feature.nextSiblingElement(QStringLiteral("feature")), ++seen) {
            const QString var = feature.attribute(QStringLiteral("var"));
            compat = compat || var == Compat;
            m_maxItems = m_maxItems || var == ConfigNodeMax;
        }
    }
    m_store = compat ? Store::Pep : Store::Private;
    fetch();
}

void RoomBookmarks::fetch()
{
    QDomDocument document;
    if (m_store == Store::Pep) {
        QDomElement pubsub = RoomXml::element(document, RoomXml::PubSub, QStringLiteral("pubsub"));
        QDomElement items = RoomXml::child(pubsub, QStringLiteral("items"));
        items.setAttribute(QStringLiteral("node"), Namespace);
        ask(QString(), QStringLiteral("get"), pubsub,
            [this](const QDomElement &reply) { onPepItems(reply); });
        return;
    }
    QDomElement query = RoomXml::element(document, Private, QStringLiteral("query"));
    QDomElement storage = document.createElementNS(LegacyNamespace, QStringLiteral("storage"));
    query.appendChild(storage);
    ask(QString(), QStringLiteral("get"), query,
        [this](const QDomElement &reply) { onPrivate(reply); });
}

void RoomBookmarks::startFailed(const QString &reason)
{
    m_ready = false;
    emit failed(reason);
}

bool RoomBookmarks::readItem(
    const QDomElement &item, messenger::RoomBookmark *bookmark, Kept *kept) const
{
    const QDomElement conference = RoomXml::firstIn(item, Namespace, QStringLiteral("conference"));
    if (conference.isNull())
        return false;
    bookmark->address = item.attribute(QStringLiteral("id")).trimmed();
    bookmark->name = RoomXml::cut(conference.attribute(QStringLiteral("name")), MaxNameLength);
    bookmark->autojoin = isTrue(conference.attribute(QStringLiteral("autojoin")));
    bookmark->nick
        = RoomXml::cut(conference.firstChildElement(QStringLiteral("nick")).text(), MaxNickLength);
    const QString password = conference.firstChildElement(QStringLiteral("password")).text();
    bookmark->password = password.size() <= MaxPasswordLength ? password : QString();
    kept->password = password.size() <= MaxPasswordLength ? password : QString();
    const QDomElement extensions = conference.firstChildElement(QStringLiteral("extensions"));
    kept->extensions.clear();
    if (!extensions.isNull()) {
        const QString xml = xmlOf(extensions);
        if (xml.toUtf8().size() <= MaxKeptExtensionBytes)
            kept->extensions = xml;
    }
    bookmark->address = bookmark->address.toLower();
    return problemWith(*bookmark).isEmpty();
}

bool RoomBookmarks::readLegacy(
    const QDomElement &conference, messenger::RoomBookmark *bookmark) const
{
    bookmark->address = conference.attribute(QStringLiteral("jid")).trimmed().toLower();
    bookmark->name = RoomXml::cut(conference.attribute(QStringLiteral("name")), MaxNameLength);
    bookmark->autojoin = isTrue(conference.attribute(QStringLiteral("autojoin")));
    bookmark->nick
        = RoomXml::cut(conference.firstChildElement(QStringLiteral("nick")).text(), MaxNickLength);
    const QString password = conference.firstChildElement(QStringLiteral("password")).text();
    bookmark->password = password.size() <= MaxPasswordLength ? password : QString();
    return problemWith(*bookmark).isEmpty();
}

void RoomBookmarks::onPepItems(const QDomElement &reply)
{
    QVector<messenger::RoomBookmark> list;
    m_kept.clear();
    if (!RoomXml::isResult(reply)) {
        // No node yet: no bookmarks yet.
        if (RoomXml::condition(reply) != QLatin1String("item-not-found")) {
            startFailed(
                tr("The rooms you keep could not be read: %1.").arg(RoomXml::problemOf(reply)));
            return;
        }
    } else {
        const QDomElement items = RoomXml::firstIn(reply, RoomXml::PubSub, QStringLiteral("pubsub"))
                                      .firstChildElement(QStringLiteral("items"));
        for (QDomElement item = items.firstChildElement(QStringLiteral("item"));
             !item.isNull() && list.size() < MaxBookmarks;
             item = item.nextSiblingElement(QStringLiteral("item"))) {
            messenger::RoomBookmark bookmark;
            Kept kept;
            if (!readItem(item, &bookmark, &kept))
                continue;
            bool seen = false;
            for (const auto &b : std::as_const(list))
                seen = seen || b.address == bookmark.address;
            if (seen)
                continue;
            list.append(bookmark);
            m_kept.insert(bookmark.address, kept);
        }
    }
    m_ready = true;
    publishList(list, true);
    next();
}

void RoomBookmarks::onPrivate(const QDomElement &reply)
{
    if (!RoomXml::isResult(reply)) {
        m_store = Store::None;
        startFailed(tr("The server keeps no rooms for you: %1.").arg(RoomXml::problemOf(reply)));
        return;
    }
    m_ready = true;
    publishList(readPrivate(reply), true);
    next();
}

QVector<messenger::RoomBookmark> RoomBookmarks::readPrivate(const QDomElement &reply)
{
    const QDomElement storage
        = RoomXml::firstIn(RoomXml::firstIn(reply, Private, QStringLiteral("query")),
            LegacyNamespace, QStringLiteral("storage"));
    QVector<messenger::RoomBookmark> list;
    m_legacyOthers.clear();
    m_kept.clear();
    int othersBytes = 0;
    for (QDomElement e = storage.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        messenger::RoomBookmark bookmark;
        bool listed = false;
        if (e.localName() == QLatin1String("conference") && list.size() < MaxBookmarks
            && readLegacy(e, &bookmark)) {
            listed = true;
            for (const auto &b : std::as_const(list))
                listed = listed && b.address != bookmark.address;
        }
        if (listed) {
            list.append(bookmark);
            m_kept.insert(bookmark.address, { bookmark.password, QString() });
            continue;
        }
        // Links and rooms we cannot list stay in the storage as they are, up to a bound.
        const QString xml = xmlOf(e);
        othersBytes += int(xml.size());
        if (othersBytes <= MaxBookmarks * 1024)
            m_legacyOthers.append(xml);
    }
    return list;
}

void RoomBookmarks::publishList(QVector<messenger::RoomBookmark> list, bool read)
{
    // The list read at sign-in is news even when it is empty: until it comes, nobody knows
    // whether a room joined is kept already.
    if (list == m_bookmarks && !read)
        return;
    m_bookmarks = std::move(list);
    emit bookmarksChanged(m_bookmarks);
}

int RoomBookmarks::indexOf(const QString &address) const
{
    for (int i = 0; i < m_bookmarks.size(); ++i) {
        if (m_bookmarks.at(i).address == address)
            return i;
    }
    return -1;
}

// --- changes -------------------------------------------------------------------------------

QString RoomBookmarks::keep(const messenger::RoomBookmark &bookmark, messenger::RoomDone done)
{
    messenger::RoomBookmark wanted = bookmark;
    wanted.address = wanted.address.trimmed().toLower();
    const QString problem = problemWith(wanted);
    if (!problem.isEmpty())
        return problem;
    if (!m_ready)
        return tr("The rooms you keep have not been read from the server yet.");
    int count = int(m_bookmarks.size());
    for (const Change &change : std::as_const(m_changes))
        count += change.remove ? 0 : 1;
    if (indexOf(wanted.address) < 0 && count >= MaxBookmarks)
        return tr("You keep %1 rooms already; remove one first.").arg(MaxBookmarks);
    if (m_changes.size() >= MaxWaitingChanges)
        return tr("Too many changes to the rooms you keep are waiting; try again in a while.");
    m_changes.enqueue({ false, wanted, std::move(done) });
    next();
    return QString();
}

QString RoomBookmarks::drop(const QString &address, messenger::RoomDone done)
{
    if (!m_ready)
        return tr("The rooms you keep have not been read from the server yet.");
    if (m_changes.size() >= MaxWaitingChanges)
        return tr("Too many changes to the rooms you keep are waiting; try again in a while.");
    messenger::RoomBookmark gone;
    gone.address = address.trimmed().toLower();
    m_changes.enqueue({ true, gone, std::move(done) });
    next();
    return QString();
}

void RoomBookmarks::next()
{
    if (m_changing || m_changes.isEmpty() || !m_ready)
        return;
    m_changing = true;
    const Change &change = m_changes.head();
    if (m_store == Store::Pep) {
        if (change.remove)
            retract(change.bookmark.address);
        else
            publish(change.bookmark, m_maxItems);
        return;
    }
    rewriteLegacy();
}

void RoomBookmarks::finish(const QString &problem)
{
    if (!m_changing || m_changes.isEmpty())
        return;
    m_changing = false;
    const Change change = m_changes.dequeue();
    if (change.done) {
        change.done(problem.isEmpty()
                ? problem
                : tr("The room %1 could not be %2: %3.")
                      .arg(change.bookmark.address, change.remove ? tr("forgotten") : tr("kept"),
                          problem));
    }
    next();
}

void RoomBookmarks::publish(const messenger::RoomBookmark &bookmark, bool withMaxItems)
{
    const Kept kept = m_kept.value(bookmark.address);
    QDomDocument document;
    QDomElement pubsub = RoomXml::element(document, RoomXml::PubSub, QStringLiteral("pubsub"));
    QDomElement publishing = RoomXml::child(pubsub, QStringLiteral("publish"));
    publishing.setAttribute(QStringLiteral("node"), Namespace);
    QDomElement item = RoomXml::child(publishing, QStringLiteral("item"));
    item.setAttribute(QStringLiteral("id"), bookmark.address);
    QDomElement conference = document.createElementNS(Namespace, QStringLiteral("conference"));
    item.appendChild(conference);
    if (!bookmark.name.isEmpty())
        conference.setAttribute(QStringLiteral("name"), bookmark.name);
    if (bookmark.autojoin)
        conference.setAttribute(QStringLiteral("autojoin"), QStringLiteral("true"));
    if (!bookmark.nick.isEmpty())
        RoomXml::child(conference, QStringLiteral("nick"), bookmark.nick);
    if (!kept.password.isEmpty())
        RoomXml::child(conference, QStringLiteral("password"), kept.password);
    if (!kept.extensions.isEmpty()) {
        const QDomElement extensions = elementOf(document, kept.extensions);
        if (!extensions.isNull())
            conference.appendChild(extensions);
    }
    // Only our account may read them, and they stay.
    QDomElement options = RoomXml::child(pubsub, QStringLiteral("publish-options"));
    QDomElement form = document.createElementNS(RoomXml::DataForms, QStringLiteral("x"));
    form.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    options.appendChild(form);
    RoomXml::addField(form, QStringLiteral("FORM_TYPE"), PublishOptions);
    RoomXml::addField(form, QStringLiteral("pubsub#persist_items"), QStringLiteral("true"));
    RoomXml::addField(form, QStringLiteral("pubsub#access_model"), QStringLiteral("whitelist"));
    if (withMaxItems)
        RoomXml::addField(form, QStringLiteral("pubsub#max_items"), QStringLiteral("max"));
    ask(QString(), QStringLiteral("set"), pubsub,
        [this, bookmark, withMaxItems](const QDomElement &reply) {
            if (RoomXml::isResult(reply)) {
                QVector<messenger::RoomBookmark> list = m_bookmarks;
                messenger::RoomBookmark shown = bookmark;
                shown.password = m_kept.value(bookmark.address).password;
                const int at = indexOf(bookmark.address);
                if (at >= 0)
                    list[at] = shown;
                else
                    list.append(shown);
                m_kept[bookmark.address].password = shown.password;
                publishList(list);
                finish(QString());
                return;
            }
            // A node made by a client that set no maximum: the server refuses ours, and
            // takes the bookmark without it.
            const bool preconditionNotMet
                = !RoomXml::firstIn(reply.firstChildElement(QStringLiteral("error")),
                    QStringLiteral("http://jabber.org/protocol/pubsub#errors"),
                    QStringLiteral("precondition-not-met"))
                       .isNull();
            if (withMaxItems && preconditionNotMet) {
                publish(bookmark, false);
                return;
            }
            finish(RoomXml::problemOf(reply));
        });
}

void RoomBookmarks::retract(const QString &address)
{
    QDomDocument document;
    QDomElement pubsub = RoomXml::element(document, RoomXml::PubSub, QStringLiteral("pubsub"));
    QDomElement retracting = RoomXml::child(pubsub, QStringLiteral("retract"));
    retracting.setAttribute(QStringLiteral("node"), Namespace);
    retracting.setAttribute(QStringLiteral("notify"), QStringLiteral("true"));
    RoomXml::child(retracting, QStringLiteral("item")).setAttribute(QStringLiteral("id"), address);
    ask(QString(), QStringLiteral("set"), pubsub, [this, address](const QDomElement &reply) {
        // Gone already is gone.
        if (RoomXml::isResult(reply)
            || RoomXml::condition(reply) == QLatin1String("item-not-found")) {
            QVector<messenger::RoomBookmark> list = m_bookmarks;
            const int at = indexOf(address);
            if (at >= 0)
                list.remove(at);
            m_kept.remove(address);
            publishList(list);
            finish(QString());
            return;
        }
        finish(RoomXml::problemOf(reply));
    });
}

void RoomBookmarks::rewriteLegacy()
{
    // Another client may have changed the storage since we read it: read it again first.
    QDomDocument document;
    QDomElement query = RoomXml::element(document, Private, QStringLiteral("query"));
    query.appendChild(document.createElementNS(LegacyNamespace, QStringLiteral("storage")));
    ask(QString(), QStringLiteral("get"), query, [this](const QDomElement &reply) {
        if (!RoomXml::isResult(reply)) {
            finish(RoomXml::problemOf(reply));
            return;
        }
        publishList(readPrivate(reply));
        const Change &change = m_changes.head();
        QVector<messenger::RoomBookmark> list = m_bookmarks;
        const int at = indexOf(change.bookmark.address);
        if (change.remove) {
            if (at >= 0)
                list.remove(at);
        } else {
            messenger::RoomBookmark wanted = change.bookmark;
            wanted.password = m_kept.value(wanted.address).password;
            if (at >= 0)
                list[at] = wanted;
            else if (list.size() < MaxBookmarks)
                list.append(wanted);
            else {
                finish(tr("you keep %1 rooms already").arg(MaxBookmarks));
                return;
            }
        }
        QDomDocument out;
        QDomElement set = RoomXml::element(out, Private, QStringLiteral("query"));
        QDomElement storage = out.createElementNS(LegacyNamespace, QStringLiteral("storage"));
        set.appendChild(storage);
        for (const auto &b : std::as_const(list)) {
            QDomElement conference = RoomXml::child(storage, QStringLiteral("conference"));
            conference.setAttribute(QStringLiteral("jid"), b.address);
            if (!b.name.isEmpty())
                conference.setAttribute(QStringLiteral("name"), b.name);
            conference.setAttribute(QStringLiteral("autojoin"),
                b.autojoin ? QStringLiteral("true") : QStringLiteral("false"));
            if (!b.nick.isEmpty())
                RoomXml::child(conference, QStringLiteral("nick"), b.nick);
            if (!b.password.isEmpty())
                RoomXml::child(conference, QStringLiteral("password"), b.password);
        }
        for (const QString &xml : std::as_const(m_legacyOthers)) {
            const QDomElement other = elementOf(out, xml);
            if (!other.isNull())
                storage.appendChild(other);
        }
        ask(QString(), QStringLiteral("set"), set, [this, list](const QDomElement &written) {
            if (!RoomXml::isResult(written)) {
                finish(RoomXml::problemOf(written));
                return;
            }
            m_kept.clear();
            for (const auto &b : list)
                m_kept.insert(b.address, { b.password, QString() });
            publishList(list);
            finish(QString());
        });
    });
}

void RoomBookmarks::connectionGone()
{
    ++m_round;
    m_deadline.stop();
    m_ready = false;
    QQueue<Change> failed;
    failed.swap(m_changes);
    m_changing = false;
    for (const Change &change : std::as_const(failed)) {
        if (change.done)
            change.done(
                tr("The room %1 could not be %2: the connection to the server was lost.")
                    .arg(change.bookmark.address, change.remove ? tr("forgotten") : tr("kept")));
    }
}

// --- changes of other clients --------------------------------------------------------------

bool RoomBookmarks::handleMessage(const QDomElement &message)
{
    const QDomElement event
        = RoomXml::firstIn(message, RoomXml::PubSubEvent, QStringLiteral("event"));
    if (event.isNull())
        return false;
    QDomElement items = event.firstChildElement(QStringLiteral("items"));
    const QDomElement purge = event.firstChildElement(QStringLiteral("purge"));
    const QString node = !items.isNull() ? items.attribute(QStringLiteral("node"))
                                         : purge.attribute(QStringLiteral("node"));
    if (node != Namespace)
        return false;
    // Only our own account speaks for our bookmarks; anybody can send such a message.
    const QString from = message.attribute(QStringLiteral("from"));
    if (!from.isEmpty() && bareOf(from) != bareOf(m_link.ownJid()))
        return true;
    if (m_store != Store::Pep || !m_ready)
        return true;
    QVector<messenger::RoomBookmark> list = m_bookmarks;
    if (!purge.isNull()) {
        list.clear();
        m_kept.clear();
    }
    int seen = 0;
    for (QDomElement e = items.firstChildElement(); !e.isNull() && seen < MaxBookmarks;
         e = e.nextSiblingElement(), ++seen) {
        const QString address = e.attribute(QStringLiteral("id")).trimmed().toLower();
        int at = -1;
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).address == address)
                at = i;
        }
        if (e.localName() == QLatin1String("retract")) {
            if (at >= 0)
                list.remove(at);
            m_kept.remove(address);
            continue;
        }
        if (e.localName() != QLatin1String("item"))
            continue;
        messenger::RoomBookmark bookmark;
        Kept kept;
        if (!readItem(e, &bookmark, &kept))
            continue;
        if (at >= 0)
            list[at] = bookmark;
        else if (list.size() < MaxBookmarks)
            list.append(bookmark);
        else
            continue;
        m_kept.insert(bookmark.address, kept);
    }
    publishList(list);
    return true;
}

} // namespace xmpp
