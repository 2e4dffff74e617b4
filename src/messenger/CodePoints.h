#pragma once

#include <QStringView>

namespace messenger {

// Texts are measured and cut in Unicode code points, never inside a surrogate pair.

// How many code points `text` holds.
qsizetype codePoints(QStringView text);
// The index just past the first `limit` code points of `text`.
qsizetype cutIndex(QStringView text, qsizetype limit);

} // namespace messenger
