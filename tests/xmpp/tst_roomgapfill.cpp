// The gap a room left while the user was away, filled from its archive: the texts of the room
// that come meanwhile wait and go on after the archive's, a cap or a failure is said in a line
// before them, and many rooms take turns.

#include "xmpp/RoomGapFill.h"

#include <QTest>

#include <optional>

using messenger::RoomArchive;
using messenger::RoomArchiveAnswer;
using messenger::RoomArchiveQuery;
using xmpp::RoomGapFill;

namespace {

QString roomNumber(int i)
{
    return QStringLiteral("room%1@conference.localhost").arg(i);
}

// A groupchat text from a fixed nick. The tests tell texts apart by their body alone.
xmpp::RoomStanzas::Message said(const QString &room, const QString &body)
{
    xmpp::RoomStanzas::Message message;
    message.room = room;
    message.nick = QStringLiteral("bob");
    message.type = QStringLiteral("groupchat");
    message.hasBody = true;
    message.body = body;
    return message;
}

// Plays the archive: keeps every query and its answer for the test to give.
struct Archive
{
    // Grows in step with answers, so answers.at(i) always belongs to queries.at(i). A refused
    // query enters neither.
    QVector<RoomArchiveQuery> queries;
    QVector<RoomArchiveAnswer> answers;
    // When set, the next fetch returns it at once and never calls the answer.
    QString refusal;

    // The returned function holds a pointer to this Archive, so the Archive has to outlive the
    // RoomGapFill; the tests declare it first. An empty string means the query was taken and the
    // answer comes later.
    RoomGapFill::Fetch fetch()
    {
        return [this](const RoomArchiveQuery &query, RoomArchiveAnswer answer) {
            if (!refusal.isEmpty())
                return refusal;
            queries.append(query);
            answers.append(std::move(answer));
            return QString();
        };
    }
};

// What one finished gap hands over: the bodies in the order they should be shown, and the line to
// put before them, empty when nothing is missing.
struct Filled
{
    QString room;
    QStringList bodies;
    QString notice;
};

} // namespace

