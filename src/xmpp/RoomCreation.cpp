#include "xmpp/RoomCreation.h"

#include "messenger/Address.h"
#include "xmpp/RoomXml.h"
#include "xmpp/StanzaLink.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace xmpp {

namespace {

const QString RoomConfig = QStringLiteral("http://jabber.org/protocol/muc#roomconfig");

} // namespace

struct RoomCreation::Making
{
    enum class Step { Checking, Joining, Configuring };
    messenger::NewRoom asked;
    messenger::RoomMade made;
    Step step = Step::Checking;
    QTimer deadline;
    std::optional<RoomStanzas::Presence> self; // ours in the room, once it let us in
};

RoomCreation::RoomCreation(StanzaLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{ }

RoomCreation::~RoomCreation() = default;

QString RoomCreation::randomLocalPart()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString part = QStringLiteral("room-");
    for (int i = 0; i < 10; ++i)
        part += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return part;
}

QString RoomCreation::problemWith(const QString &service, const messenger::NewRoom &room)
{
    if (service.isEmpty())
        return tr("Your server offers no group chats.");
    const QString local = room.localPart.trimmed().toLower();
    if (local.size() > MaxLocalPartLength
        || !messenger::isBareAddress(local + QLatin1Char('@') + service)
        || local.contains(QLatin1Char('@')))
        return tr("\"%1\" cannot be the name of a room in its address: use letters, digits and "
                  "dashes.")
            .arg(RoomXml::cut(room.localPart, 100));
    if (room.nick.trimmed().isEmpty())
        return tr("A nickname is needed to make a room.");
    if (room.nick.size() > MaxNickLength)
        return tr("The nickname is too long (at most %1 characters).").arg(MaxNickLength);
    if (room.name.size() > MaxNameLength)
        return tr("The room's name is too long (at most %1 characters).").arg(MaxNameLength);
    for (const QChar c : room.nick + room.name) {
        if (c.category() == QChar::Other_Control)
            return tr("The room's name and nickname cannot hold control characters.");
    }
    return QString();
}

QString RoomCreation::create(
    const QString &service, const messenger::NewRoom &room, messenger::RoomMade made)
{
    messenger::NewRoom wanted = room;
    if (wanted.localPart.trimmed().isEmpty())
        wanted.localPart = randomLocalPart();
    wanted.localPart = wanted.localPart.trimmed().toLower();
    wanted.nick = wanted.nick.trimmed();
    const QString problem = problemWith(service, wanted);
    if (!problem.isEmpty())
        return problem;
    const QString address = wanted.localPart + QLatin1Char('@') + service.toLower();
    if (m_making.contains(address))
        return tr("The room %1 is being made already.").arg(address);
    if (m_making.size() >= MaxAtOnce)
        return tr("Too many rooms are being made; try again in a while.");
    auto making = std::make_shared<Making>();
    making->asked = wanted;
    making->made = std::move(made);
    making->deadline.setSingleShot(true);
    connect(&making->deadline, &QTimer::timeout, this,
        [this, address] { end(address, tr("the server did not answer in time"), true); });
    making->deadline.start(m_timeoutMs);
    m_making.insert(address, making);
    check(address);
    return QString();
}

void RoomCreation::check(const QString &room)
{
    QDomDocument document;
    const QDomElement info
        = RoomXml::element(document, RoomXml::DiscoInfo, QStringLiteral("query"));
    const bool sent = m_link.request(room, QStringLiteral("get"), info,
        [self = QPointer<RoomCreation>(this), room](const QDomElement &reply) {
            if (!self)
                return;
            const auto making = self->m_making.value(room);
            if (!making || making->step != Making::Step::Checking)
                return;
            if (RoomXml::isResult(reply)) {
                self->end(room, tr("there is a room with that address already"), false);
                return;
            }
            if (RoomXml::condition(reply) == QLatin1String("remote-server-timeout")) {
                self->end(room, RoomXml::problemOf(reply), false);
                return;
            }
            self->join(room);
        });
    if (!sent) {
        QMetaObject::invokeMethod(
            this, [this, room] { end(room, tr("not connected"), false); }, Qt::QueuedConnection);
    }
}

