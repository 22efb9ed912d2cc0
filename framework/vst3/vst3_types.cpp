/*
 * Builds 16-byte class identifiers from four words and compares them byte for byte, so the same
 * words laid out differently usually give unequal ids.
 */
#include "framework/vst3/vst3_types.h"

#include <cstring>

namespace iplug::vst3 {

bool Tuid::operator==(const Tuid& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }

namespace {
void putBig(uint8_t* out, uint32_t word) {
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
}
}  // namespace

Tuid inlineUid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4, TuidLayout layout) {
    Tuid t;
    if (layout == TuidLayout::ComCompatible) {
        // GUID: a 32-bit and two 16-bit fields in little-endian order, then eight bytes as they stand.
        t.bytes[0] = uint8_t(l1);
        t.bytes[1] = uint8_t(l1 >> 8);
        t.bytes[2] = uint8_t(l1 >> 16);
        t.bytes[3] = uint8_t(l1 >> 24);
        // The high half of l2 goes first, each half with its low byte first: 0x11223344 is stored
        // as 22 11 44 33.
        t.bytes[4] = uint8_t(l2 >> 16);
        t.bytes[5] = uint8_t(l2 >> 24);
        t.bytes[6] = uint8_t(l2);
        t.bytes[7] = uint8_t(l2 >> 8);
    } else {
        putBig(t.bytes, l1);
        putBig(t.bytes + 4, l2);
    }
    putBig(t.bytes + 8, l3);
    putBig(t.bytes + 12, l4);
    return t;
}

}  // namespace iplug::vst3
