/*
 * Tests how a whole board travels as text. PicturePart::Writer packs records into texts of limited
 * length and PicturePart::parse reads them back; PictureExchange::texts does the packing for a
 * ShapeList, and PictureExchange::Reader puts the records into another list. The receive() helper
 * plays the asking board: it parses each text, hands begin, shapes, picture pieces and end to one
 * Reader, and collects the problems. Records are compared through the short strings of describe(),
 * boards through their images. The random data has fixed seeds, so each run sees the same input.
 */
#include "BoardTestTools.h"

#include "blackboard/PictureExchange.h"
#include "blackboard/PicturePart.h"
#include "blackboard/ShapeList.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

using blackboard::BoardShape;
using blackboard::DrawCommand;
using blackboard::PicturePart;
using blackboard::ShapeList;
using Record = PicturePart::Record;
using Type = Record::Type;
using Owner = BoardShape::Owner;
namespace PictureExchange = blackboard::PictureExchange;

Q_DECLARE_METATYPE(Record)

namespace {

// In pixels. A picture that arrives must have this size too, as the row with the wrong size shows.
const QSize Board(425, 337);

// Gives a record as one short string: shape 3 at (1,2) in colour 3 reads "S3:BB,5,1,2,3". Number 0
// means that the record had none, so O records show as S0.
QString describe(const Record &record)
{
    switch (record.type) {
    case Type::Begin:
        return QStringLiteral("N%1").arg(record.number);
    case Type::Picture:
        return QStringLiteral("P(%1)").arg(record.piece);
    case Type::Shape:
        return QStringLiteral("S%1:%2").arg(record.number).arg(record.shape.toText());
    // End leaves the switch for the return below. There is no default, so a compiler can warn when
    // a new type is not handled.
    case Type::End:
        break;
    }
    return QStringLiteral("E");
}

QStringList describe(const QVector<Record> &records)
{
    QStringList shown;
    for (const Record &record : records)
        shown.append(describe(record));
    return shown;
}

// The stroke keeps its default; a test that needs strokes sets it afterwards. Number 0 stands for
// a shape without a number.
BoardShape shape(const DrawCommand &command, Owner owner, qint32 number = 0)
{
    BoardShape made;
    made.command = command;
    made.owner = owner;
    made.number = number;
    return made;
}

// Builds the image from scratch, the base first and then the shapes from oldest to newest.
// Comparing it with image() shows whether the kept image still agrees with the list. The copy
// keeps the base itself unpainted.
QImage repainted(const ShapeList &shapes)
{
    QImage image = shapes.base().copy();
    for (size_t i = 0; i < shapes.count(); ++i)
        ShapeList::paint(image, shapes.at(i));
    return image;
}

// Hands `texts` to a board that asked for them, as the board window does.
QStringList receive(ShapeList &shapes, const QStringList &texts)
{
    // One reader serves all the texts, because the pieces of a picture may be spread over several
    // of them.
    PictureExchange::Reader reader(shapes);
    QStringList problems;
    // Shapes and pieces that come before the first beginning are skipped without a problem being
    // noted.
    bool begun = false;
    for (const QString &text : texts) {
        const PicturePart::Parsed part = PicturePart::parse(text);
        // A text that fails is dropped whole, with its reason kept, and the next one is still
        // read.
        if (part.failed()) {
            problems.append(part.reason);
            continue;
        }
        for (const Record &record : part.records) {
            QString problem;
            if (record.type == Type::Begin) {
                reader.begin(record.number);
                begun = true;
            } else if (record.type == Type::End) {
                problem = reader.end();
            } else if (begun) {
                problem = reader.take(record);
            }
            if (!problem.isEmpty())
                problems.append(problem);
        }
        reader.flush();
    }
    return problems;
}

// PNG loses nothing, so an image can be compared pixel by pixel after the trip.
QByteArray pngOf(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

} // namespace

class PicturePartTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("records"); // empty: the text fails

