/*
 * Answers requests to see our presence. Each request is queued to the event loop, where decide()
 * settles it from the roster or by a question, tells the server and emits answered(). m_asking
 * holds the addresses being decided, so a repeated request opens no second box.
 */
#include "SubscriptionPrompts.h"

#include <QMessageBox>
#include <QPointer>
#include <QXmppRosterIq.h>
#include <QXmppRosterManager.h>

namespace client {

SubscriptionPrompts::SubscriptionPrompts(QXmppRosterManager &roster, QObject *parent)
    : QObject(parent)
    , m_roster(roster)
{
    connect(&m_roster, &QXmppRosterManager::subscriptionReceived, this,
        &SubscriptionPrompts::onRequest);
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
    // Either we already see their presence (To) or our own request to them is still open
    // ("subscribe").
    const bool weAskedFirst = m_roster.getRosterBareJids().contains(bareJid)
        && (item.subscriptionType() == QXmppRosterIq::Item::To
            || item.subscriptionStatus() == QLatin1String("subscribe"));
    if (!weAskedFirst && m_asking.contains(bareJid))
        return; // a repeated request while its question is still open
    m_asking.insert(bareJid);
    // A modal question runs its own event loop, in which this object may be destroyed; its members
    // must not be touched after that.
    const QPointer<SubscriptionPrompts> alive(this);
    const bool allowed = weAskedFirst || (m_question ? m_question(bareJid) : askUser(bareJid));
    if (!alive)
        return;
    m_asking.remove(bareJid);
    if (allowed) {
        m_roster.acceptSubscription(bareJid);
        if (!weAskedFirst)
            m_roster.subscribe(bareJid);
    } else {
        m_roster.refuseSubscription(bareJid);
    }
    emit answered(bareJid, allowed);
}

bool SubscriptionPrompts::askUser(const QString &bareJid)
{
    QMessageBox question(QMessageBox::Question, tr("New Contact"),
        tr("%1 wants to add you as a contact. Do you allow it?").arg(bareJid),
        QMessageBox::Yes | QMessageBox::No);
    // Markup in the address is shown as typed, not rendered.
    question.setTextFormat(Qt::PlainText);
    return question.exec() == QMessageBox::Yes;
}

} // namespace client
