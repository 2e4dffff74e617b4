#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace xmpp {

class IqRequests;

// What a contact's client says it can do (its disco#info), asked once per device (full JID) and
// kept until that device goes offline. A client that does not answer within the deadline counts
// as one that told nothing; the next send asks again.
class PeerFeatures : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;
    static constexpr int MaxFeatures = 256;
    static constexpr int MaxIdentities = 16;

    struct Features
    {
        bool answered = false;
        QStringList features;
        // The names its identities of category "client" give, which say which program it is.
        QStringList clientNames;
        bool has(const QString &feature) const { return features.contains(feature); }
    };
    using Answer = std::function<void(const Features &features)>;

    explicit PeerFeatures(IqRequests &iq, QObject *parent = nullptr);

    void setTimeout(int ms) { m_timeoutMs = qMax(1, ms); }
    // `answer` runs once, later, with what `fullJid` told or with nothing.
    void ask(const QString &fullJid, Answer answer);
    // What `fullJid` told when last asked, without asking; null when it has not.
    const Features *known(const QString &fullJid) const
    {
        const auto it = m_known.constFind(fullJid);
        return it == m_known.cend() ? nullptr : &*it;
    }
    void forget(const QString &fullJid);
    void clear();

private:
    void settle(const QString &fullJid, const Features &features, int round);

    IqRequests &m_iq;
    int m_timeoutMs = DefaultTimeoutMs;
    QHash<QString, Features> m_known;
    QHash<QString, QList<Answer>> m_waiting;
    QHash<QString, int> m_rounds;
    int m_nextRound = 0;
};

} // namespace xmpp
