#pragma once
// One short MIDI message with its sample offset in the host block. Shared by the
// plug-in's MIDI queues, the Host interface and the Instance's block processing.

#include <cstdint>

namespace velquorin {

struct MidiEvent {
    int32_t offset = 0;  // sample offset from the start of the host block
    uint8_t status = 0;  // kind in the high four bits, channel 0..15 in the low four
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t pad = 0;  // no meaning; queues store 0
};

}  // namespace velquorin
