#pragma once
// One short MIDI message at a sample offset within the coming block.

#include <cstdint>

namespace iplug {

struct IMidiMsg {
    int32_t offset = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;

    int32_t channel() const { return status & 0x0F; }
    int32_t kind() const { return status & 0xF0; }
};

}  // namespace iplug
