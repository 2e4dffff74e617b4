#pragma once

#include "blackboard/FileDialogs.h"

#include <QQueue>
#include <QStringList>

// File dialogs answered by the test: each question takes the next queued choice, or is
// cancelled when none is queued.
class ScriptedFileDialogs : public blackboard::FileDialogs
{
public:
    struct Question
    {
        QString title;
        QString suggestedName;
        QStringList filters;
    };

    void answer(const QString &path, int filter = 0) { m_choices.enqueue({ path, filter }); }
    const QList<Question> &asked() const { return m_asked; }
    // Everything asked so far, a line each: for the message of a failed check (VERIFY_ASKED).
    QString describe() const
    {
        QStringList lines;
        for (const Question &question : m_asked)
            lines.append(question.title + QStringLiteral(": ") + question.suggestedName
                + QStringLiteral(" (") + question.filters.join(QStringLiteral(";; "))
                + QLatin1Char(')'));
        return QStringLiteral("%1 asked:\n").arg(m_asked.size()) + lines.join(QLatin1Char('\n'));
    }

    std::optional<Choice> askSaveFile(QWidget *, const QString &title, const QString &suggestedName,
        const QStringList &filters) override
    {
        m_asked.append({ title, suggestedName, filters });
        if (m_choices.isEmpty())
            return std::nullopt;
        return m_choices.dequeue();
    }

private:
    QQueue<Choice> m_choices;
    QList<Question> m_asked;
};
