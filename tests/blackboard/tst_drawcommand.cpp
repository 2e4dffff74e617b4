/*
 * Checks the reading and writing of single drawing commands against tables of texts and values.
 * Reading has three outcomes: a command, nothing to draw for a kind that is not known, and a
 * failure with a reason. Writing is checked by exact text, and a round trip then ties the two
 * directions together. The number format is tested separately because both directions depend on
 * it: coordinates keep 7 significant digits, a radius 15, and neither the locale nor an exponent
 * may show in the text. The default locale is the one state shared between tests, and it is reset
 * after each.
 */
#include "blackboard/DrawCommand.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

using blackboard::DrawCommand;
using Outcome = DrawCommand::Parsed::Outcome;

// Both types are used as columns of the data tables, which store their cells in a QVariant.
Q_DECLARE_METATYPE(DrawCommand)
Q_DECLARE_METATYPE(Outcome)

namespace QTest {
// QCOMPARE calls this to print a command when a comparison fails, and frees the returned string
// itself. The specialisation has to stand before the first comparison that uses it. The radius is
// added with 17 digits because toText() gives only 15, so two unequal circles could otherwise
// print alike.
template <> char *toString(const DrawCommand &command)
{
    return QTest::toString(
        command.toText() + QStringLiteral(" (radius %1)").arg(command.radius(), 0, 'g', 17));
}
} // namespace QTest

class DrawCommandTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each row, even when a check has failed and left the
    // test early. The German locale set further down therefore cannot leak into another test.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<DrawCommand>("command");

        const auto shape = [](const char *name, const QString &text, const DrawCommand &command) {
            QTest::newRow(name) << text << Outcome::Command << command;
        };
        // The default command only fills the third column; parse() compares commands for the
        // outcome Command alone.
        const auto nothing = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << Outcome::NothingToDraw << DrawCommand();
        };
        // A failure must also carry a reason, which parse() checks for these rows and forbids for
        // the others.
        const auto fails = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << Outcome::Failed << DrawCommand();
        };

        shape("red line", "BB,2,240,360,1200,975,255", DrawCommand::line(240, 360, 1200, 975, 255));
        shape("red circle", "BB,3,300,300,212.132034355964,255",
            DrawCommand::circle(300, 300, 212.132034355964, 255));
        shape("circle of radius 75", "BB,3,300,300,75,0", DrawCommand::circle(300, 300, 75, 0));
        shape("rectangle", "BB,4,15,30,450,600,65280",
            DrawCommand::rectangle(15, 30, 450, 600, 65280));
        shape("point", "BB,5,100,200,16711680", DrawCommand::point(100, 200, 16711680));
        shape("clear", "BB,6", DrawCommand::clear());
        // A clear needs no fields, so whatever follows is not even checked for being a number.
        shape("clear with more fields", "BB,6,1,2,x", DrawCommand::clear());
        shape("clear with an empty field after it", "BB,6,", DrawCommand::clear());
        // Fields beyond those a kind needs are ignored. For a line that is everything after the
        // seventh, counting field 0 and the kind.
        shape(
            "line with an eighth field", "BB,2,1,2,3,4,5,extra", DrawCommand::line(1, 2, 3, 4, 5));
        shape("field 0 only begins with BB", "BBQ,6", DrawCommand::clear());
        // Only the position of field 0 matters, not its content.
        shape("field 0 never examined", "xx,5,1,2,3", DrawCommand::point(1, 2, 3));
        shape("negative coordinate", "BB,2,-150,30,45,-60.5,0",
            DrawCommand::line(-150, 30, 45, -60.5f, 0));
        shape("fractions", "BB,5,0.25,1234.567,0", DrawCommand::point(0.25f, 1234.567f, 0));
        shape("exponent within range", "BB,5,1.5e3,-2E2,0", DrawCommand::point(1500, -200, 0));
        // A coordinate may be minus zero, although the numbers of an undo may not.
        shape("minus zero", "BB,5,-0,0,0", DrawCommand::point(-0.0f, 0, 0));
        shape("colour -1", "BB,5,1,2,-1", DrawCommand::point(1, 2, -1));
        shape("smallest colour", "BB,5,1,2,-2147483648",
            DrawCommand::point(1, 2, std::numeric_limits<qint32>::min()));
        shape("largest colour", "BB,5,1,2,2147483647",
            DrawCommand::point(1, 2, std::numeric_limits<qint32>::max()));
        shape("coordinates far outside", "BB,2,-3e38,3e38,1e30,-1e30,0",
            DrawCommand::line(-3e38f, 3e38f, 1e30f, -1e30f, 0));
        // 3e38 is still below the largest float, about 3.4e38; the same radius with 1e39 is
        // refused below.
        shape("huge radius", "BB,3,300,300,3e38,0", DrawCommand::circle(300, 300, 3e38, 0));
        shape("radius zero", "BB,3,300,300,0,0", DrawCommand::circle(300, 300, 0, 0));

        // The kinds that keep two boards alike.
        shape("undo", "BB,7,12,40", DrawCommand::undo(12, 40));
        // The two numbers are the first and last of a range that includes both ends, so equal
        // numbers are allowed and a first above the last is not.
        shape("undo of one command", "BB,7,5,5", DrawCommand::undo(5, 5));
        shape("undo with more fields", "BB,7,1,2,3,4,5", DrawCommand::undo(1, 2));
        shape("undo of the largest numbers", "BB,7,2147483646,2147483647",
            DrawCommand::undo(2147483646, 2147483647));
        // Leading zeros are accepted in a number and do not make it octal: 010 is 10. In the kind
        // they are not accepted, as "02" shows below.
        shape("undo with leading zeros", "BB,7,007,010", DrawCommand::undo(7, 10));
        shape("picture request", "BB,8,1", DrawCommand::pictureRequest(1));
        shape("picture request with more fields", "BB,8,17,x", DrawCommand::pictureRequest(17));
        shape("picture part", "BB,9,N,1,E", DrawCommand::picturePart());
        // The parser names the kind and leaves the fields alone, so x and y give the same command
        // as a well-formed part.
        shape("picture part is only recognised", "BB,9,x,y", DrawCommand::picturePart());
        shape("batch", "BB,M,5,1,2,3,5,4,5,6", DrawCommand::batch());
        // Success here says nothing about the shapes inside; CommandBatch::parse has to read
        // those.
        shape("batch is only recognised", "BB,M,x,y", DrawCommand::batch());
        shape("batch of nothing is only recognised", "BB,M", DrawCommand::batch());

        // An unknown kind is not an error, so it gives no reason and no command.
        nothing("kind 1", "BB,1,1,2,3,4,5");
        nothing("kind 0", "BB,0");
        // The comma makes a second field, though an empty one, and an empty kind is merely
        // unknown. Without the comma there is no kind at all, and "BB" fails.
        nothing("empty kind", "BB,");
        nothing("empty kind before fields", "BB,,1,2,3,4,5");
        nothing("space before the kind", "BB, 2,1,2,3,4,5");
        nothing("space after the kind", "BB,2 ,1,2,3,4,5");
        nothing("two digits", "BB,22,1,2,3,4,5");
        nothing("kind with a decimal point", "BB,2.0,1,2,3,4,5");
        // The kind is compared as text, not as a number, so 02, 2.0 and a 2 with a space beside it
        // are all unknown.
        nothing("kind with a leading zero", "BB,02,1,2,3,4,5");
        nothing("kind spelled out", "BB,two,1,2,3,4,5");
        nothing("batch kind in lower case", "BB,m,5,1,2,3");
        nothing("batch kind with more letters", "BB,MM,5,1,2,3");
        // The kind is judged first; bad fields after an unknown one do not turn it into a failure.
        nothing("unknown kind with bad fields", "BB,0,x,y");

        fails("BB alone", "BB");
        fails("empty text", "");
        fails("no comma", "BB2");
        // The names count field 0 and the kind: a line and a rectangle need seven fields, a circle
        // six and a point five.
        fails("line with six fields", "BB,2,1,2,3,4");
        fails("circle with five fields", "BB,3,1,2,3");
        fails("rectangle with three fields", "BB,4,1,2");
        fails("point with four fields", "BB,5,1,2");
        fails("point with two fields", "BB,5");
        fails("not a number", "BB,2,a,2,3,4,5");
        fails("colour not a number", "BB,2,1,2,3,4,red");
        fails("empty coordinate", "BB,2,,2,3,4,5");
        fails("empty colour", "BB,2,1,2,3,4,");
        fails("NaN", "BB,5,nan,2,0");
        fails("NaN in capitals", "BB,5,1,NAN,0");
        fails("infinity", "BB,5,inf,2,0");
        fails("minus infinity", "BB,5,-infinity,2,0");
        // 1e39 is an ordinary double but would become infinite as a float.
        fails("beyond single precision", "BB,5,1e39,2,0");
        fails("below single precision", "BB,5,-1e39,2,0");
        fails("radius beyond single precision", "BB,3,1,2,1e39,0");
        fails("radius infinite", "BB,3,1,2,inf,0");
        fails("negative radius", "BB,3,1,2,-5,0");
        fails("hex coordinate", "BB,5,0x10,2,0");
        fails("hex float", "BB,5,0x1p3,2,0");
        fails("hex colour", "BB,5,1,2,0xff");
        fails("leading space", "BB,5, 1,2,0");
        fails("trailing space", "BB,5,1 ,2,0");
        fails("plus sign", "BB,5,+1,2,0");
        fails("decimal comma", "BB,5,1;5,2,0");
        fails("two decimal points", "BB,5,1.5.2,2,0");
        // The line end belongs to the last field and spoils the number, so a caller must remove it
        // before parsing.
        fails("line end after the colour", "BB,5,1,2,255\r\n");
        fails("colour above 32 bits", "BB,5,1,2,2147483648");
        fails("colour below 32 bits", "BB,5,1,2,-2147483649");
        // The value is whole, but a colour takes only a minus sign and digits.
        fails("colour with a fraction", "BB,5,1,2,255.0");
        fails("colour with an exponent", "BB,5,1,2,1e3");
        // QChar::isDigit is true for this character and for the one in the next row; only the
        // ASCII digits 0 to 9 count here.
        fails("non-ASCII digits", QStringLiteral("BB,5,\u0661,2,0"));
        fails("full-width digits", QStringLiteral("BB,5,\uff11,2,0"));
        fails("a bad field before a missing one", "BB,2,x");
        fails("undo without numbers", "BB,7");
        fails("undo with one number", "BB,7,1");
        fails("undo with an empty number", "BB,7,,3");
        // Command numbers begin at 1, for an undo as for a picture request.
        fails("undo from zero", "BB,7,0,3");
        fails("undo backwards", "BB,7,5,3");
        fails("undo of a negative number", "BB,7,-1,3");
        fails("undo of minus zero", "BB,7,-0,3");
        fails("undo with a fraction", "BB,7,1.5,3");
        fails("undo with an exponent", "BB,7,1e3,2e3");
        fails("undo with a plus sign", "BB,7,+1,3");
        fails("undo with a space", "BB,7,1, 3");
        // One above the largest 32-bit number, 2147483647, which the undo rows above accept.
        fails("undo beyond 32 bits", "BB,7,1,2147483648");
        fails("undo in hex", "BB,7,0x1,0x2");
        fails("picture request without a number", "BB,8");
        fails("picture request with an empty number", "BB,8,");
        fails("picture request from zero", "BB,8,0");
        fails("picture request not a number", "BB,8,x");
        fails("picture request beyond 32 bits", "BB,8,99999999999");
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Outcome, outcome);
        QFETCH(DrawCommand, command);

        const DrawCommand::Parsed parsed = DrawCommand::parse(text);
        QCOMPARE(parsed.outcome, outcome);
        // In the other outcomes the command has no meaning and is not looked at.
        if (outcome == Outcome::Command)
            QCOMPARE(parsed.command, command);
        // The reason is filled exactly when parsing failed, so callers can rely on it being empty
        // otherwise.
        QCOMPARE(parsed.reason.isEmpty(), outcome != Outcome::Failed);
    }

    void hostileTextsAreCheap_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Outcome>("outcome");

        // 100,000 fields of two characters each. Behind a complete command they must be ignored,
        // behind an unknown kind they must not change the outcome.
        const QString manyFields = QStringLiteral(",0").repeated(100000);
        // 1,048,576 digits, used below as a number, as a fraction and as plain ballast.
        const QString megabyte(1 << 20, QLatin1Char('1'));
        QTest::newRow("line followed by 100,000 fields")
            << QStringLiteral("BB,2,1,2,3,4,5") + manyFields << Outcome::Command;
        QTest::newRow("clear followed by 100,000 fields")
            << QStringLiteral("BB,6") + manyFields << Outcome::Command;
        QTest::newRow("unknown kind followed by 100,000 fields")
            << QStringLiteral("BB,1") + manyFields << Outcome::NothingToDraw;
        QTest::newRow("undo followed by 100,000 fields")
            << QStringLiteral("BB,7,1,2") + manyFields << Outcome::Command;
        QTest::newRow("a command number of 1 MB digits")
            << QStringLiteral("BB,8,") + megabyte << Outcome::Failed;
        // Field 1 is empty here, so this is an unknown kind and not a failure.
        QTest::newRow("100,000 empty fields")
            << QString(100000, QLatin1Char(',')) << Outcome::NothingToDraw;
        // There is no comma, so the whole text is field 0 and the kind is missing.
        QTest::newRow("one field of 1 MB") << QStringLiteral("BB") + megabyte << Outcome::Failed;
        QTest::newRow("a coordinate of 1 MB digits")
            << QStringLiteral("BB,5,") + megabyte + QStringLiteral(",1,0") << Outcome::Failed;
        QTest::newRow("a colour of 1 MB digits")
            << QStringLiteral("BB,5,1,1,") + megabyte << Outcome::Failed;
        // However many digits follow the point, the value is about 0.111 and within range. The
        // same digits before a point are far beyond single precision.
        QTest::newRow("a fraction of 1 MB digits")
            << QStringLiteral("BB,5,0.") + megabyte + QStringLiteral(",1,0") << Outcome::Command;
        QTest::newRow("1 MB after a line")
            << QStringLiteral("BB,2,1,2,3,4,5,") + megabyte << Outcome::Command;
    }

    // Only the outcome is asserted; the cost of a text shows in how long its row takes.
    void hostileTextsAreCheap()
    {
        QFETCH(QString, text);
        QFETCH(Outcome, outcome);
        QCOMPARE(DrawCommand::parse(text).outcome, outcome);
    }

    void toText_data()
    {
        QTest::addColumn<DrawCommand>("command");
        QTest::addColumn<QString>("text");

        QTest::newRow("red line") << DrawCommand::line(240, 360, 1200, 975, 255)
                                  << "BB,2,240,360,1200,975,255";
        // The square root of 45,000 is 212.13203435596426 and is cut to 15 significant digits.
        QTest::newRow("circle through (450,450)") << DrawCommand::circle(300, 300,
            std::sqrt(150.0 * 150 * 2), 255) << "BB,3,300,300,212.132034355964,255";
        // 2025 + 3600 = 5625, whose root is exactly 75, so no decimal point is written.
        QTest::newRow("circle dragged to (345,360)") << DrawCommand::circle(300, 300,
            std::sqrt(45.0 * 45 + 60 * 60), 0) << "BB,3,300,300,75,0";
        QTest::newRow("rectangle")
            << DrawCommand::rectangle(-15, 30, 450, 6000, 65280) << "BB,4,-15,30,450,6000,65280";
        QTest::newRow("point") << DrawCommand::point(100, 200, 16777215) << "BB,5,100,200,16777215";
        QTest::newRow("clear") << DrawCommand::clear() << "BB,6";
        QTest::newRow("negative colour")
            << DrawCommand::point(1, 2, -16777216) << "BB,5,1,2,-16777216";
        // 0.1f is slightly more than 0.1; rounding to 7 digits hides that, and 1234.5678 becomes
        // 1234.568.
        QTest::newRow("fractions in single precision")
            << DrawCommand::point(0.1f, 1234.5678f, 0) << "BB,5,0.1,1234.568,0";
        // The sign of zero is dropped in writing, although "-0" can be read.
        QTest::newRow("minus zero") << DrawCommand::point(-0.0f, 0, 0) << "BB,5,0,0,0";
        QTest::newRow("undo") << DrawCommand::undo(12, 40) << "BB,7,12,40";
        QTest::newRow("picture request") << DrawCommand::pictureRequest(3) << "BB,8,3";
        // Only the heading is written, because this command carries no shapes;
        // CommandBatch::Writer produces the full text.
        QTest::newRow("batch") << DrawCommand::batch() << "BB,M";
    }

    void toText()
    {
        QFETCH(DrawCommand, command);
        QFETCH(QString, text);
        QCOMPARE(command.toText(), text);
    }

    void formatNumber_data()
    {
        QTest::addColumn<double>("value");
        // The number of significant digits, counted from the first that is not zero and not from
        // the decimal point.
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("text");

        QTest::newRow("whole") << 1440.0 << 7 << "1440";
        QTest::newRow("zero") << 0.0 << 7 << "0";
        QTest::newRow("negative whole") << -15.0 << 7 << "-15";
        QTest::newRow("half") << 0.5 << 7 << "0.5";
        QTest::newRow("negative fraction") << -1.25 << 7 << "-1.25";
        // Seven digits give 212.1320, and the trailing zero is dropped.
        QTest::newRow("single rounds to 7 digits")
            << static_cast<double>(212.132034355964f) << 7 << "212.132";
        QTest::newRow("double keeps 15 digits") << 212.13203435596426 << 15 << "212.132034355964";
        // Digits before the point are rounded too: the first seven become 1234568, and zeros fill
        // the two places left.
        QTest::newRow("large whole rounded") << 123456789.0 << 7 << "123456800";
        // Rounding up carries through all the nines and adds a place, so the result has eight
        // digits.
        QTest::newRow("rounding carries") << 9999999.5 << 7 << "10000000";
        // Small and large values are written out in full, without an exponent.
        QTest::newRow("small") << 1e-7 << 7 << "0.0000001";
        // The seven digits 3402823 and 32 zeros. The rounding goes down here, so the text stays
        // within single precision and can be read back as a coordinate.
        QTest::newRow("largest single") << static_cast<double>(std::numeric_limits<float>::max())
                                        << 7 << "340282300000000000000000000000000000000";
    }

    void formatNumber()
    {
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QString, text);
        QCOMPARE(DrawCommand::formatNumber(value, digits), text);
        // Whatever is written reads back.
        const auto parsed = DrawCommand::parse(QStringLiteral("BB,5,%1,0,0").arg(text));
        // The text is placed as the x of a point, so each row must also be a valid coordinate
        // within the range of a float.
        QVERIFY(parsed.hasCommand());
    }

    // Rows must hold values that survive the rounding, since the test asks for equality: up to 7
    // significant digits for a coordinate and 15 for a radius.
    void roundTrip_data()
    {
        QTest::addColumn<DrawCommand>("command");
        QTest::newRow("line") << DrawCommand::line(240, 360, 1200, 975, 255);
        QTest::newRow("line leaving the board") << DrawCommand::line(300, 300, -450, 90000, 0);
        QTest::newRow("circle") << DrawCommand::circle(300, 300, 212.132034355964, 255);
        QTest::newRow("circle of whole radius") << DrawCommand::circle(0, 0, 75, 16777215);
        QTest::newRow("rectangle") << DrawCommand::rectangle(15, 15, 6360, 5040, 8421504);
        QTest::newRow("point") << DrawCommand::point(6375, 5055, -1);
        QTest::newRow("fractional point") << DrawCommand::point(0.5f, -1234.25f, 1);
        QTest::newRow("clear") << DrawCommand::clear();
        QTest::newRow("undo") << DrawCommand::undo(1, 2147483647);
        QTest::newRow("picture request") << DrawCommand::pictureRequest(100001);
    }

    void roundTrip()
    {
        QFETCH(DrawCommand, command);
        const DrawCommand::Parsed parsed = DrawCommand::parse(command.toText());
        QVERIFY(parsed.hasCommand());
        // Exact equality comes first; the texts alone could agree for two commands that differ
        // beyond the written digits.
        QCOMPARE(parsed.command, command);
        QCOMPARE(parsed.command.toText(), command.toText());
    }

    // A "," decimal separator would split a value into two fields.
    void aCommaLocaleChangesNothing()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Makes sure the locale really uses a comma; otherwise the rest would pass without testing
        // anything.
        QCOMPARE(QLocale().decimalPoint(), QLatin1Char(','));

        // 300.5 would show a wrong decimal separator, and 1234567 would show group separators,
        // which German writes as points.
        const DrawCommand circle = DrawCommand::circle(300.5f, 1234567, 212.132034355964, 255);
        QCOMPARE(circle.toText(), QStringLiteral("BB,3,300.5,1234567,212.132034355964,255"));
        const DrawCommand::Parsed parsed = DrawCommand::parse(circle.toText());
        QVERIFY(parsed.hasCommand());
        QCOMPARE(parsed.command, circle);
        // The comma still separates fields under this locale: 1, 5 and 2 are x, y and the colour,
        // and the last 0 is an ignored extra. Read as a decimal comma, "1,5" would have given x =
        // 1.5.
        QCOMPARE(DrawCommand::parse(QStringLiteral("BB,5,1,5,2,0")).command,
            DrawCommand::point(1, 5, 2));
    }
};

QTEST_GUILESS_MAIN(DrawCommandTest)
#include "tst_drawcommand.moc"
