#include "ShapeList.h"

#include "BoardPainter.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace blackboard {

namespace {

// The newest shapes keep the pixels they covered, within these bounds (4 MB at most, in a ring
// of at most 5 MB). A shape from the peer keeps them only when they are few: most of what
// arrives are freehand points, and pasting back a large area is no cheaper than repainting from
// a checkpoint.
constexpr qint64 MaxPatchPixels = qint64(1) << 20;
constexpr size_t MaxPatches = 4096;
constexpr qint64 SmallPatchPixels = 16384;
// The ring of patch pixels starts this small (64 kB) and doubles as it needs.
constexpr size_t FirstRingPixels = 16384;
// Checkpoint buffers kept for reuse once their checkpoints have gone.
constexpr size_t MaxSpareImages = 2;

// What painting a shape costs, roughly, in tenths of a microsecond: a point is set directly,
// lines and circles cost by the pixels along them, rectangles are filled bars.
qint64 workOf(const BoardShape &shape, const QRect &reach)
{
    const qint64 across = reach.isEmpty() ? 0 : qint64(reach.width()) + reach.height();
    if (shape.picture)
        return 500;
    switch (shape.command.kind()) {
    case DrawCommand::Kind::Point:
        return 1;
    case DrawCommand::Kind::Rectangle:
        return 20;
    case DrawCommand::Kind::Circle:
        return 10 + 4 * across;
    default:
        return 10 + across;
    }
}

int trailingZeros(qint64 value)
{
    int zeros = 0;
    while (zeros < 62 && (value & (qint64(1) << zeros)) == 0)
        ++zeros;
    return zeros;
}

qint64 pixelsOf(const QRect &rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

} // namespace

ShapeList::ShapeList(const QSize &pixels, int limit)
    : m_limit(std::max(limit, 1))
    , m_foldBatch(std::clamp(m_limit / 64, 1, MaxFoldBatch))
    , m_base(pixels, QImage::Format_RGB32)
{
    m_base.fill(BoardPainter::background());
    m_image = m_base.copy();
}

ShapeList::~ShapeList() = default;

QRect ShapeList::paint(QImage &image, const BoardShape &shape)
{
    if (!shape.picture)
        return BoardPainter::paint(image, shape.command);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, *shape.picture);
    return image.rect();
}

QRect ShapeList::reach(const QSize &board, const BoardShape &shape)
{
    if (shape.picture)
        return QRect(QPoint(0, 0), board);
    return BoardPainter::reach(board, shape.command);
}

void ShapeList::add(BoardShape shape)
{
    shape.session = m_session;
    m_shapes.push_back(std::move(shape));
    counted(m_shapes.back(), 1);
    QRect changed;
    paintAt(end() - 1, changed);
    fold();
    report(changed);
}

void ShapeList::clear()
{
    closePainter();
    m_shapes.clear();
    m_front = 0;
    m_base.fill(BoardPainter::background());
    m_baseHoldsShapes = false;
    m_image.fill(BoardPainter::background());
    for (Checkpoint &checkpoint : m_checkpoints)
        dropCheckpoint(checkpoint);
    m_checkpoints.clear();
    m_work = 0;
    clearPatches();
    m_patchedFrom = 0;
    m_staleFrom = -1;
    if (m_insertAt >= 0)
        m_insertAt = 0;
    m_localShapes = 0;
    m_peerNumbers.clear();
    report(m_image.rect());
}

void ShapeList::beginSession()
{
    stopInserting();
    ++m_session;
    m_peerNumbers.clear();
}

ShapeList::Numbers ShapeList::takeBackLocal()
{
    Numbers numbers;
    if (m_localShapes == 0)
        return numbers;
    qint64 newest = end() - 1;
    while (shapeAt(newest).owner != BoardShape::Owner::Local)
        --newest;
    const quint32 stroke = shapeAt(newest).stroke;
    // Part of it is in the base image already: beyond the limit, undo no longer reaches.
    if (stroke <= m_foldedStroke)
        return numbers;
    // Local shapes are in the order they were drawn, so the stroke ends at an older one.
    qint64 oldest = newest;
    for (qint64 position = newest; position >= m_front; --position) {
        const BoardShape &shape = shapeAt(position);
        if (shape.owner != BoardShape::Owner::Local)
            continue;
        if (shape.stroke != stroke)
            break;
        oldest = position;
        if (shape.number > 0) {
            numbers.first
                = numbers.first == 0 ? shape.number : std::min(numbers.first, shape.number);
            numbers.last = std::max(numbers.last, shape.number);
        }
    }
    takeOut(oldest, [stroke](const BoardShape &shape) {
        return shape.owner == BoardShape::Owner::Local && shape.stroke == stroke;
    });
    return numbers;
}