class RoomGapFillTest : public QObject
{
    Q_OBJECT

private slots:
    void theArchiveGoesBeforeWhatWaited_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("notice");
        QTest::newRow("all of it") << true << QString() << QString();
        // Incomplete without a problem means that the cap was reached. The notice column holds a
        // part of the expected line, and an empty one means that there must be no line.
        QTest::newRow("the cap") << false << QString() << "left out";
        QTest::newRow("a failure") << false << "The room's archive did not answer in time."
                                   << "may be missing. The room's archive did not answer";
    }

    void theArchiveGoesBeforeWhatWaited()
    {
        QFETCH(bool, complete);
        QFETCH(QString, problem);
        QFETCH(QString, notice);
        Archive archive;
        // Optional, so that a callback which never came differs from one that came with nothing in
        // it.
        std::optional<Filled> filled;
        RoomGapFill gaps(archive.fetch(),
            [&](const QString &room, const QVector<xmpp::RoomStanzas::Message> &texts,
                const QString &line) {
                Filled f { room, {}, line };
                for (const auto &text : texts)
                    f.bodies << text.body;
                filled = f;
            });
        const QString room = roomNumber(1);
        RoomGapFill::Anchor anchor;
        anchor.stanzaId = QStringLiteral("s-9");
        anchor.at = QDateTime::fromString(QStringLiteral("2027-01-02T10:00:00Z"), Qt::ISODate);
        // Before start() the room has no gap, so hold() returns false and the text stays with the
        // caller.
        QVERIFY(!gaps.hold(room, said(room, "not waiting")));
        gaps.start(room, anchor);
        QCOMPARE(archive.queries.size(), 1);
        QCOMPARE(archive.queries.at(0).room, room);
        QCOMPARE(archive.queries.at(0).afterId, QStringLiteral("s-9"));
        // With newest first and a maximum, a long absence loses its oldest texts, and what is
        // fetched joins up with the live ones.
        QVERIFY(archive.queries.at(0).newestFirst);
        // The time asked for lies before the anchor's own, so the query reaches back a little
        // further than the last known text.
        QVERIFY(archive.queries.at(0).since < anchor.at);
        QCOMPARE(archive.queries.at(0).max, RoomGapFill::MaxTexts);
        QVERIFY(gaps.hold(room, said(room, "from the room's history")));
        QVERIFY(gaps.hold(room, said(room, "live")));
        QVERIFY(!filled);
        RoomArchive answer;
        answer.complete = complete;
        answer.problem = problem;
        messenger::RoomArchiveText text;
        text.nick = QStringLiteral("cat");
        text.body = QStringLiteral("while away");
        text.stanzaId = QStringLiteral("s-10");
        answer.texts << text;
        archive.answers.at(0)(answer);
        QVERIFY(filled);
        QCOMPARE(filled->room, room);
        // The archive's text comes first although it arrived last; the held ones follow in the
        // order they came.
        QCOMPARE(filled->bodies, (QStringList { "while away", "from the room's history", "live" }));
        if (notice.isEmpty())
            QVERIFY2(filled->notice.isEmpty(), qPrintable(filled->notice));
        else
            QVERIFY2(filled->notice.contains(notice), qPrintable(filled->notice));
        // Done: the room's texts go straight on, and a late answer is nobody's.
        QVERIFY(!gaps.hold(room, said(room, "after")));
        // Emptied so that a second run of the callback would show.
        filled.reset();
        archive.answers.at(0)(answer);
        QVERIFY(!filled);
    }

    // No answer, a refusal, or a room that says more than is worth waiting for: what waited goes
    // on after a line.
    void waitingEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no answer") << "silent";
        QTest::newRow("refused") << "refused";
        QTest::newRow("a flood") << "flood";
    }

    void waitingEnds()
    {
        QFETCH(QString, how);
        Archive archive;
        // Has to be set before start(), which may call the fetch right away.
        if (how == QLatin1String("refused"))
            archive.refusal = QStringLiteral("Too many archives are being read.");
        int calls = 0;
        Filled filled;
        RoomGapFill gaps(archive.fetch(),
            [&](const QString &room, const QVector<xmpp::RoomStanzas::Message> &texts,
                const QString &line) {
                ++calls;
                filled = { room, {}, line };
                for (const auto &text : texts)
                    filled.bodies << text.body;
            });
        gaps.setTimeout(50);
        const QString room = roomNumber(1);
        RoomGapFill::Anchor anchor;
        anchor.at = QDateTime::currentDateTimeUtc();
        gaps.start(room, anchor);
        // A flood is exactly MaxHeld texts, the last of which is still taken. The other two cases
        // hold a single text.
        const int held = how == QLatin1String("flood") ? RoomGapFill::MaxHeld : 1;
        // The refused case holds its text too, so a refusal must not finish the gap inside
        // start(): the end comes from the event loop, with this text in it.
        for (int i = 0; i < held; ++i)
            QVERIFY(gaps.hold(room, said(room, QString::number(i))));
        QTRY_COMPARE(calls, 1);
        QVERIFY2(
            filled.notice.contains(QLatin1String("may be missing")), qPrintable(filled.notice));
        QCOMPARE(filled.bodies.size(), held);
        QCOMPARE(filled.bodies.first(), QStringLiteral("0"));
        QVERIFY(!gaps.hold(room, said(room, "after")));
        // Twice the timeout, so that a timer left running would get to fire and raise the count.
        QTest::qWait(100);
        QCOMPARE(calls, 1);
    }

    // Many rooms joined at once read their archives a few at a time; a room left gives its turn.
    void roomsTakeTurns()
    {
        Archive archive;
        QStringList done;
        RoomGapFill gaps(archive.fetch(),
            [&](const QString &room, const QVector<xmpp::RoomStanzas::Message> &, const QString &) {
                done << room;
            });
        RoomGapFill::Anchor anchor;
        anchor.at = QDateTime::currentDateTimeUtc();
        // Two more than may read at once: the first of them gets its turn through an answer, the
        // second through a stop.
        const int rooms = RoomGapFill::MaxAtOnce + 2;
        for (int i = 0; i < rooms; ++i)
            gaps.start(roomNumber(i), anchor);
        QCOMPARE(archive.queries.size(), RoomGapFill::MaxAtOnce);
        // Those waiting for their turn hold their texts too.
        QVERIFY(gaps.hold(roomNumber(rooms - 1), said(roomNumber(rooms - 1), "waits")));
        archive.answers.at(0)(RoomArchive {});
        // The answer to room 0 frees one place, which goes to the room that has waited longest,
        // number MaxAtOnce.
        QCOMPARE(archive.queries.size(), RoomGapFill::MaxAtOnce + 1);
        QCOMPARE(archive.queries.last().room, roomNumber(RoomGapFill::MaxAtOnce));
        // Room 1 is still reading, provided MaxAtOnce is at least 2, so stopping it frees a place
        // for the last room.
        gaps.stop(roomNumber(1));
        QCOMPARE(archive.queries.size(), rooms);
        QCOMPARE(archive.queries.last().room, roomNumber(rooms - 1));
        // A stopped room gets no callback, and those still reading have not finished, so room 0 is
        // the only one reported.
        QCOMPARE(done, QStringList { roomNumber(0) });
    }
};

QTEST_GUILESS_MAIN(RoomGapFillTest)
#include "tst_roomgapfill.moc"
