// Feeds drawing command texts, as a peer could send them, through the parser and paints what it
// accepts on a board image, and plays them on a board's list of shapes as a session would: shapes
// from both sides, undo, the request for the picture and the picture's parts, and several shapes
// in one text, each played as if it had come alone. After every text
// the list's image must be exactly what its shapes draw.
//
// An input is one or more command texts separated by NUL bytes (a character no XMPP body can
// hold), painted one after the other on the same board. A text that begins with byte 0x01 is
// blown up before it is parsed, so that huge texts need no huge seed files:
//   0x01 <n> <head> 0x01 <piece>   is   head + piece repeated 2^(n % 21) times
// (",0" 100,000 times or a megabyte of digits from a few bytes).

#include "blackboard/BoardPainter.h"
#include "blackboard/CommandBatch.h"
#include "blackboard/DrawCommand.h"
#include "blackboard/PictureExchange.h"
#include "blackboard/PicturePart.h"
#include "blackboard/ShapeList.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using blackboard::BoardPainter;
using blackboard::BoardShape;
using blackboard::CommandBatch;
using blackboard::DrawCommand;
using blackboard::PicturePart;
using blackboard::ShapeList;
namespace PictureExchange = blackboard::PictureExchange;

namespace {

// The board's drawing area: 6375 x 5055 twips.
constexpr int BoardWidth = 425;
constexpr int BoardHeight = 337;
constexpr int MaxTextsPerInput = 16;
// Small, so that folding into the base image happens within one input, and checking the image
// against a fresh repaint after every text stays cheap.
constexpr int ShapeLimit = 16;
constexpr qsizetype MaxBlownUpBytes = 3 << 19;

[[noreturn]] void fail(const char *what, const QString &text)
{
    const QByteArray shown = text.left(300).toUtf8();
    std::fprintf(stderr, "%s\n  text (%lld characters): %s\n", what,
        static_cast<long long>(text.size()), shown.constData());
    std::abort();
}

void check(bool condition, const char *what, const QString &text)
{
    if (!condition)
        fail(what, text);
}

QByteArray blowUp(const QByteArray &chunk)
{
    if (chunk.size() < 2 || chunk.at(0) != '\x01')
        return chunk;
    const int n = static_cast<unsigned char>(chunk.at(1));
    const qsizetype repeats = qsizetype(1) << (n % 21);
    const QByteArray rest = chunk.mid(2);
    const auto split = rest.indexOf('\x01');
    if (split < 0)
        return rest;
    const QByteArray head = rest.left(split);
    const QByteArray piece = rest.mid(split + 1);
    if (piece.isEmpty())
        return head;
    const qsizetype count = std::min(repeats, (MaxBlownUpBytes - head.size()) / piece.size());
    return head + piece.repeated(static_cast<int>(std::max<qsizetype>(count, 0)));
}

bool within(double a, double b, double relative, double absolute)
{
    return std::fabs(a - b) <= relative * std::fabs(a) + absolute;
}

void checkParsed(const DrawCommand::Parsed &parsed, const QString &text)
{
    check(parsed.reason.isEmpty() == !parsed.failed(), "a reason exactly for failures", text);
    if (!parsed.hasCommand()) {
        check(parsed.command == DrawCommand(), "no command without success", text);
        return;
    }
    const DrawCommand &c = parsed.command;
    const float fmax = std::numeric_limits<float>::max();
    check(std::isfinite(c.x1()) && std::isfinite(c.y1()) && std::isfinite(c.x2())
            && std::isfinite(c.y2()),
        "finite coordinates", text);
    check(c.radius() >= 0 && c.radius() <= fmax, "a radius within range", text);
}

// Written out and read back, a command keeps its kind and colour, its numbers to the digits
// they are written with, and after one round its text stays as it is.
void checkRoundTrip(const DrawCommand &command, const QString &text)
{
    const QString written = command.toText();
    const DrawCommand::Parsed again = DrawCommand::parse(written);
    check(again.hasCommand(), "toText() reads back", written);
    const DrawCommand &c = again.command;
    check(c.kind() == command.kind() && c.color() == command.color(), "kind and colour kept",
        written);
    // Seven significant digits for coordinates, fifteen for the radius; the absolute part is
    // for subnormal floats.
    const double single = 1e-6;
    const double tiny = 1e-44;
    check(within(command.x1(), c.x1(), single, tiny) && within(command.y1(), c.y1(), single, tiny)
            && within(command.x2(), c.x2(), single, tiny)
            && within(command.y2(), c.y2(), single, tiny),
        "coordinates kept to seven digits", text);
    check(
        within(command.radius(), c.radius(), 1e-14, 1e-300), "radius kept to fifteen digits", text);
    check(c.toText() == written, "toText() is stable after one round", written);
}

// Fields after the ones a kind uses are never looked at.
void checkTrailingFields(const DrawCommand::Parsed &parsed, const QString &text)
{
    if (parsed.failed())
        return;
    const DrawCommand::Parsed longer = DrawCommand::parse(text + QLatin1String(",x,"));
    check(longer.outcome == parsed.outcome && longer.command == parsed.command,
        "a field more changes nothing", text);
}

// Paints the command and checks that every pixel it changed lies in the rectangle it reports,
// since only that rectangle is repainted on screen.
void checkPaint(QImage &board, const DrawCommand &command, const QString &text)
{
    const QImage before = board.copy();
    const QRect dirty = BoardPainter::paint(board, command);
    check(board.size() == before.size() && board.format() == before.format(),
        "the board keeps its size", text);
    check(dirty.isEmpty() || board.rect().contains(dirty), "the changed area lies on the board",
        text);
    // Row by row, the parts left and right of the area must be as they were.
    const int pixelBytes = 4;
    for (int y = 0; y < board.height(); ++y) {
        const uchar *now = board.constScanLine(y);
        const uchar *was = before.constScanLine(y);
        const bool crossed = !dirty.isEmpty() && y >= dirty.top() && y <= dirty.bottom();
        const int left = crossed ? dirty.left() : board.width();
        const int right = crossed ? dirty.right() + 1 : board.width();
        if (std::memcmp(now, was, static_cast<size_t>(left) * pixelBytes) != 0
            || std::memcmp(now + right * pixelBytes, was + right * pixelBytes,
                   static_cast<size_t>(board.width() - right) * pixelBytes)
                != 0)
            fail("a pixel changed outside the reported area", text);
    }
}

// A picture part reads back as written, apart from picture pieces, which only the writer makes.
void checkPicturePart(const PicturePart::Parsed &part, const QString &text)
{
    check(part.failed() == part.records.isEmpty(), "records exactly without a failure", text);
    if (part.failed())
        return;
    using Type = PicturePart::Record::Type;
    PicturePart::Writer writer(1 << 30);
    QVector<PicturePart::Record> written;
    for (const PicturePart::Record &record : part.records) {
        switch (record.type) {
        case Type::Begin:
            check(record.number > 0, "a picture begins with a command number", text);
            writer.begin(record.number);
            break;
        case Type::Shape:
            check(record.shape.isShape() && record.number >= 0, "a shape in a picture", text);
            writer.shape(record.shape, record.number);
            break;
        case Type::End:
            writer.end();
            break;
        case Type::Picture:
            check(!record.piece.isEmpty(), "a piece of a picture holds something", text);
            continue;
        }
        written.append(record);
    }
    QVector<PicturePart::Record> again;
    for (const QString &rewritten : writer.texts()) {
        const PicturePart::Parsed reread = PicturePart::parse(rewritten);
        check(!reread.failed(), "a picture part written reads back", rewritten);
        again += reread.records;
    }
    check(again.size() == written.size(), "as many records read back as written", text);
    for (int i = 0; i < again.size(); ++i) {
        check(again[i].type == written[i].type && again[i].number == written[i].number,
            "records keep their kind and number", text);
        if (again[i].type == Type::Shape)
            checkRoundTrip(again[i].shape, text);
    }
}

// A batch of shapes reads back as written, through texts within the bound, in the same order;
// it is read whole or not at all, and a text longer than the bound is never read.
void checkBatch(const CommandBatch::Parsed &batch, const QString &text)
{
    check(batch.failed() == batch.commands.isEmpty(), "shapes exactly without a failure", text);
    check(!batch.failed() || !batch.reason.isEmpty(), "a reason for a failure", text);
    if (text.size() > CommandBatch::MaxText)
        check(batch.failed(), "a text beyond the bound is refused", text);
    if (batch.failed())
        return;
    CommandBatch::Writer writer;
    for (const DrawCommand &shape : batch.commands) {
        check(shape.isShape(), "a batch holds shapes only", text);
        writer.add(shape);
    }
    QVector<DrawCommand> again;
    for (const CommandBatch::Writer::Text &written : writer.texts()) {
        check(written.text.size() <= CommandBatch::MaxText, "a batch written within its bound",
            written.text);
        if (written.count == 1) {
            const DrawCommand::Parsed one = DrawCommand::parse(written.text);
            check(one.hasCommand() && one.command.isShape(), "a batch of one is its command",
                written.text);
            again.append(one.command);
            continue;
        }
        const CommandBatch::Parsed reread = CommandBatch::parse(written.text);
        check(!reread.failed() && reread.commands.size() == written.count,
            "a batch written reads back", written.text);
        again += reread.commands;
    }
    check(again.size() == batch.commands.size(), "as many shapes read back as written", text);
    for (int i = 0; i < again.size(); ++i) {
        check(again[i].kind() == batch.commands[i].kind(), "shapes keep their order", text);
        checkRoundTrip(again[i], text);
    }
}

// The list's shapes painted afresh over its base, in an image kept from one call to the next.
const QImage &repainted(const ShapeList &shapes)
{
    static QImage image(shapes.size(), QImage::Format_RGB32);
    const QImage &base = shapes.base();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(
            image.scanLine(y), base.constScanLine(y), static_cast<size_t>(base.bytesPerLine()));
    for (size_t i = 0; i < shapes.count(); ++i)
        ShapeList::paint(image, shapes.at(i));
    return image;
}

// One board of a session, played by the texts: every other shape counts as drawn here, an undo
// takes back both the peer's commands it names and the newest local shape, a request gives the
// board's picture (which must read back), and picture parts come in as a board that asked would
// take them.
class Session
{
public:
    Session()
        : m_shapes(QSize(BoardWidth, BoardHeight), ShapeLimit)
        , m_reader(m_shapes)
    { }

