#include "GroupChatObject.h"

#include "Client.h"

namespace messenger {

GroupChatObject::GroupChatObject(Client &client, const QString &room, QObject *parent)
    : QObject(parent)
    , m_client(&client)
    , m_room(room)
{
    connect(m_client, &Client::groupChatJoined, this, [this](const QString &r, const QString &n) {
        if (passes(r))
            emit joined(r, n);
    });
    connect(m_client, &Client::groupChatJoinFailed, this,
        [this](const QString &r, int error, const QString &reason) {
            if (passes(r))
                emit joinFailed(r, error, reason);
        });
    connect(m_client, &Client::groupChatLeft, this, [this](const QString &r, const QString &why) {
        if (passes(r))
            emit left(r, why);
    });
    connect(m_client, &Client::groupChatSubject, this,
        [this](const QString &r, const QString &s, const QString &n) {
            if (passes(r))
                emit subject(r, s, n);
        });
    connect(m_client, &Client::groupChatOccupants, this,
        [this](const QString &r, const QVector<GroupChat::Occupant> &present,
            const QStringList &gone, bool reset) {
            if (passes(r))
                emit occupants(r, present, gone, reset);
        });
    connect(m_client, &Client::groupChatTexts, this,
        [this](const QString &r, const QVector<GroupChat::Text> &t) {
            if (passes(r))
                emit texts(r, t);
        });
    connect(m_client, &Client::groupChatCorrected, this,
        [this](const QString &r, const QString &id, const QString &t) {
            if (passes(r))
                emit corrected(r, id, t);
        });
    connect(m_client, &Client::groupChatTyping, this,
        [this](const QString &r, const QString &n, bool t) {
            if (passes(r))
                emit typing(r, n, t);
        });
    connect(m_client, &Client::groupChatRenamed, this,
        [this](const QString &r, const QString &from, const QString &to, bool own) {
            if (passes(r))
                emit renamed(r, from, to, own);
        });
    connect(m_client, &Client::groupChatNickRefused, this,
        [this](const QString &r, const QString &n, int error, const QString &reason) {
            if (passes(r))
                emit nickRefused(r, n, error, reason);
        });
    connect(m_client, &Client::groupChatAway, this, [this](const QString &r, const QString &why) {
        if (passes(r))
            emit away(r, why);
    });
}

} // namespace messenger
