#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QXmlStreamReader>

#include <functional>

#include <QTcpSocket>

// A small XMPP server for tests of what a broken or hostile server does: it listens on a free
// port of 127.0.0.1 and signs one client at a time in (no encryption; the account
// "ann@localhost" with `password`, by SCRAM-SHA-1 or SCRAM-SHA-256 as real servers offer them,
// or PLAIN, which a client may use here as the server is on this computer), answering the
// roster with `contacts` and every other request with an empty result. It can fall silent at any
// step of the sign-in, and once the client is signed in a test sends it whatever bytes it likes.
//
//     FakeXmppServer server;
//     server.setSilentFrom(FakeXmppServer::Step::Binding);
//     auto client = ...connect to 127.0.0.1:server.port()...
//
// A real server is in TestServer; this one is for what a real server never does.
class FakeXmppServer : public QObject
{
    Q_OBJECT

public:
    // The steps of a sign-in, in order.
    enum class Step {
        Greeting, // the stream header and its features
        Authentication, // the answer to the client's credentials
        Restart, // the stream opened again after authentication
        Binding, // the answer to the resource binding
        Contacts, // the roster
        SignedIn, // everything after the roster
        Never,
    };

    explicit FakeXmppServer(QObject *parent = nullptr);

    int port() const { return m_server.serverPort(); }
    QStringList contacts = { QStringLiteral("bob@localhost") };
    QString password = QStringLiteral("secret");
    // Requests whose child is in one of these namespaces get an error (service-unavailable),
    // as from a server that does not offer them.
    QStringList refused;
    // Offers stream management after authentication; with `resumable`, a session that can be
    // resumed, and a <resume/> is answered as `resumeAnswer` says.
    bool streamManagement = false;
    bool resumable = false;
    enum class ResumeAnswer {
        Resumed, // <resumed/> with what the server had of the client
        Failed, // <failed/>: the client binds afresh
    };
    ResumeAnswer resumeAnswer = ResumeAnswer::Resumed;
    // The h of <resumed/>; -1: all the server received of the client.
    qint64 resumeWith = -1;
    // The h of <failed/>, what the server had of the old session; -1: none in it.
    qint64 failedWith = -1;
    // Answers <enable/> with <failed/>, offer or not.
    bool refuseEnabling = false;
    // Answers the client's requests (<r/>) with what it received of the client.
    bool answerRequests = true;
    // Holds the answer to the roster request back until stream management is enabled, as
    // ejabberd's comes (from another of its processes) after it answered the <enable/> sent
    // right behind the request: then the server counts that answer too.
    bool contactsAfterEnabling = false;
    // Once signed in, the whole answer to a get or set request with `id` whose child is in
    // `childNamespace`; an empty one leaves it to the empty result every request gets.
    std::function<QByteArray(const QByteArray &id, const QString &childNamespace)> answer;
    // Stanzas received from the client since stream management was enabled on the session.
    qint64 receivedFromClient() const { return m_fromClient; }
    // Confirms `h` of the client's stanzas, whatever it sent.
    void confirm(qint64 h);
    // Ends the connection at once, as a broken network would.
    void dropConnection();
    // The top-level elements the client sent, in order, over every connection: their names,
    // and for <a/> and <resume/> their count ("a 3"); for messages their body ("message hi"),
    // for requests the namespace of their child ("iq jabber:iq:roster").
    QStringList heard() const { return m_heard; }
    int heardCount(const QString &entry) const { return int(m_heard.count(entry)); }
    // The stanzas the client sent on the latest connection, in order: their name, type (or "-")
    // and, for messages their body, for the others the namespace of their child
    // ("presence subscribe", "iq set jabber:iq:roster", "message chat hi"), and where it asked
    // to enable or resume stream management ("enable", "resume").
    QStringList stanzasOnThisConnection() const { return m_stanzas; }
    // Everything the client sent, as it came.
    const QByteArray &heardBytes() const { return m_heardBytes; }
    // Asks the client how many stanzas it has handled; acknowledged() is its latest answer, -1
    // before the first, and sentWhenAsked() what the server had sent by then (each reply and
    // each send() counts one).
    void askForAcknowledgement();
    qint64 acknowledged() const { return m_acknowledged; }
    qint64 sentWhenAsked() const { return m_sentWhenAsked; }
    // What the server has sent so far on this stream, counted as sentWhenAsked() counts.
    qint64 sentSoFar() const { return m_sent; }
    // The first answer after the latest request, -1 before it.
    qint64 firstAnswerSinceAsked() const { return m_firstAnswer; }
    // From `step` on the server says nothing at all; the connection stays open.
    void setSilentFrom(Step step) { m_silentFrom = step; }
    // From now on the server takes what the client sends and answers nothing.
    void fallSilent() { m_silentFrom = Step::Greeting; }
    int connections() const { return m_connections; }
    bool isSignedIn() const { return m_step == Step::SignedIn && m_socket; }
    // Bytes written to the current connection since it was signed in.
    qint64 writtenSinceSignIn() const { return m_writtenSinceSignIn; }
    // Writes `bytes` to the connected client as they are.
    void send(const QByteArray &bytes);
    // The same for what is no stanza (stream management's elements): not counted.
    void sendNonza(const QByteArray &bytes) { write(bytes); }
    // Writes `bytes` again and again, as fast as the client takes them, until it goes away.
    void sendForEver(const QByteArray &bytes);

signals:
    void signedIn();
    // The client resumed its session on a new connection.
    void resumed();

private:
    void onNewConnection();
    void onReadyRead();
    void handleStanza();
    void authenticate();
    void answerScram();
    void authenticated(const QByteArray &additionalData);
    void reply(Step step, const QByteArray &bytes);
    void write(const QByteArray &bytes);
    void keepSending();
    void answerContacts(const QByteArray &bytes);

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QXmlStreamReader m_reader;
    Step m_step = Step::Greeting;
    Step m_silentFrom = Step::Never;
    int m_depth = 0;
    int m_connections = 0;
    qint64 m_writtenSinceSignIn = 0;
    QByteArray m_forEver;
    QByteArray m_heldContacts; // the answer to the roster request, until enabling
    // The stanza being read: its name, id and type, and the namespace of its first child.
    QString m_name;
    QString m_id;
    QString m_type;
    QString m_handled; // the h of an acknowledgement
    QString m_childNamespace;
    QString m_mechanism; // of an <auth/>
    QString m_text; // of the stanza, at its own level
    QString m_body; // of a message
    QString m_innerName; // of the element being read below the stanza
    // SCRAM under way: its hash, the client's first message without its header, our answer.
    QCryptographicHash::Algorithm m_scramHash = QCryptographicHash::Sha1;
    QByteArray m_clientFirst;
    QByteArray m_serverFirst;
    qint64 m_acknowledged = -1;
    qint64 m_firstAnswer = -1;
    bool m_counting = false; // stream management is on: stanzas sent are counted
    qint64 m_sent = 0;
    qint64 m_sentWhenAsked = -1;
    qint64 m_fromClient = 0;
    QStringList m_heard;
    QStringList m_stanzas;
    QByteArray m_heardBytes;
};
