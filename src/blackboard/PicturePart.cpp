/*
 * Packs a board's picture into texts of limited length and reads such texts back as records. The
 * Writer turns each call into one record and passes it to add(), which gathers records in
 * m_current and moves a full text to m_texts; begin() comes first, then pictures and shapes, then
 * end(). parse() walks one text with Fields and leaves the reading of shapes to DrawCommand. It
 * judges each text by itself and knows nothing of the ones before, so whoever takes the records
 * has to follow the picture across texts.
 */
#include "PicturePart.h"

#include <QCoreApplication>

namespace blackboard {

namespace {

// "BB,9", before the records of every text.
QString prefix()
{
    // There is no comma at the end; add() puts one before each record.
    return DrawCommand::picturePart().toText();
}

// Walks the fields of a text; `start` is where the next field begins, -1 after the last.
class Fields
{
public:
    explicit Fields(QStringView text)
        : m_text(text)
    { }

    // A text that ends in a comma is not at its end yet, because an empty field is still to come.
    // So "BB,9" is an empty part, while "BB,9," fails on a record without a tag.
    bool atEnd() const { return m_start < 0; }
    qsizetype start() const { return m_start; }
    bool next(QStringView &field)
    {
        if (m_start < 0)
            return false;
        const auto comma = m_text.indexOf(QLatin1Char(','), m_start);
        if (comma < 0) {
            field = m_text.mid(m_start);
            m_start = -1;
        } else {
            field = m_text.mid(m_start, comma - m_start);
            m_start = comma + 1;
        }
        return true;
    }
    bool skip(int count)
    {
        QStringView ignored;
        for (int i = 0; i < count; ++i) {
            if (!next(ignored))
                return false;
        }
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_start = 0;
};

// Only the alphabet is checked, not the length or the place of "=". The Writer cuts base64 at any
// character, so a piece need not be decodable alone.
bool isBase64(QStringView field)
{
    if (field.isEmpty())
        return false;
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+'
                || u == '/' || u == '='))
            return false;
    }
    return true;
}

PicturePart::Parsed failure(const QString &reason)
{
    PicturePart::Parsed parsed;
    parsed.reason = reason;
    return parsed;
}

QString tooFewFields()
{
    return QCoreApplication::translate(
        "blackboard::PicturePart", "A shape in a board's picture has too few fields.");
}

} // namespace