    // A fresh board for the next input, without making one.
    void reset()
    {
        m_shapes.stopInserting();
        m_shapes.clear();
        m_shapes.beginSession();
        m_reading = false;
        m_count = 0;
    }

    void play(const DrawCommand &command, const QString &text)
    {
        switch (command.kind()) {
        case DrawCommand::Kind::Clear:
            m_shapes.clear();
            break;
        case DrawCommand::Kind::Undo:
            m_shapes.takeBackPeer(command.first(), command.last());
            m_shapes.takeBackLocal();
            break;
        case DrawCommand::Kind::PictureRequest:
            answer(command.next());
            break;
        case DrawCommand::Kind::PicturePart:
            receive(text);
            break;
        case DrawCommand::Kind::Batch: {
            const CommandBatch::Parsed batch = CommandBatch::parse(text);
            for (const DrawCommand &shape : batch.commands)
                play(shape, text);
            break;
        }
        default: {
            BoardShape shape;
            shape.command = command;
            shape.owner = ++m_count % 2 ? BoardShape::Owner::Peer : BoardShape::Owner::Local;
            shape.number = m_count;
            shape.stroke = m_shapes.newStroke();
            m_shapes.add(std::move(shape));
            break;
        }
        }
        check(m_shapes.count() <= ShapeLimit, "the list keeps to its limit", text);
        check(m_shapes.image() == repainted(m_shapes), "the image is what the list draws", text);
    }

private:
    void answer(qint32 next)
    {
        const QStringList texts = PictureExchange::texts(m_shapes, next);
        for (const QString &text : texts) {
            check(text.size() <= PicturePart::MaxText, "a picture part within its bound", text);
            check(!PicturePart::parse(text).failed(), "a picture part sent reads back", text);
        }
        m_shapes.beginSession();
    }

