#pragma once

// Empties an account's kept rooms (XEP-0402 and XEP-0048 alike) through a plain client of its
// own, so that a test starts with none: a room an earlier test joined is kept, and would be
// joined at every sign-in after it. Header only: whoever includes it links QXmpp.

#include "RawXmppClient.h"
#include "TestServer.h"

#include <QTest>

inline bool clearKeptRooms(const TestServer::Account &account, int waitMs = 20000)
{
    RawXmppClient phone(account, QStringLiteral("cleaner"));
    if (!QTest::qWaitFor([&] { return phone.isConnected(); }, waitMs))
        return false;
    phone.sendXml("<iq type='set' id='nopep'><pubsub "
                  "xmlns='http://jabber.org/protocol/pubsub#owner'><delete "
                  "node='urn:xmpp:bookmarks:1'/></pubsub></iq>");
    phone.sendXml("<iq type='set' id='noprivate'><query xmlns='jabber:iq:private'><storage "
                  "xmlns='storage:bookmarks'/></query></iq>");
    // The node may not be there: any answer to its deletion will do.
    return QTest::qWaitFor(
               [&] {
                   return phone.answers.contains(QStringLiteral("nopep"))
                       && phone.answers.contains(QStringLiteral("noprivate"));
               },
               waitMs)
        && phone.answers.value(QStringLiteral("noprivate")) == QXmppIq::Result;
}
