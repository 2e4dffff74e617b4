// Several shapes in one text: read as strictly as a single command, written in texts no server
// refuses, in the order drawn.

#include "blackboard/CommandBatch.h"
#include "blackboard/DrawCommand.h"

#include <QTest>

#include <limits>

using blackboard::CommandBatch;
using blackboard::DrawCommand;
using Shapes = QVector<DrawCommand>;

// QVariant can only hold declared types, and the data tables pass their cells through it.
// Declaring DrawCommand is enough for the Shapes columns too, because Qt derives the metatype of a
// QVector from that of its element.
Q_DECLARE_METATYPE(DrawCommand)

namespace {

// Joins the shapes' own texts so that a failed comparison prints something readable. Coordinates
// are rounded in these texts, so equal descriptions do not prove equal shapes; parse() compares
// the vectors as well.
QString describe(const Shapes &shapes)
{
    QStringList texts;
    for (const DrawCommand &shape : shapes)
        texts.append(shape.toText());
    return texts.join(QLatin1Char(' '));
}

// A stroke of `count` points across the board, with fractions and negatives among them.
Shapes stroke(int count)
{
    Shapes shapes;
    // A row holds 425 points, 15.5 apart from x = -30, and rows lie 15 apart. Point 426 is the
    // second of row 1: x = 15.5 - 30 = -14.5, y = 15.25, and being even it takes the negative
    // colour. Halves and quarters are exact in binary, so writing them loses nothing.
    for (int i = 0; i < count; ++i)
        shapes.append(DrawCommand::point(
            float(i % 425) * 15.5f - 30, float(i / 425) * 15 + 0.25f, i % 2 ? 255 : -16777216));
    return shapes;
}

} // namespace

