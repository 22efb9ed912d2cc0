#pragma once
// The framework's state data: a growable byte buffer that state hooks append to and read
// from at a position.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iplug {

class IByteChunk {
public:
    const uint8_t* data() const { return bytes_.data(); }
    int size() const { return static_cast<int>(bytes_.size()); }
    void clear() { bytes_.clear(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Appends n bytes; returns the new size.
    int putBytes(const void* source, size_t n);
    // Copies n bytes from startPos into out; returns the position after them, or -1 (and
    // copies nothing) when startPos is negative or fewer than n bytes remain.
    int getBytes(void* out, size_t n, int startPos) const;

    // A 32-bit integer in little-endian byte order, whatever the machine's order.
    int putInt32LE(int32_t value);
    int getInt32LE(int32_t& value, int startPos) const;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace iplug