    void receive(const QString &text)
    {
        using Type = PicturePart::Record::Type;
        const PicturePart::Parsed part = PicturePart::parse(text);
        for (const PicturePart::Record &record : part.records) {
            if (record.type == Type::Begin) {
                m_reader.begin(record.number);
                m_reading = true;
            } else if (record.type == Type::End) {
                m_reader.end();
                m_reading = false;
            } else if (m_reading) {
                m_reader.take(record);
            }
        }
        if (m_reading)
            m_reader.flush();
    }

    ShapeList m_shapes;
    PictureExchange::Reader m_reader;
    bool m_reading = false;
    qint32 m_count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QImage board = [] {
        QImage image(BoardWidth, BoardHeight, QImage::Format_RGB32);
        image.fill(BoardPainter::background());
        return image;
    }();
    board.fill(BoardPainter::background());

    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    static Session session;
    session.reset();
    int texts = 0;
    for (const QByteArray &chunk : input.split('\0')) {
        if (++texts > MaxTextsPerInput)
            break;
        // With an explicit size: the QByteArray overload scans for a NUL first.
        const QByteArray bytes = blowUp(chunk);
        const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
        const DrawCommand::Parsed parsed = DrawCommand::parse(text);
        checkParsed(parsed, text);
        checkTrailingFields(parsed, text);
        if (!parsed.hasCommand())
            continue;
        checkRoundTrip(parsed.command, text);
        if (parsed.command.kind() == DrawCommand::Kind::PicturePart)
            checkPicturePart(PicturePart::parse(text), text);
        if (parsed.command.kind() == DrawCommand::Kind::Batch) {
            const CommandBatch::Parsed batch = CommandBatch::parse(text);
            checkBatch(batch, text);
            for (const DrawCommand &shape : batch.commands)
                checkPaint(board, shape, text);
        }
        checkPaint(board, parsed.command, text);
        session.play(parsed.command, text);
    }
    return 0;
}
