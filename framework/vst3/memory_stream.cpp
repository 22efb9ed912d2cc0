/*
 * Reads and writes share one position, so bytes just written must be rewound before they can be
 * read back. The position never passes the end of the vector.
 */
#include "framework/vst3/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace iplug::vst3 {

tresult MemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) return kInvalidArgument;
    // Near the end a read is shortened: asking for 4 bytes with 2 left gives 2, and at the end 0,
    // still with kResultOk.
    const size_t n = std::min(static_cast<size_t>(numBytes), bytes_.size() - position_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (numBytesRead != nullptr) *numBytesRead = static_cast<int32_t>(n);
    return kResultOk;
}

tresult MemoryStream::write(const void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) return kInvalidArgument;
    const auto* p = static_cast<const uint8_t*>(buffer);
    const size_t end = position_ + static_cast<size_t>(numBytes);
    // Grows only when needed; writing inside existing data overwrites it and keeps the tail.
    if (end > bytes_.size()) bytes_.resize(end);
    if (numBytes > 0) std::memcpy(bytes_.data() + position_, p, static_cast<size_t>(numBytes));
    position_ = end;
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return kResultOk;
}

}  // namespace iplug::vst3
