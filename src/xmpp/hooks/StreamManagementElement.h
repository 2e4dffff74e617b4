#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>
#include <utility>

namespace xmpp {

// One element of stream management (XEP-0198) as the input gate hands it over, read: its name
// and attributes, when it is well-formed and in the namespace urn:xmpp:sm:3, nothing otherwise.
//
// Two of them come with every text (the server's request and its answer), and a general XML
// reader costs more to set up than the rest of a text's way to the windows. So the form servers
// write them in, an empty element with plain attributes, is read directly; anything else (an
// entity, a prefix, a child, bytes outside ASCII) goes through Qt's reader, with the same result.
struct StreamManagementElement
{
    QString name;
    QVector<std::pair<QString, QString>> attributes;

    QString attribute(QLatin1String name) const;

    static std::optional<StreamManagementElement> read(const QByteArray &bytes);
};

} // namespace xmpp
