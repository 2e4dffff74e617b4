#pragma once

// Empties an account's kept rooms through a plain client of its own, so that a test starts with
// none: a room an earlier test joined is kept, and would be joined at every sign-in after it.
// The older kind (XEP-0048 in private storage) is written empty; both servers keep the newer
// kind (XEP-0402) in step with it. Header only: whoever includes it links QXmpp.

#include "RawXmppClient.h"
#include "TestServer.h"

#include <QTest>

inline bool clearKeptRooms(const TestServer::Account &account, int waitMs = 20000)
{
    RawXmppClient phone(account, QStringLiteral("cleaner"));
    if (!QTest::qWaitFor([&] { return phone.isConnected(); }, waitMs))
        return false;
    phone.sendXml("<iq type='set' id='noprivate'><query xmlns='jabber:iq:private'><storage "
                  "xmlns='storage:bookmarks'/></query></iq>");
    // An account that never kept a room has nothing to empty: Prosody refuses the write then
    // ("Failed to store bookmarks to PEP", there being no node). Any answer will do.
    return QTest::qWaitFor(
        [&] { return phone.answers.contains(QStringLiteral("noprivate")); }, waitMs);
}
