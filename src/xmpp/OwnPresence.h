#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QXmppClient;
class QXmppPresence;
class QXmppVCardIq;

namespace xmpp {

class ContactDirectory;
class IqRequests;

// What our contacts see of us: the state we chose (and the one the server has confirmed), and
// our nickname, kept in our vCard on the server and sent in every presence.
//
// "Appear Offline" asks the server to hold back every presence of ours (a privacy list that
// denies presence-out, XEP-0016 as XEP-0126 uses it) and only then sends the available
// presence that texts need: contacts, also those who sign in later, see us unavailable, and
// texts still come. A server that keeps no privacy lists (Prosody's stock modules have none, and
// no invisibility command) gets no available presence at all while we appear offline: contacts
// see us offline, but the server keeps texts sent to our bare address until we choose another
// state, and tells us nobody's presence meanwhile.
class OwnPresence : public QObject
{
    Q_OBJECT

public:
    OwnPresence(QXmppClient &xmpp, IqRequests &iq, ContactDirectory &directory,
        std::function<QString()> domain, QObject *parent = nullptr);
    ~OwnPresence() override;

    // A fresh session: nothing has been said on it yet.
    void startOver();
    // Reads our vCard (the nickname), then `done`.
    void readVCard(std::function<void()> done);
    // Tells contacts our state (and nickname), then `answered` once the server has answered the
    // presences of our contacts. On a `resumed` session the server still has what we last told
    // it, and hears it again only if it changed meanwhile. False when nothing could be sent.
    bool announce(bool resumed, std::function<void()> answered);
    // Signed in: the state we wanted is the one we have.
    void confirmWanted() { m_confirmed = m_wanted; }

    int confirmedState() const { return m_confirmed; }
    // Our nickname, or an empty text when none is set.
    QString nickname() const { return m_nick; }
    // Throws messenger::Failure for a state nobody can choose; `confirmed` once the server has
    // handled the change.
    void setState(int state, std::function<void()> confirmed);
    // Throws messenger::Failure when the change cannot be sent.
    void setNickname(const QString &nick);
    // Our picture: the one the user last chose, or else the one our vCard holds; empty: none.
    QByteArray picture() const { return m_chosenPhoto; }
    // `png` (of `size`; empty: none) becomes our picture: in our vCard, with our name (XEP-0153
    // names it in our presences once the server keeps it), and in PEP (XEP-0084). `done` says
    // which of the two the server took. Throws messenger::Failure when nothing could be sent.
    void setPicture(
        const QByteArray &png, const QSize &size, std::function<void(bool vCard, bool pep)> done);
    // What Appear Offline can do on this server, for the user; empty while it is not known.
    QString appearOfflineNote() const;

private:
    enum class Hiding { Unknown, ByPrivacyList, NoWay };

    bool appearsOffline() const;
    void learnHiding();
    void setHiding(Hiding hiding);
    // Withdraws our presence and hides what we send after, then `then`.
    void goInvisible(std::function<void()> then);
    void becomeVisible();
    void confirmAfterPing(int state, std::function<void()> confirmed);
    // Our broadcast presence for `state`, with our nickname and photo.
    QXmppPresence presenceFor(int state) const;
    // The broadcast presence we would send now for the state we want; none while it is not
    // known how we appear offline.
    std::optional<QXmppPresence> presenceNow() const;
    // Sends `presence` as our broadcast one, and keeps what it says.
    void tell(const QXmppPresence &presence);
    // Our vCard as last read, with `nick` as its name and `photo` as its photo, to be set.
    QXmppVCardIq vCardWith(const QString &nick, const QByteArray &photo) const;

    QXmppClient &m_xmpp;
    IqRequests &m_iq;
    ContactDirectory &m_directory;
    std::function<QString()> m_domain;
    int m_wanted = 2;
    int m_confirmed = 2;
    Hiding m_hiding = Hiding::Unknown;
    int m_change = 0; // counts state changes, so that a late answer knows it is stale
    QString m_nick;
    QByteArray m_photo;
    bool m_photoKnown = false; // our vCard was read, so m_photo is what it holds
    QByteArray m_chosenPhoto;
    QByteArray m_told; // the broadcast presence last sent on this session, as written
    std::unique_ptr<QXmppVCardIq> m_vcard; // as last read, so a nickname change keeps the rest
};

} // namespace xmpp
