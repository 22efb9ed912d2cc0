#pragma once
// A byte stream over a vector: what hosts hand to getState and setState.

#include <cstdint>
#include <vector>

#include "framework/vst3/vst3_types.h"

namespace iplug::vst3 {

class MemoryStream : public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
    tresult write(const void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void rewind() { position_ = 0; }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace iplug::vst3
