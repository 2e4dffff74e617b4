#pragma once

#include "BoardPainter.h"
#include "DrawCommand.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace blackboard {

// One shape on a board: a line, circle, rectangle or point, or a picture that came from the
// peer's board (drawn over what lies below it, its white letting that show through).
struct BoardShape
{
    enum class Owner : quint8 {
        Local, // drawn here
        Peer, // drawn by the peer of the session it came in
        Other, // nobody here can take it back
    };

    DrawCommand command;
    std::shared_ptr<const QImage> picture; // pictures only: ARGB, transparent where white
    Owner owner = Owner::Other;
    quint32 session = 0; // set by the list
    // The drawer's number for the command that made it; 0 when it has none.
    qint32 number = 0;
    // Local shapes: which one it belongs to. A freehand stroke is one shape of many points.
    quint32 stroke = 0;
};

// The board as a list of shapes, and the image they draw, which always shows exactly the list.
//
// Memory stays bounded: past `limit` shapes (a freehand point is a shape of its own here) the
// oldest are painted into a base image and forgotten, a batch at a time (1,024 for the default
// limit), and undo reaches no further back. The list keeps at least `limit` shapes.
//
// Taking a shape out means painting what lay under it again. So that this costs the same on a
// board of a hundred shapes as on one of a hundred thousand, the list keeps
// - patches: the pixels each of the newest shapes painted over, so the newest ones can be
//   taken out by pasting back what they covered;
// - checkpoints: copies of the image each time shapes worth about 0.2 ms of painting have been
//   painted (2,000 freehand points, or a few lines across the board), fewer the further back
//   (about one per doubling of the distance), so a shape further back costs a repaint from the
//   nearest copy before it, in proportion to what came after it.
// With 100,000 shapes the whole takes some 13 MB (freehand points) to 23 MB (lines across the
// board), and no more however long the board goes on: the list 8 MB, the checkpoints 4 to 10 MB
// (7 to 16 copies of the board's 425 x 337 pixels, and two spare) and the patches at most 5 MB
// (one ring of memory, which the list reuses).
class ShapeList
{
public:
    static constexpr int DefaultLimit = 100000;
    static constexpr int MaxFoldBatch = 1024;
    static constexpr int CheckpointWork = 2000;

    // The command numbers of a shape taken back; empty when none of them was numbered.
    struct Numbers
    {
        qint32 first = 0;
        qint32 last = 0;
        bool isEmpty() const { return first == 0; }
    };

    explicit ShapeList(const QSize &pixels, int limit = DefaultLimit);
    ~ShapeList();
    // The painter kept open on the image refers to it.
    ShapeList(const ShapeList &) = delete;
    ShapeList &operator=(const ShapeList &) = delete;

    const QImage &image() const { return m_image; }
    QSize size() const { return m_image.size(); }
    // Told every pixel area that changed.
    std::function<void(const QRect &)> changed;

    // Adds a shape on top.
    void add(BoardShape shape);
    // Empties the board: no shape, no base image.
    void clear();

    // A new session with a peer: the peer shapes of earlier sessions can no longer be taken
    // back by the peer of this one.
    void beginSession();
    quint32 session() const { return m_session; }

    // A number for the next local shape.
    quint32 newStroke() { return ++m_lastStroke; }
    bool hasLocalShapes() const { return m_localShapes > 0; }
    // Takes the newest local shape out (every point of a stroke) and gives its numbers; nothing
    // when part of it lies beyond the limit already.
    Numbers takeBackLocal();
    // Takes out the shapes this session's peer drew with commands numbered first to last.
    void takeBackPeer(qint32 first, qint32 last);
    // The local shapes numbered first to last never reached the peer: they keep no number.
    void unnumberLocal(qint32 first, qint32 last);

    // The peer's picture of the board arrives: this session's peer shapes (the picture holds
    // them as well) go, and the shapes inserted land where this session began, below the
    // shapes drawn here since. flushInserts() brings the image up to date; after
    // stopInserting() shapes go on top again.
    void startInserting();
    void insert(BoardShape shape);
    void flushInserts();
    void stopInserting();

    // What was painted into the base image and forgotten.
    const QImage &base() const { return m_base; }
    bool baseHoldsShapes() const { return m_baseHoldsShapes; }
    size_t count() const { return m_shapes.size(); }
    const BoardShape &at(size_t index) const { return m_shapes[index]; }
    int limit() const { return m_limit; }

