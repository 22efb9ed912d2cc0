#include "engine/dsp/delay_line.h"

#include <algorithm>

namespace velquorin {

void DelayLine::prepare(int32_t minimumLength) {
    int32_t size = kMinimumSize;
    // The largest power of two an int32 mask can describe is 2^30.
    const int32_t wanted = std::min(minimumLength, int32_t{1} << 30);
    while (size < wanted) size <<= 1;
    buffer.assign(static_cast<std::size_t>(size), 0.0f);
    mask = size - 1;
    position = 0;
}

void DelayLine::clear() {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    position = 0;
}

}  // namespace velquorin