void RoomCreation::join(const QString &room)
{
    const auto making = m_making.value(room);
    making->step = Making::Step::Joining;
    QDomDocument document;
    QDomElement x = RoomXml::element(document, RoomXml::Muc, QStringLiteral("x"));
    // A new room has no history; an old one's is not wanted here.
    RoomXml::child(x, QStringLiteral("history")).setAttribute(QStringLiteral("maxchars"), 0);
    if (!m_link.sendPresence(room + QLatin1Char('/') + making->asked.nick, x, false))
        end(room, tr("not connected"), false);
}

void RoomCreation::handlePresence(const QDomElement &presence)
{
    const QString from = presence.attribute(QStringLiteral("from"));
    const QString room = from.section(QLatin1Char('/'), 0, 0).toLower();
    const auto making = m_making.value(room);
    if (!making || making->step != Making::Step::Joining
        || from.section(QLatin1Char('/'), 1) != making->asked.nick)
        return;
    const QString type = presence.attribute(QStringLiteral("type"));
    if (type == QLatin1String("error")) {
        const QString why = RoomXml::condition(presence);
        if (why == QLatin1String("conflict"))
            end(room, tr("the nickname %1 is taken there").arg(making->asked.nick), false);
        else if (why == QLatin1String("not-allowed") || why == QLatin1String("forbidden"))
            end(room, tr("the server does not let you make rooms"), false);
        else
            end(room, RoomXml::problemOf(presence), false);
        return;
    }
    if (!type.isEmpty())
        return;
    const QDomElement x = RoomXml::firstIn(presence, RoomXml::MucUser, QStringLiteral("x"));
    bool created = false;
    for (QDomElement status = x.firstChildElement(QStringLiteral("status")); !status.isNull();
         status = status.nextSiblingElement(QStringLiteral("status")))
        created = created || status.attribute(QStringLiteral("code")) == QLatin1String("201");
    if (!created) {
        // Somebody made it between our question and our join: it is theirs.
        end(room, tr("there is a room with that address already"), true);
        return;
    }
    making->self = RoomStanzas::readPresence(presence);
    if (!making->self) {
        end(room, tr("its answer could not be read"), true);
        return;
    }
    configure(room);
}

void RoomCreation::configure(const QString &room)
{
    const auto making = m_making.value(room);
    making->step = Making::Step::Configuring;
    QDomDocument document;
    QDomElement query = RoomXml::element(document, RoomXml::MucOwner, QStringLiteral("query"));
    QDomElement form = document.createElementNS(RoomXml::DataForms, QStringLiteral("x"));
    form.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    query.appendChild(form);
    // An empty form takes the service's defaults as they are (an instant room).
    if (!making->asked.name.isEmpty() || making->asked.persistent) {
        RoomXml::addField(form, QStringLiteral("FORM_TYPE"), RoomConfig);
        if (!making->asked.name.isEmpty())
            RoomXml::addField(form, QStringLiteral("muc#roomconfig_roomname"), making->asked.name);
        if (making->asked.persistent)
            RoomXml::addField(
                form, QStringLiteral("muc#roomconfig_persistentroom"), QStringLiteral("1"));
    }
    const bool sent = m_link.request(room, QStringLiteral("set"), query,
        [self = QPointer<RoomCreation>(this), room](const QDomElement &reply) {
            if (!self)
                return;
            const auto making = self->m_making.value(room);
            if (!making || making->step != Making::Step::Configuring)
                return;
            if (RoomXml::isResult(reply))
                self->end(room, QString(), false);
            else
                self->end(
                    room, tr("it could not be set up: %1").arg(RoomXml::problemOf(reply)), true);
        });
    if (!sent)
        end(room, tr("not connected"), false);
}

void RoomCreation::end(const QString &room, const QString &problem, bool leave)
{
    const auto making = m_making.take(room);
    if (!making)
        return;
    making->deadline.stop();
    if (leave && making->step != Making::Step::Checking)
        m_link.sendPresence(room + QLatin1Char('/') + making->asked.nick, QDomElement(), true);
    if (making->made) {
        if (problem.isEmpty())
            making->made(room, QString());
        else
            making->made(QString(), tr("The room %1 was not made: %2.").arg(room, problem));
    }
    if (problem.isEmpty() && m_handOver && making->self)
        m_handOver(room, *making->self);
}

void RoomCreation::connectionGone()
{
    const QStringList rooms = m_making.keys();
    for (const QString &room : rooms)
        end(room, tr("the connection to the server was lost"), false);
}

} // namespace xmpp