    // Paints one shape on an image and returns the pixels that may have changed.
    static QRect paint(QImage &image, const BoardShape &shape);

    // For while the board is idle: the memory the next shapes need, for their patches and for
    // the next checkpoint, made ready ahead. Memory written for the first time costs the
    // system a page fault per 4 kB, and a shape drawn at once in fresh memory waited for them.
    // Cheap when all is ready.
    void prepare();

private:
    struct Checkpoint
    {
        qint64 at; // the image before the shape at this position
        qint64 ordinal; // counts the checkpoints along the list
        QImage image;
    };
    struct Patch
    {
        QRect rect;
        size_t offset = 0; // where its pixels begin in m_patchRing
    };

    qint64 end() const { return m_front + static_cast<qint64>(m_shapes.size()); }
    BoardShape &shapeAt(qint64 position)
    {
        return m_shapes[static_cast<size_t>(position - m_front)];
    }
    static QRect reach(const QSize &board, const BoardShape &shape);

    // Paints the shape at `position` over the picture of those before it.
    void paintAt(qint64 position, QRect &changed);
    QRect paintOnImage(const BoardShape &shape);
    // Before the image is changed other than by painting a shape on it.
    void closePainter() { m_painter.reset(); }
    // Brings the image back to the picture before `position` and returns where painting has to
    // start again (at or before it).
    qint64 rewind(qint64 position, QRect &changed);
    void repaintFrom(qint64 position, QRect &changed);
    // Takes out the shapes from `position` on that `takes` picks, and paints the rest again.
    template <typename Takes> void takeOut(qint64 position, Takes takes);
    void fold();
    void pushPatch(const QRect &rect);
    void popOldestPatch();
    void popNewestPatch();
    void clearPatches();
    // Where `pixels` more go at the newest end of the ring, which grows when they do not fit.
    size_t placePatch(size_t pixels);
    void trimPatches();
    // Writes the ring up to `end` (in pixels), where it has not been written yet.
    void touchRing(size_t end);
    // A copy of the image, in a spare buffer when there is one, for a checkpoint.
    QImage copyOfImage();
    void dropCheckpoint(Checkpoint &checkpoint);
    static bool keeps(qint64 ordinal, qint64 newest);
    void dropCheckpointsAfter(qint64 position);
    void counted(const BoardShape &shape, int sign);
    bool indexed(const BoardShape &shape) const;
    void report(const QRect &rect);

    const int m_limit;
    const int m_foldBatch;
    std::deque<BoardShape> m_shapes;
    qint64 m_front = 0; // the position of the first shape kept
    QImage m_base;
    bool m_baseHoldsShapes = false;
    QImage m_image;
    // Open on m_image from one shape to the next: most shapes come on top one at a time, and
    // opening a painter for each cost more than painting it.
    std::unique_ptr<BoardPainter::Batch> m_painter;

    std::vector<Checkpoint> m_checkpoints; // by position, all after m_front
    qint64 m_work = 0; // painted since the last checkpoint
    // Patches of the shapes from m_patchedFrom on, one each, up to the last one painted.
    std::deque<Patch> m_patches;
    qint64 m_patchedFrom = 0;
    qint64 m_patchPixels = 0;
    // The patches' pixels, oldest first, in one ring: they come and go at both ends, and a
    // buffer of their own each (like a fresh buffer for each checkpoint) left the heap ever
    // more fragmented, past any bound, as the board went on.
    // Left uninitialised when it grows: every pixel is written before it is read, and zeroing
    // megabytes on every growth held up the shape that made it grow. prepare() writes it a
    // little ahead of the newest patch instead, while the board is idle.
    std::unique_ptr<QRgb[]> m_patchRing;
    size_t m_ringCapacity = 0;
    size_t m_ringHead = 0; // where the oldest patch's pixels begin
    size_t m_ringTail = 0; // where the newest patch's pixels end
    size_t m_ringTouched = 0; // the ring's pixels up to here have been written
    // Buffers of checkpoints dropped, for the next ones.
    std::vector<QImage> m_spareImages;
    // While shapes are inserted, the image is out of date from here on; -1 when it is not.
    qint64 m_staleFrom = -1;
    qint64 m_insertAt = -1;

    quint32 m_session = 0;
    quint32 m_lastStroke = 0;
    quint32 m_foldedStroke = 0; // the newest local shape painted into the base, in part or all
    int m_localShapes = 0;
    // The numbers of this session's peer shapes, in ascending order.
    std::deque<qint32> m_peerNumbers;
};

} // namespace blackboard
