#pragma once

#include <QByteArray>
#include <QString>

namespace xmpp {

// What the start tag of a piece the stream writes tells of it: the stanza's name (message,
// presence or iq; empty for anything else, stream management's own elements among them), its
// type and its address.
//
// Stream management looks at every piece written, the request and the answer that go with each
// text as well, and a general XML reader costs more to set up than the rest of a text's way out.
// So the form Qt's writer gives them, a plain name and quoted values without entities, is read
// directly; anything else (an entity, a declaration or white space before the tag, a tag that
// does not end) goes through Qt's reader, with the same result.
struct WrittenStanza
{
    QString name;
    QString type;
    QString to;

    static WrittenStanza read(const QByteArray &data);
};

} // namespace xmpp