void ShapeList::unnumberLocal(qint32 first, qint32 last)
{
    // Local numbers only grow along the list, and the ones asked for are the newest.
    for (qint64 position = end() - 1; position >= m_front; --position) {
        BoardShape &shape = shapeAt(position);
        if (shape.owner != BoardShape::Owner::Local || shape.number == 0)
            continue;
        if (shape.number < first)
            break;
        if (shape.number <= last)
            shape.number = 0;
    }
}

void ShapeList::takeBackPeer(qint32 first, qint32 last)
{
    // The index answers at once when nothing matches, as for a repeated or hostile undo.
    const auto low = std::lower_bound(m_peerNumbers.begin(), m_peerNumbers.end(), first);
    const auto high = std::upper_bound(low, m_peerNumbers.end(), last);
    const qint64 matches = high - low;
    if (matches == 0)
        return;
    const quint32 session = m_session;
    const auto takes = [=](const BoardShape &shape) {
        return shape.owner == BoardShape::Owner::Peer && shape.session == session
            && shape.number >= first && shape.number <= last;
    };
    qint64 found = 0;
    qint64 oldest = end();
    for (qint64 position = end() - 1; position >= m_front && found < matches; --position) {
        if (takes(shapeAt(position))) {
            ++found;
            oldest = position;
        }
    }
    if (found > 0)
        takeOut(oldest, takes);
}

void ShapeList::startInserting()
{
    stopInserting();
    const auto isMine = [this](qint64 position) { return shapeAt(position).session == m_session; };
    qint64 sessionStart = end();
    while (sessionStart > m_front && isMine(sessionStart - 1))
        --sessionStart;
    const quint32 session = m_session;
    const auto peerOfSession = [session](const BoardShape &shape) {
        return shape.owner == BoardShape::Owner::Peer && shape.session == session;
    };
    for (qint64 position = sessionStart; position < end(); ++position) {
        if (peerOfSession(shapeAt(position))) {
            takeOut(position, peerOfSession);
            break;
        }
    }
    m_insertAt = end();
    while (m_insertAt > m_front && isMine(m_insertAt - 1))
        --m_insertAt;
}

void ShapeList::insert(BoardShape shape)
{
    if (m_insertAt < 0 || m_insertAt == end()) {
        const bool inserting = m_insertAt >= 0;
        add(std::move(shape));
        if (inserting)
            m_insertAt = end();
        return;
    }
    shape.session = m_session;
    const qint64 position = m_insertAt;
    m_shapes.insert(m_shapes.begin() + (position - m_front), std::move(shape));
    counted(shapeAt(position), 1);
    // The shapes above it are painted again once the part is in.
    if (m_staleFrom < 0 || position < m_staleFrom) {
        m_staleFrom = position;
        dropCheckpointsAfter(position);
        clearPatches();
    }
    m_insertAt = position + 1;
    fold();
}

void ShapeList::flushInserts()
{
    if (m_staleFrom < 0)
        return;
    QRect changed;
    const qint64 from = rewind(m_staleFrom, changed);
    repaintFrom(from, changed);
    report(changed);
}

void ShapeList::stopInserting()
{
    flushInserts();
    m_insertAt = -1;
}

