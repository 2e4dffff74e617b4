// The reporter every window falls back on: one box that does not block, whatever comes.

#include "ui/FailureReporter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

namespace {

// Counts just the message boxes a user could see. A box that has been closed but still waits for
// its deletion is left out, so the tests see open boxes and no leftovers.
QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

} // namespace

class FailureReporterTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (QMessageBox *box : openBoxes())
            box->close();
        // The tests run no event loop of their own, so a box waiting on deleteLater() would
        // linger. Delivering the deferred deletes by hand lets the next row start without the old
        // box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void failuresWhileTheBoxIsUpGoIntoIt_data()
    {
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one") << QStringList { "A." } << "A.";
        QTest::newRow("a repeat counts") << QStringList { "A.", "A.", "A." } << "A. (3 times)";
        QTest::newRow("another one adds a line") << QStringList { "A.", "B." } << "A.\nB.";
        QTest::newRow("counts stay with their lines")
            << QStringList { "A.", "A.", "B.", "B." } << "A. (2 times)\nB. (2 times)";
        // Repeats are counted only while they follow each other. A, B, A gives three lines, not
        // "A. (2 times)" above "B.", so the text keeps the order in which the failures came.
        QTest::newRow("back to the first") << QStringList { "A.", "B.", "A." } << "A.\nB.\nA.";
        QTest::newRow("markup") << QStringList { "<b>x</b>" } << "<b>x</b>";
    }
    void failuresWhileTheBoxIsUpGoIntoIt()
    {
        QFETCH(QStringList, reasons);
        QFETCH(QString, shown);
        ui::QtFailureReporter reporter;
        for (const QString &reason : reasons)
            reporter.report(reason);
        const QList<QMessageBox *> boxes = openBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->text(), shown);
        QCOMPARE(boxes.first()->textFormat(), Qt::PlainText);
        QVERIFY(!boxes.first()->isModal());
    }

    void aClosedBoxStartsAfresh()
    {
        ui::QtFailureReporter reporter;
        reporter.report(QStringLiteral("A."));
        reporter.report(QStringLiteral("A."));
        openBoxes().first()->button(QMessageBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(openBoxes().isEmpty());

        // Two reports went into the closed box. Were its count carried over, this one would read
        // "A. (3 times)" instead of plain "A.".
        reporter.report(QStringLiteral("A."));
        QCOMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().first()->text(), QStringLiteral("A."));
    }
};

QTEST_MAIN(FailureReporterTest)
#include "tst_failurereporter.moc"
