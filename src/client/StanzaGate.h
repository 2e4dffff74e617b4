#pragma once

#include "StanzaBoundary.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QVector>

class QSslSocket;
class QXmppOutgoingClient;

namespace client {

// Lets QXmpp read its socket a few complete stanzas at a time.
//
// QXmpp 1.4 parses and handles everything it has read in one go, and when a read ends inside
// a stanza the parse fails and is done again, from the start, with the next read. Under a
// stream of texts (a busy chat group) a read ends inside a stanza whenever the network hands
// over a full buffer, so the program parsed the same hundreds of kilobytes more than once, and
// then handled thousands of stanzas, without answering the user meanwhile. The gate takes what
// comes off the socket and hands QXmpp only complete stanzas, about PassBytes of them at a
// time, and the event loop runs between two passes.
class StanzaGate : public QObject
{
public:
    static constexpr qsizetype PassBytes = 16 * 1024;

    // Puts a gate in front of `stream`'s reading; null (and nothing changed) when this QXmpp
    // reads its socket some other way.
    static StanzaGate *install(QXmppOutgoingClient &stream);

private:
    StanzaGate(QXmppOutgoingClient &stream, QSslSocket &socket);
    void onReadyRead();
    void passSome();
    void pass(qsizetype bytes);
    void startAfresh();

    QXmppOutgoingClient &m_stream;
    QSslSocket &m_socket;
    StanzaBoundary m_boundary; // has seen all of m_pending
    // Taken from the socket and not yet given to QXmpp: m_pending from m_given on.
    QByteArray m_pending;
    qsizetype m_given = 0;
    QVector<qsizetype> m_ends; // where stanzas end in m_pending, in order
    bool m_passPosted = false;
    // A stanza that takes long to come in whole (a large one on a slow link), or a boundary
    // misjudged: after a while QXmpp gets what there is, as it would have without the gate.
    QTimer m_heldTooLong;
};

} // namespace client
