#pragma once

#include <QXmppClientExtension.h>

#include <QDomElement>

#include <functional>

namespace xmpp {

// QXmpp takes a peer's bytestream error (it could not reach any stream host) without telling
// the job, which would wait for ever; this sees it first and passes it on.
class BytestreamErrors : public QXmppClientExtension
{
public:
    explicit BytestreamErrors(std::function<void(const QString &from)> onError)
        : m_onError(std::move(onError))
    { }

    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() == QLatin1String("iq")
            && stanza.attribute(QStringLiteral("type")) == QLatin1String("error")
            && stanza.firstChildElement(QStringLiteral("query")).namespaceURI()
                == QLatin1String("http://jabber.org/protocol/bytestreams"))
            m_onError(stanza.attribute(QStringLiteral("from")));
        return false;
    }

private:
    std::function<void(const QString &from)> m_onError;
};

} // namespace xmpp
