/*
 * Carries each call of invite through a chain of requests, with its state in m_inviting under a
 * number of its own. onInfo picks the way: straight to sendAll, or first through onList and
 * makeMembers. Reply handlers hold only the number and look the entry up again, since the deadline
 * or connectionGone may have ended it between two steps. Once the first request is out, success
 * and failure alike go through end, which removes the entry and reports to the caller.
 */
#include "xmpp/RoomInvitations.h"

#include "messenger/Failure.h"
#include "xmpp/RoomStanzas.h"
#include "xmpp/RoomXml.h"
#include "xmpp/StanzaLink.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QXmppElement.h>
#include <QXmppMessage.h>

namespace xmpp {

namespace {

const QString MucAdmin = QStringLiteral("http://jabber.org/protocol/muc#admin");
const QString MembersOnly = QStringLiteral("muc_membersonly");
// A list of more than this is not read on.
constexpr int MaxListRead = 5000;

} // namespace

// What one call of invite needs until its end. It owns the deadline, so removing the last
// reference to it also removes the timer.
struct RoomInvitations::Inviting
{
    QString room;
    QStringList contacts;
    QString reason;
    QString affiliation;
    QString password;
    messenger::RoomDone done;
    QTimer deadline;
    // Requests for the owner and admin lists still unanswered; makeMembers runs when it falls to
    // 0.
    int listsWaiting = 0;
    QSet<QString> above; // contacts who are admins or owners there already
};

RoomInvitations::RoomInvitations(StanzaLink &link, Send send, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_send(std::move(send))
{ }

RoomInvitations::~RoomInvitations() = default;

QXmppMessage RoomInvitations::direct(
    const QString &room, const QString &contact, const QString &reason, const QString &password)
{
    QXmppMessage message;
    // Addressed to the contact, with the room named only inside the invitation; mediated does it
    // the other way round.
    message.setTo(contact);
    message.setType(QXmppMessage::Normal);
    message.setMucInvitationJid(room);
    if (!reason.isEmpty())
        message.setMucInvitationReason(reason);
    if (!password.isEmpty())
        message.setMucInvitationPassword(password);
    return message;
}

QXmppMessage RoomInvitations::mediated(
    const QString &room, const QString &contact, const QString &reason)
{
    QXmppMessage message;
    // Goes to the room, which passes it on to the contact named in the invite element. No password
    // is put in here.
    message.setTo(room);
    message.setType(QXmppMessage::Normal);
    QXmppElement invite;
    invite.setTagName(QStringLiteral("invite"));
    invite.setAttribute(QStringLiteral("to"), contact);
    if (!reason.isEmpty()) {
        QXmppElement why;
        why.setTagName(QStringLiteral("reason"));
        why.setValue(reason);
        invite.appendChild(why);
    }
    QXmppElement x;
    x.setTagName(QStringLiteral("x"));
    x.setAttribute(QStringLiteral("xmlns"), RoomStanzas::MucUserNamespace);
    x.appendChild(invite);
    message.setExtensions({ x });
    return message;
}

QString RoomInvitations::invite(const QString &room, const QStringList &contacts,
    const QString &reason, const QString &affiliation, const QString &password,
    messenger::RoomDone done)
{
    if (contacts.isEmpty())
        return tr("Choose whom to invite.");
    if (m_inviting.size() >= MaxAtOnce)
        return tr("Invitations are on their way already; try again in a while.");
    // A fresh number for each call, so two calls for the same room stay apart and a late reply
    // cannot reach a newer one.
    const quint64 id = ++m_next;
    auto inviting = std::make_shared<Inviting>();
    inviting->room = room;
    inviting->contacts = contacts;
    inviting->reason = reason;
    inviting->affiliation = affiliation;
    inviting->password = password;
    inviting->done = std::move(done);
    inviting->deadline.setSingleShot(true);
    connect(&inviting->deadline, &QTimer::timeout, this,
        [this, id] { end(id, tr("the group chat did not answer in time")); });
    // Started once, before the first request, and not restarted by later steps: it covers the
    // whole chain.
    inviting->deadline.start(m_timeoutMs);
    m_inviting.insert(id, inviting);
    QDomDocument document;
    const QDomElement info
        = RoomXml::element(document, RoomXml::DiscoInfo, QStringLiteral("query"));
    // The guarded pointer lets a reply that comes after this object is destroyed do nothing.
    const bool sent = m_link.request(room, QStringLiteral("get"), info,
        [self = QPointer<RoomInvitations>(this), id](const QDomElement &reply) {
            if (self)
                self->onInfo(id, reply);
        });
    if (!sent) {
        // Removed directly and not through end: the returned text is the answer here, and done
        // must not run as well.
        m_inviting.remove(id);
        return tr("You are not signed in.");
    }
    return QString();
}

void RoomInvitations::onInfo(quint64 id, const QDomElement &reply)
{
    const auto inviting = m_inviting.value(id);
    if (!inviting)
        return;
    // Stays false when the reply is an error, which leads to direct invitations. Only the first
    // 1000 features are looked at.
    bool membersOnly = false;
    if (RoomXml::isResult(reply)) {
        const QDomElement query
            = RoomXml::firstIn(reply, RoomXml::DiscoInfo, QStringLiteral("query"));
        int seen = 0;
        for (QDomElement e = query.firstChildElement(QStringLiteral("feature"));
             !e.isNull() && seen < 1000;
             e = e.nextSiblingElement(QStringLiteral("feature")), ++seen)
            membersOnly = membersOnly || e.attribute(QStringLiteral("var")) == MembersOnly;
    }
    if (!membersOnly) {
        sendAll(id, false);
        return;
    }
    // The affiliation is the one the caller gave, compared exactly. With anything else, such as
    // "member", the room has to pass the invitations on.
    if (inviting->affiliation != QLatin1String("owner")
        && inviting->affiliation != QLatin1String("admin")) {
        sendAll(id, true);
        return;
    }
    // Who is admin or owner there already stays so: making them a member would take that away.
    for (const QString &list : { QStringLiteral("owner"), QStringLiteral("admin") }) {
        QDomDocument document;
        QDomElement query = RoomXml::element(document, MucAdmin, QStringLiteral("query"));
        RoomXml::child(query, QStringLiteral("item"))
            .setAttribute(QStringLiteral("affiliation"), list);
        const bool sent = m_link.request(inviting->room, QStringLiteral("get"), query,
            [self = QPointer<RoomInvitations>(this), id](const QDomElement &answer) {
                if (self)
                    self->onList(id, answer);
            });
        // Counts only requests that went out: with one of the two sent, a single answer is enough
        // to go on. With none sent, no answer would come, so the invitation ends below.
        if (sent)
            ++inviting->listsWaiting;
    }
    if (inviting->listsWaiting == 0)
        end(id, tr("not connected"));
}

void RoomInvitations::onList(quint64 id, const QDomElement &reply)
{
    const auto inviting = m_inviting.value(id);
    if (!inviting)
        return;
    if (RoomXml::isResult(reply)) {
        const QDomElement query = RoomXml::firstIn(reply, MucAdmin, QStringLiteral("query"));
        int seen = 0;
        for (QDomElement item = query.firstChildElement(QStringLiteral("item"));
             !item.isNull() && seen < MaxListRead;
             item = item.nextSiblingElement(QStringLiteral("item")), ++seen) {
            // Cuts off the resource, the part from the first slash on, because contacts are bare
            // addresses. The match is made in lower case, so it finds only contacts that are held
            // in lower case.
            const QString jid
                = item.attribute(QStringLiteral("jid")).section(QLatin1Char('/'), 0, 0);
            if (inviting->contacts.contains(jid.toLower()))
                inviting->above.insert(jid.toLower());
        }
    }
    // A list we may not read (an admin asking for the owners, on some servers) leaves it to the
    // room: it refuses to change an owner's affiliation, and says so below.
    if (--inviting->listsWaiting == 0)
        makeMembers(id);
}

// Asks for all memberships in one request, so a refusal ends the whole before any invitation is
// sent. The entry must still exist when this is called; onList has just looked it up.
void RoomInvitations::makeMembers(quint64 id)
{
    const auto inviting = m_inviting.value(id);
    QDomDocument document;
    QDomElement query = RoomXml::element(document, MucAdmin, QStringLiteral("query"));
    int items = 0;
    for (const QString &contact : std::as_const(inviting->contacts)) {
        if (inviting->above.contains(contact))
            continue;
        QDomElement item = RoomXml::child(query, QStringLiteral("item"));
        item.setAttribute(QStringLiteral("affiliation"), QStringLiteral("member"));
        item.setAttribute(QStringLiteral("jid"), contact);
        ++items;
    }
    // With three contacts and one in above, two items are sent; with all three in above there is
    // nothing to change, and the invitations go out at once.
    if (items == 0) {
        sendAll(id, false);
        return;
    }
    const bool sent = m_link.request(inviting->room, QStringLiteral("set"), query,
        [self = QPointer<RoomInvitations>(this), id](const QDomElement &reply) {
            // An invitation already ended, by the deadline for example, must not go on to send
            // anything when the room answers late.
            if (!self || !self->m_inviting.contains(id))
                return;
            if (RoomXml::isResult(reply))
                self->sendAll(id, false);
            else
                self->end(id,
                    tr("the group chat did not let you make them members: %1")
                        .arg(RoomXml::problemOf(reply)));
        });
    if (!sent)
        end(id, tr("not connected"));
}

void RoomInvitations::sendAll(quint64 id, bool mediated)
{
    const auto inviting = m_inviting.value(id);
    if (!inviting)
        return;
    // The first failure stops the loop, and the contacts after it are not tried. The failure's own
    // reason goes to the caller.
    try {
        for (const QString &contact : std::as_const(inviting->contacts)) {
            // The class name is needed here because the parameter hides the method mediated.
            m_send(mediated
                    ? RoomInvitations::mediated(inviting->room, contact, inviting->reason)
                    : direct(inviting->room, contact, inviting->reason, inviting->password));
        }
    } catch (const messenger::Failure &failure) {
        end(id, failure.reason());
        return;
    }
    end(id, QString());
}

void RoomInvitations::end(quint64 id, const QString &problem)
{
    // Taking the entry out first makes done run at most once: a second call with the same number
    // finds nothing. It also frees the place, so done may call invite again.
    const auto inviting = m_inviting.take(id);
    if (!inviting)
        return;
    inviting->deadline.stop();
    if (!inviting->done)
        return;
    // An empty problem means success, and done then gets an empty text.
    if (problem.isEmpty())
        inviting->done(QString());
    else
        inviting->done(tr("The invitations to %1 were not sent: %2.").arg(inviting->room, problem));
}

void RoomInvitations::connectionGone()
{
    // Works on a copy of the numbers, because end removes entries and done may add new ones while
    // the loop runs.
    const auto ids = m_inviting.keys();
    for (const quint64 id : ids)
        end(id, tr("the connection to the server was lost"));
}

} // namespace xmpp
