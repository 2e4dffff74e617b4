#include "xmpp/SubscriptionPrompts.h"

#include "ui/BidiIsolation.h"
#include "ui/QuestionQueue.h"

#include <QXmppRosterIq.h>
#include <QXmppRosterManager.h>

namespace xmpp {

SubscriptionPrompts::SubscriptionPrompts(QXmppRosterManager &roster, QObject *parent)
    : QObject(parent)
    , m_roster(roster)
{
    connect(&m_roster, &QXmppRosterManager::subscriptionReceived, this,
        &SubscriptionPrompts::onRequest);
}

SubscriptionPrompts::~SubscriptionPrompts() = default;

void SubscriptionPrompts::setBoxes(ui::MessageBoxes *boxes)
{
    m_questions = boxes ? std::make_unique<ui::QuestionQueue>(*boxes, tr("New Contact")) : nullptr;
}

int SubscriptionPrompts::waiting() const
{
    return m_questions ? m_questions->waiting() : 0;
}

void SubscriptionPrompts::onRequest(const QString &bareJid)
{
    // The question may wait in a modal box: never inside QXmpp's handling of the stanza.
    QMetaObject::invokeMethod(
        this, [this, bareJid] { decide(bareJid); }, Qt::QueuedConnection);
}

void SubscriptionPrompts::decide(const QString &bareJid)
{
    const QXmppRosterIq::Item item = m_roster.getRosterEntry(bareJid);
    const bool weAskedFirst = m_roster.getRosterBareJids().contains(bareJid)
        && (item.subscriptionType() == QXmppRosterIq::Item::To
            || item.subscriptionStatus() == QLatin1String("subscribe"));
    if (weAskedFirst || !m_questions) {
        answer(bareJid, weAskedFirst, weAskedFirst);
        return;
    }
    m_questions->ask(nullptr, bareJid,
        tr("%1 wants to add you as a contact. Do you allow it?").arg(ui::isolated(bareJid)),
        [this, bareJid](bool allowed) { answer(bareJid, allowed, false); });
}

void SubscriptionPrompts::answer(const QString &bareJid, bool allowed, bool weAskedFirst)
{
    if (allowed) {
        m_roster.acceptSubscription(bareJid);
        if (!weAskedFirst)
            m_roster.subscribe(bareJid);
    } else {
        m_roster.refuseSubscription(bareJid);
    }
    emit answered(bareJid, allowed);
}

} // namespace xmpp
