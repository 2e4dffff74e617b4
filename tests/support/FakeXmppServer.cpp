/*
 * Plays the server's half of an XMPP sign-in over plain TCP, for one client at a time. Bytes from
 * the socket go through onReadyRead() into an XML parser that keeps its state between reads; when
 * a top-level element closes, handleStanza() logs it and picks the answer. m_step follows the
 * sign-in, and reply() holds back answers that belong to a step at or after m_silentFrom, while
 * write() sends without that check. Once stream management is enabled or resumed, m_counting turns
 * on the counts in both directions, and these outlive the connection so that a later resume can
 * report them.
 */
#include "FakeXmppServer.h"

#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// The stream element stays open here: it closes only with the connection, and the features follow
// directly behind it.
const QByteArray StreamHeader = QByteArrayLiteral(
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='fake' from='localhost' version='1.0'>");
// Each mechanism named here needs its branch in authenticate(), which refuses others as invalid.
const QByteArray AuthFeatures
    = QByteArrayLiteral("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                        "<mechanism>SCRAM-SHA-256</mechanism><mechanism>SCRAM-SHA-1</mechanism>"
                        "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
const QByteArray SaslFailure = QByteArrayLiteral(
    "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
// Goes into the challenge and into the key derivation in answerScram(); the proof only matches
// when both use the same salt.
const QByteArray ScramSalt = QByteArrayLiteral("fake-salt-for-ann");
// Fewer rounds than a real server takes (4096): the tests give each step of the sign-in 400 ms,
// and under the sanitizers, which trace every allocation, 4096 rounds on both sides took most
// of that. The rounds are the server's to choose; the exchange is the same.
constexpr int ScramIterations = 64;
const QByteArray BindFeatures = QByteArrayLiteral(
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
const QByteArray StreamManagementNamespace = QByteArrayLiteral("urn:xmpp:sm:3");
const QByteArray BindAndStreamManagementFeatures
    = QByteArrayLiteral("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                        "<sm xmlns='urn:xmpp:sm:3'/></stream:features>");

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// The value of `key` in a SCRAM message ("n=ann,r=..."), empty when it has none.
QByteArray scramValue(const QByteArray &message, char key)
{
    for (const QByteArray &part : message.split(',')) {
        // Only the first two characters are cut, so a value may hold "=" itself: in "n=ann,r=ab="
        // the key r gives "ab=".
        if (part.size() >= 2 && part.at(0) == key && part.at(1) == '=')
            return part.mid(2);
    }
    return QByteArray();
}

// The result is as long as `a`; bytes of `a` beyond the end of `b` stay as they are. The caller
// therefore checks the length of the proof itself.
QByteArray exclusiveOr(QByteArray a, const QByteArray &b)
{
    for (int i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = char(a.at(i) ^ b.at(i));
    return a;
}

} // namespace

FakeXmppServer::FakeXmppServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeXmppServer::onNewConnection);
    // Port 0 lets the system choose a free port, which port() can report as soon as the
    // constructor returns.
    m_server.listen(QHostAddress::LocalHost, 0);
}

void FakeXmppServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connections;
        // One client at a time: a new connection is the client trying again.
        if (m_socket)
            m_socket->abort();
        m_socket = socket;
        // The parser, the depth and the step belong to one connection. Bytes left from the last
        // one would otherwise be read as the start of the new stream.
        m_step = Step::Greeting;
        m_reader.clear();
        m_depth = 0;
        m_writtenSinceSignIn = 0;
        m_forEver.clear();
        m_heldContacts.clear();
        // Counting stops until this connection enables or resumes, but m_sent and m_fromClient are
        // kept: a <resume/> is answered with the count from the session before.
        m_counting = false;
        m_stanzas.clear();
        connect(socket, &QTcpSocket::readyRead, this, &FakeXmppServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is captured to tell late signals of a replaced connection from those of the
        // current one.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 bytes) {
            if (socket != m_socket)
                return;
            if (m_step == Step::SignedIn)
                m_writtenSinceSignIn += bytes;
            // Tops the queue up as it drains, which keeps sendForEver() going without a timer and
            // without filling memory.
            if (!m_forEver.isEmpty() && socket->bytesToWrite() < 4 * m_forEver.size())
                keepSending();
        });
    }
}

