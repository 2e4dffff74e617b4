/*
 * Finds the server's HTTP upload service and turns its answers into upload slots. Discovery asks
 * the account's domain for its items, then asks the listed services what they offer; a round
 * number and a count of awaited answers, shared by the callbacks, decide when discovered() goes
 * out. The service found gives its JID and size limit, and a slot request is then addressed to
 * that JID. Slot answers are checked before they are handed on, so a caller gets either a usable
 * slot or a text saying why there is none.
 */
#include "xmpp/UploadService.h"

#include "transfers/HttpTransfer.h"
#include "xmpp/hooks/IqRequests.h"

#include <QXmppClient.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppIq.h>

#include <QDomElement>
#include <QLocale>
#include <QPointer>
#include <QXmlStreamWriter>

namespace xmpp {

const QString UploadService::Namespace = QStringLiteral("urn:xmpp:http:upload:0");

namespace {

// A server lists a handful of services; one that lists thousands gets a handful asked.
constexpr int MaxItemsAsked = 32;

// A reply without a type attribute counts as a failure too.
bool isResult(const QDomElement &reply)
{
    return reply.attribute(QStringLiteral("type")) == QLatin1String("result");
}

// The base class writes the iq element with its id and address; this class adds only the request
// inside it.
class SlotRequestIq : public QXmppIq
{
public:
    SlotRequestIq(const QString &fileName, qint64 size, const QString &contentType)
        : QXmppIq(QXmppIq::Get)
        , m_fileName(fileName)
        , m_size(size)
        , m_contentType(contentType)
    { }

protected:
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override
    {
        writer->writeStartElement(QStringLiteral("request"));
        writer->writeDefaultNamespace(UploadService::Namespace);
        writer->writeAttribute(QStringLiteral("filename"), m_fileName);
        writer->writeAttribute(QStringLiteral("size"), QString::number(m_size));
        writer->writeAttribute(QStringLiteral("content-type"), m_contentType);
        writer->writeEndElement();
    }

private:
    QString m_fileName;
    qint64 m_size;
    QString m_contentType;
};

// The text of a stanza error's condition and text, for the user.
QString errorOf(const QDomElement &reply)
{
    // Without an error element this is a null element: the loop does not run and the result is
    // empty.
    const QDomElement error = reply.firstChildElement(QStringLiteral("error"));
    QString condition;
    QString text;
    for (QDomElement child = error.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        // The namespace check on the condition passes over the service's own elements, such as
        // file-too-large, which may stand beside it. The server's text is cut to 200 characters,
        // as it ends up in a message to the user.
        if (child.tagName() == QLatin1String("text"))
            text = child.text().left(200);
        else if (condition.isEmpty()
            && child.namespaceURI() == QLatin1String("urn:ietf:params:xml:ns:xmpp-stanzas"))
            condition = child.tagName();
    }
    if (condition == QLatin1String("remote-server-timeout"))
        return QObject::tr("the server did not answer in time");
    // Both values go in with one call, so a "%1" or "%2" inside the server's text stays as it is.
    // For example, "not-allowed" and "Quota reached" give "not-allowed: Quota reached".
    return text.isEmpty() ? condition : QStringLiteral("%1: %2").arg(condition, text);
}

} // namespace

UploadService::UploadService(QXmppClient &xmpp, IqRequests &iq, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_iq(iq)
{ }

// Leaves the round and the count alone. Called during a discovery, a JID set here stays, because
// infoArrived() fills only an empty one; the next discover() clears it.
void UploadService::setService(const QString &jid, qint64 maxFileSize)
{
    m_jid = jid;
    m_maxFileSize = maxFileSize;
}

qint64 UploadService::maxFileSizeIn(const QDomElement &infoQuery)
{
    for (QDomElement form = infoQuery.firstChildElement(QStringLiteral("x")); !form.isNull();
         form = form.nextSiblingElement(QStringLiteral("x"))) {
        if (form.namespaceURI() != QLatin1String("jabber:x:data"))
            continue;
        // FORM_TYPE may come after max-file-size, so the whole form is read before deciding whose
        // it is. A negative or unreadable limit becomes 0, which means no limit.
        bool ours = false;
        qint64 limit = 0;
        for (QDomElement field = form.firstChildElement(QStringLiteral("field")); !field.isNull();
             field = field.nextSiblingElement(QStringLiteral("field"))) {
            const QString var = field.attribute(QStringLiteral("var"));
            const QString value = field.firstChildElement(QStringLiteral("value")).text().trimmed();
            if (var == QLatin1String("FORM_TYPE"))
                ours = value == Namespace;
            else if (var == QLatin1String("max-file-size"))
                limit = qMax<qint64>(0, value.toLongLong());
        }
        if (ours)
            return limit;
    }
    return 0;
}

void UploadService::discover()
{
    m_jid.clear();
    m_maxFileSize = 0;
    // Answers to an earlier discovery carry an older number and are dropped, so they can neither
    // set the service nor lower the new count.
    const int round = ++m_round;
    // The one answer awaited at first is the item list; itemsArrived() adds one for each service
    // asked.
    m_pendingAnswers = 1;
    QXmppDiscoveryIq items;
    items.setType(QXmppIq::Get);
    items.setQueryType(QXmppDiscoveryIq::ItemsQuery);
    items.setTo(m_xmpp.configuration().domain());
    const bool sent
        = m_iq.send(items, [self = QPointer<UploadService>(this), round](const QDomElement &reply) {
              if (!self || round != self->m_round)
                  return;
              self->itemsArrived(reply, round);
          });
    if (!sent)
        m_pendingAnswers = 0;
}

// The list's own place in the count is given up only at the end. With three services asked the
// count goes from 1 to 4, then to 3 here, and the third info answer brings it to 0. An error reply
// asks nobody and ends the discovery at once.
void UploadService::itemsArrived(const QDomElement &reply, int round)
{
    if (isResult(reply)) {
        QXmppDiscoveryIq parsed;
        parsed.parse(reply);
        const auto found = parsed.items();
        // Entries skipped below use up the limit too.
        for (int i = 0; i < found.size() && i < MaxItemsAsked; ++i) {
            const QString jid = found.at(i).jid();
            // A service is addressed by a plain domain; "@" or "/" marks an account, a room or a
            // device.
            if (jid.isEmpty() || jid.contains(QLatin1Char('@')) || jid.contains(QLatin1Char('/')))
                continue;
            QXmppDiscoveryIq info;
            info.setType(QXmppIq::Get);
            info.setQueryType(QXmppDiscoveryIq::InfoQuery);
            info.setTo(jid);
            const bool asked = m_iq.send(info,
                [self = QPointer<UploadService>(this), round, jid](const QDomElement &infoReply) {
                    if (self && round == self->m_round)
                        self->infoArrived(jid, infoReply, round);
                });
            // A request that was not sent brings no answer, and counting it would keep the
            // discovery from ending.
            if (asked)
                ++m_pendingAnswers;
        }
    }
    answered(round);
}

void UploadService::infoArrived(const QString &jid, const QDomElement &infoReply, int round)
{
    const QDomElement query = infoReply.firstChildElement(QStringLiteral("query"));
    bool offers = false;
    for (QDomElement feature = query.firstChildElement(QStringLiteral("feature"));
         !feature.isNull() && !offers;
         feature = feature.nextSiblingElement(QStringLiteral("feature")))
        offers = feature.attribute(QStringLiteral("var")) == Namespace;
    // The first service the server names is the one used.
    if (isResult(infoReply) && offers && m_jid.isEmpty())
        setService(jid, maxFileSizeIn(query));
    // Errors and services without uploads count as answers as well.
    answered(round);
}

void UploadService::answered(int round)
{
    if (round != m_round || m_pendingAnswers <= 0)
        return;
    if (--m_pendingAnswers == 0)
        emit discovered();
}

// On false, the slot may be partly filled and must not be used.
bool UploadService::parseSlot(const QDomElement &reply, Slot *slot, QString *problem)
{
    if (!isResult(reply)) {
        const QDomElement tooLarge = reply.firstChildElement(QStringLiteral("error"))
                                         .firstChildElement(QStringLiteral("file-too-large"));
        if (!tooLarge.isNull()) {
            // A missing or unreadable limit gives 0, and the message then names no size.
            const qint64 limit = tooLarge.firstChildElement(QStringLiteral("max-file-size"))
                                     .text()
                                     .trimmed()
                                     .toLongLong();
            *problem = limit > 0
                ? tr("the server takes files of at most %1").arg(QLocale().formattedDataSize(limit))
                : tr("the file is too large for the server");
        } else {
            *problem = tr("the server gave no place to upload it (%1)").arg(errorOf(reply));
        }
        return false;
    }
    const QDomElement element = reply.firstChildElement(QStringLiteral("slot"));
    const QDomElement put = element.firstChildElement(QStringLiteral("put"));
    const QDomElement get = element.firstChildElement(QStringLiteral("get"));
    // Strict parsing makes a malformed address invalid instead of repairing it. A missing element
    // gives an empty address, also invalid, so the check below catches both.
    slot->put = QUrl(put.attribute(QStringLiteral("url")), QUrl::StrictMode);
    slot->get = QUrl(get.attribute(QStringLiteral("url")), QUrl::StrictMode);
    slot->headers.clear();
    // Counts skipped headers too, so at most eight are looked at.
    int seen = 0;
    for (QDomElement header = put.firstChildElement(QStringLiteral("header"));
         !header.isNull() && seen < 8;
         header = header.nextSiblingElement(QStringLiteral("header")), ++seen) {
        const QString name = header.attribute(QStringLiteral("name")).trimmed();
        // Line breaks and other runs of white space inside the value become one space.
        const QString value = header.text().simplified();
        // Only the headers the protocol allows, and nothing that would split a header.
        if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0
            && name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) != 0
            && name.compare(QLatin1String("Expires"), Qt::CaseInsensitive) != 0)
            continue;
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
            continue;
        slot->headers.append({ name.toLatin1(), value.toUtf8() });
    }
    if (element.namespaceURI() != Namespace || !slot->put.isValid() || !slot->get.isValid()) {
        *problem = tr("the server's answer named no place to upload it");
        return false;
    }
    // An empty string means the address is accepted; if both are refused, the PUT address's reason
    // is told.
    const QString refused = transfers::HttpTransfer::refusal(slot->put);
    const QString refusedGet = transfers::HttpTransfer::refusal(slot->get);
    if (!refused.isEmpty() || !refusedGet.isEmpty()) {
        *problem = tr("the server's upload address cannot be used: %1")
                       .arg(refused.isEmpty() ? refusedGet : refused);
        return false;
    }
    return true;
}

// The slot passed to `answer` lives only during the call, so a receiver that needs it later must
// copy it. Neither the size limit nor an empty JID is checked here. If sending fails, `answer`
// runs before this method returns.
void UploadService::requestSlot(
    const QString &fileName, qint64 size, const QString &contentType, SlotAnswer answer)
{
    SlotRequestIq request(fileName, size, contentType);
    request.setTo(m_jid);
    // Captures no `this`, as parseSlot() is static: the reply can be handled even after the
    // service object is gone.
    const bool sent = m_iq.send(request, [answer](const QDomElement &reply) {
        Slot slot;
        QString problem;
        if (parseSlot(reply, &slot, &problem))
            answer(&slot, QString());
        else
            answer(nullptr, problem);
    });
    if (!sent)
        answer(nullptr, tr("the request could not be sent"));
}

} // namespace xmpp
