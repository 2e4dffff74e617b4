#include "CommandBatch.h"

#include "messenger/BoardTexts.h"

#include <QCoreApplication>

#include <algorithm>

namespace blackboard {

namespace {

// "BB,M", before the shapes of every text.
QString prefix()
{
    return DrawCommand::batch().toText();
}

CommandBatch::Parsed failure(const QString &reason)
{
    CommandBatch::Parsed parsed;
    parsed.reason = reason;
    return parsed;
}

// Where the field after the one that begins at `start` begins; -1 when that was the last.
qsizetype nextField(QStringView text, qsizetype start)
{
    const auto comma = text.indexOf(QLatin1Char(','), start);
    return comma < 0 ? -1 : comma + 1;
}

} // namespace

CommandBatch::Parsed CommandBatch::parse(QStringView text)
{
    if (text.size() > MaxText)
        return failure(QCoreApplication::translate(
            "blackboard::CommandBatch", "A text of drawn shapes is longer than a board sends."));
    // The marker is never examined; the kind must be ours.
    const qsizetype kindAt = nextField(text, 0);
    const qsizetype firstAt = kindAt < 0 ? -1 : nextField(text, kindAt);
    const QStringView kind = kindAt < 0 ? QStringView()
        : firstAt < 0                   ? text.mid(kindAt)
                                        : text.mid(kindAt, firstAt - 1 - kindAt);
    if (kind != QLatin1String("M"))
        return failure(QCoreApplication::translate(
            "blackboard::CommandBatch", "A text is not one of drawn shapes."));
    if (firstAt < 0)
        return failure(QCoreApplication::translate(
            "blackboard::CommandBatch", "A text of drawn shapes holds none."));

    Parsed parsed;
    // The field before a shape's kind stands in for a command's marker: the batch's kind for
    // the first shape, the colour of the one before it for every other.
    qsizetype markerAt = kindAt;
    qsizetype at = firstAt;
    while (at >= 0) {
        const DrawCommand::Parsed shape = DrawCommand::parse(text.mid(markerAt));
        if (shape.failed())
            return failure(shape.reason);
        if (!shape.hasCommand() || !shape.command.isShape())
            return failure(QCoreApplication::translate("blackboard::CommandBatch",
                "A text of drawn shapes holds one of an unknown kind."));
        parsed.commands.append(shape.command);
        // Past the kind and every field but the last, which the next shape takes as its marker.
        for (int i = 0; i < DrawCommand::shapeFieldCount(shape.command.kind()); ++i)
            at = nextField(text, at);
        markerAt = at;
        at = nextField(text, at);
    }
    return parsed;
}

CommandBatch::Writer::Writer(int maxText)
    : m_maxText(std::max(maxText, 300))
{ }

void CommandBatch::Writer::add(const DrawCommand &shape, const QString &text)
{
    const auto pieceOf = [](const DrawCommand &command) {
        return QString::number(static_cast<int>(command.kind())) + QLatin1Char(',')
            + command.fieldsText();
    };
    // A text of one shape goes as the shape's own command: its piece of a batch is written only
    // once a second shape comes (at rest every text holds one).
    if (m_count == 0) {
        m_current.clear();
        m_only = shape;
        m_onlyText = text;
        m_count = 1;
        return;
    }
    if (m_current.isEmpty())
        m_current = pieceOf(m_only);
    QString piece = pieceOf(shape);
    if (prefix().size() + 1 + m_current.size() + 1 + piece.size() > m_maxText) {
        m_texts.append(finished());
        m_current = std::move(piece);
        m_only = shape;
        m_onlyText = text;
        m_count = 1;
        return;
    }
    m_current += QLatin1Char(',');
    m_current += piece;
    m_only = shape;
    ++m_count;
}

CommandBatch::Writer::Text CommandBatch::Writer::finished() const
{
    if (m_count == 1)
        return { m_onlyText.isEmpty() ? m_only.toText() : m_onlyText, 1 };
    return { prefix() + QLatin1Char(',') + m_current, m_count };
}

QVector<CommandBatch::Writer::Text> CommandBatch::Writer::texts() const
{
    if (m_count == 0)
        return m_texts;
    return m_texts + QVector<Text> { finished() };
}

} // namespace blackboard
