#pragma once

#include "DrawCommand.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

namespace blackboard {

// One text of a board's picture, as the inviter sends it to a peer that has just accepted:
// "BB,9," followed by records, a tag and its fields each, all separated by ",":
//   N,next               begins the picture; the sender's next drawing command is number `next`
//   P,base64             a piece of a PNG image; the pieces up to the next other record are one
//                        picture, drawn over what lies below it, which shows through its white
//   S,number,kind,...    a shape the sender drew with its command `number`
//   O,kind,...           a shape someone else drew
//   E                    ends the picture
// A shape's kind and fields are those of a drawing command of kind 2 to 5, so the line of
// "BB,2,240,360,1200,975,255" travels as S,17,2,240,360,1200,975,255. A picture is sent in as
// many texts as it takes; N comes first in the first of them, E last in the last.
class PicturePart
{
public:
    // Each text stays well within the smallest stanza a server must take (10,000 bytes), even
    // with the text carried twice in a message.
    static constexpr int MaxText = 3000;

    struct Record
    {
        enum class Type { Begin, Picture, Shape, End };
        Type type = Type::End;
        // Begin: the sender's next command number. Shape: its command number; 0 for "O".
        qint32 number = 0;
        QString piece; // Picture
        DrawCommand shape; // Shape
    };

    struct Parsed
    {
        QVector<Record> records;
        // Why the text cannot be read, fit to show the user; empty when it was read.
        QString reason;
        bool failed() const { return !reason.isEmpty(); }
    };

    // Reads a "BB,9,..." text, as strictly as a drawing command: every field of every record is
    // checked before the text counts as read.
    static Parsed parse(QStringView text);

    // Puts records into texts of at most `maxText` characters.
    class Writer
    {
    public:
        explicit Writer(int maxText = MaxText);
        void begin(qint32 next);
        // A PNG image, split into as many pieces as it takes.
        void picture(const QByteArray &png);
        // A line, circle, rectangle or point; `number` 0 for a shape someone else drew.
        void shape(const DrawCommand &command, qint32 number);
        void end();
        // The texts so far, the one begun included.
        QStringList texts() const;

    private:
        void add(const QString &record);

        int m_maxText;
        QStringList m_texts;
        QString m_current;
    };
};

} // namespace blackboard
