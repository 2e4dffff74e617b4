#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QXmppClient;
class QXmppVCardIq;

namespace xmpp {

class ContactDirectory;
class IqRequests;

// What our contacts see of us: the state we chose (and the one the server has confirmed), and
// our nickname, kept in our vCard on the server and sent in every presence. "Appear Offline"
// stays connected and tells each contact we are unavailable.
class OwnPresence : public QObject
{
    Q_OBJECT

public:
    OwnPresence(QXmppClient &xmpp, IqRequests &iq, ContactDirectory &directory,
        std::function<QString()> domain, QObject *parent = nullptr);
    ~OwnPresence() override;

    // A new stream: nothing has been said on it yet.
    void startOver();
    // Reads our vCard (the nickname), then `done`.
    void readVCard(std::function<void()> done);
    // Tells contacts our state (and nickname), then `answered` once the server has answered the
    // presences of our contacts. False when nothing could be sent.
    bool announce(std::function<void()> answered);
    // The roster has arrived: contacts to hide from are known now.
    void rosterArrived(bool rosterReady);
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
    // A contact's resource became available.
    void resourceAvailable(const QString &bareJid);

private:
    void hideFrom(const QString &bareJid);
    void hideFromAll();
    bool appearsOffline() const;

    QXmppClient &m_xmpp;
    IqRequests &m_iq;
    ContactDirectory &m_directory;
    std::function<QString()> m_domain;
    int m_wanted = 2;
    int m_confirmed = 2;
    bool m_presenceSent = false; // our available presence of this stream
    bool m_rosterReady = false;
    QString m_nick;
    std::unique_ptr<QXmppVCardIq> m_vcard; // as last read, so a nickname change keeps the rest
};

} // namespace xmpp
