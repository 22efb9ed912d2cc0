#pragma once
// The block form of the ensemble and the chorus, which keep the same state the same way:
// one line per channel read by LFO-swept taps, an optional bucket-brigade colour, and a
// count of silent samples after which they rest.

#include <algorithm>
#include <cstdint>

#include "engine/dsp/silent_samples.h"

namespace velquorin {

// n samples of unit, resting where it may (silent input while resting()). While the
// output is not heard and the colour is off, only what the unit keeps is computed: its
// lines written and its LFOs moved on (rest() moves them); the colour filters, which
// hold the last read, read at the last sample that computes. The outputs are then left
// unwritten.
template <class Unit>
void processSweptLines(Unit& unit, const float* left, const float* right, float* outLeft, float* outRight, int32_t n,
                       bool heard) {
    const bool unheard = !heard && unit.bbdTarget == 0.0f && unit.bbdAmount == 0.0f;
    if (unheard && firstSilentSample(left, right, n) == n) {
        // No sample rests or starts resting: the LFOs move on, the lines take the block and
        // the last sample reads its taps.
        unit.rest(n);
        unit.keepBlock(left, right, n);
        return;
    }
    // What a kept block left to read is read before the lines are written again; then
    // step() stands for process().
    unit.takeReads();
    if (unheard) {
        const int32_t size = unit.lines[0].size();
        for (int32_t j = 0; j < n; ++j) {
            const bool silent = left[j] == 0.0f && right[j] == 0.0f;
            if (silent && unit.resting()) {
                unit.rest();
                continue;
            }
            // The last sample before the block ends or the unit starts resting reads its
            // taps, so that the colour filters hold what the full form leaves in them.
            if (j == n - 1 || (silent && unit.silentRun + 1 >= size)) {
                float l, r;
                unit.step(left[j], right[j], l, r);
                continue;
            }
            unit.rest();
            unit.silentRun = silent ? std::min(unit.silentRun + 1, size) : 0;
            unit.lines[0].write(left[j]);
            unit.lines[1].write(right[j]);
        }
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        if (left[j] == 0.0f && right[j] == 0.0f && unit.resting()) {
            unit.rest();
            outLeft[j] = outRight[j] = 0.0f;
        } else {
            unit.step(left[j], right[j], outLeft[j], outRight[j]);
        }
    }
}

}  // namespace velquorin
