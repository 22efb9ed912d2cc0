/*
 * Appends raw bytes and 32-bit integers to a growing buffer and reads them back, each successful
 * read returning the position where the next one starts.
 */
#include "framework/core/byte_chunk.h"

#include <cstring>

namespace iplug {

int IByteChunk::putBytes(const void* source, size_t n) {
    if (n > 0) {
        const auto* p = static_cast<const uint8_t*>(source);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    return size();
}

int IByteChunk::getBytes(void* out, size_t n, int startPos) const {
    // Subtracting only after startPos is known to lie within the buffer keeps the unsigned
    // difference from wrapping; 10 bytes, startPos 8 and n 4 leave 2, so -1.
    if (startPos < 0 || static_cast<size_t>(startPos) > bytes_.size() ||
        bytes_.size() - static_cast<size_t>(startPos) < n)
        return -1;
    if (n > 0) std::memcpy(out, bytes_.data() + startPos, n);
    return startPos + static_cast<int>(n);
}

int IByteChunk::putInt32LE(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    return putBytes(b, 4);
}

int IByteChunk::getInt32LE(int32_t& value, int startPos) const {
    uint8_t b[4];
    const int pos = getBytes(b, 4, startPos);
    // A failed read leaves value untouched.
    if (pos < 0) return -1;
    value = static_cast<int32_t>(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                                 (uint32_t(b[3]) << 24));
    return pos;
}

}  // namespace iplug