void ShapeList::paintAt(qint64 position, QRect &changed)
{
    const BoardShape &shape = shapeAt(position);
    if (m_staleFrom < 0) {
        const QRect rect = reach(m_image.size(), shape);
        const bool follows = m_patchedFrom + static_cast<qint64>(m_patches.size()) == position;
        if (follows
            && (shape.owner == BoardShape::Owner::Local || pixelsOf(rect) <= SmallPatchPixels)) {
            pushPatch(rect);
            trimPatches();
        } else {
            clearPatches();
            m_patchedFrom = position + 1;
        }
    }
    const QRect painted = paintOnImage(shape);
    changed |= painted;

    m_work += workOf(shape, painted);
    if (m_staleFrom < 0 && m_work >= CheckpointWork) {
        m_work = 0;
        const qint64 ordinal = m_checkpoints.empty() ? 1 : m_checkpoints.back().ordinal + 1;
        m_checkpoints.push_back({ position + 1, ordinal, copyOfImage() });
        auto kept = m_checkpoints.begin();
        for (auto it = m_checkpoints.begin(); it != m_checkpoints.end(); ++it) {
            if (!keeps(it->ordinal, ordinal)) {
                dropCheckpoint(*it);
                continue;
            }
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
        m_checkpoints.erase(kept, m_checkpoints.end());
    }
}

QRect ShapeList::paintOnImage(const BoardShape &shape)
{
    if (shape.picture) {
        closePainter();
        return paint(m_image, shape);
    }
    if (!m_painter)
        m_painter = std::make_unique<BoardPainter::Batch>(m_image);
    return m_painter->paint(shape.command);
}

qint64 ShapeList::rewind(qint64 position, QRect &changed)
{
    closePainter();
    if (m_staleFrom >= 0) {
        position = std::min(position, m_staleFrom);
    } else if (m_patchedFrom <= position) {
        // Paste back what the newest shapes covered, newest first.
        while (m_patchedFrom + static_cast<qint64>(m_patches.size()) > position) {
            const Patch &patch = m_patches.back();
            const QRect &rect = patch.rect;
            if (!rect.isEmpty()) {
                const auto width = static_cast<size_t>(rect.width());
                const QRgb *pixels = m_patchRing.get() + patch.offset;
                for (int y = rect.top(); y <= rect.bottom(); ++y) {
                    auto *row = reinterpret_cast<QRgb *>(m_image.scanLine(y));
                    std::memcpy(
                        row + rect.left(), pixels + (y - rect.top()) * width, width * sizeof(QRgb));
                }
                changed |= rect;
            }
            popNewestPatch();
        }
        dropCheckpointsAfter(position);
        return position;
    }

    // The nearest copy of the image before it.
    qint64 from = m_front;
    const QImage *copy = &m_base;
    for (auto it = m_checkpoints.rbegin(); it != m_checkpoints.rend(); ++it) {
        if (it->at <= position) {
            from = it->at;
            copy = &it->image;
            break;
        }
    }
    // Into the image's own buffer: sharing the copy's would only make the next paint copy it.
    if (copy->size() == m_image.size() && copy->format() == m_image.format())
        std::memcpy(m_image.bits(), copy->constBits(), static_cast<size_t>(m_image.sizeInBytes()));
    else
        m_image = copy->copy();
    m_work = 0;
    dropCheckpointsAfter(from);
    clearPatches();
    m_patchedFrom = from;
    m_staleFrom = -1;
    changed = m_image.rect();
    return from;
}

void ShapeList::repaintFrom(qint64 position, QRect &changed)
{
    for (qint64 at = position; at < end(); ++at)
        paintAt(at, changed);
}

template <typename Takes> void ShapeList::takeOut(qint64 position, Takes takes)
{
    QRect changed;
    const qint64 from = rewind(position, changed);
    const auto first = m_shapes.begin() + (position - m_front);
    qint64 takenBeforeInsert = 0;
    for (auto it = first; it != m_shapes.end(); ++it) {
        if (takes(*it)) {
            counted(*it, -1);
            if (m_insertAt >= 0 && m_front + (it - m_shapes.begin()) < m_insertAt)
                ++takenBeforeInsert;
        }
    }
    m_shapes.erase(std::remove_if(first, m_shapes.end(), takes), m_shapes.end());
    if (m_insertAt >= 0)
        m_insertAt -= takenBeforeInsert;
    repaintFrom(from, changed);
    report(changed);
}

void ShapeList::fold()
{
    if (m_shapes.size() <= static_cast<size_t>(m_limit) + m_foldBatch - 1)
        return;
    // In batches, with one painter: folding costs little more than the painting.
    BoardPainter::Batch base(m_base);
    while (m_shapes.size() > static_cast<size_t>(m_limit)) {
        const BoardShape &oldest = m_shapes.front();
        if (oldest.picture)
            base.painter().drawImage(0, 0, *oldest.picture);
        else
            base.paint(oldest.command);
        m_baseHoldsShapes = true;
        if (oldest.owner == BoardShape::Owner::Local)
            m_foldedStroke = std::max(m_foldedStroke, oldest.stroke);
        counted(oldest, -1);
        if (m_patchedFrom <= m_front) {
            if (!m_patches.empty())
                popOldestPatch();
            m_patchedFrom = m_front + 1;
        }
        m_shapes.pop_front();
        ++m_front;
        // Checkpoints are in order of position.
        auto passed = m_checkpoints.begin();
        while (passed != m_checkpoints.end() && passed->at <= m_front)
            dropCheckpoint(*passed++);
        m_checkpoints.erase(m_checkpoints.begin(), passed);
        if (m_staleFrom >= 0)
            m_staleFrom = std::max(m_staleFrom, m_front);
        if (m_insertAt >= 0)
            m_insertAt = std::max(m_insertAt, m_front);
    }
}

void ShapeList::trimPatches()
{
    while (
        !m_patches.empty() && (m_patchPixels > MaxPatchPixels || m_patches.size() > MaxPatches)) {
        popOldestPatch();
        ++m_patchedFrom;
    }
}

void ShapeList::pushPatch(const QRect &rect)
{
    Patch patch;
    patch.rect = rect;
    const auto pixels = static_cast<size_t>(pixelsOf(rect));
    patch.offset = pixels == 0 ? m_ringTail : placePatch(pixels);
    if (pixels > 0) {
        const auto width = static_cast<size_t>(rect.width());
        QRgb *to = m_patchRing.get() + patch.offset;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(m_image.constScanLine(y));
            std::memcpy(to + (y - rect.top()) * width, row + rect.left(), width * sizeof(QRgb));
        }
        m_ringTail = patch.offset + pixels;
        m_ringTouched = std::max(m_ringTouched, m_ringTail);
    }
    m_patchPixels += static_cast<qint64>(pixels);
    m_patches.push_back(patch);
}

