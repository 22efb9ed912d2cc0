/*
 * Decodes the slots' parameter numbers into a sorted list of distinct targets, a route from each
 * decoded slot to its target, and mask bits. slotTargets must be filled before build runs; the
 * rest of the table is rebuilt from it. Slots are taken in ascending order, so routes keep slot
 * order while targets are kept in computation order.
 */
#include "engine/modulation/voice_routes.h"

#include "engine/params/param_index.h"

namespace velquorin {

namespace {

// Place of a target in the order of computation: the global filters' values first, then
// per active source its position, level, pitch and pan and its filters A and B.
int32_t orderOf(const VoiceRouteTarget& t, const int32_t activeIndexOf[kSourceSlots]) {
    switch (t.kind) {
        case VoiceRouteTarget::GlobalFilter:
            return 4 * t.index + t.which;
        case VoiceRouteTarget::SourceFilter:
            // A source filter stores its slot, so the active index is looked up here; the default
            // case already holds one. With active index 2, filter 1 and which 1 the key is 8 + 24
            // + 4 + 4 + 1 = 41.
            return 8 + 12 * activeIndexOf[t.index] + 4 + 4 * t.filter + t.which;
        default:
            return 8 + 12 * t.index + (t.kind - VoiceRouteTarget::SourcePosition);
    }
}

}  // namespace

void VoiceRouteTable::build(const int32_t activeIndexOf[kSourceSlots]) {
    routeCount = 0;
    targetCount = 0;
    for (uint8_t& m : sourceMask) m = 0;
    for (auto& pair : sourceFilterMask)
        for (uint8_t& m : pair) m = 0;
    for (uint8_t& m : globalFilterMask) m = 0;

    for (int32_t j = 0; j < kModSlotCount; ++j) {
        const int32_t t = slotTargets[j];
        if (t < 0) continue;
        VoiceRouteTarget target;
        target.param = t;
        if (t >= param::filter1) {
            target.kind = VoiceRouteTarget::GlobalFilter;
            target.index = (t - param::filter1) / param::kFilterBlockSize;
            target.which = (t - param::filter1) % param::kFilterBlockSize - param::flt::Cutoff;
            globalFilterMask[target.index] |= static_cast<uint8_t>(1u << target.which);
        } else {
            const int32_t slot = (t - 1) / param::kSourceBlockSize;
            const int32_t offset = (t - 1) % param::kSourceBlockSize;
            if (offset >= param::src::Filter1) {
                target.kind = VoiceRouteTarget::SourceFilter;
                target.index = slot;
                target.filter = (offset - param::src::Filter1) / param::kFilterBlockSize;
                target.which = (offset - param::src::Filter1) % param::kFilterBlockSize - param::flt::Cutoff;
                // The mask is set for a slot that does not sound too; its value is not needed.
                sourceFilterMask[slot][target.filter] |= static_cast<uint8_t>(1u << target.which);
                // Must come before the ordering: an active index of -1 would give keys 0..7, which
                // belong to the global filters.
                if (activeIndexOf[slot] < 0) continue;
            } else {
                const int32_t a = activeIndexOf[slot];
                if (a < 0) continue;  // the slot does not sound
                target.which = offset - param::src::Pos;
                // The kinds from SourcePosition to SourcePan follow the parameter order from Pos
                // on, so the offset selects the kind directly.
                target.kind = static_cast<VoiceRouteTarget::Kind>(VoiceRouteTarget::SourcePosition + target.which);
                target.index = a;
                sourceMask[a] |= static_cast<uint8_t>(1u << target.which);
            }
        }

        // Slots aiming at the same parameter share one target, so look for an existing entry
        // first.
        int32_t e = 0;
        while (e < targetCount && targets[e].param != t) ++e;
        if (e == targetCount) {
            // Insert in the order of computation.
            const int32_t order = orderOf(target, activeIndexOf);
            e = targetCount;
            while (e > 0 && orderOf(targets[e - 1], activeIndexOf) > order) {
                targets[e] = targets[e - 1];
                --e;
            }
            targets[e] = target;
            ++targetCount;
            // Targets from e on have moved up one place, so earlier routes to them must follow:
            // with an insertion at 1, a route to 1 becomes 2 and a route to 0 stays. The new route
            // is added afterwards and is not shifted.
            for (int32_t r = 0; r < routeCount; ++r)
                if (routeTarget[r] >= e) ++routeTarget[r];
        }
        routeSlot[routeCount] = j;
        routeTarget[routeCount] = e;
        ++routeCount;
    }
}

}  // namespace velquorin
