/*
 * Drives an IncomingTexts queue through two callbacks: one records what is handed on, the other
 * says whether handing on is allowed yet. Texts go in through take(), and the checks read the
 * record straight after the call and again once the event loop has run. That difference tells a
 * text handed on inside take() from one that had to wait. Each test builds its own queue and
 * record, so no state passes between tests.
 */
#include "xmpp/IncomingTexts.h"

#include <QTest>

using xmpp::IncomingTexts;

namespace {

// The comma belongs to the prefix and case counts, so "BBQ at six" would wait just as "hello"
// does.
bool isDrawing(const QString &text)
{
    return text.startsWith(QLatin1String("BB,"));
}

} // namespace

// Texts on their way to the windows: those that may be handed on at once are, unless others
// wait before them; everything else waits for the event loop, and the order always holds.
class IncomingTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void textsThatMayGoAtOnceKeepTheirOrder()
    {
        QStringList handed;
        int deliveredCalls = 0;
        IncomingTexts texts(
            [&](const QString &, const QString &, const QString &text) { handed << text; },
            [] { return true; });
        texts.setAtOnce(isDrawing);
        texts.setDelivered([&] { ++deliveredCalls; });

        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("BB,2,1,2,3,4,0"), 1);
        QCOMPARE(handed, QStringList { QStringLiteral("BB,2,1,2,3,4,0") });
        QCOMPARE(deliveredCalls, 1);
        // An empty optional means nothing is waiting, so number 1 no longer counts as undelivered.
        QVERIFY(!texts.oldestUndelivered());

        // A text that waits, and a drawing command behind it: the command waits as well.
        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("hello"), 2);
        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("BB,2,5,6,7,8,0"), 3);
        QCOMPARE(handed.size(), 1);
        // Numbers 2 and 3 both wait here, and the lower one is reported.
        QCOMPARE(texts.oldestUndelivered(), std::optional<quint32>(2));
        QTRY_COMPARE(handed,
            (QStringList { QStringLiteral("BB,2,1,2,3,4,0"), QStringLiteral("hello"),
                QStringLiteral("BB,2,5,6,7,8,0") }));
        QVERIFY(texts.isEmpty());
    }

    void aCopyOfATextHandedOnAtOnceIsDropped()
    {
        QStringList handed;
        IncomingTexts texts(
            [&](const QString &, const QString &, const QString &text) { handed << text; },
            [] { return true; });
        texts.setAtOnce(isDrawing);
        const QString id = QStringLiteral("id-1");
        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("BB,5,1,2,0"), 0, id);
        // Drawing texts may go at once here, so only the repeated id can keep the count at 1.
        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("BB,5,1,2,0"), 0, id);
        QCOMPARE(handed.size(), 1);
    }

    void nothingGoesAtOnceBeforeSigningIn()
    {
        QStringList handed;
        bool signedIn = false;
        IncomingTexts texts(
            [&](const QString &, const QString &, const QString &text) { handed << text; },
            [&] { return signedIn; });
        texts.setAtOnce(isDrawing);
        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("stored"));
        texts.take(QStringLiteral("bob@x"), QString(), QStringLiteral("BB,5,1,2,0"));
        QVERIFY(handed.isEmpty());
        signedIn = true;
        // Changing the flag alone tells the queue nothing; release() does, and the wait below lets
        // the event loop run.
        texts.release();
        QTRY_COMPARE(
            handed, (QStringList { QStringLiteral("stored"), QStringLiteral("BB,5,1,2,0") }));
    }
};

QTEST_GUILESS_MAIN(IncomingTextsTest)
#include "tst_incomingtexts.moc"