void ShapeList::popOldestPatch()
{
    m_patchPixels -= pixelsOf(m_patches.front().rect);
    m_patches.pop_front();
    if (m_patches.empty())
        m_ringHead = m_ringTail = 0;
    else
        m_ringHead = m_patches.front().offset;
}

void ShapeList::popNewestPatch()
{
    m_patchPixels -= pixelsOf(m_patches.back().rect);
    m_patches.pop_back();
    if (m_patches.empty()) {
        m_ringHead = m_ringTail = 0;
    } else {
        const Patch &newest = m_patches.back();
        m_ringTail = newest.offset + static_cast<size_t>(pixelsOf(newest.rect));
    }
}

void ShapeList::clearPatches()
{
    m_patches.clear();
    m_patchPixels = 0;
    m_ringHead = m_ringTail = 0;
}

// The patches lie in the ring in the order they came, from m_ringHead to m_ringTail, wrapping
// round its end at most once (a patch that does not fit before the end goes to the start).
size_t ShapeList::placePatch(size_t pixels)
{
    if (m_patchPixels == 0) {
        // Only empty patches, if any: start again at the front.
        m_ringHead = m_ringTail = 0;
        for (Patch &patch : m_patches)
            patch.offset = 0;
    }
    const size_t capacity = m_ringCapacity;
    const bool wrapped = m_ringTail < m_ringHead || (m_ringTail == m_ringHead && m_patchPixels > 0);
    if (!wrapped) {
        if (capacity - m_ringTail >= pixels)
            return m_ringTail;
        if (m_ringHead >= pixels)
            return 0;
    } else if (m_ringHead - m_ringTail >= pixels) {
        return m_ringTail;
    }
    // A larger ring, the patches one after the other from its start. The patches kept and one
    // more never take more than MaxPatchPixels and a board; with room for a second board as
    // well, a patch always fits before the end or at the start, so the ring stops growing there.
    const auto board = static_cast<size_t>(pixelsOf(m_image.rect()));
    const size_t most = static_cast<size_t>(MaxPatchPixels) + 2 * board;
    const size_t needed = static_cast<size_t>(m_patchPixels) + pixels;
    const size_t grown = std::max({ needed, std::min(2 * capacity, most), FirstRingPixels });
    std::unique_ptr<QRgb[]> ring(new QRgb[grown]);
    size_t at = 0;
    for (Patch &patch : m_patches) {
        const auto size = static_cast<size_t>(pixelsOf(patch.rect));
        if (size > 0)
            std::memcpy(ring.get() + at, m_patchRing.get() + patch.offset, size * sizeof(QRgb));
        patch.offset = at;
        at += size;
    }
    m_patchRing = std::move(ring);
    m_ringCapacity = grown;
    m_ringHead = 0;
    m_ringTail = at;
    m_ringTouched = at;
    return at;
}

