#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QString>
#include <QXmppClientExtension.h>

// Keeps every answer a plain client gets to its requests, whole, by id. Installed on a plain
// QXmppClient with addExtension(); takes nothing away from the client.
class AnswersById : public QXmppClientExtension
{
public:
    bool handleStanza(const QDomElement &stanza) override
    {
        const QString type = stanza.attribute(QStringLiteral("type"));
        if (stanza.tagName() != QLatin1String("iq") || (type != "result" && type != "error"))
            return false;
        QDomDocument copy;
        copy.appendChild(copy.importNode(stanza, true));
        byId.insert(stanza.attribute(QStringLiteral("id")), copy);
        return false;
    }
    QDomElement of(const QString &id) const { return byId.value(id).documentElement(); }
    QHash<QString, QDomDocument> byId;
};
