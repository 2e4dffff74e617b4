#include "xmpp/hooks/StreamManagement.h"

#include "xmpp/hooks/StreamManagementElement.h"
#include "xmpp/hooks/WrittenStanza.h"

#include "xmpp/NamespacedXml.h"
#include "xmpp/hooks/StanzaGate.h"
#include "xmpp/hooks/StreamHooks.h"

#include <QXmppClient.h>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>

#include <algorithm>

namespace xmpp {

namespace {

const QString Namespace = QStringLiteral("urn:xmpp:sm:3");
const QString StreamsNamespace = QStringLiteral("http://etherx.jabber.org/streams");
const QString StreamErrorsNamespace = QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams");

// Ask the server what it has after this many unconfirmed texts at the latest, or this long
// after the last one. A text that goes while nothing else waits is asked about right behind it:
// a request that followed on its own later held up the next text by some 10 ms.
constexpr int RequestAfterTexts = 50;
constexpr int RequestAfterMs = 100;

// Received stanzas left unconfirmed while their texts wait for the windows, at most. A server
// keeps a few hundred unconfirmed stanzas only (Prosody 500, dropping the oldest beyond): under
// a flood the windows cannot keep up with, the oldest are confirmed as they come.
constexpr quint32 MostUnconfirmedWaiting = 200;

// A request that came while texts were on their way to the windows is answered once they have
// them, or after this long with what they have by then.
constexpr int AnswerDeadlineMs = 1000;

bool isPolicyViolation(const QDomElement &element)
{
    if (element.localName() != QLatin1String("error") || element.namespaceURI() != StreamsNamespace)
        return false;
    const QDomElement condition = element.firstChildElement(QStringLiteral("policy-violation"));
    return !condition.isNull() && condition.namespaceURI() == StreamErrorsNamespace;
}

} // namespace

StreamManagement::StreamManagement(QXmppClient &xmpp, StanzaGate *gate, QObject *parent)
    : QObject(parent)
    , m_xmpp(xmpp)
    , m_gate(gate)
{
    if (QXmppOutgoingClient *stream = this->stream()) {
        // Direct: the features are changed before QXmpp reads them.
        connect(stream, &QXmppOutgoingClient::elementReceived, this, &StreamManagement::onElement,
            Qt::DirectConnection);
        // Every stanza, whoever sends it, at the one place where it is written.
        StreamHooks::watchWriting(
            *stream, this, [this](const QByteArray &data) { onWritten(data); });
    }
    if (gate) {
        gate->setStreamManagementHandler(
            [this](const QByteArray &bytes) { onStreamManagement(bytes); });
        // Counted as the gate hands them on: every stanza passes there, while QXmpp 1.10 tells
        // elementReceived of none of the answers to its own requests.
        connect(
            gate, &StanzaGate::arriving, this, &StreamManagement::onArriving, Qt::DirectConnection);
    }
    connect(&m_xmpp, &QXmppClient::connected, this, &StreamManagement::onConnected);
    // QXmppClient would send its initial presence on a resumed stream too (1.4 on every stream,
    // 1.10 on every one it did not resume itself): the server, which still has the presence we
    // last sent, would tell contacts we left and take us out of every room.
    m_holdsPresence = StreamHooks::holdInitialPresence(m_xmpp, this, [this] { return m_resumed; });
    m_request.setSingleShot(true);
    m_request.setInterval(RequestAfterMs);
    connect(&m_request, &QTimer::timeout, this, &StreamManagement::request);
    m_answerDeadline.setSingleShot(true);
    m_answerDeadline.setInterval(AnswerDeadlineMs);
    connect(&m_answerDeadline, &QTimer::timeout, this, [this] {
        if (m_enabled && m_answerDue)
            answer();
    });
}

QXmppOutgoingClient *StreamManagement::stream() const
{
    return m_xmpp.findChild<QXmppOutgoingClient *>();
}

void StreamManagement::sendData(const QByteArray &data)
{
    StreamHooks::send(m_xmpp, data);
}

void StreamManagement::onArriving(const QDomElement &element)
{
    const QString name = element.tagName();
    if (name == QLatin1String("message") || name == QLatin1String("presence")
        || name == QLatin1String("iq")) {
        // The parts of a large roster push are one stanza to the server.
        if (m_enabled && !m_gate->isPassingExtraPart())
            ++m_in;
        return;
    }
    if (isPolicyViolation(element))
        m_refusedOne = true;
}

void StreamManagement::onElement(const QDomElement &element, bool &handled)
{
    if (m_replaying || element.tagName() != QLatin1String("features")
        || element.namespaceURI() != StreamsNamespace)
        return;
    // QXmpp never hears of the offer: it would manage the stream itself.
    // Servers offer older versions as well (Prosody urn:xmpp:sm:2): none of them reaches QXmpp.
    QDomElement features = element;
    m_offered = false;
    for (QDomElement offer = features.firstChildElement(QStringLiteral("sm")); !offer.isNull();) {
        const QDomElement next = offer.nextSiblingElement(QStringLiteral("sm"));
        if (offer.namespaceURI() == Namespace)
            m_offered = true;
        features.removeChild(offer);
        offer = next;
    }
    const bool afterAuthentication = !features.firstChildElement(QStringLiteral("bind")).isNull();
    // Without a way to keep QXmppClient's initial presence off a resumed stream, every session
    // is fresh (see the constructor).
    if (!afterAuthentication || !m_offered || m_id.isEmpty() || !m_resumable || !m_holdsPresence)
        return;
    // A session to resume: QXmpp binds only if the server cannot resume it.
    m_featuresDocument = QDomDocument();
    m_featuresDocument.appendChild(m_featuresDocument.importNode(features, true));
    m_resuming = true;
    handled = true;
    sendData(QByteArrayLiteral("<resume xmlns='urn:xmpp:sm:3' previd='")
        + m_id.toHtmlEscaped().toUtf8() + QByteArrayLiteral("' h='") + QByteArray::number(m_in)
        + QByteArrayLiteral("'/>"));
}

void StreamManagement::onStreamManagement(const QByteArray &bytes)
{
    const std::optional<StreamManagementElement> read = StreamManagementElement::read(bytes);
    if (!read)
        return;
    const StreamManagementElement &element = *read;
    const QString &name = element.name;
    const auto number = [&](const char *attribute) {
        return element.attribute(QLatin1String(attribute)).toUInt();
    };
    if (name == QLatin1String("r")) {
        if (m_enabled)
            answerOnceHandled();
    } else if (name == QLatin1String("a")) {
        if (m_countingOut && checkConfirmed(number("h"))) {
            confirmed(number("h"));
            m_resumedUnproven = false;
        }
    } else if (name == QLatin1String("enabled")) {
        // Believed only as the answer to our request: on a live stream it would start the
        // count afresh, and the server's copy of it would no longer match ours.
        if (!std::exchange(m_enabling, false))
            return;
        m_enabled = true;
        m_id = element.attribute(QLatin1String("id"));
        const QString resume = element.attribute(QLatin1String("resume"));
        m_resumable = resume == QLatin1String("true") || resume == QLatin1String("1");
        m_in = 0;
        m_answered = 0;
        m_answeredShort = false;
        // What went since the request to enable is asked about now.
        if (!m_unconfirmed.isEmpty())
            request();
    } else if (name == QLatin1String("resumed")) {
        // Only the answer to our <resume/>: one on a live stream would start the session
        // again, and send again what the server already has.
        if (!m_resuming)
            return;
        m_resuming = false;
        if (!checkConfirmed(number("h")))
            return;
        m_resumed = true;
        m_enabled = true;
        m_countingOut = true;
        confirmed(number("h"));
        m_out = number("h");
        // Until the server answers a request of ours on this stream, it may not be reading us:
        // Prosody 0.12 goes on with the parser of the connection that broke, which may hold
        // half a stanza of ours, and then takes everything after it for part of that stanza
        // (or ends the stream as not well-formed). Should the stream end before that answer,
        // the next one starts a fresh session rather than resume this one again.
        m_resumedUnproven = true;
        // The server goes on from what we told it we had handled; what we had beyond that,
        // it sends again first.
        if (std::exchange(m_haveAhead, false) && m_gate && isAtOrBefore(m_in, m_have))
            m_gate->skipStanzas(m_have - m_in);
        const bool nothingAgain = m_unconfirmed.isEmpty();
        sendAgain(std::exchange(m_unconfirmed, {}));
        if (nothingAgain)
            sendData(QByteArrayLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        // Nothing is left to bind: features without binding are, to QXmpp, a session begun.
        if (QXmppOutgoingClient *stream = this->stream()) {
            QDomDocument none;
            parseNamespaced(none,
                QByteArrayLiteral(
                    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'/>"));
            StreamHooks::handle(*stream, none.documentElement());
        }
    } else if (name == QLatin1String("failed")) {
        if (m_resuming) {
            // The server let the session go: a new one, bound afresh. What it says it had of
            // the old one does not go again.
            m_resuming = false;
            const QString h = element.attribute(QLatin1String("h"));
            if (!h.isEmpty()) {
                if (!checkConfirmed(number("h")))
                    return;
                confirmed(number("h"));
            }
            m_id.clear();
            m_resumable = false;
            m_in = 0;
            // The features go to QXmpp as they came, less the offer: QXmpp tells onElement of
            // them again, which must not take the offer they no longer show for none, or the
            // new session would go without stream management.
            if (QXmppOutgoingClient *stream = this->stream()) {
                m_replaying = true;
                StreamHooks::handle(*stream, m_featuresDocument.documentElement());
                m_replaying = false;
            }
        } else if (std::exchange(m_enabling, false)) {
            // No stream management on this stream after all: what went since the request to
            // enable it went once, untracked; what the session before had not confirmed goes
            // again, untracked as well.
            m_countingOut = false;
            m_unconfirmed.clear();
            sendAgain(std::exchange(m_carried, {}));
        }
    }
}

void StreamManagement::onConnected()
{
    if (m_resumed)
        return;
    // A fresh session counts from nothing: what the last one received and still waits for the
    // windows has no number in it.
    m_haveAhead = false;
    emit freshSession();
    // A new session: what the last one had not confirmed goes once this one counts, but for
    // what means nothing on it.
    m_carried = std::exchange(m_unconfirmed, {});
    m_carried.erase(std::remove_if(m_carried.begin(), m_carried.end(),
                        [](const Unconfirmed &stanza) { return !keepsOnAFreshSession(stanza); }),
        m_carried.end());
    if (m_offered) {
        // We count what we send from the request on, as the server does from its receipt.
        m_countingOut = true;
        m_out = 0;
        m_confirmedOut = 0;
        m_enabling = true;
        sendData(QByteArrayLiteral("<enable xmlns='urn:xmpp:sm:3' resume='true'/>"));
        // Right behind the request, counted: ahead of anything sent while the answer is on its
        // way (a text typed meanwhile would otherwise overtake the older ones).
        sendAgain(std::exchange(m_carried, {}));
        return;
    }
    // A server without stream management: it goes again now, untracked.
    sendAgain(std::exchange(m_carried, {}));
}

bool StreamManagement::connectionGone()
{
    const bool counted = m_enabled;
    if (m_resumed && std::exchange(m_resumedUnproven, false)) {
        // Resumed, and never heard from: not resumed again. What it had not confirmed goes on
        // the fresh session.
        m_id.clear();
        m_resumable = false;
    }
    // What we handled is all the server need not send again, and all we tell it we have. What
    // came after it we have as well (handled, or waiting for the windows): a resumed stream
    // skips it as it comes again.
    if (m_enabled) {
        m_have = m_haveAhead ? later(m_have, m_in) : m_in;
        m_haveAhead = true;
        // Never less than we told it: what we said we had, we have.
        m_in = later(handled(), m_answered);
    }
    m_enabled = false;
    m_countingOut = false;
    m_offered = false;
    m_enabling = false;
    m_resuming = false;
    m_resumed = false;
    m_request.stop();
    m_answerDue = false;
    m_answerDeadline.stop();
    return counted;
}

StreamManagement::Unconfirmed StreamManagement::describe(const QByteArray &data)
{
    Unconfirmed stanza;
    WrittenStanza written = WrittenStanza::read(data);
    if (written.name.isEmpty())
        return stanza;
    stanza.data = data;
    stanza.name = std::move(written.name);
    stanza.type = std::move(written.type);
    stanza.to = std::move(written.to);
    return stanza;
}

bool StreamManagement::keepsOnAFreshSession(const Unconfirmed &stanza)
{
    const QString &type = stanza.type;
    if (stanza.name == QLatin1String("presence")) {
        // Asking for, granting and ending a subscription stand; where we are and how (to all
        // or to one) the new session says again as it is now.
        return type == QLatin1String("subscribe") || type == QLatin1String("subscribed")
            || type == QLatin1String("unsubscribe") || type == QLatin1String("unsubscribed");
    }
    if (stanza.name == QLatin1String("iq")) {
        // An answer to a request of the old session, or a question of ours: nobody waits for
        // the answer any more (IqRequests forgets what was open when the connection went,
        // QXmpp 1.10 fails it), and the new session asks again what it needs. A change (to
        // the roster, say) stands.
        return type == QLatin1String("set");
    }
    return type != QLatin1String("error");
}

void StreamManagement::onWritten(const QByteArray &data)
{
    if (!m_countingOut)
        return;
    Unconfirmed stanza = describe(data);
    if (stanza.name.isEmpty())
        return;
    // The session need not have started: stanzas go again on a resumed stream before it has.
    stanza.number = ++m_out;
    m_unconfirmed.append(std::move(stanza));
    requestSoon();
}

void StreamManagement::requestSoon()
{
    // Asked right behind a stanza that goes while nothing else waits, and after every so many;
    // a request that followed later on its own held up the next text by some 10 ms. Never from
    // inside the writing: the request would go ahead of the stanza.
    if (m_unconfirmed.size() == 1 || m_unconfirmed.size() % RequestAfterTexts == 0) {
        if (!std::exchange(m_requestQueued, true))
            QMetaObject::invokeMethod(this, &StreamManagement::request, Qt::QueuedConnection);
    } else if (!m_request.isActive()) {
        m_request.start();
    }
}

void StreamManagement::request()
{
    m_requestQueued = false;
    m_request.stop();
    // Not before the server said it manages the stream: should it refuse, a request would be
    // an element it does not know (Prosody ends the stream on it).
    if (m_countingOut && m_enabled)
        sendData(QByteArrayLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
}

bool StreamManagement::checkConfirmed(quint32 h)
{
    if (isAtOrBefore(h, m_out))
        return true;
    // The server counts stanzas we never sent: nothing it says of this session can be trusted
    // any more. XEP-0198 makes this a stream error of its own.
    // What we handled is still ours to tell: the count of what comes in goes on until the end.
    m_countingOut = false;
    emit broken(tr("The server confirmed %1 stanzas of this session, but only %2 were sent. "
                   "Connecting again.")
                    .arg(h)
                    .arg(m_out),
        QByteArrayLiteral("<stream:error><undefined-condition "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                          "<handled-count-too-high xmlns='urn:xmpp:sm:3' h='")
            + QByteArray::number(h) + QByteArrayLiteral("' send-count='")
            + QByteArray::number(m_out) + QByteArrayLiteral("'/></stream:error>"));
    return false;
}

void StreamManagement::confirmed(quint32 h)
{
    // A confirmation older than one before it says nothing new: the count never goes back.
    h = later(h, m_confirmedOut);
    m_confirmedOut = h;
    // What the server has is what lies at most 2^31 behind h.
    m_unconfirmed.erase(std::remove_if(m_unconfirmed.begin(), m_unconfirmed.end(),
                            [h](const Unconfirmed &text) { return isAtOrBefore(text.number, h); }),
        m_unconfirmed.end());
}

void StreamManagement::dropRefused(QList<Unconfirmed> &texts)
{
    if (!std::exchange(m_refusedOne, false) || texts.isEmpty())
        return;
    // The stanza the server would not take is not known by name; a text too long for it is
    // by far the likeliest, and sending it again would end the next stream as well.
    const auto size = [](const Unconfirmed &stanza) {
        return stanza.name == QLatin1String("message") ? stanza.data.size() : 0;
    };
    auto longest = std::max_element(texts.begin(), texts.end(),
        [&size](const Unconfirmed &a, const Unconfirmed &b) { return size(a) < size(b); });
    if (size(*longest) == 0)
        return;
    const QString to = longest->to;
    texts.erase(longest);
    emit textRefused(to);
}

void StreamManagement::sendAgain(QList<Unconfirmed> again)
{
    dropRefused(again);
    // As they were written; counted and kept again as they are written now.
    for (const Unconfirmed &stanza : again)
        sendData(stanza.data);
}

quint32 StreamManagement::handled() const
{
    const std::optional<quint32> oldest = m_oldestUnhandled ? m_oldestUnhandled() : std::nullopt;
    if (!oldest)
        return m_in;
    const quint32 waiting = m_in - (*oldest - 1);
    return waiting > MostUnconfirmedWaiting ? m_in - MostUnconfirmedWaiting : *oldest - 1;
}

void StreamManagement::answerOnceHandled()
{
    if (handled() == m_in) {
        answer();
        return;
    }
    // The texts that came with the request are on their way to the windows, which have them
    // within this turn of the event loop: the answer that counts them follows them, once,
    // rather than going ahead of them with a short count and again after them. A text that
    // waits longer (behind a box the user has not answered) holds the answer up no longer than
    // the deadline.
    m_answerDue = true;
    if (!m_answerDeadline.isActive())
        m_answerDeadline.start();
}

void StreamManagement::answer()
{
    m_answerDue = false;
    m_answerDeadline.stop();
    // Never less than we said before: what we said we had, we have.
    m_answered = later(handled(), m_answered);
    m_answeredShort = m_answered != m_in;
    sendData(QByteArrayLiteral("<a xmlns='urn:xmpp:sm:3' h='") + QByteArray::number(m_answered)
        + QByteArrayLiteral("'/>"));
}

void StreamManagement::handledGrew()
{
    if (m_enabled && (m_answerDue || (m_answeredShort && handled() != m_answered)))
        answer();
}

void StreamManagement::sayLastWords()
{
    if (m_enabled)
        answer();
}

void StreamManagement::forget()
{
    m_id.clear();
    m_resumable = false;
    m_in = 0;
    m_haveAhead = false;
    m_out = 0;
    m_confirmedOut = 0;
    m_enabling = false;
    m_unconfirmed.clear();
    m_carried.clear();
    m_refusedOne = false;
    m_requestQueued = false;
    m_request.stop();
    m_answerDue = false;
    m_answerDeadline.stop();
}

} // namespace xmpp
