// Questions anyone can ask as often as they like: one box of a kind at a time.

#include "ScriptedBoxes.h"

#include "ui/QuestionQueue.h"

#include <QTest>

using ui::QuestionQueue;

class QuestionQueueTest : public QObject
{
    Q_OBJECT

private:
    struct Asked
    {
        ScriptedBoxes boxes;
        QuestionQueue queue { boxes, QStringLiteral("New Contact") };
        QStringList answers; // "sender yes" or "sender no", in the order they came

        void ask(const QString &sender)
        {
            queue.ask(nullptr, sender, sender + QStringLiteral(" asks"), [this, sender](bool yes) {
                answers << sender + (yes ? QStringLiteral(" yes") : QStringLiteral(" no"));
            });
        }
    };

private slots:
    // Asked while a box is open, the others wait and are asked one after the other, each box
    // saying how many still wait; a sender asked about or waiting is not asked twice.
    void oneBoxAtATime()
    {
        Asked a;
        a.boxes.whenAsked = [&] {
            a.ask(QStringLiteral("b"));
            a.ask(QStringLiteral("c"));
            a.ask(QStringLiteral("a"));
            a.ask(QStringLiteral("b"));
            VERIFY_ASKED(a.boxes, 1);
            QCOMPARE(a.queue.waiting(), 2);
        };
        a.boxes.answer(true);
        a.boxes.answer(false);
        a.boxes.answer(true);
        a.ask(QStringLiteral("a"));

        VERIFY_ASKED(a.boxes, 3);
        QCOMPARE(a.boxes.asked().at(0).text, QStringLiteral("a asks"));
        QCOMPARE(a.boxes.asked().at(1).kind, QStringLiteral("yesnotoall"));
        QCOMPARE(a.boxes.asked().at(1).text,
            QStringLiteral("b asks\n\n") + QuestionQueue::moreWaiting(1));
        QCOMPARE(a.boxes.asked().at(2).kind, QStringLiteral("yesno"));
        QCOMPARE(a.answers, QStringList({ "a yes", "b no", "c yes" }));
        QCOMPARE(a.queue.waiting(), 0);

        // Answered, a sender may ask again.
        a.ask(QStringLiteral("a"));
        VERIFY_ASKED(a.boxes, 4);
    }

    void noToAllRefusesEveryoneWaiting()
    {
        Asked a;
        a.boxes.whenAsked = [&] {
            for (int i = 0; i < 500; ++i)
                a.ask(QStringLiteral("stranger%1").arg(i));
        };
        a.boxes.answer(false);
        a.boxes.answerNoToAll();
        a.ask(QStringLiteral("first"));

        VERIFY_ASKED(a.boxes, 2);
        QVERIFY(a.boxes.asked().at(1).text.endsWith(QuestionQueue::moreWaiting(499)));
        QCOMPARE(a.answers.size(), 501);
        QVERIFY(!a.answers.join(QLatin1Char(',')).contains(QStringLiteral("yes")));
        QCOMPARE(a.queue.waiting(), 0);
    }

    // The owner of the queue may go while a box is open (its window closed, the program
    // quitting): nothing is answered afterwards.
    void goneWhileAsking()
    {
        ScriptedBoxes boxes;
        auto queue = std::make_unique<QuestionQueue>(boxes, QStringLiteral("t"));
        int answered = 0;
        boxes.whenAsked = [&] {
            queue->ask(
                nullptr, QStringLiteral("b"), QStringLiteral("b?"), [&](bool) { ++answered; });
            queue.reset();
        };
        QuestionQueue *raw = queue.get();
        raw->ask(nullptr, QStringLiteral("a"), QStringLiteral("a?"), [&](bool) { ++answered; });
        QCOMPARE(answered, 0);
        VERIFY_ASKED(boxes, 1);
    }
};

QTEST_MAIN(QuestionQueueTest)
#include "tst_questionqueue.moc"