        const auto reads = [](const char *name, const QString &text, const QStringList &records) {
            QTest::newRow(name) << text << records;
        };
        const auto fails = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << QStringList();
        };

        reads("an empty board", "BB,9,N,1,E", { "N1", "E" });
        // S is followed by a number and then the kind, O by the kind directly: S,1,2,240,... is
        // shape 1, a line from x = 240. The values follow as in a single command.
        reads("shapes of both kinds",
            "BB,9,N,5,S,1,2,240,360,1200,975,255,O,5,100,200,0,S,4,3,300,300,212.132034355964,"
            "255,O,4,15,30,450,600,65280,E",
            { "N5", "S1:BB,2,240,360,1200,975,255", "S0:BB,5,100,200,0",
                "S4:BB,3,300,300,212.132034355964,255", "S0:BB,4,15,30,450,600,65280", "E" });
        // A text needs neither a beginning nor an end, since a long picture is split over many
        // texts.
        reads("the middle of a picture", "BB,9,S,3,5,1,2,3,O,5,-4,5.5,-1",
            { "S3:BB,5,1,2,3", "S0:BB,5,-4,5.5,-1" });
        reads("picture pieces", "BB,9,P,iVBORw0KGgo=,P,AAAA+/9z,E",
            { "P(iVBORw0KGgo=)", "P(AAAA+/9z)", "E" });
        reads("field 0 is never examined", "xx,9,N,2,E", { "N2", "E" });

        fails("no record", "BB,9");
        fails("an empty record", "BB,9,");
        fails("an empty record after one", "BB,9,N,1,");
        fails("not a picture part", "BB,8,N,1,E");
        fails("an unknown record", "BB,9,X,1");
        fails("a record in lower case", "BB,9,n,1,E");
        fails("a beginning without a number", "BB,9,N");
        fails("a beginning from zero", "BB,9,N,0,E");
        fails("a beginning with a sign", "BB,9,N,+1,E");
        // A beginning may stand just at the front, and nothing may follow an end, not even the
        // empty record that a last comma makes.
        fails("a beginning in the middle", "BB,9,O,5,1,2,3,N,4");
        fails("records after the end", "BB,9,E,O,5,1,2,3");
        fails("a field after the end", "BB,9,N,1,E,");
        // A picture may hold the four drawing kinds, 2 to 5. Clear, undo, request and a nested
        // part are refused.
        fails("a clear in a picture", "BB,9,S,1,6");
        fails("an undo in a picture", "BB,9,O,7,1,2");
        fails("a request in a picture", "BB,9,O,8,1");
        fails("a picture in a picture", "BB,9,O,9,E");
        fails("an unknown shape", "BB,9,O,1,1,2,3");
        fails("a shape without its kind", "BB,9,O");
        fails("a shape number that is not one", "BB,9,S,x,5,1,2,3");
        fails("a shape number of zero", "BB,9,S,0,5,1,2,3");
        fails("a shape without its number", "BB,9,S");
        fails("a shape with too few fields", "BB,9,O,5,1,2");
        // The line needs five values and finds four, so it takes the next O as its colour, and
        // that is not a number.
        fails("a shape with a field too few before the next", "BB,9,O,2,1,2,3,4,O,5,1,2,3");
        fails("a bad colour", "BB,9,O,5,1,2,x");
        fails("a coordinate that is not a number", "BB,9,O,2,nan,0,0,0,0");
        fails("a negative radius", "BB,9,O,3,1,2,-3,0");
        fails("an empty piece", "BB,9,P,");
        fails("a piece that is not base64", "BB,9,P,ab$c");
        fails("a piece with a space", "BB,9,P,ab c");
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, records);
        const PicturePart::Parsed parsed = PicturePart::parse(text);
        // An empty list in the table stands for failure. This is unambiguous, because a text
        // without records is itself a failure.
        QCOMPARE(parsed.failed(), records.isEmpty());
        if (parsed.failed()) {
            // A failure gives no partial result: records read before the bad one are not handed
            // out.
            QVERIFY(parsed.records.isEmpty());
            QVERIFY(parsed.reason.size() < 200);
        } else {
            QCOMPARE(describe(parsed.records), records);
        }
    }

    void aHugePartCostsOnlyItsLength()
    {
        const QString text
            = QStringLiteral("BB,9,N,1") + QStringLiteral(",O,5,1,1,0").repeated(100000);
        const PicturePart::Parsed parsed = PicturePart::parse(text);
        QVERIFY(!parsed.failed());
        // One beginning and 100,000 shapes.
        QCOMPARE(parsed.records.size(), 100001);
        // The bad coordinate comes after 1000 good shapes and before 100,000 more, and it makes
        // the whole text fail.
        const QString broken = QStringLiteral("BB,9,N,1")
            + QStringLiteral(",O,5,1,1,0").repeated(1000) + QStringLiteral(",O,5,1,x,0")
            + QStringLiteral(",O,5,1,1,0").repeated(100000);
        QVERIFY(PicturePart::parse(broken).failed());
    }

    // Whatever the writer puts in, each text stays within its bound and the records read back.
    void theWriterSplitsAndReadsBack()
    {
        // Noise hardly compresses, so the PNG is large enough to need many texts. The seed is
        // fixed to make a failure repeatable.
        QRandomGenerator random(7);
        QImage noise(Board, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, random.generate());
        }
        const QByteArray png = pngOf(noise);

        PicturePart::Writer writer;
        QStringList expected;
        writer.begin(1234);
        expected << "N1234";
        for (int i = 0; i < 500; ++i) {
            const DrawCommand command
                = DrawCommand::line(i * 1.5f, -i, 6375.25f, i * 7, static_cast<qint32>(i * 977));
            // Every third shape goes without a number: i = 0 gives 0, i = 1 gives 2, i = 2 gives 3
            // and i = 3 gives 0 again.
            writer.shape(command, i % 3 ? i + 1 : 0);
            expected << QStringLiteral("S%1:%2").arg(i % 3 ? i + 1 : 0).arg(command.toText());
        }
        writer.picture(png);
        writer.shape(DrawCommand::circle(1, 2, 3.25, 4), 0);
        writer.end();
        // The writer chooses how many pieces it makes, so the list expects a single "picture" for
        // all of them.
        expected << "picture"
                 << "S0:BB,3,1,2,3.25,4"
                 << "E";

        const QStringList texts = writer.texts();
        // Base64 makes 4 characters from 3 bytes. The encoded picture alone would fill this many
        // texts, so the check proves that it was split.
        QVERIFY(texts.size() > png.size() * 4 / 3 / PicturePart::MaxText);
        QStringList read;
        QString pieces;
        for (const QString &text : texts) {
            QVERIFY2(text.size() <= PicturePart::MaxText, qPrintable(QString::number(text.size())));
            QVERIFY(text.startsWith(QLatin1String("BB,9,")));
            const PicturePart::Parsed parsed = PicturePart::parse(text);
            QVERIFY2(!parsed.failed(), qPrintable(parsed.reason));
            for (const Record &record : parsed.records) {
                if (record.type == Type::Picture) {
                    // True for the first piece only, so the picture is noted once and at its place
                    // among the shapes.
                    if (pieces.isEmpty())
                        read << "picture";
                    pieces += record.piece;
                } else {
                    read << describe(record);
                }
            }
        }
        QCOMPARE(read, expected);
        // The pieces are joined first and decoded as one base64 string.
        QCOMPARE(QByteArray::fromBase64(pieces.toLatin1()), png);
    }

    // The inviter sends every shape but the asker's own of this session; its own shapes keep
    // their numbers, so that its later undo finds them on the asker's board.
    void theInviterSendsWhatTheAskerLacks()
    {
        ShapeList shapes(Board);
        shapes.add(shape(DrawCommand::point(15, 15, 1), Owner::Peer, 7)); // an earlier peer's
        shapes.add(shape(DrawCommand::point(30, 30, 2), Owner::Local, 3));
        // What was added before this call belongs to an earlier session. That is why the peer's
        // shape 7 is sent, while the peer's shape 1 below is left out.
        shapes.beginSession();
        shapes.add(shape(DrawCommand::point(45, 45, 3), Owner::Local, 4));
        shapes.add(shape(DrawCommand::point(60, 60, 4), Owner::Peer, 1)); // the asker's own
        shapes.add(shape(DrawCommand::point(75, 75, 5), Owner::Local, 0)); // never sent
        shapes.add(shape(DrawCommand::point(90, 90, 6), Owner::Other));

        QStringList read;
        for (const QString &text : PictureExchange::texts(shapes, 5)) {
            const PicturePart::Parsed parsed = PicturePart::parse(text);
            QVERIFY(!parsed.failed());
            read << describe(parsed.records);
        }
        // Of six shapes five go out. Shapes 3 and 4 are the inviter's own and keep their numbers;
        // the old peer's shape loses its number 7 and arrives as S0, like the two that had none.
        QCOMPARE(read,
            QStringList({ "N5", "S0:BB,5,15,15,1", "S3:BB,5,30,30,2", "S4:BB,5,45,45,3",
                "S0:BB,5,75,75,5", "S0:BB,5,90,90,6", "E" }));
    }

    // A board that asks gets the same picture, shapes and numbers, even one whose oldest shapes
    // were folded into its base image.
    void theAskerEndsUpWithTheSamePicture_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("shapes");
        QTest::newRow("a few shapes") << ShapeList::DefaultLimit << 40;
        QTest::newRow("10,000 shapes") << ShapeList::DefaultLimit << 10000;
        // 1000 shapes against a limit of 200 make the oldest ones part of the base, so they have
        // to travel as a picture.
        QTest::newRow("folded into the base") << 200 << 1000;
    }

    void theAskerEndsUpWithTheSamePicture()
    {
        QFETCH(int, limit);
        QFETCH(int, shapes);
        QRandomGenerator random(11);
        ShapeList inviter(Board, limit);
        for (int i = 0; i < shapes; ++i) {
            // The order in which C++ evaluates the arguments is open, so compilers may build
            // different boards from one seed. That does no harm, as the two boards are compared
            // with each other.
            const auto coordinate = [&] { return static_cast<float>(random.bounded(6375)); };
            const auto color = static_cast<qint32>(random.bounded(1 << 24));
            const DrawCommand command = i % 3 == 0
                ? DrawCommand::line(coordinate(), coordinate(), coordinate(), coordinate(), color)
                : DrawCommand::point(coordinate(), coordinate(), color);
            // Even i belongs to the peer and odd i to this board, so the inviter's own shapes have
            // the even numbers.
            BoardShape made = shape(command, i % 2 ? Owner::Local : Owner::Peer, i + 1);
            // With a stroke for each shape, one undo takes back one shape.
            made.stroke = inviter.newStroke();
            inviter.add(made);
        }
        // Starting the session after the shapes makes all of them old, so the peer's are sent as
        // well.
        inviter.beginSession();

        ShapeList invitee(Board);
        invitee.beginSession();
        const QStringList problems = receive(invitee, PictureExchange::texts(inviter, shapes + 1));
        QCOMPARE(problems, QStringList());
        QCOMPARE(invitee.image(), inviter.image());
        // The first comparison shows that both boards look alike, this one that the invitee's
        // image agrees with its own list and base.
        QCOMPARE(invitee.image(), repainted(invitee));

        // The inviter's newest own shape answers to the inviter's undo on both boards.
        const qint32 newest = shapes % 2 ? shapes - 1 : shapes;
        inviter.takeBackLocal();
        // A shape that is local to the inviter is the peer's on the invitee's board, so the same
        // undo takes the other call.
        invitee.takeBackPeer(newest, newest);
        QCOMPARE(invitee.image(), inviter.image());
    }

    void aPictureThatCannotBeReadIsLeftOut_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("problem");

        // A proper PNG of 10 x 10 pixels, which does not fit the board.
        const QString tooSmall
            = QString::fromLatin1(pngOf(QImage(10, 10, QImage::Format_RGB32)).toBase64());
        QTest::newRow("the wrong size")
            << QStringList { "BB,9,N,1,P," + tooSmall + ",O,5,15,15,255,E" }
            << "A picture from the peer cannot be read.";
        QTest::newRow("not a PNG") << QStringList { "BB,9,N,1,P,AAAA,O,5,15,15,255,E" }
                                   << "A picture from the peer cannot be read.";
        // The text passes PicturePart::parse, which is why the shape after the picture survives.
        // The misplaced = is noticed when the picture is decoded.
        QTest::newRow("damaged base64") << QStringList { "BB,9,N,1,P,A=AA,O,5,15,15,255,E" }
                                        << "A picture from the peer cannot be read.";
        // The 20 characters left free hold the "BB,9,P," in front, so each text stays within
        // MaxText.
        const QString piece(PicturePart::MaxText - 20, QLatin1Char('A'));
        QStringList huge { "BB,9,N,1" };
        // The division rounds down, so one piece more would already pass the limit; the second
        // makes it clear by a full piece.
        for (int i = 0; i < PictureExchange::Reader::MaxPictureChars / piece.size() + 2; ++i)
            huge.append("BB,9,P," + piece);
        huge.append("BB,9,O,5,15,15,255,E");
        QTest::newRow("too large") << huge << "A picture from the peer is too large.";
    }

    void aPictureThatCannotBeReadIsLeftOut()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, problem);
        ShapeList shapes(Board);
        // Exactly one problem is expected, so a picture that is too large is reported once,
        // however many pieces still follow.
        QCOMPARE(receive(shapes, texts), QStringList { problem });
        // What came after it is on the board.
        QCOMPARE(shapes.count(), size_t(1));
        QCOMPARE(boardtest::colorAt(shapes.image(), 1, 1), QColor(Qt::red));
    }

    // The picture shows under the shapes drawn over it, and its white lets what lies below
    // show through.
    void aPictureIsDrawnOverWhatLiesBelow()
    {
        QImage picture(Board, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.setPixel(5, 5, qRgb(0, 0, 255));
        const QString base64 = QString::fromLatin1(pngOf(picture).toBase64());

        ShapeList shapes(Board);
        // At 75 / 15 = 5 the red line fills row 5, the row of the picture's one blue pixel.
        shapes.add(shape(DrawCommand::line(0, 75, 6375, 75, 255), Owner::Local, 1));
        shapes.beginSession();
        QCOMPARE(receive(shapes, { "BB,9,N,1,P," + base64 + ",E" }), QStringList());
        // The blue pixel covers the line at (5,5). At (50,5) the picture is white and the red
        // below stays.
        QCOMPARE(boardtest::colorAt(shapes.image(), 5, 5), QColor(Qt::blue));
        QCOMPARE(boardtest::colorAt(shapes.image(), 50, 5), QColor(Qt::red));
        QCOMPARE(shapes.image(), repainted(shapes));
    }
};

// QImage works without a window system, so no GUI application is needed.
QTEST_GUILESS_MAIN(PicturePartTest)
#include "tst_picturepart.moc"
