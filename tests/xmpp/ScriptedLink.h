#pragma once

// A connection for the group chat pieces that a test plays the server of: it records every
// request and presence, and the test answers a request with XML of its choosing, or never.
//
//     ScriptedLink link;
//     xmpp::RoomService service(link);
//     service.discover();
//     link.answer(0, "<iq type='result'><query xmlns='...disco#items'/></iq>");

#include "xmpp/NamespacedXml.h"
#include "xmpp/StanzaLink.h"

#include <QDomDocument>
#include <QList>
#include <QVector>
#include <QXmlStreamWriter>
#include <QXmppElement.h>

class ScriptedLink : public xmpp::StanzaLink
{
public:
    struct Request
    {
        QString to;
        QString type;
        QString xml; // the child, as it would go
        Reply reply;
        bool answered = false;
    };
    struct Presence
    {
        QString to;
        QString xml;
        bool unavailable = false;
    };

    QString jid = QStringLiteral("ann@localhost/desk");
    bool connected = true;
    QVector<Request> requests;
    QVector<Presence> presences;
    QList<QDomDocument> documents;

    QString ownJid() const override { return jid; }
    QString domain() const override { return QStringLiteral("localhost"); }
    bool request(
        const QString &to, const QString &type, const QDomElement &child, Reply reply) override
    {
        if (!connected)
            return false;
        requests.append({ to, type, xmlOf(child), std::move(reply) });
        return true;
    }
    bool sendPresence(const QString &to, const QDomElement &child, bool unavailable) override
    {
        if (!connected)
            return false;
        presences.append({ to, child.isNull() ? QString() : xmlOf(child), unavailable });
        return true;
    }

    // Answers request `index` with `xml` (an <iq/>); its from is the one asked unless given.
    void answer(int index, const QString &xml)
    {
        Request &r = requests[index];
        r.answered = true;
        r.reply(element(xml, r.to));
    }
    int unanswered() const
    {
        int count = 0;
        for (const Request &r : requests)
            count += r.answered ? 0 : 1;
        return count;
    }
    // The stanza `xml` as a received one, with `from` unless it says its own. Its document is
    // kept as long as the link.
    QDomElement element(const QString &xml, const QString &from = QString())
    {
        documents.append(QDomDocument());
        QDomDocument &document = documents.last();
        if (!xmpp::parseNamespaced(document,
                QStringLiteral("<stream xmlns='jabber:client'>") + xml
                    + QStringLiteral("</stream>")))
            return QDomElement();
        QDomElement e = document.documentElement().firstChildElement();
        if (!e.hasAttribute(QStringLiteral("from")) && !from.isEmpty())
            e.setAttribute(QStringLiteral("from"), from);
        return e;
    }
    // As it goes on the wire: QXmpp writes the element (a child's namespace only where it
    // differs from its parent's).
    static QString xmlOf(const QDomElement &e)
    {
        QString text;
        QXmlStreamWriter writer(&text);
        QXmppElement(e).toXml(&writer);
        return text;
    }
};
