#pragma once

#include "ScriptedClient.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"

#include <QQueue>
#include <QStringList>
#include <QTest>

#include <functional>

// Message boxes answered by the test. Each question takes the next queued answer; with none
// queued it answers No (or Cancel). `whenAsked` runs inside the question, as a real modal box
// lets events through while it waits.
class ScriptedBoxes : public ui::MessageBoxes
{
public:
    struct Question
    {
        QString kind; // "yesno", "yesnotoall", "okcancel", "inform" or "text"
        QString title;
        QString text;
    };

    void answer(bool yes) { m_answers.enqueue(yes ? Answer::Yes : Answer::No); }
    // The next question with a "No to All" button is answered with it (any other, with No).
    void answerNoToAll() { m_answers.enqueue(Answer::NoToAll); }
    // The next askText() gives `text`; with none queued it is cancelled.
    void answerText(const QString &text) { m_textAnswers.enqueue(text); }
    // What each askText() started out with.
    const QStringList &textsGiven() const { return m_textsGiven; }
    const QList<Question> &asked() const { return m_asked; }
    // Everything asked so far, a line each: for the message of a failed check.
    QString describe() const
    {
        QStringList lines;
        for (const Question &question : m_asked)
            lines.append(question.kind + QLatin1Char(' ') + question.title + QStringLiteral(": ")
                + question.text);
        return QStringLiteral("%1 asked:\n").arg(m_asked.size()) + lines.join(QLatin1Char('\n'));
    }
    void clear() { m_asked.clear(); }
    std::function<void()> whenAsked;

    bool askYesNo(QWidget *, const QString &title, const QString &text) override
    {
        return take(QStringLiteral("yesno"), title, text) == Answer::Yes;
    }
    Answer askYesNoToAll(QWidget *, const QString &title, const QString &text) override
    {
        return take(QStringLiteral("yesnotoall"), title, text);
    }
    bool askOkCancel(QWidget *, const QString &title, const QString &text) override
    {
        return take(QStringLiteral("okcancel"), title, text) == Answer::Yes;
    }
    void inform(QWidget *, const QString &title, const QString &text) override
    {
        take(QStringLiteral("inform"), title, text);
    }
    std::optional<QString> askText(
        QWidget *, const QString &title, const QString &label, const QString &text) override
    {
        m_textsGiven.append(text);
        take(QStringLiteral("text"), title, label);
        if (m_textAnswers.isEmpty())
            return std::nullopt;
        return m_textAnswers.dequeue();
    }

private:
    Answer take(const QString &kind, const QString &title, const QString &text)
    {
        m_asked.append({ kind, title, text });
        if (whenAsked) {
            auto once = std::move(whenAsked);
            whenAsked = nullptr;
            once();
        }
        const Answer answer = m_answers.isEmpty() ? Answer::No : m_answers.dequeue();
        if (answer == Answer::NoToAll && kind != QLatin1String("yesnotoall"))
            return Answer::No;
        return answer;
    }

    QQueue<Answer> m_answers;
    QQueue<QString> m_textAnswers;
    QStringList m_textsGiven;
    QList<Question> m_asked;
};

// Checks how many questions `boxes` asked; a wrong count lists every one of them. Any scripted
// double with asked() and describe() will do.
#define VERIFY_ASKED(boxes, count)                                                                 \
    QVERIFY2((boxes).asked().size() == (count), qPrintable((boxes).describe()))

// Keeps the reported failures for the test to read.
class RecordingReporter : public ui::FailureReporter
{
public:
    void report(const QString &reason) override { reasons.append(reason); }
    QStringList reasons;
};

// The usual set of test doubles a window is built with.
struct ScriptedContext
{
    ScriptedClient client;
    ScriptedBoxes boxes;
    RecordingReporter reporter;
    ui::AppContext context { client, boxes, reporter };
};
