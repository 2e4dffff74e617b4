#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QDomElement;
class QXmppClient;

namespace xmpp {

class IqRequests;

// The HTTP File Upload service of our own server (XEP-0363), as the server lists it: its disco
// items, then the disco info of each, with the size limit the service gives in its form. Hands
// out upload slots: where to PUT a file, the headers to PUT it with, and where others GET it.
class UploadService : public QObject
{
    Q_OBJECT

public:
    static const QString Namespace;

    struct Slot
    {
        QUrl put;
        QUrl get;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // A slot, or the reason there is none (fit for the user).
    using SlotAnswer = std::function<void(const Slot *slot, const QString &problem)>;

    UploadService(QXmppClient &xmpp, IqRequests &iq, QObject *parent = nullptr);

    // Forgets what was known and asks the server again; called once signed in.
    void discover();
    // Whether the server's answers are still awaited.
    bool isDiscovering() const { return m_pendingAnswers > 0; }
    // The service's JID; empty when the server offers none (or has not said yet).
    QString jid() const { return m_jid; }
    // The largest file the service takes; 0 when it gave no limit.
    qint64 maxFileSize() const { return m_maxFileSize; }
    void setService(const QString &jid, qint64 maxFileSize);

    void requestSlot(
        const QString &fileName, qint64 size, const QString &contentType, SlotAnswer answer);

    // The slot in a service's answer; false (and `problem` set) for an error or a bad answer.
    static bool parseSlot(const QDomElement &reply, Slot *slot, QString *problem);
    // The max-file-size of the service's form in its disco info answer; 0 for none.
    static qint64 maxFileSizeIn(const QDomElement &infoQuery);

signals:
    // Discovery ended, with or without a service.
    void discovered();

private:
    void itemsArrived(const QDomElement &reply, int round);
    void infoArrived(const QString &jid, const QDomElement &infoReply, int round);
    void answered(int round);

    QXmppClient &m_xmpp;
    IqRequests &m_iq;
    QString m_jid;
    qint64 m_maxFileSize = 0;
    int m_round = 0;
    int m_pendingAnswers = 0;
};

} // namespace xmpp
