#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QWidget>

#include <functional>

namespace ui {

class MessageBoxes;

// One kind of question (an invitation, a request to add us, a file offer) that anyone on the
// network can make as often as they like. At most one box of the kind is open at a time: the
// others wait their turn, the box says how many wait, and "No to All" refuses them all at once.
// A second question from a sender whose question is open or waiting is dropped.
//
//     QuestionQueue invitations(boxes, QStringLiteral("ExitBox"));
//     invitations.ask(window, inviter, inviter + " has invited you", [](bool yes) { ... });
//
// Boxes are modal: ask() returns once every question asked meanwhile has been answered, or at
// once when a box of its kind is already open.
class QuestionQueue : public QObject
{
public:
    using Answered = std::function<void(bool yes)>;

    QuestionQueue(MessageBoxes &boxes, const QString &title, QObject *parent = nullptr);

    void ask(QWidget *parent, const QString &sender, const QString &text, Answered answered);
    bool isAsking(const QString &sender) const;
    int waiting() const { return m_waiting.size(); }
    // The text a box gets when `count` more wait behind it.
    static QString moreWaiting(int count);

private:
    struct Question
    {
        QPointer<QWidget> parent;
        QString sender;
        QString text;
        Answered answered;
    };

    MessageBoxes &m_boxes;
    QString m_title;
    QQueue<Question> m_waiting;
    QString m_asking; // the sender whose box is open
    bool m_open = false;
};

} // namespace ui
