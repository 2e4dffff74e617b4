/*
 * Asks queued questions one after another from a single loop, run by the ask() call that found no
 * box open. Calls made while a box is up only add to the queue and return. With A's box open, B
 * and C wait; B's box then says one more is waiting and offers No to All.
 */
#include "QuestionQueue.h"

#include "MessageBoxes.h"

#include <QCoreApplication>

#include <algorithm>

namespace ui {

QuestionQueue::QuestionQueue(MessageBoxes &boxes, const QString &title, QObject *parent)
    : QObject(parent)
    , m_boxes(boxes)
    , m_title(title)
{ }

QString QuestionQueue::moreWaiting(int count)
{
    return count == 1
        ? QCoreApplication::translate("ui::QuestionQueue", "1 more request is waiting.")
        : QCoreApplication::translate("ui::QuestionQueue", "%1 more requests are waiting.")
              .arg(count);
}

bool QuestionQueue::isAsking(const QString &sender) const
{
    return (m_open && m_asking == sender)
        || std::any_of(m_waiting.cbegin(), m_waiting.cend(),
            [&](const Question &question) { return question.sender == sender; });
}

void QuestionQueue::ask(
    QWidget *parent, const QString &sender, const QString &text, Answered answered)
{
    // A dropped question's callback is not called at all, not even with false.
    if (isAsking(sender))
        return;
    m_waiting.enqueue({ parent, sender, text, std::move(answered) });
    if (m_open)
        return; // the open box's loop below asks it in turn
    m_open = true;
    // Boxes and callbacks may run code that deletes this queue, so members are touched after each
    // of them only if this pointer still holds.
    const QPointer<QuestionQueue> alive(this);
    while (!m_waiting.isEmpty()) {
        const Question question = m_waiting.dequeue();
        m_asking = question.sender;
        MessageBoxes::Answer answer;
        if (m_waiting.isEmpty()) {
            answer = m_boxes.askYesNo(question.parent, m_title, question.text)
                ? MessageBoxes::Answer::Yes
                : MessageBoxes::Answer::No;
        } else {
            answer = m_boxes.askYesNoToAll(question.parent, m_title,
                question.text + QStringLiteral("\n\n") + moreWaiting(m_waiting.size()));
        }
        if (!alive)
            return;
        // Cleared before the callback, so that the callback may ask for the same sender again.
        m_asking.clear();
        question.answered(answer == MessageBoxes::Answer::Yes);
        if (!alive)
            return;
        if (answer == MessageBoxes::Answer::NoToAll) {
            // The queue is emptied first: questions asked by these callbacks land in the new queue
            // and get boxes of their own instead of being refused here.
            const QQueue<Question> refused = std::exchange(m_waiting, {});
            for (const Question &other : refused) {
                other.answered(false);
                if (!alive)
                    return;
            }
        }
    }
    m_open = false;
}

} // namespace ui