void FakeXmppServer::write(const QByteArray &bytes)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

// Steps compare in the order of the enum: silent from Binding, the answers of Greeting,
// Authentication and Restart still go out, those of Binding and later do not. An answer held back
// is not counted either.
void FakeXmppServer::reply(Step step, const QByteArray &bytes)
{
    if (step < m_silentFrom) {
        write(bytes);
        m_sent += m_counting ? 1 : 0;
    }
}

// Goes out even when the server has been told to be silent. The count rises by one whatever
// `bytes` holds, so pass one stanza per call when comparing it with the client's count.
void FakeXmppServer::send(const QByteArray &bytes)
{
    write(bytes);
    m_sent += m_counting ? 1 : 0;
}

void FakeXmppServer::askForAcknowledgement()
{
    // The count is taken before the request goes out, and both answers return to -1, so an old
    // acknowledgement can't pass for the new one. The request itself is no stanza and goes through
    // write(), uncounted.
    m_sentWhenAsked = m_sent;
    m_acknowledged = -1;
    m_firstAnswer = -1;
    write("<r xmlns='urn:xmpp:sm:3'/>");
}

void FakeXmppServer::confirm(qint64 h)
{
    write("<a xmlns='urn:xmpp:sm:3' h='" + QByteArray::number(h) + "'/>");
}

void FakeXmppServer::dropConnection()
{
    // abort() throws away what is still queued and closes without a farewell to the client.
    if (m_socket)
        m_socket->abort();
}

void FakeXmppServer::sendForEver(const QByteArray &bytes)
{
    m_forEver = bytes;
    keepSending();
}

void FakeXmppServer::keepSending()
{
    // Without this check the loop below would not end on a closed socket, where a write no longer
    // adds to the queue.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Keeps about four blocks queued: with blocks of 1000 bytes it writes until 4000 are waiting.
    // Empty bytes make the limit 0, and nothing is written.
    while (m_socket->bytesToWrite() < 4 * m_forEver.size())
        m_socket->write(m_forEver);
}

void FakeXmppServer::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    m_heardBytes += bytes;
    m_reader.addData(bytes);
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++m_depth;
            // Depth 1 is the stream element, depth 2 a stanza or other top-level element, depth 3
            // its children.
            if (m_depth == 1) {
                // The client opens the stream, at first and after authentication.
                if (m_step == Step::Greeting)
                    reply(Step::Greeting, StreamHeader + AuthFeatures);
                else if (m_step == Step::Restart)
                    reply(Step::Restart,
                        StreamHeader
                            + (streamManagement ? BindAndStreamManagementFeatures : BindFeatures));
            } else if (m_depth == 2) {
                // A new top-level element begins: all that is kept of the one before is replaced
                // or cleared, since handleStanza() reads these fields once it closes.
                m_name = m_reader.name().toString();
                m_id = m_reader.attributes().value(QStringLiteral("id")).toString();
                m_type = m_reader.attributes().value(QStringLiteral("type")).toString();
                m_handled = m_reader.attributes().value(QStringLiteral("h")).toString();
                m_childNamespace.clear();
                m_mechanism = m_reader.attributes().value(QStringLiteral("mechanism")).toString();
                m_text.clear();
                m_body.clear();
            } else if (m_depth == 3 && m_childNamespace.isEmpty()) {
                // Filled by the first child only; later children find it set.
                m_childNamespace = m_reader.namespaceUri().toString();
            }
            if (m_depth == 3)
                m_innerName = m_reader.name().toString();
            break;
        case QXmlStreamReader::Characters:
            // Text can arrive in several pieces, so it is appended.
            if (m_depth == 2)
                m_text += m_reader.text();
            else if (m_depth == 3 && m_innerName == QLatin1String("body"))
                m_body += m_reader.text();
            break;
        case QXmlStreamReader::EndElement:
            // The depth is lowered before handleStanza() runs, so the 0 that authenticated() sets
            // for a new stream stands.
            if (m_depth-- == 2)
                handleStanza();
            break;
        default:
            break;
        }
        // Running out of input in the middle of an element is reported as an error too, but one
        // that the parser recovers from when the next read adds data. This leaves the while loop,
        // not just the switch.
        if (m_reader.hasError())
            break;
    }
}