// Qt Test runs the private slots in order and calls a test once for each row of the slot named
// like it with _data at the end. The last three tests build their own input and have no table.
class CommandBatchTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<Shapes>("shapes");

        // Cells must be streamed in the order and with the types of the columns above: text, read,
        // shapes.
        const auto reads = [](const char *name, const QString &text, const Shapes &shapes) {
            QTest::newRow(name) << text << true << shapes;
        };
        // A refused text is expected to yield an empty vector, so a row added here also demands
        // that no shape is handed out.
        const auto fails = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << false << Shapes();
        };

        // Nothing marks where one shape ends. The kind says how many fields follow: 5 takes x, y
        // and a colour, so the field after 255 is the next kind.
        reads("two points", "BB,M,5,240,360,255,5,241,362,255",
            { DrawCommand::point(240, 360, 255), DrawCommand::point(241, 362, 255) });
        // A line and a rectangle take five fields after the kind, a circle four and a point three.
        // The radius is expected with all 15 digits, more than a coordinate keeps.
        reads("one of each shape",
            "BB,M,2,1,2,3,4,5,3,300,300,212.132034355964,255,4,15,30,450,600,"
            "65280,5,-1.5,0.25,-1",
            { DrawCommand::line(1, 2, 3, 4, 5),
                DrawCommand::circle(300, 300, 212.132034355964, 255),
                DrawCommand::rectangle(15, 30, 450, 600, 65280),
                DrawCommand::point(-1.5f, 0.25f, -1) });
        reads("a single shape", "BB,M,5,1,2,3", { DrawCommand::point(1, 2, 3) });
        reads("field 0 never examined", "xx,M,5,1,2,3", { DrawCommand::point(1, 2, 3) });
        // The board's size is no limit to a coordinate; the range of single precision is, as the
        // 1e39 rows below show.
        reads("far outside the board", "BB,M,2,-3e38,3e38,1e30,-1e30,0",
            { DrawCommand::line(-3e38f, 3e38f, 1e30f, -1e30f, 0) });
        reads("colours at the ends of 32 bits", "BB,M,5,0,0,-2147483648,5,0,0,2147483647",
            { DrawCommand::point(0, 0, std::numeric_limits<qint32>::min()),
                DrawCommand::point(0, 0, std::numeric_limits<qint32>::max()) });

        // Not one of ours.
        fails("empty text", "");
        fails("BB alone", "BB");
        // A valid command by itself, but only the kind M makes a batch. Callers with a text of one
        // shape must use DrawCommand::parse.
        fails("another kind", "BB,5,1,2,3");
        fails("the kind in lower case", "BB,m,5,1,2,3");
        fails("the kind with more letters", "BB,MM,5,1,2,3");
        // Damaged.
        fails("no shapes", "BB,M");
        fails("an empty shape", "BB,M,");
        // The trailing comma opens one more shape whose kind is empty.
        fails("a comma after the last shape", "BB,M,5,1,2,3,");
        fails("an empty field", "BB,M,5,1,,3");
        fails("a point short of its colour", "BB,M,5,1,2,3,5,1,2");
        fails("a line short of a field", "BB,M,2,1,2,3,4");
        // The surplus 4 stands where the next kind is expected, so it announces a rectangle that
        // has no fields. A single command, by contrast, ignores extra fields.
        fails("a field more than a point has", "BB,M,5,1,2,3,4");
        fails("not a number", "BB,M,5,1,x,3");
        fails("a space", "BB,M,5,1, 2,3");
        fails("a plus sign", "BB,M,5,+1,2,3");
        fails("hex", "BB,M,5,0x10,2,3");
        fails("a line end", "BB,M,5,1,2,3\n");
        // Two points read well before the x, and still the result must be empty: a batch is taken
        // whole or not at all.
        fails("a bad shape after good ones", "BB,M,5,1,2,3,5,4,5,6,5,x,8,9");
        // Kinds a batch does not carry.
        fails("a clear", "BB,M,6");
        // Skipping the 6 would leave two good points, so this row shows that a foreign kind
        // condemns the whole text.
        fails("a clear among points", "BB,M,5,1,2,3,6,5,1,2,3");
        fails("an undo", "BB,M,7,1,2");
        fails("a picture request", "BB,M,8,1");
        fails("a picture part", "BB,M,9,N,1,E");
        fails("a batch in a batch", "BB,M,M,5,1,2,3");
        fails("the pointer's kind", "BB,M,1,1,2,3");
        fails("an unknown kind", "BB,M,0,1,2,3");
        // The kind field is matched whole; 55 must not pass for a 5 by its first character.
        fails("two digits", "BB,M,55,1,2,3");
        // Out of range.
        fails("beyond single precision", "BB,M,5,1e39,2,3");
        fails("NaN", "BB,M,5,nan,2,3");
        fails("infinity", "BB,M,5,1,inf,3");
        fails("a negative radius", "BB,M,3,1,2,-5,0");
        // The radius is held as a double, yet it must fit the range of a float like the
        // coordinates.
        fails("a radius beyond single precision", "BB,M,3,1,2,1e39,0");
        fails("a colour above 32 bits", "BB,M,5,1,2,2147483648");
        fails("a colour below 32 bits", "BB,M,5,1,2,-2147483649");
        fails("a colour with a fraction", "BB,M,5,1,2,1.5");
        // Too long.
        const QString full = QStringLiteral("BB,M,5,1,2,3")
            + QStringLiteral(",5,1,2,3").repeated((CommandBatch::MaxText - 12) / 8);
        // The heading and first point take 12 characters and each further point 8, so full ends at
        // most 7 characters short of MaxText.
        QVERIFY(full.size() <= CommandBatch::MaxText);
        QTest::newRow("as long as a batch may be")
            << full << true
            << Shapes(1 + (CommandBatch::MaxText - 12) / 8, DrawCommand::point(1, 2, 3));
        // If full is s characters short, this adds 8 * (1 + s), which is more than s. The points
        // themselves are all good, so length is the only reason to refuse.
        fails("longer than a batch may be",
            full + QStringLiteral(",5,1,2,3").repeated(1 + CommandBatch::MaxText - full.size()));
        // 131,072 points of 8 characters make 1,048,576 characters after the heading.
        fails("a megabyte of points",
            QStringLiteral("BB,M") + QStringLiteral(",5,1,2,3").repeated(1 << 17));
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(Shapes, shapes);

        const CommandBatch::Parsed parsed = CommandBatch::parse(text);
        QCOMPARE(!parsed.failed(), read);
        // Comes before the exact comparison because its message shows the texts, while the one for
        // vectors tells far less.
        QCOMPARE(describe(parsed.commands), describe(shapes));
        QCOMPARE(parsed.commands, shapes);
        // The drawing command parser only tells the kind.
        const DrawCommand::Parsed kind = DrawCommand::parse(text);
        // Refused rows are left out because they differ here: "BB,5,1,2,3" is a point to this
        // parser, and "BB" is a failure.
        if (read) {
            QVERIFY(kind.hasCommand());
            QCOMPARE(kind.command.kind(), DrawCommand::Kind::Batch);
        }
    }

    void roundTrip_data()
    {
        QTest::addColumn<Shapes>("shapes");
        // The number of texts the writer should need, which depends on MaxText and on how long the
        // numbers are when written.
        QTest::addColumn<int>("texts");

        QTest::newRow("one point") << Shapes { DrawCommand::point(1, 2, 3) } << 1;
        QTest::newRow("two lines")
            << Shapes { DrawCommand::line(1, 2, 3, 4, 5), DrawCommand::line(6, 7, 8, 9, 10) } << 1;
        QTest::newRow("one of each") << Shapes { DrawCommand::line(240, 360, 1200, 975, 255),
            DrawCommand::circle(300, 300, 212.132034355964, 255),
            DrawCommand::rectangle(-15, 30, 450, 6000, 65280),
            DrawCommand::point(0.5f, -1234.25f, 1) }
                                     << 1;
        QTest::newRow("a stroke of 200 points") << stroke(200) << 1;
        // Points differ in length: the first takes 21 characters with its comma, the second 17,
        // and later rows have longer y values. A change to MaxText, stroke() or the number format
        // can move the 27.
        QTest::newRow("a stroke of 5,000 points") << stroke(5000) << 27;
        // Numbers are written without an exponent, so each coordinate and the radius run to 39
        // digits. With signs, commas and an 11-character colour a circle takes 135 characters.
        QTest::newRow("shapes as long as they come") << Shapes(
            100, DrawCommand::circle(-3.4e38f, 3.4e38f, 3.4e38, std::numeric_limits<qint32>::min()))
                                                     << 4;
    }

    // Written and read back: the same shapes in the same order, in texts within the bound; a
    // text of one shape is that shape's own command.
    void roundTrip()
    {
        QFETCH(Shapes, shapes);
        QFETCH(int, texts);

        CommandBatch::Writer writer;
        QVERIFY(writer.isEmpty());
        for (const DrawCommand &shape : shapes)
            writer.add(shape);
        const auto written = writer.texts();
        QCOMPARE(written.size(), texts);
        Shapes read;
        for (const auto &text : written) {
            QVERIFY(text.text.size() <= CommandBatch::MaxText);
            QVERIFY(text.count > 0);
            // CommandBatch::parse would refuse such a text, since it lacks the kind M.
            if (text.count == 1) {
                const DrawCommand::Parsed one = DrawCommand::parse(text.text);
                QVERIFY(one.hasCommand() && one.command.isShape());
                read.append(one.command);
                continue;
            }
            const CommandBatch::Parsed parsed = CommandBatch::parse(text.text);
            QVERIFY2(!parsed.failed(), qPrintable(parsed.reason));
            QCOMPARE(parsed.commands.size(), text.count);
            read += parsed.commands;
        }
        // Must precede the loop, which indexes read by the size of shapes and would run past its
        // end if shapes were lost.
        QCOMPARE(read.size(), shapes.size());
        // Compared as texts because writing rounds coordinates to 7 digits; a shape read back need
        // only write the same.
        for (int i = 0; i < shapes.size(); ++i)
            QCOMPARE(read[i].toText(), shapes[i].toText());
    }

    void aTextIsCutWhereTheNextShapeWouldNotFit()
    {
        CommandBatch::Writer writer(300);
        // Each x has four digits, so each point adds the same 21 characters. After the 4 of
        // "BB,M", 14 points make 298 and a fifteenth would make 319, so 40 points are cut into 14,
        // 14 and 12.
        for (int i = 0; i < 40; ++i)
            writer.add(DrawCommand::point(1000 + i, 2000, 16777215));
        const auto written = writer.texts();
        // With a single text the loop would skip the check of the cut and prove nothing.
        QVERIFY(written.size() > 1);
        // The last text is recognised by its address and excused, since it ends where the shapes
        // run out.
        for (const auto &text : written) {
            QVERIFY(text.text.size() <= 300);
            // Not one shape more would have fitted.
            if (&text != &written.last())
                QVERIFY(text.text.size() + QStringLiteral(",5,1000,2000,16777215").size() > 300);
        }
    }

    // A lone shape goes as the command it was read from, as it went before shapes were batched;
    // the peer reads the same shape from it. With another shape, both are written out.
    void aLoneShapeGoesAsTheTextItWasReadFrom()
    {
        const QString text = QStringLiteral("BB,2,240.5,360,1200,975,255");
        const DrawCommand::Parsed parsed = DrawCommand::parse(text);
        QVERIFY(parsed.hasCommand() && parsed.command.isShape());
        CommandBatch::Writer writer;
        // The second argument is the text the shape was read from; the writer hands it back while
        // the shape stays alone.
        writer.add(parsed.command, text);
        auto written = writer.texts();
        QCOMPARE(written.size(), 1);
        QCOMPARE(written[0].count, 1);
        QCOMPARE(written[0].text, text);
        QCOMPARE(DrawCommand::parse(written[0].text).command.toText(), parsed.command.toText());

        const DrawCommand point = DrawCommand::point(1, 2, 3);
        // Asking for the texts did not empty the writer: the line is still there, and the point
        // joins it.
        writer.add(point, point.toText());
        written = writer.texts();
        QCOMPARE(written.size(), 1);
        QCOMPARE(written[0].count, 2);
        const CommandBatch::Parsed batch = CommandBatch::parse(written[0].text);
        QVERIFY2(!batch.failed(), qPrintable(batch.reason));
        QCOMPARE(batch.commands.size(), 2);
        QCOMPARE(batch.commands[0].toText(), parsed.command.toText());
        QCOMPARE(batch.commands[1].toText(), point.toText());
    }

    // The shape left over after a cut goes as its own command, as a lone shape does.
    void aShapeLeftAloneByACutIsItsOwnCommand()
    {
        // 14 points fill a text of 300 characters.
        CommandBatch::Writer writer(300);
        // 14 + 14 + 1, so the third text holds just the point with x = 1000 + 28.
        for (int i = 0; i < 29; ++i)
            writer.add(DrawCommand::point(1000 + i, 2000, 16777215));
        const auto written = writer.texts();
        QCOMPARE(written.size(), 3);
        QCOMPARE(written[0].count, 14);
        QCOMPARE(written[1].count, 14);
        QCOMPARE(written[2].count, 1);
        QCOMPARE(written[2].text, DrawCommand::point(1028, 2000, 16777215).toText());
        // Another shape joins it in a batch again.
        writer.add(DrawCommand::point(1029, 2000, 16777215));
        // The last text is not final while shapes can still be added: the lone command returned
        // before is now replaced by a batch, and the number of texts stays at 3.
        const auto more = writer.texts();
        QCOMPARE(more.size(), 3);
        QCOMPARE(more[2].count, 2);
        const CommandBatch::Parsed parsed = CommandBatch::parse(more[2].text);
        QVERIFY2(!parsed.failed(), qPrintable(parsed.reason));
        QCOMPARE(parsed.commands.size(), 2);
        QCOMPARE(parsed.commands[0].toText(), DrawCommand::point(1028, 2000, 16777215).toText());
        QCOMPARE(parsed.commands[1].toText(), DrawCommand::point(1029, 2000, 16777215).toText());
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is defined in a source file, so
// its moc output has to be included after it.
QTEST_GUILESS_MAIN(CommandBatchTest)
#include "tst_commandbatch.moc"
