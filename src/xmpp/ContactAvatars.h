#pragma once

#include "xmpp/hooks/IqRequests.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QXmppClientExtension.h>

#include <functional>

class QXmppIq;
class QXmppPresence;

namespace xmpp {

class AvatarCache;

// Our contacts' pictures (avatars). A contact announces theirs by its SHA-1: in the metadata
// their PEP service sends us (XEP-0084; we ask for it with +notify in our features), or in
// their presences (XEP-0153, for clients that keep it in the vCard only). While a contact's
// PEP metadata names a picture, what their presences say is left aside: a client that
// publishes both keeps the PEP one current.
//
// A picture is fetched from the contact's own account (the data node, or the vCard), once per
// contact and picture, one request per contact at a time, each with the requests' deadline, and
// only for contacts: a stranger's announcement is not even looked at. What comes back is used
// only when its SHA-1 is what was announced and it is a picture within ui::AvatarImage's bounds;
// it is then kept in the cache, and a picture the cache holds is never fetched again.
//
// Installed as an extension of the client: it takes the PEP notifications of the metadata
// node, which are no texts.
class ContactAvatars : public QXmppClientExtension
{
    Q_OBJECT

public:
    // Sends a request and hands its answer (or the error of its deadline) to the reply; false
    // when it could not be sent.
    using Request = std::function<bool(const QXmppIq &iq, IqRequests::Reply reply)>;
    using Knows = std::function<bool(const QString &bareJid)>;

    enum class Source { Pep, VCard };

    ContactAvatars(Request request, Knows knows, AvatarCache &cache);

    // `bareJid` says their picture is the one with SHA-1 `hash` (lower-case hex; empty: none),
    // of at most `bytes` (0: not said).
    void announce(const QString &bareJid, Source source, const QString &hash, qint64 bytes = 0);
    // What a contact's presence says of their vCard photo (XEP-0153), if anything.
    void presenceReceived(const QXmppPresence &presence);
    bool handleStanza(const QDomElement &stanza) override;

    // The contact's picture as a small PNG, checked; empty while they show none.
    QByteArray pictureOf(const QString &bareJid) const
    {
        return m_small.value(m_shown.value(bareJid));
    }
    // A new session: pictures that could not be fetched may be tried again.
    void startOver();
    // How many requests for the contact's pictures went out, for tests.
    int requestsSent(const QString &bareJid) const { return m_requests.value(bareJid); }

    // A picture as the lists show it, from data checked against its hash: a PNG of
    // 2 x ui::AvatarImage::ShownSide pixels at most a side (sharp on dense screens); empty when
    // it is no picture within the bounds.
    static QByteArray smallPicture(const QByteArray &data);

signals:
    void changed(const QString &bareJid);

private:
    struct Wanted
    {
        Source source = Source::VCard;
        QString hash;
    };
    void show(const QString &bareJid, const QString &hash);
    // Fetches what `bareJid` last announced, unless it is known or was tried.
    void fetch(const QString &bareJid);
    void fetched(const QString &bareJid, const QString &hash, const QByteArray &data);
    // Takes a picture the cache holds; false when it holds none.
    bool fromCache(const QString &hash);
    void keep(const QString &hash, const QByteArray &small);

    Request m_request;
    Knows m_knows;
    AvatarCache &m_cache;
    QHash<QString, Wanted> m_wanted; // what each contact last announced
    QHash<QString, QString> m_shown; // the hash each contact shows
    QHash<QString, QByteArray> m_small; // by hash: what the windows get
    QSet<QString> m_pepUsers; // contacts who announced through PEP
    QSet<QString> m_tried; // "contact\nhash" fetched once already
    QSet<QString> m_busy; // contacts with a request on its way
    QSet<QString> m_tooLarge; // hashes announced as larger than we take
    QHash<QString, int> m_fetches; // requests per contact this session
    QHash<QString, int> m_requests; // never cleared: only tests read it
};

} // namespace xmpp
