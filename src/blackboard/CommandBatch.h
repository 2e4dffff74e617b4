#pragma once

#include "DrawCommand.h"

#include <QString>
#include <QStringView>
#include <QVector>

namespace blackboard {

// The shapes drawn in one turn of the event loop, in one text for a peer that reads them:
// "BB,M," followed by the shapes in the order they were drawn, each its kind and the fields of
// a drawing command of that kind, all separated by ",":
//   BB,M,5,240,360,255,5,241,362,255,2,10,10,400,300,0
// holds two points and a line. Only lines, circles, rectangles and points travel this way; each
// counts as one drawing command, numbered as if it had come alone. A peer that does not say it
// reads them is sent one command per text.
class CommandBatch
{
public:
    // Each text stays well within the smallest stanza a server must take (10,000 bytes), with
    // room for the envelope around it.
    static constexpr int MaxText = 4000;

    struct Parsed
    {
        QVector<DrawCommand> commands;
        // Why the text cannot be read, fit to show the user; empty when it was read.
        QString reason;
        bool failed() const { return !reason.isEmpty(); }
    };

    // Reads a "BB,M,..." text, as strictly as a drawing command: every field of every shape is
    // checked before the text counts as read, and a text longer than any we send is refused
    // unread.
    static Parsed parse(QStringView text);

    // Puts shapes into texts of at most `maxText` characters, in the order they are added. A
    // text that would hold one shape is that shape's own command text.
    class Writer
    {
    public:
        struct Text
        {
            QString text;
            int count = 0; // the shapes it holds
        };

        explicit Writer(int maxText = MaxText);
        // A line, circle, rectangle or point; with the command's text it was read from, if any,
        // which a text of that shape alone is (the peer reads the shape from it as it was read
        // here, and writing it out again costs more than the rest of a lone shape's way out).
        void add(const DrawCommand &shape, const QString &text = QString());
        bool isEmpty() const { return m_texts.isEmpty() && m_count == 0; }
        // The texts so far, the one begun included.
        QVector<Text> texts() const;

    private:
        Text finished() const;

        int m_maxText;
        QVector<Text> m_texts;
        QString m_current; // the shapes of the text begun, without the prefix; empty while its one
                           // shape has not been written out
        DrawCommand m_only; // its shape while it holds one
        QString m_onlyText; // and the command's text that shape was read from, if known
        int m_count = 0;
    };
};

} // namespace blackboard