void FakeXmppServer::handleStanza()
{
    const bool stanza = m_name == QLatin1String("message") || m_name == QLatin1String("presence")
        || m_name == QLatin1String("iq");
    // Counted before anything is answered, so the reply to a later <r/> covers this stanza. Stream
    // management's own elements are not counted.
    if (stanza && m_counting)
        ++m_fromClient;
    if (stanza) {
        // A presence without type or child becomes "presence - " and is trimmed to "presence -".
        m_stanzas << QStringList { m_name, m_type.isEmpty() ? QStringLiteral("-") : m_type,
            m_name == QLatin1String("message") ? m_body : m_childNamespace }
                         .join(QLatin1Char(' '))
                         .trimmed();
    } else if (m_name == QLatin1String("enable") || m_name == QLatin1String("resume")
        || m_name == QLatin1String("r") || m_name == QLatin1String("a")) {
        m_stanzas << m_name;
    }
    if (m_name == QLatin1String("a") || m_name == QLatin1String("resume"))
        m_heard << m_name + QLatin1Char(' ') + m_handled;
    else if (m_name == QLatin1String("message"))
        m_heard << m_name + QLatin1Char(' ') + m_body;
    else if (m_name == QLatin1String("iq") && !m_childNamespace.isEmpty())
        m_heard << m_name + QLatin1Char(' ') + m_childNamespace;
    else
        m_heard << m_name;
    if (m_name == QLatin1String("auth")) {
        authenticate();
        return;
    }
    if (m_name == QLatin1String("response")) {
        answerScram();
        return;
    }
    // Tested before the normal <enable/>, so refusing wins; counting stays off.
    if (m_name == QLatin1String("enable") && refuseEnabling) {
        write("<failed xmlns='urn:xmpp:sm:3'><unexpected-request "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>");
        return;
    }
    if (m_name == QLatin1String("enable")) {
        write(resumable ? QByteArrayLiteral(
                  "<enabled xmlns='urn:xmpp:sm:3' id='fake-session' resume='true'/>")
                        : QByteArrayLiteral("<enabled xmlns='urn:xmpp:sm:3'/>"));
        // Both counts start at 0 after <enabled/>, so neither it nor anything before it is
        // included.
        m_counting = true;
        m_sent = 0;
        m_fromClient = 0;
        // Comes after counting is on, so a roster answer held back until now is counted as the
        // first stanza sent. The exchange empties the field, so it goes out once.
        if (!m_heldContacts.isEmpty())
            answerContacts(std::exchange(m_heldContacts, {}));
        return;
    }
    if (m_name == QLatin1String("resume")) {
        // After <failed/> the step is unchanged, and the client can go on to bind on this same
        // stream.
        if (!resumable || resumeAnswer == ResumeAnswer::Failed) {
            write("<failed xmlns='urn:xmpp:sm:3'"
                + (failedWith < 0 ? QByteArray() : " h='" + QByteArray::number(failedWith) + "'")
                + "><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>");
            return;
        }
        write("<resumed xmlns='urn:xmpp:sm:3' previd='fake-session' h='"
            + QByteArray::number(resumeWith < 0 ? m_fromClient : resumeWith) + "'/>");
        // The counts go on from the earlier session instead of starting at 0. A resumed session
        // asks for no roster, so the step moves to SignedIn here, before the signal, and slots
        // find isSignedIn() true.
        m_counting = true;
        m_step = Step::SignedIn;
        emit resumed();
        return;
    }
    if (m_name == QLatin1String("r")) {
        if (answerRequests && m_counting)
            confirm(m_fromClient);
        return;
    }
    if (m_name == QLatin1String("a")) {
        m_acknowledged = m_handled.toLongLong();
        // Keeps the first answer since the request, while m_acknowledged follows the latest.
        if (m_firstAnswer < 0)
            m_firstAnswer = m_acknowledged;
        return;
    }
    // Results, errors, messages and presences get no answer.
    if (m_name != QLatin1String("iq") || (m_type != "get" && m_type != "set"))
        return;
    const QByteArray id = escaped(m_id);
    if (m_childNamespace == QLatin1String("urn:ietf:params:xml:ns:xmpp-bind")) {
        reply(Step::Binding,
            "<iq type='result' id='" + id
                + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<jid>ann@localhost/fake</jid></bind></iq>");
        return;
    }
    // Only a get is answered here; a roster change (set) falls through to the general answers
    // below.
    if (m_childNamespace == QLatin1String("jabber:iq:roster") && m_type == "get") {
        QByteArray items;
        for (const QString &jid : std::as_const(contacts))
            items += "<item jid='" + escaped(jid) + "' subscription='both'/>";
        const QByteArray answer = "<iq type='result' id='" + id
            + "'><query xmlns='jabber:iq:roster'>" + items + "</query></iq>";
        // Held back only while enabling can still come; without stream management offered, or once
        // counting, it goes out at once.
        if (contactsAfterEnabling && streamManagement && !m_counting)
            m_heldContacts = answer;
        else
            answerContacts(answer);
        return;
    }
    // Comes after binding and the roster, which therefore can't be refused, and before `answer`,
    // which isn't asked about a refused namespace.
    if (refused.contains(m_childNamespace)) {
        reply(Step::SignedIn,
            "<iq type='error' id='" + id
                + "'><error type='cancel'><service-unavailable "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
        return;
    }
    if (answer && m_step == Step::SignedIn) {
        const QByteArray whole = answer(id, m_childNamespace);
        if (!whole.isEmpty()) {
            reply(Step::SignedIn, whole);
            return;
        }
    }
    reply(Step::SignedIn, "<iq type='result' id='" + id + "'/>");
}

void FakeXmppServer::answerContacts(const QByteArray &bytes)
{
    reply(Step::Contacts, bytes);
    // The sign-in is complete only if the roster answer was allowed out. signedIn() comes after
    // the write, so what a slot sends follows the roster, and a second roster request on the same
    // connection doesn't raise it again.
    if (Step::Contacts < m_silentFrom && m_step != Step::SignedIn) {
        m_step = Step::SignedIn;
        emit signedIn();
    }
}

void FakeXmppServer::authenticate()
{
    const QByteArray data = QByteArray::fromBase64(m_text.toLatin1());
    if (m_mechanism == QLatin1String("PLAIN")) {
        // authzid NUL authcid NUL password
        const QList<QByteArray> parts = data.split('\0');
        // For "secret" the decoded text splits into an empty part or "ann@localhost", then "ann",
        // then "secret".
        if (parts.size() == 3 && (parts.at(0).isEmpty() || parts.at(0) == "ann@localhost")
            && parts.at(1) == "ann" && parts.at(2) == password.toUtf8())
            authenticated(QByteArray());
        else
            reply(Step::Authentication, SaslFailure);
        return;
    }
    if (m_mechanism != QLatin1String("SCRAM-SHA-1")
        && m_mechanism != QLatin1String("SCRAM-SHA-256")) {
        reply(Step::Authentication,
            "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><invalid-mechanism/></failure>");
        return;
    }
    m_scramHash = m_mechanism == QLatin1String("SCRAM-SHA-1") ? QCryptographicHash::Sha1
                                                              : QCryptographicHash::Sha256;
    // The header ("n,," without channel binding), then the client's first message proper.
    const int bare = data.indexOf(",,");
    // From "n,,n=ann,r=abc" the separator is found at 1, which leaves "n=ann,r=abc". It is kept
    // byte for byte because the proof is computed over it.
    m_clientFirst = bare < 0 ? QByteArray() : data.mid(bare + 2);
    const QByteArray clientNonce = scramValue(m_clientFirst, 'r');
    if (!data.startsWith("n,") || scramValue(m_clientFirst, 'n') != "ann"
        || clientNonce.isEmpty()) {
        reply(Step::Authentication, SaslFailure);
        return;
    }
    // 18 bytes become 24 base64 characters, without padding and without a comma that would break
    // the message apart.
    QByteArray serverNonce(18, Qt::Uninitialized);
    for (char &c : serverNonce)
        c = char(QRandomGenerator::global()->bounded(256));
    // Kept exactly as sent: answerScram() needs it for the signed text and to compare the nonce.
    m_serverFirst = "r=" + clientNonce + serverNonce.toBase64() + ",s=" + ScramSalt.toBase64()
        + ",i=" + QByteArray::number(ScramIterations);
    reply(Step::Authentication,
        "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + m_serverFirst.toBase64()
            + "</challenge>");
}

// The client's proof of the password (RFC 5802): checked as a server does, and answered with
// ours.
void FakeXmppServer::answerScram()
{
    const QByteArray clientFinal = QByteArray::fromBase64(m_text.toLatin1());
    const int proofAt = clientFinal.lastIndexOf(",p=");
    // An empty m_serverFirst means that no challenge is open, so a response without an <auth/>
    // before it is refused.
    if (m_serverFirst.isEmpty() || proofAt < 0) {
        reply(Step::Authentication, SaslFailure);
        return;
    }
    // The proof covers everything in front of ",p=", so this part must stay unchanged.
    const QByteArray withoutProof = clientFinal.left(proofAt);
    const QByteArray proof = QByteArray::fromBase64(clientFinal.mid(proofAt + 3));
    const QByteArray authMessage = m_clientFirst + ',' + m_serverFirst + ',' + withoutProof;
    const int length = QCryptographicHash::hashLength(m_scramHash);
    const QByteArray salted = QPasswordDigestor::deriveKeyPbkdf2(
        m_scramHash, password.toUtf8(), ScramSalt, ScramIterations, quint64(length));
    // Qt takes the message first and the key second; this takes them in the order SCRAM writes
    // them.
    const auto hmac = [this](const QByteArray &key, const QByteArray &message) {
        return QMessageAuthenticationCode::hash(message, key, m_scramHash);
    };
    const QByteArray storedKey = QCryptographicHash::hash(hmac(salted, "Client Key"), m_scramHash);
    // The proof is the client key XORed with this signature, so XORing again gives the key back.
    // Its hash must then equal the stored key.
    const QByteArray clientKey = exclusiveOr(proof, hmac(storedKey, authMessage));
    const bool nonceKept = scramValue(withoutProof, 'r') == scramValue(m_serverFirst, 'r');
    // Cleared after the nonce was compared and authMessage built, so each challenge is good for
    // one response, right or wrong.
    m_serverFirst.clear();
    if (!nonceKept || scramValue(withoutProof, 'c') != "biws" || proof.size() != length
        || QCryptographicHash::hash(clientKey, m_scramHash) != storedKey) {
        reply(Step::Authentication, SaslFailure);
        return;
    }
    // The server's signature over the same text, by which the client can tell that the server
    // knows the password too.
    authenticated("v=" + hmac(hmac(salted, "Server Key"), authMessage).toBase64());
}

void FakeXmppServer::authenticated(const QByteArray &additionalData)
{
    reply(Step::Authentication,
        "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + additionalData.toBase64()
            + "</success>");
    if (Step::Authentication < m_silentFrom) {
        // What follows is a new stream.
        m_step = Step::Restart;
        // The client now begins a new XML document, which the parser would reject inside the old
        // one. When the success was held back, the old stream stays in place.
        m_reader.clear();
        m_depth = 0;
    }
}
