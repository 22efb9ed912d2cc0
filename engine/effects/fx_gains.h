#pragma once
// The smoothed mix gains of the global effects chain: ten one-pole (20 ms) ramps, so
// that switching an effect or moving a mix never clicks.

#include <cstdint>

#include "engine/effects/chain_block.h"

namespace velquorin {

struct FxGains {
    enum Slot : int32_t {
        EnsembleDry = 0,
        EnsembleWet = 1,
        ChorusCrossfade = 2,
        PhaserAmount = 3,
        PhaserFeedback = 4,
        OutputGain = 5,
        DelayMix = 6,
        ReverbMix = 7,
        ReverbWidth = 8,
        SlicerPlace = 9,
        Count = 10,
    };

    float coefficient = 0.0f;
    float current[Count] = {};
    float target[Count] = {};

    void prepare(float sampleRate);
    void snap();
    void step(int32_t slot) { current[slot] += (target[slot] - current[slot]) * coefficient; }
    // Every slot n steps on, as n samples of the chain move them. A slot that a step no
    // longer moves (it has glided as close to its target as floats allow) is left.
    void stepAll(int32_t n);
    // n (1..kChainBlock) steps of every slot, with each slot's value after each step in
    // out[slot]. Returns the set of slots (bit per slot) that no step moved.
    uint32_t stepBlock(int32_t n, float (*out)[kChainBlock]);
    // The slots (bit per slot) that a step would move.
    uint32_t moving() const;
};

}  // namespace velquorin
