/*
 * Turns drawing commands into comma-separated texts and back. Reading runs from parse() through
 * FieldReader, which cuts off one field at a time, and the number readers, and ends in one of the
 * static factories; a bad field ends it with a reason instead of a half-filled command. Writing
 * runs from toText() through fieldsText() to formatNumber(). No state is shared between calls: a
 * command is a plain value, and the members its kind does not use stay zero. The fields of a shape
 * are laid down in parse(), fieldsText() and shapeFieldCount() alike, so a change to one needs the
 * same change in the others.
 */
#include "DrawCommand.h"

#include "messenger/BoardTexts.h"

#include <QByteArray>
#include <QCoreApplication>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace blackboard {

namespace {

// Significant digits of a coordinate, which is held as a float: 0.1 is stored as 0.10000000149...,
// and seven digits write it as 0.1 again. Large whole values are rounded too: 16777216 goes out as
// 16777220.
constexpr int SingleDigits = 7;
// A double keeps a decimal of 15 significant digits, so a radius of ordinary size read from such a
// text is written with the same value.
constexpr int DoubleDigits = 15;

// Hands out the fields of a command one by one, splitting only as far as it is asked to.
class FieldReader
{
public:
    explicit FieldReader(QStringView text)
        : m_text(text)
    { }

    // A comma at the very end leaves one more field, an empty one: "a," gives "a" and then "". An
    // empty text likewise gives one empty field, so m_done, not the position, tells when the
    // fields have run out.
    bool next(QStringView &field)
    {
        if (m_done)
            return false;
        const auto comma = m_text.indexOf(QLatin1Char(','), m_pos);
        if (comma < 0) {
            field = m_text.mid(m_pos);
            m_done = true;
        } else {
            field = m_text.mid(m_pos, comma - m_pos);
            m_pos = comma + 1;
        }
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
    bool m_done = false;
};

// The field as plain ASCII for std::from_chars; false when it holds anything else.
bool toAscii(QStringView field, std::string &out)
{
    out.clear();
    out.reserve(static_cast<size_t>(field.size()));
    for (const QChar c : field) {
        // The cast below keeps only the low byte, so without this test U+0131 would pass as the
        // digit "1".
        if (c.unicode() > 0x7f)
            return false;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return true;
}

// std::from_chars reads "." whatever the locale, and takes no sign "+", no spaces and no hex.
template <typename Number> bool readFinite(QStringView field, Number &value)
{
    std::string ascii;
    if (field.isEmpty() || !toAscii(field, ascii))
        return false;
    const char *end = ascii.data() + ascii.size();
    const auto result = std::from_chars(ascii.data(), end, value, std::chars_format::general);
    // The whole field must be used up, so "12px" fails, as does a value out of range such as 1e39
    // for a float. from_chars does accept "inf" and "nan"; isfinite turns those away.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool readSingle(QStringView field, float &value)
{
    return readFinite(field, value);
}

// The radius keeps double precision, so that it reads back as it was written, but it must lie
// in the range of the coordinates.
bool readRadius(QStringView field, double &value)
{
    // 1e39 fits a double but no coordinate, so it is refused here. Only the size is tested;
    // parse() refuses a negative radius with a reason of its own.
    return readFinite(field, value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

bool readColor(QStringView field, qint32 &value)
{
    std::string ascii;
    if (field.isEmpty() || !toAscii(field, ascii))
        return false;
    const char *end = ascii.data() + ascii.size();
    const auto result = std::from_chars(ascii.data(), end, value, 10);
    // The range is that of a signed 32-bit integer: "-1" is a colour, "4294967295" is too large
    // and fails.
    return result.ec == std::errc() && result.ptr == end;
}

QString tooFewFields()
{
    return QCoreApplication::translate(
        "blackboard::DrawCommand", "A drawing command has too few fields.");
}

// `field` counts from 0 at the marker, so the kind is field 1 and the first number after it is
// field 2.
QString notANumber(int field)
{
    return QCoreApplication::translate(
        "blackboard::DrawCommand", "Field %1 of a drawing command is not a number.")
        .arg(field);
}

QString notACommandNumber(int field)
{
    return QCoreApplication::translate(
        "blackboard::DrawCommand", "Field %1 of a drawing command is not a command number.")
        .arg(field);
}

QString notAColor(int field)
{
    return QCoreApplication::translate(
        "blackboard::DrawCommand", "Field %1 of a drawing command is not a colour.")
        .arg(field);
}

DrawCommand::Parsed failure(const QString &reason)
{
    DrawCommand::Parsed parsed;
    parsed.outcome = DrawCommand::Parsed::Outcome::Failed;
    parsed.reason = reason;
    return parsed;
}

} // namespace

DrawCommand DrawCommand::line(float x1, float y1, float x2, float y2, qint32 color)
{
    DrawCommand command;
    command.m_kind = Kind::Line;
    command.m_x1 = x1;
    command.m_y1 = y1;
    command.m_x2 = x2;
    command.m_y2 = y2;
    command.m_color = color;
    return command;
}

DrawCommand DrawCommand::circle(float cx, float cy, double radius, qint32 color)
{
    DrawCommand command;
    command.m_kind = Kind::Circle;
    command.m_x1 = cx;
    command.m_y1 = cy;
    command.m_radius = radius;
    command.m_color = color;
    return command;
}

DrawCommand DrawCommand::rectangle(float x1, float y1, float x2, float y2, qint32 color)
{
    // A rectangle has the same five fields as a line, so only the kind has to be replaced.
    DrawCommand command = line(x1, y1, x2, y2, color);
    command.m_kind = Kind::Rectangle;
    return command;
}

DrawCommand DrawCommand::point(float x, float y, qint32 color)
{
    DrawCommand command;
    command.m_kind = Kind::Point;
    command.m_x1 = x;
    command.m_y1 = y;
    command.m_color = color;
    return command;
}

DrawCommand DrawCommand::clear()
{
    // A fresh command is already a clear, through the default of m_kind.
    return DrawCommand();
}

DrawCommand DrawCommand::undo(qint32 first, qint32 last)
{
    DrawCommand command;
    command.m_kind = Kind::Undo;
    command.m_first = first;
    command.m_last = last;
    return command;
}

DrawCommand DrawCommand::pictureRequest(qint32 next)
{
    DrawCommand command;
    command.m_kind = Kind::PictureRequest;
    // The number shares its member with an undo's first number; next() reads it from there.
    command.m_first = next;
    return command;
}

// Holds the kind alone, so toText() gives just the start of such a text, and PicturePart puts its
// records behind it.
DrawCommand DrawCommand::picturePart()
{
    DrawCommand command;
    command.m_kind = Kind::PicturePart;
    return command;
}

DrawCommand DrawCommand::batch()
{
    DrawCommand command;
    command.m_kind = Kind::Batch;
    return command;
}

bool DrawCommand::isShape() const
{
    return m_kind == Kind::Line || m_kind == Kind::Circle || m_kind == Kind::Rectangle
        || m_kind == Kind::Point;
}

bool DrawCommand::readNumber(QStringView field, qint32 &value)
{
    // The colour reader already limits the value to 32 bits; the test leaves 1 to 2147483647.
    // `value` may have been overwritten even when the result is false, as it is for "0".
    return readColor(field, value) && value > 0;
}

QString DrawCommand::formatNumber(double value, int significantDigits)
{
    // Negative zero also compares equal to 0 and so loses its sign. Infinities and NaN have no
    // spelling that parse() accepts, so they are written as 0.
    if (value == 0 || !std::isfinite(value))
        return QStringLiteral("0");

    // Scientific form first, so the rounding to significant digits is the library's; then
    // spelled out as plain decimal.
    char buffer[64];
    // The precision counts the digits after the point, and one stands before it, hence the -1.
    // Fifteen digits take at most 22 characters with sign, point and exponent, well within the
    // buffer.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
        std::chars_format::scientific, significantDigits - 1);
    const std::string scientific(buffer, written.ptr);
    const bool negative = scientific.front() == '-';
    const auto e = scientific.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (scientific[i] != '.')
            digits.push_back(scientific[i]);
    }
    // Zeros at the end carry nothing, as the exponent keeps the place of the point: 240 arrives as
    // 2.400000e+02 and leaves the digits "24". One digit must stay.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::stoi(scientific.substr(e + 1));

    // The decimal point goes after `point` digits.
    const int point = exponent + 1;
    std::string plain;
    // Three places for the point: 0.05 has digits "5" and point -1, giving "0." + "0" + "5"; 240
    // has "24" and point 3, so one zero is added; 12.5 has "125" and point 2, so the digits are
    // split after "12".
    if (point <= 0) {
        plain = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        plain = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        plain = digits.substr(0, static_cast<size_t>(point)) + '.'
            + digits.substr(static_cast<size_t>(point));
    }
    if (negative)
        plain.insert(plain.begin(), '-');
    return QString::fromLatin1(plain.data(), static_cast<int>(plain.size()));
}

// The order here is the order in which parse() takes the fields, with the colour last in a shape.
// Kinds without fields give an empty string, which toText() relies on.
QString DrawCommand::fieldsText() const
{
    const auto single = [](float value) { return formatNumber(value, SingleDigits); };
    const QString color = QString::number(m_color);
    switch (m_kind) {
    case Kind::Line:
    case Kind::Rectangle:
        return QStringLiteral("%1,%2,%3,%4,%5")
            .arg(single(m_x1), single(m_y1), single(m_x2), single(m_y2), color);
    case Kind::Circle:
        return QStringLiteral("%1,%2,%3,%4")
            .arg(single(m_x1), single(m_y1), formatNumber(m_radius, DoubleDigits), color);
    case Kind::Point:
        return QStringLiteral("%1,%2,%3").arg(single(m_x1), single(m_y1), color);
    case Kind::Undo:
        return QStringLiteral("%1,%2").arg(m_first).arg(m_last);
    case Kind::PictureRequest:
        return QString::number(m_first);
    case Kind::Clear:
    case Kind::PicturePart:
    case Kind::Batch:
        break;
    }
    return QString();
}

QString DrawCommand::toText() const
{
    // Batch has the character code of "M" as its value, so written as a number it would come out
    // as 77.
    const QString kind = messenger::BoardTexts::CommandPrefix
        + (m_kind == Kind::Batch ? QStringLiteral("M") : QString::number(static_cast<int>(m_kind)));
    const QString fields = fieldsText();
    // No comma is left hanging after a kind without fields: it would count as an empty field, and
    // the batch and picture writers add their own comma behind this text.
    return fields.isEmpty() ? kind : kind + QLatin1Char(',') + fields;
}

// What follows the last field a kind needs is not looked at. CommandBatch and PicturePart depend
// on this: they hand over the rest of a long text and get back just the shape it starts with.
DrawCommand::Parsed DrawCommand::parse(QStringView text)
{
    FieldReader fields(text);
    QStringView field;
    fields.next(field); // the marker, never examined
    if (!fields.next(field))
        return failure(QCoreApplication::translate(
            "blackboard::DrawCommand", "A drawing command has no kind."));

    Parsed parsed;
    // Must come before the digit test, which would drop the letter as an unknown kind.
    if (field == QLatin1String("M")) {
        parsed.outcome = Parsed::Outcome::Command;
        parsed.command = batch();
        return parsed;
    }
    // Exactly one digit from 2 to 9, so the cast below always meets a declared kind. "1", "10" and
    // an empty kind end here with NothingToDraw, which is not a failure.
    if (field.size() != 1 || field.at(0) < QLatin1Char('2') || field.at(0) > QLatin1Char('9'))
        return parsed; // an unknown kind draws nothing
    const auto kind = static_cast<Kind>(field.at(0).unicode() - '0');
    if (kind == Kind::Clear || kind == Kind::PicturePart) {
        parsed.outcome = Parsed::Outcome::Command;
        parsed.command = kind == Kind::Clear ? clear() : picturePart();
        return parsed;
    }
    if (kind == Kind::Undo || kind == Kind::PictureRequest) {
        const int count = kind == Kind::Undo ? 2 : 1;
        qint32 numbers[2] = {};
        for (int i = 0; i < count; ++i) {
            if (!fields.next(field))
                return failure(tooFewFields());
            if (!readNumber(field, numbers[i]))
                return failure(notACommandNumber(i + 2));
        }
        if (kind == Kind::PictureRequest) {
            parsed.command = pictureRequest(numbers[0]);
        } else {
            // Equal numbers are allowed: 4,4 takes back the one command 4, while 5,4 fails.
            if (numbers[0] > numbers[1])
                return failure(QCoreApplication::translate(
                    "blackboard::DrawCommand", "An undo command ends before it begins."));
            parsed.command = undo(numbers[0], numbers[1]);
        }
        parsed.outcome = Parsed::Outcome::Command;
        return parsed;
    }

    // Every used field is read and converted before anything counts as a command.
    const int numbers = kind == Kind::Point ? 2 : kind == Kind::Circle ? 3 : 4;
    float values[4] = {};
    double radius = 0;
    for (int i = 0; i < numbers; ++i) {
        if (!fields.next(field))
            return failure(tooFewFields());
        // A circle's third number goes to `radius` in double precision, and values[2] stays
        // unused.
        const bool read = kind == Kind::Circle && i == 2 ? readRadius(field, radius)
                                                         : readSingle(field, values[i]);
        if (!read)
            return failure(notANumber(i + 2));
    }
    qint32 color = 0;
    if (!fields.next(field))
        return failure(tooFewFields());
    // The colour follows the numbers, so for a line it is field 4 + 2 = 6.
    if (!readColor(field, color))
        return failure(notAColor(numbers + 2));

    switch (kind) {
    case Kind::Line:
        parsed.command = line(values[0], values[1], values[2], values[3], color);
        break;
    case Kind::Rectangle:
        parsed.command = rectangle(values[0], values[1], values[2], values[3], color);
        break;
    case Kind::Circle:
        if (radius < 0)
            return failure(QCoreApplication::translate(
                "blackboard::DrawCommand", "A drawing command has a negative radius."));
        parsed.command = circle(values[0], values[1], radius, color);
        break;
    case Kind::Point:
        parsed.command = point(values[0], values[1], color);
        break;
    default:
        break;
    }
    parsed.outcome = Parsed::Outcome::Command;
    return parsed;
}

// Members a kind does not use are compared too, which works because the factories leave them at
// zero. Coordinates must match exactly, without tolerance.
bool DrawCommand::operator==(const DrawCommand &other) const
{
    return m_kind == other.m_kind && m_x1 == other.m_x1 && m_y1 == other.m_y1 && m_x2 == other.m_x2
        && m_y2 == other.m_y2 && m_radius == other.m_radius && m_color == other.m_color
        && m_first == other.m_first && m_last == other.m_last;
}

// The colour is included: a line has four coordinates and a colour, so 5. CommandBatch and
// PicturePart step over a shape by this count, and a wrong one would make them read the next shape
// from the middle of this one.
int DrawCommand::shapeFieldCount(Kind kind)
{
    switch (kind) {
    case Kind::Line:
    case Kind::Rectangle:
        return 5;
    case Kind::Circle:
        return 4;
    case Kind::Point:
        return 3;
    default:
        return 0;
    }
}

} // namespace blackboard
