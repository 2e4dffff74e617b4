#pragma once

#include "xmpp/hooks/StanzaBoundary.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

class QDomElement;
class QSslSocket;
class QXmppOutgoingClient;

namespace xmpp {

class StreamHooks;

// Stands between the socket and QXmpp's reading of it: QXmpp gets only complete stanzas that it
// can take, a few of them at a time.
//
// QXmpp 1.4 parses and handles everything it has read in one go, and when a read ends inside
// a stanza the parse fails and is done again, from the start, with the next read. Under a
// stream of texts (a busy chat group) a read ends inside a stanza whenever the network hands
// over a full buffer, so the program parsed the same hundreds of kilobytes more than once, and
// then handled thousands of stanzas, without answering the user meanwhile. The gate takes what
// comes off the socket and hands QXmpp only complete stanzas, about PassBytes of them at a
// time, and the event loop runs between two passes.
//
// QXmpp also has no defence against what it cannot parse: a stanza too deep for its recursive
// parser crashes the program, and bytes that are not XML stay in its buffer, so that it hears
// nothing more until the keep-alive gives up. The gate skips a stanza deeper than StreamLimits
// (QXmpp sees an empty message in its place, so the count of stanzas the server asks about
// stays right), and one longer than StreamLimits::TakenBytes the same way; it refuses the stream at
// the first byte that cannot be XML, at a stanza longer than StreamLimits, and at a stanza QXmpp
// could not parse.
//
// Stream management (XEP-0198) is the client's own (StreamManagement): its elements (<r/>, <a/>,
// <enabled/>, <resumed/>, <failed/>) never reach QXmpp. Each goes to the handler at its place
// in the stream, once QXmpp has handled every stanza before it, so that counts are right.
//
// QXmpp 1.10 reads the same way (in its private XmppSocket), and all of this holds there too.
// It is given each stanza parsed by us, one by one (StreamHooks::hand), and never the white
// space between stanzas: 1.10.3 drops the connection at a server's white space keep-alive.
class StanzaGate : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype PassBytes = 16 * 1024;
    // What QXmpp gets instead of a stanza that is too deep.
    static const QByteArray SkippedStanza;

    // Why the stream is refused, fit for the user.
    using Refusal = std::function<void(const QString &reason)>;

    // Puts a gate in front of `stream`'s reading; null (and nothing changed) when this QXmpp
    // reads its socket some other way.
    static StanzaGate *install(QXmppOutgoingClient &stream, Refusal refuse);

    // Where the stream management elements go, as their bytes.
    using StreamManagementHandler = std::function<void(const QByteArray &element)>;
    void setStreamManagementHandler(StreamManagementHandler handler)
    {
        m_streamManagement = std::move(handler);
    }
    // True for the bytes of an element of stream management (the server's side of it).
    static bool isStreamManagement(const char *begin, const char *end);
    // While QXmpp handles a part of a large roster push other than its last: the server sent
    // the parts as one stanza, and counts them so.
    bool isPassingExtraPart() const { return m_passingExtraPart; }
    // The next `stanzas` stanzas (from the next element on, elements of stream management
    // aside) were handled on a stream before, and come again: QXmpp gets SkippedStanza for
    // each instead, so that they are counted and not handled twice. Until the connection ends.
    void skipStanzas(quint32 stanzas) { m_skipStanzas = stanzas; }

    ~StanzaGate() override;

signals:
    // Each element the gate hands QXmpp (a stanza, the features, the answers of the sign-in),
    // just before QXmpp handles it. Connect directly: QXmpp handles it right after.
    void arriving(const QDomElement &element);
    // A stanza longer than StreamLimits::TakenBytes was skipped: its name ("message", ...), its
    // sender as it says (unchecked, perhaps empty) and its size.
    void skippedTooLarge(const QString &name, const QString &from, qint64 bytes);

private:
    StanzaGate(QXmppOutgoingClient &stream, QSslSocket &socket, std::unique_ptr<StreamHooks> hooks,
        Refusal refuse);
    void onReadyRead();
    void passSome();
    bool pass(qsizetype bytes);
    qsizetype nextStanzaBegins() const;
    using Split = QHash<qsizetype, QList<QByteArray>>;
    Split splitLargePushes(qsizetype arrivedAt, const QVector<qsizetype> &ends) const;
    void rewrite(qsizetype arrivedAt, const QVector<qsizetype> &ends,
        const QVector<qsizetype> &skipped, const Split &split);
    void tellTooLarge(
        qsizetype arrivedAt, const QVector<qsizetype> &ends, const QVector<qsizetype> &tooLarge);
    void refuse(const QString &reason);
    void startAfresh();
    void recordEnd(qsizetype end);
    bool isStreamManagementEnd(qsizetype end) const;
    bool isExtraPartEnd(qsizetype end) const;
    bool isStanza(qsizetype begin, qsizetype end) const;
    void passSkipped();
    void advance(qsizetype bytes);
    void dropPending();

    QSslSocket &m_socket;
    std::unique_ptr<StreamHooks> m_hooks; // QXmpp's reading, taken from it
    Refusal m_refuse;
    StanzaBoundary m_boundary; // has seen all of m_pending
    // Taken from the socket and not yet given to QXmpp: m_pending from m_given on.
    QByteArray m_pending;
    qsizetype m_given = 0;
    QVector<qsizetype> m_ends; // where stanzas end in m_pending, in order
    QVector<qsizetype> m_streamManagementEnds; // those of them that end such an element
    QVector<qsizetype> m_extraPartEnds; // those that end a part of a roster push but its last
    StreamManagementHandler m_streamManagement;
    bool m_passPosted = false;
    bool m_refused = false; // until the next connection
    bool m_passingExtraPart = false;
    quint32 m_skipStanzas = 0;
};

} // namespace xmpp
