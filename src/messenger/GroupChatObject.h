#pragma once

#include "messenger/GroupChat.h"

#include <QObject>
#include <QStringList>

namespace messenger {

class Client;

// The group chat events of the client, for one window: it raises them again to its owner, and
// deleting it (or the window owning it) stops them at once, as MessengerObject does for the
// rest. Only the events of `room` pass (all rooms when it is empty).
class GroupChatObject : public QObject
{
    Q_OBJECT

public:
    GroupChatObject(Client &client, const QString &room, QObject *parent = nullptr);

    Client &client() const { return *m_client; }
    QString room() const { return m_room; }

signals:
    void joined(const QString &room, const QString &nick);
    void joinFailed(const QString &room, int joinError, const QString &reason);
    void left(const QString &room, const QString &reason);
    void subject(const QString &room, const QString &subject, const QString &nick);
    void occupants(const QString &room, const QVector<messenger::GroupChat::Occupant> &present,
        const QStringList &gone, bool reset);
    void texts(const QString &room, const QVector<messenger::GroupChat::Text> &texts);
    void corrected(const QString &room, const QString &id, const QString &text);
    void typing(const QString &room, const QString &nick, bool typing);
    void renamed(const QString &room, const QString &oldNick, const QString &newNick, bool own);
    void nickRefused(
        const QString &room, const QString &nick, int joinError, const QString &reason);
    void away(const QString &room, const QString &reason);

private:
    bool passes(const QString &room) const { return m_room.isEmpty() || room == m_room; }

    Client *m_client;
    QString m_room;
};

} // namespace messenger
