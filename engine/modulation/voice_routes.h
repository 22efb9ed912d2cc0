#pragma once
// The per-voice modulation routes of one control tick, decoded once for all voices: which
// slots aim at which per-voice target, the order in which the targets are computed (and
// shown), and the mask bits every voice gets. Built from the slot targets the tick read and
// the active-source list; the voices then only sum their slot values and map them.

#include <cstdint>

#include "engine/modulation/mod_sources.h"
#include "engine/voice.h"

namespace velquorin {

struct VoiceRouteTarget {
    enum Kind : int32_t { GlobalFilter, SourcePosition, SourceLevel, SourcePitch, SourcePan, SourceFilter };
    Kind kind = GlobalFilter;
    int32_t param = 0;   // the modulated parameter
    int32_t index = 0;   // active index (source targets), slot (source filters) or filter 0..1 (global)
    int32_t filter = 0;  // filter A or B of a source
    int32_t which = 0;   // cutoff, resonance, key track, envelope of a filter
};

struct VoiceRouteTable {
    // The per-voice target of each slot as the tick read it, -1 for none.
    int32_t slotTargets[kModSlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Route r takes slot routeSlot[r] to targets[routeTarget[r]]; slots are summed in their order.
    int32_t routeCount = 0;
    int32_t routeSlot[kModSlotCount] = {};
    int32_t routeTarget[kModSlotCount] = {};
    // Targets in the order of computation.
    int32_t targetCount = 0;
    VoiceRouteTarget targets[kModSlotCount];
    // Every voice's mask bits for the tick.
    uint8_t sourceMask[kSourceSlots] = {};  // per active index
    uint8_t sourceFilterMask[kSourceSlots][2] = {};
    uint8_t globalFilterMask[2] = {};

    // Decodes slotTargets against the active-source list.
    void build(const int32_t activeIndexOf[kSourceSlots]);
};

}  // namespace velquorin
