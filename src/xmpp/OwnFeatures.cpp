#include "xmpp/OwnFeatures.h"

#include "messenger/SharedTexts.h"

#include <QXmppDiscoveryIq.h>

#include <algorithm>

namespace xmpp::OwnFeatures {

namespace {

QStringList sortedFeatures()
{
    QStringList list {
        // Asked what it does, it says so; it has no items to list.
        QStringLiteral("http://jabber.org/protocol/disco#info"),
        QStringLiteral("http://jabber.org/protocol/disco#items"),
        // Its presences say what it is.
        QStringLiteral("http://jabber.org/protocol/caps"),
        // Which program this is and the time (QXmpp answers them), and pings (RequestAnswers).
        QStringLiteral("jabber:iq:version"),
        QStringLiteral("urn:xmpp:ping"),
        QStringLiteral("urn:xmpp:time"),
        // Nicknames in presences, both ways.
        QStringLiteral("http://jabber.org/protocol/nick"),
        // Copies of texts to and from the account's other devices.
        QStringLiteral("urn:xmpp:carbons:2"),
        // Files: offers (stream initiation) over SOCKS5 or in-band bytestreams, and links to
        // uploaded files.
        QStringLiteral("http://jabber.org/protocol/si"),
        QStringLiteral("http://jabber.org/protocol/si/profile/file-transfer"),
        QStringLiteral("http://jabber.org/protocol/bytestreams"),
        QStringLiteral("http://jabber.org/protocol/ibb"),
        QStringLiteral("jabber:x:oob"),
        // Group chats: rooms are joined (GroupChatRooms), and invitations to them shown, direct
        // (GroupChatInvitation) and through the room (GroupChatRooms), with Join and Decline.
        QStringLiteral("jabber:x:conference"),
        // Changes to the rooms the user keeps, made by the account's other clients.
        QStringLiteral("urn:xmpp:bookmarks:1+notify"),
        GroupChat,
        // Texts typed in a conversation: receipts and read markers both ways, typing shown and
        // told, the last text corrected.
        Receipts,
        ChatStates,
        Correction,
        Markers,
        Board,
        BoardBatches,
        // Contacts' pictures as they change (the vCard-based ones come with presences, which
        // need no feature).
        AvatarNotify,
    };
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

QStringList features()
{
    // Asked for each board text to a device of this program: made once.
    static const QStringList list = sortedFeatures();
    return list;
}

QXmppDiscoveryIq info()
{
    QXmppDiscoveryIq iq;
    iq.setType(QXmppIq::Result);
    iq.setQueryType(QXmppDiscoveryIq::InfoQuery);
    QXmppDiscoveryIq::Identity identity;
    identity.setCategory(QStringLiteral("client"));
    identity.setType(QStringLiteral("pc"));
    // The name another copy of this program knows us by: it sends us files by our server's proxy,
    // which it takes only from a copy of itself (FileTransfers::namesOurProxy).
    identity.setName(messenger::SharedTexts::programName());
    iq.setIdentities({ identity });
    iq.setFeatures(features());
    return iq;
}

QByteArray verification()
{
    // The list never changes while the program runs, and every board text to a device asks
    // whether it has the same: hashed once.
    static const QByteArray hash = info().verificationString();
    return hash;
}

QString capabilitiesNodeAndVersion()
{
    return CapabilitiesNode + QLatin1Char('#') + QString::fromLatin1(verification().toBase64());
}

} // namespace xmpp::OwnFeatures
