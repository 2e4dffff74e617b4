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
