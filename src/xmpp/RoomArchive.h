#pragma once

#include "messenger/Rooms.h"

#include <QDomElement>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

namespace xmpp {

class StanzaLink;

// Reads a room's archive (XEP-0313 on the room's address): what came after an archive id, or
// since a time, in pages (RSM) of PageSize, up to the query's cap. Only results the room itself
// sends (the wrapping message from the room's bare address) that answer our query (its queryid)
// count; a text is the room's groupchat message with a body, from a participant of that room
// (never a private one). Asked newest first, it goes back page by page (RSM before) until the
// text asked to go down to, the time asked, or the cap. Each page has a deadline; a failure
// keeps what came before it.
class RoomArchive : public QObject
{
    Q_OBJECT

public:
    static const QString Namespace; // urn:xmpp:mam:2
    static constexpr int PageSize = 50;
    static constexpr int MaxTexts = 2000; // the cap of any query
    static constexpr int MaxBodyLength = 20000;
    static constexpr int MaxNickLength = 256;
    static constexpr int MaxIdLength = 256;
    // Queries under way at once.
    static constexpr int MaxQueries = 16;
    static constexpr int DefaultTimeoutMs = 20000;

    explicit RoomArchive(StanzaLink &link, QObject *parent = nullptr);
    ~RoomArchive() override;

    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }
    void setPageSize(int size) { m_pageSize = qBound(1, size, PageSize); }

    // Why `query` cannot be asked, for the user; empty when it can: then `answer` runs once,
    // later.
    QString fetch(const messenger::RoomArchiveQuery &query, messenger::RoomArchiveAnswer answer);
    // The connection has gone: every query under way ends with what it had.
    void connectionGone();

    // A message from the network: true when it is a result of one of our queries, taken.
    bool handleMessage(const QDomElement &message);

private:
    struct Query;
    void askPage(const QString &queryId, const QString &after);
    void onPage(const QString &queryId, const QDomElement &reply);
    void end(const QString &queryId, bool complete, const QString &problem);

    StanzaLink &m_link;
    int m_timeoutMs = DefaultTimeoutMs;
    int m_pageSize = PageSize;
    QHash<QString, std::shared_ptr<Query>> m_queries; // by queryid
};

} // namespace xmpp
