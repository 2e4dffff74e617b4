// What counts as the board's own traffic, which the client keeps out of conversations.

#include "messenger/BoardTexts.h"

#include <QTest>

// Qt Test runs boardTraffic once for each row that boardTraffic_data adds, so a new case needs
// only a new row with its expected answer.
class BoardTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void boardTraffic_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("board");
        QTest::newRow("drawing command") << "BB,2,240,360,1200,975,255" << true;
        QTest::newRow("erase") << "BB,6" << true;
        QTest::newRow("picture part") << "BB,9,N,1,E" << true;
        QTest::newRow("invitation") << "START BLACKBOARD!!!" << true;
        QTest::newRow("refusal") << "DECLINE BLACKBOARD!!!" << true;
        QTest::newRow("end") << "END BLACKBOARD!!!" << true;
        QTest::newRow("chat") << "hello" << false;
        QTest::newRow("empty") << "" << false;
        // The comma belongs to the marker: a check for a leading BB alone would match this row and
        // fail.
        QTest::newRow("marker without comma") << "BBQ,5,150,150,0" << false;
        QTest::newRow("lower case") << "bb,5,150,150,0" << false;
        // One trailing space is enough to make it chat, so the text must not be trimmed before it
        // is compared.
        QTest::newRow("invitation with a space") << "START BLACKBOARD!!! " << false;
        QTest::newRow("invitation in other case") << "Start Blackboard!!!" << false;
        // Ends with a control phrase, which a search anywhere in the text would find.
        QTest::newRow("quoted") << "he wrote END BLACKBOARD!!!" << false;
    }

    void boardTraffic()
    {
        QFETCH(QString, text);
        QFETCH(bool, board);
        QCOMPARE(messenger::isBoardTraffic(text), board);
    }
};

QTEST_APPLESS_MAIN(BoardTextsTest)
#include "tst_boardtexts.moc"