void ShapeList::prepare()
{
    // Room for one more patch as large as a peer shape keeps, where it would go: the ring grows
    // now if it has to. A larger shape of one's own can still find fresh memory.
    const size_t offset = placePatch(static_cast<size_t>(SmallPatchPixels));
    touchRing(offset + static_cast<size_t>(SmallPatchPixels));
    // A buffer for the next checkpoint, once it is half way there.
    if (m_spareImages.empty() && m_work * 2 >= CheckpointWork) {
        QImage spare(m_image.size(), m_image.format());
        spare.fill(0);
        m_spareImages.push_back(std::move(spare));
    }
}

void ShapeList::touchRing(size_t end)
{
    end = std::min(end, m_ringCapacity);
    if (end <= m_ringTouched)
        return;
    std::memset(m_patchRing.get() + m_ringTouched, 0, (end - m_ringTouched) * sizeof(QRgb));
    m_ringTouched = end;
}

QImage ShapeList::copyOfImage()
{
    QImage copy;
    if (!m_spareImages.empty()) {
        copy = std::move(m_spareImages.back());
        m_spareImages.pop_back();
    }
    if (copy.size() != m_image.size() || copy.format() != m_image.format())
        return m_image.copy();
    std::memcpy(copy.bits(), m_image.constBits(), static_cast<size_t>(m_image.sizeInBytes()));
    return copy;
}

void ShapeList::dropCheckpoint(Checkpoint &checkpoint)
{
    if (m_spareImages.size() < MaxSpareImages && checkpoint.image.isDetached())
        m_spareImages.push_back(std::move(checkpoint.image));
    checkpoint.image = QImage();
}

// About one checkpoint per doubling of the distance from the newest: the m-th stays while fewer
// than twice its lowest set bit's worth of checkpoints came after it.
bool ShapeList::keeps(qint64 ordinal, qint64 newest)
{
    const int zeros = std::min(trailingZeros(ordinal), 60);
    return newest - ordinal < (qint64(2) << zeros);
}

void ShapeList::dropCheckpointsAfter(qint64 position)
{
    while (!m_checkpoints.empty() && m_checkpoints.back().at > position) {
        dropCheckpoint(m_checkpoints.back());
        m_checkpoints.pop_back();
    }
}

bool ShapeList::indexed(const BoardShape &shape) const
{
    return shape.owner == BoardShape::Owner::Peer && shape.session == m_session && shape.number > 0;
}

void ShapeList::counted(const BoardShape &shape, int sign)
{
    if (shape.owner == BoardShape::Owner::Local)
        m_localShapes += sign;
    if (!indexed(shape))
        return;
    if (sign > 0) {
        m_peerNumbers.insert(
            std::upper_bound(m_peerNumbers.begin(), m_peerNumbers.end(), shape.number),
            shape.number);
    } else {
        const auto it = std::lower_bound(m_peerNumbers.begin(), m_peerNumbers.end(), shape.number);
        if (it != m_peerNumbers.end() && *it == shape.number)
            m_peerNumbers.erase(it);
    }
}

void ShapeList::report(const QRect &rect)
{
    if (changed && !rect.isEmpty())
        changed(rect);
}

} // namespace blackboard
