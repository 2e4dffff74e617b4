#pragma once

#include <QString>
#include <QStringView>

namespace blackboard {

// One drawing command as it travels between two boards, e.g. "BB,2,240,360,1200,975,255".
// Coordinates are board twips in single precision, the radius is double precision and the
// colour is a 32-bit integer with red in the low byte.
//
// Kinds 2 to 6 draw. The kinds after them keep two boards alike; a peer that knows only the
// drawing kinds draws nothing for them:
//   BB,7,first,last   the sender takes back its own drawing commands numbered first to last
//   BB,8,next         the sender has just accepted and asks for what is already drawn; its own
//                     next drawing command will be number `next`
//   BB,9,...          one part of the answer, read by PicturePart
//   BB,M,...          several shapes in one text, read by CommandBatch, for a peer that says
//                     it reads them
// Each board numbers the drawing commands (kinds 2 to 5) it sends, from 1, and counts those it
// receives from its peer the same way: texts between two users arrive in the order they were
// sent, so both sides give every command the same number.
class DrawCommand
{
public:
    enum class Kind {
        Line = 2,
        Circle = 3,
        Rectangle = 4,
        Point = 5,
        Clear = 6,
        Undo = 7,
        PictureRequest = 8,
        PicturePart = 9,
        Batch = 'M'
    };

    // What parse() made of a text: a command, nothing to draw (an unknown kind) or a failure.
    struct Parsed;

    DrawCommand() = default;

    static DrawCommand line(float x1, float y1, float x2, float y2, qint32 color);
    static DrawCommand circle(float cx, float cy, double radius, qint32 color);
    static DrawCommand rectangle(float x1, float y1, float x2, float y2, qint32 color);
    static DrawCommand point(float x, float y, qint32 color);
    static DrawCommand clear();
    static DrawCommand undo(qint32 first, qint32 last);
    static DrawCommand pictureRequest(qint32 next);
    static DrawCommand picturePart();
    static DrawCommand batch();

    // The fields after its kind that a shape of `kind` has on the wire; 0 for what is no shape.
    static int shapeFieldCount(Kind kind);

    Kind kind() const { return m_kind; }
    // The first point: a line's or rectangle's start, a circle's centre, the point itself.
    float x1() const { return m_x1; }
    float y1() const { return m_y1; }
    // A line's end or a rectangle's opposite corner.
    float x2() const { return m_x2; }
    float y2() const { return m_y2; }
    double radius() const { return m_radius; }
    qint32 color() const { return m_color; }
    // An undo's command numbers.
    qint32 first() const { return m_first; }
    qint32 last() const { return m_last; }
    // A picture request's next command number.
    qint32 next() const { return m_first; }

    // Lines, circles, rectangles and points: what a board keeps as a shape.
    bool isShape() const;

    QString toText() const;

    // Reads a command text. Field 0 (the "BB" marker) is never looked at, fields the kind does
    // not use are ignored and never even split off, so a huge text costs no more than its kind.
    // A picture part and a batch are only recognised here; PicturePart and CommandBatch read
    // their fields.
    static Parsed parse(QStringView text);

    // The fields after the marker and the kind, as parse() reads them back: "240,360,1200,975,255".
    QString fieldsText() const;

    // A command number as commands carry it: decimal, from 1 to 2147483647, no sign.
    static bool readNumber(QStringView field, qint32 &value);

    // Numbers as they are written in commands: "." as the decimal point whatever the locale,
    // whole values without one, at most `significantDigits` significant digits.
    static QString formatNumber(double value, int significantDigits);

    bool operator==(const DrawCommand &other) const;
    bool operator!=(const DrawCommand &other) const { return !(*this == other); }

private:
    Kind m_kind = Kind::Clear;
    float m_x1 = 0;
    float m_y1 = 0;
    float m_x2 = 0;
    float m_y2 = 0;
    double m_radius = 0;
    qint32 m_color = 0;
    qint32 m_first = 0;
    qint32 m_last = 0;
};

struct DrawCommand::Parsed
{
    enum class Outcome { Command, NothingToDraw, Failed };

    Outcome outcome = Outcome::NothingToDraw;
    DrawCommand command;
    // Why it failed, fit to show the user. Never quotes the text, which may be huge.
    QString reason;

    bool hasCommand() const { return outcome == Outcome::Command; }
    bool failed() const { return outcome == Outcome::Failed; }
};

} // namespace blackboard
