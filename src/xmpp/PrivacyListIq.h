#pragma once

#include <QString>
#include <QXmppIq.h>

namespace xmpp {

// The privacy list requests that Appear Offline needs (jabber:iq:privacy, with the invisible
// list of XEP-0126): QXmpp has no class for them, in 1.4 or 1.10.
class PrivacyListIq : public QXmppIq
{
public:
    enum class Kind {
        Ask, // which lists are there: a result says the server keeps privacy lists
        DefineInvisible, // our list that lets no presence of ours out
        ActivateInvisible, // that list for this session
        Deactivate, // no list for this session
    };

    static const QString Namespace;
    static const QString InvisibleList;

    explicit PrivacyListIq(Kind kind);

protected:
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    Kind m_kind;
};

} // namespace xmpp