// One bad record refuses the whole text: a failure returns a new result without the records read
// so far.
PicturePart::Parsed PicturePart::parse(QStringView text)
{
    Fields fields(text);
    QStringView field;
    fields.next(field); // the marker, never examined
    if (!fields.next(field) || field != QLatin1String("9"))
        return failure(QCoreApplication::translate(
            "blackboard::PicturePart", "A text is not part of a board's picture."));
    if (fields.atEnd())
        return failure(QCoreApplication::translate(
            "blackboard::PicturePart", "A part of a board's picture is empty."));

    Parsed parsed;
    while (!fields.atEnd()) {
        // The field before a shape's kind stands in for a command's marker.
        const qsizetype tagAt = fields.start();
        fields.next(field);
        Record record;
        if (field == QLatin1String("N")) {
            // A beginning must be the first record of its text, though other records may follow
            // it.
            if (!parsed.records.isEmpty())
                return failure(QCoreApplication::translate("blackboard::PicturePart",
                    "A board's picture begins in the middle of a part."));
            record.type = Record::Type::Begin;
            QStringView number;
            if (!fields.next(number) || !DrawCommand::readNumber(number, record.number))
                return failure(QCoreApplication::translate("blackboard::PicturePart",
                    "A board's picture begins without a command number."));
        } else if (field == QLatin1String("P")) {
            record.type = Record::Type::Picture;
            QStringView piece;
            if (!fields.next(piece) || !isBase64(piece))
                return failure(QCoreApplication::translate(
                    "blackboard::PicturePart", "A piece of a picture from the peer is damaged."));
            record.piece = piece.toString();
        } else if (field == QLatin1String("S") || field == QLatin1String("O")) {
            record.type = Record::Type::Shape;
            // DrawCommand::parse() skips one field before the kind. In "O,5,240,360,255" that is
            // the tag itself; in "S,12,5,240,360,255" it is the number 12, so the marker moves on
            // by one field.
            qsizetype markerAt = tagAt;
            if (field == QLatin1String("S")) {
                markerAt = fields.start();
                QStringView number;
                if (!fields.next(number) || !DrawCommand::readNumber(number, record.number))
                    return failure(QCoreApplication::translate("blackboard::PicturePart",
                        "A shape in a board's picture has no command number."));
            }
            // Catches a shape that stops before its kind, so that the reason speaks of the picture
            // and not of a drawing command.
            if (fields.atEnd())
                return failure(tooFewFields());
            const DrawCommand::Parsed shape = DrawCommand::parse(text.mid(markerAt));
            if (shape.failed()) {
                Parsed failed;
                failed.reason = shape.reason;
                return failed;
            }
            if (!shape.hasCommand() || !shape.command.isShape())
                return failure(QCoreApplication::translate("blackboard::PicturePart",
                    "A board's picture holds a shape of an unknown kind."));
            record.shape = shape.command;
            // Both tags leave `fields` at the shape's kind, so the kind and its fields are passed
            // over here: 1 + 3 for a point. parse() was given its own view and did not move this
            // position.
            if (!fields.skip(1 + DrawCommand::shapeFieldCount(shape.command.kind())))
                return failure(tooFewFields());
        } else if (field == QLatin1String("E")) {
            record.type = Record::Type::End;
            // A comma after the "E" is enough to fail, as it opens another field.
            if (!fields.atEnd())
                return failure(QCoreApplication::translate(
                    "blackboard::PicturePart", "A board's picture goes on after its end."));
        } else {
            return failure(QCoreApplication::translate("blackboard::PicturePart",
                "A part of a board's picture holds a record of an unknown kind."));
        }
        parsed.records.append(std::move(record));
    }
    return parsed;
}

// The lower limit keeps the piece length in picture() positive; otherwise its loop would not move
// forward. At 64 a piece has 64 - 4 - 3 = 57 characters.
PicturePart::Writer::Writer(int maxText)
    : m_maxText(std::max(maxText, 64))
{ }

void PicturePart::Writer::begin(qint32 next)
{
    add(QStringLiteral("N,") + QString::number(next));
}

void PicturePart::Writer::picture(const QByteArray &png)
{
    // A full piece fills a text to the limit, so it never shares one; the shorter last piece may
    // be joined by the records after it. Empty data writes no record at all.
    const QByteArray base64 = png.toBase64();
    // Room for the prefix, the tag and the commas.
    const int piece = m_maxText - prefix().size() - 3;
    for (int at = 0; at < base64.size(); at += piece)
        add(QStringLiteral("P,") + QString::fromLatin1(base64.mid(at, piece)));
}

void PicturePart::Writer::shape(const DrawCommand &command, qint32 number)
{
    const QString kind = QString::number(static_cast<int>(command.kind()));
    // Numbers start at 1, so 0 or less marks a shape without one, which goes out under the other
    // tag.
    if (number > 0)
        add(QStringLiteral("S,%1,%2,%3").arg(number).arg(kind, command.fieldsText()));
    else
        add(QStringLiteral("O,%1,%2").arg(kind, command.fieldsText()));
}

void PicturePart::Writer::end()
{
    add(QStringLiteral("E"));
    // Closing the text here means a later begin() opens a new one, as parse() demands of a
    // beginning.
    m_texts.append(m_current);
    m_current.clear();
}

// The text begun is added to the copy only and stays open, so a later call may return it again
// with more records in it.
QStringList PicturePart::Writer::texts() const
{
    if (m_current.isEmpty())
        return m_texts;
    return m_texts + QStringList { m_current };
}

void PicturePart::Writer::add(const QString &record)
{
    // A record is never split between texts. The 1 is the comma before it, and an empty m_current
    // means that not even the prefix has been written.
    if (!m_current.isEmpty() && m_current.size() + 1 + record.size() > m_maxText) {
        m_texts.append(m_current);
        m_current.clear();
    }
    if (m_current.isEmpty())
        m_current = prefix();
    m_current += QLatin1Char(',');
    m_current += record;
}

} // namespace blackboard
