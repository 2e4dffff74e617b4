#pragma once

#include <QDomElement>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QXmppClient;
class QXmppOutgoingClient;

namespace xmpp {

class StanzaGate;

// Stream management (XEP-0198), done here rather than by QXmpp 1.4, whose resumption sends an
// empty session id (so it never resumes) and which confirms stanzas as soon as it has parsed
// them. Here:
// - a stanza is confirmed to the server only once it has been handled: a text only once the
//   windows are done with it and it is kept (what the server counted as delivered was shown,
//   even when the program ends right then), as long as no more than a couple of hundred wait
//   for the windows. The count is one number, so it stops before the oldest text still waiting;
//   what was handled behind it is skipped when a resumption brings it again (never twice);
// - every stanza we send is counted and kept as it was written, where QXmpp writes to the socket
//   (StreamHooks::watchWriting), whoever sent it: texts, presences, subscriptions, roster
//   changes, QXmpp's own requests and answers;
// - a broken stream is resumed where the server offers it: the server sends again, in order,
//   what we had not confirmed, and we send again, in order, every stanza it had not confirmed;
//   QXmppClient's initial presence is held back on it, as the server still has ours;
// - on a fresh session (no resumption, or one the server refused), what the server had not
//   confirmed goes again (less what <failed h='...'/> says it had), but for what makes no sense
//   on a new session: our presence (the new session sends the current one), answers to the old
//   session's requests and its questions; our peers drop the copies of texts they already have
//   by their ids;
// - a text the server refused with a policy violation (the likeliest: too long for it) is given
//   up alone, and the rest is sent again.
// QXmpp never sees any of it: the offer is taken out of the stream features, and the gate hands
// the elements of stream management to this class instead of QXmpp. QXmpp 1.10 resumes, but
// still confirms what it parsed, asks after every stanza it sends, and cannot be told not to
// manage the stream: the offer is kept from it there too.
class StreamManagement : public QObject
{
    Q_OBJECT

public:
    // How many of the stanzas received so far have been handled: all but those from the
    // returned number on (the oldest one not yet handled), or all when it returns nothing.
    using OldestUnhandled = std::function<std::optional<quint32>()>;

    StreamManagement(QXmppClient &xmpp, StanzaGate *gate, QObject *parent = nullptr);

    // Counts wrap at 2^32 (XEP-0198): `a` comes at or before `b` when it lies at most 2^31
    // behind it.
    static bool isAtOrBefore(quint32 a, quint32 b) { return static_cast<qint32>(b - a) >= 0; }
    // The later of two counts, as they wrap.
    static quint32 later(quint32 a, quint32 b) { return isAtOrBefore(a, b) ? b : a; }

    void setOldestUnhandled(OldestUnhandled oldest) { m_oldestUnhandled = std::move(oldest); }
    // The stream we are on continues the one before it.
    bool isResumed() const { return m_resumed; }
    // The number of the stanza QXmpp is handling now in the session's count, or 0 when this
    // stream counts none.
    quint32 current() const { return m_enabled ? m_in : 0; }
    // Stanzas sent and not yet confirmed by the server.
    int unconfirmed() const { return m_unconfirmed.size(); }
    // Handled stanzas may have grown: the server hears of it if it asked for more.
    void handledGrew();
    // The connection is gone. The server hears of what we handled only; what came after it
    // and still waits for the windows is kept for them, and when a resumption brings it again
    // it is skipped, as is what we had handled behind a text still waiting. True when the
    // server knew what we had handled (the stream was managed).
    bool connectionGone();
    // The last words on a stream that ends for good: what we have handled.
    void sayLastWords();
    // Signed out: nothing of this session is resumed or sent again.
    void forget();

signals:
    // A session starts that does not resume the last: what waits from the last one is no
    // longer in the count.
    void freshSession();
    // The server refused a text to `to`; it is not sent again.
    void textRefused(const QString &to);
    // The server broke the rules of stream management: the stream must end with `streamError`
    // and `reason` for the user, and another attempt follows.
    void broken(const QString &reason, const QByteArray &streamError);

private:
    struct Unconfirmed
    {
        quint32 number = 0; // in our count of stanzas sent on the session
        QByteArray data; // as it was written
        QString name; // message, presence or iq
        QString type;
        QString to;
    };
    // What of `data`'s start tag tells what it is; no name when it is no stanza.
    static Unconfirmed describe(const QByteArray &data);
    // Whether a stanza of the session before still means something on a fresh one.
    static bool keepsOnAFreshSession(const Unconfirmed &stanza);

    void onArriving(const QDomElement &element);
    void onElement(const QDomElement &element, bool &handled);
    void onStreamManagement(const QByteArray &bytes);
    void onConnected();
    void onWritten(const QByteArray &data);
    void confirmed(quint32 h);
    // False (and the stream broken) when `h` confirms more than we sent.
    bool checkConfirmed(quint32 h);
    void sendAgain(QList<Unconfirmed> texts);
    void dropRefused(QList<Unconfirmed> &texts);
    void requestSoon();
    void request();
    // A request from the server: answered once the texts it counts are handled.
    void answerOnceHandled();
    void answer();
    quint32 handled() const;
    void tellQXmppTheStreamIsUp(const QDomElement &features);
    void sendData(const QByteArray &data);
    QXmppOutgoingClient *stream() const;

    QXmppClient &m_xmpp;
    StanzaGate *m_gate; // lives as long as the stream, which is QXmppClient's
    OldestUnhandled m_oldestUnhandled;
    bool m_holdsPresence = false; // QXmppClient sends no presence of its own on a resumed stream
    // This stream
    bool m_offered = false; // the server offers stream management on it
    bool m_enabled = false; // the server counts what it sends us, and we count it
    bool m_countingOut = false; // we count what we send, and the server counts it
    bool m_enabling = false; // we asked to enable it and have no answer yet
    bool m_resuming = false;
    bool m_replaying = false; // handing QXmpp the features held back while we tried to resume
    bool m_resumed = false;
    bool m_resumedUnproven = false; // resumed, and no answer yet to a request of ours on it
    QDomDocument m_featuresDocument; // the features held back while we try to resume
    // The session, across streams
    QString m_id; // empty: none to resume
    bool m_resumable = false;
    quint32 m_in = 0;
    quint32 m_have = 0; // received on the session before the last cut
    bool m_haveAhead = false; // m_have lies ahead of what the server was told
    quint32 m_out = 0;
    quint32 m_confirmedOut = 0; // the highest h the server confirmed of it
    quint32 m_answered = 0; // what we last told the server we have handled
    bool m_answeredShort = false; // the server asked while texts were still on their way
    bool m_answerDue = false; // the server asked, and is answered once they have arrived
    QTimer m_answerDeadline;
    QList<Unconfirmed> m_unconfirmed;
    QList<Unconfirmed> m_carried; // from the session before this stream, to go again on it
    bool m_requestQueued = false;
    bool m_refusedOne = false; // the server ended the stream on a stanza it did not take
    QTimer m_request;
};

} // namespace xmpp
