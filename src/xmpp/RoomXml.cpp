#include "xmpp/RoomXml.h"

#include <QCoreApplication>

namespace xmpp::RoomXml {

QDomElement element(QDomDocument &document, const QString &ns, const QString &name)
{
    QDomElement result = document.createElementNS(ns, name);
    document.appendChild(result);
    return result;
}

QDomElement child(QDomElement parent, const QString &name, const QString &text)
{
    QDomDocument document = parent.ownerDocument();
    QDomElement result = document.createElementNS(parent.namespaceURI(), name);
    if (!text.isEmpty())
        result.appendChild(document.createTextNode(text));
    parent.appendChild(result);
    return result;
}

QDomElement firstIn(const QDomElement &parent, const QString &ns, const QString &name)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() == ns && e.localName() == name)
            return e;
    }
    return QDomElement();
}

void addField(QDomElement form, const QString &var, const QString &value)
{
    QDomElement field = child(form, QStringLiteral("field"));
    field.setAttribute(QStringLiteral("var"), var);
    if (var == QLatin1String("FORM_TYPE"))
        field.setAttribute(QStringLiteral("type"), QStringLiteral("hidden"));
    child(field, QStringLiteral("value"), value);
}

bool isResult(const QDomElement &iq)
{
    return iq.attribute(QStringLiteral("type")) == QLatin1String("result");
}

QString condition(const QDomElement &stanza)
{
    const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
    for (QDomElement e = error.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.namespaceURI() == Stanzas && e.localName() != QLatin1String("text"))
            return cut(e.localName(), 64);
    }
    return QString();
}

QString problemOf(const QDomElement &stanza)
{
    const QString why = condition(stanza);
    if (why == QLatin1String("remote-server-timeout"))
        return QCoreApplication::translate("xmpp::RoomXml", "the server did not answer in time");
    if (why == QLatin1String("service-unavailable")
        || why == QLatin1String("feature-not-implemented"))
        return QCoreApplication::translate("xmpp::RoomXml", "the server does not offer it");
    if (why == QLatin1String("forbidden") || why == QLatin1String("not-allowed")
        || why == QLatin1String("not-authorized"))
        return QCoreApplication::translate("xmpp::RoomXml", "the server does not allow it");
    if (why == QLatin1String("item-not-found"))
        return QCoreApplication::translate("xmpp::RoomXml", "the server found no such thing");
    if (why.isEmpty())
        return QCoreApplication::translate("xmpp::RoomXml", "the server's answer made no sense");
    return QCoreApplication::translate("xmpp::RoomXml", "the server refused it (%1)").arg(why);
}

QString cut(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    int end = max;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

} // namespace xmpp::RoomXml
