#pragma once

#include <QDomDocument>

namespace xmpp {

// Parses `xml` into `document` with namespaces, as XMPP needs them; false when it is not XML.
// Qt 6.5 replaced the flag of setContent() by parse options.
template <typename Xml> bool parseNamespaced(QDomDocument &document, const Xml &xml)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return bool(document.setContent(xml, QDomDocument::ParseOption::UseNamespaceProcessing));
#else
    return document.setContent(xml, true);
#endif
}

} // namespace xmpp
