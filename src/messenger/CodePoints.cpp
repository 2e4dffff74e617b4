#include "CodePoints.h"

namespace messenger {

qsizetype codePoints(QStringView text)
{
    // One per UTF-16 unit, less one for each surrogate pair. Branch-free, as it runs over
    // megabytes of a contact's text.
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype pairs = 0;
    for (qsizetype i = 1; i < size; ++i)
        pairs += ((units[i] & 0xFC00) == 0xDC00) & ((units[i - 1] & 0xFC00) == 0xD800);
    return size - pairs;
}

qsizetype cutIndex(QStringView text, qsizetype limit)
{
    qsizetype index = 0;
    for (qsizetype seen = 0; index < text.size() && seen < limit; ++seen) {
        if (text.at(index).isHighSurrogate() && index + 1 < text.size()
            && text.at(index + 1).isLowSurrogate())
            index += 2;
        else
            ++index;
    }
    return index;
}

} // namespace messenger
