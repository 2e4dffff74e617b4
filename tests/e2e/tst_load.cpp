// Load: 50 contacts each send 200 texts to a program whose chat group is open. The senders run
// in a process of their own, so the heartbeat measures the program alone.

#include "Program.h"
#include "TestServer.h"

#include "messenger/StateCode.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using e2e::Program;

// A single test drives the run in stages. It signs the program in and opens its chat group, then
// hands the accounts and the order to send to the child process as lines on its standard input.
// While the texts arrive, a timer on the program's own thread records the longest gap between
// ticks. A fence from each sender then closes the stream, and only after that is the transcript
// checked line by line, since nothing more can be on its way.
class LoadTest : public QObject
{
    Q_OBJECT

private slots:
    void fiftyContactsTwoHundredTextsEach()
    {
        constexpr int Senders = 50;
        constexpr int Texts = 200;
        // Account 0 is the program's and accounts 1 to 50 are the senders', hence the loop from 1
        // below.
        TestServer server(Senders + 1);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Program ann(server.accounts().at(0));
        QVERIFY(ann.signedIn());
        ann.trigger("ChatRoom");
        chat::ChatGroupWindow *room = ann.window->chatWindow();
        QVERIFY(room);

        QProcess senders;
        // Only the error output is passed through; standard output stays readable here, for the
        // wait for "signed in".
        senders.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        senders.start(QStringLiteral(VANTRY_LOAD_SENDERS), QStringList());
        QVERIFY(senders.waitForStarted(10000));
        // One line for each sender, its fields parted by spaces: address, password, host and port.
        for (int i = 1; i <= Senders; ++i) {
            const auto &account = server.accounts().at(i);
            senders.write(QStringLiteral("%1 %2 %3 %4\n")
                              .arg(account.jid, account.password, account.host)
                              .arg(account.port)
                              .toUtf8());
        }
        senders.write(
            QStringLiteral("send %1 %2\n").arg(ann.client->account().jid).arg(Texts).toUtf8());
        // Gathers all output so far, as the words waited for may arrive in pieces.
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // Ends on the words, on the child's exit or after two minutes; the check that follows
        // tells these apart and prints what was said. The wait inside runs the event loop, which
        // the pipes to the child need.
        while (!said.contains("signed in") && senders.state() == QProcess::Running
            && waited.elapsed() < 120000) {
            QTest::qWait(50);
            said += senders.readAllStandardOutput();
        }
        QVERIFY2(said.contains("signed in"), said.constData());

        // The program's event loop: the longest time between two ticks of a 5 ms timer.
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 worst = 0;
        QTimer heartbeat;
        // With ticks at 5, 10 and 250 ms the worst gap is 240. The first gap counts from the start
        // of the clock, as last begins at 0.
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            worst = qMax(worst, now - last);
            last = now;
        });
        clock.start();
        heartbeat.start(5);

        const int expected = Senders * Texts;
        // Each text takes one line ended by \r\n, so 50 senders with 200 texts give 10,000.
        const auto lines = [&] { return room->transcriptText().count(QStringLiteral("\r\n")); };
        QTRY_VERIFY_WITH_TIMEOUT(lines() >= expected, 600000); // sanitizer builds are slow
        const qint64 took = clock.elapsed();
        heartbeat.stop();
        // Nothing more comes: a last text from each sender, sent after all its others, is
        // there too.
        senders.write("fence\n");
        // Numbered texts end in a number, so this ending tells the two kinds apart.
        const auto isFence
            = [](const QString &line) { return line.endsWith(QLatin1String(" fence")); };
        const auto fences = [&] {
            const QStringList all
                = room->transcriptText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            return int(std::count_if(all.cbegin(), all.cend(), isFence));
        };
        QTRY_VERIFY_WITH_TIMEOUT(fences() >= Senders, 600000);
        // The wait accepts more than 50, so that a fence shown twice fails here at once instead of
        // running into the timeout.
        QCOMPARE(fences(), Senders);
        // The fences are in the transcript by now, so they are taken off the count.
        const QString figures = QStringLiteral(
            "%1 texts in %2 ms; the longest stall of the program's event loop: %3 ms")
                                    .arg(lines() - Senders)
                                    .arg(took)
                                    .arg(worst);
        qInfo().noquote() << figures;
        std::printf("%s\n", qPrintable(figures));
        senders.closeWriteChannel();
        senders.waitForFinished(10000);

        // All there, once each, each sender's in order.
        QStringList transcript
            = room->transcriptText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        transcript.erase(
            std::remove_if(transcript.begin(), transcript.end(), isFence), transcript.end());
        QCOMPARE(transcript.size(), expected);
        QHash<QString, int> lastOf;
        for (const QString &line : transcript) {
            // Drops all up to the first ":---- ", which leaves the address, a space and the
            // number.
            const QString text = line.section(QStringLiteral(":---- "), 1);
            const QString jid = text.section(QLatin1Char(' '), 0, 0);
            const int number = text.section(QLatin1Char(' '), 1).toInt();
            // An unseen sender has 0, so its first text must be 1. After 7 only 8 passes: a lost,
            // repeated or swapped text fails, and so does one without a number, which reads as 0.
            QVERIFY2(number == lastOf.value(jid) + 1, qPrintable(line));
            lastOf[jid] = number;
        }
        // The order alone would not notice a sender missing altogether or one whose last texts are
        // missing.
        QCOMPARE(lastOf.size(), Senders);
        for (auto it = lastOf.cbegin(); it != lastOf.cend(); ++it)
            QCOMPARE(it.value(), Texts);
        QVERIFY(ann.reporter.reasons.isEmpty());
    }
};

QTEST_MAIN(LoadTest)
#include "tst_load.moc"
