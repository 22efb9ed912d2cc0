#pragma once
// The resonator source: an exciter (one of seven, or another source of the same voice)
// drives a modal bank or a waveguide string. This header gathers the calls that the
// control tick and the voice renderer make; `Resonator` itself is in resonator.h.

#include <cstdint>

#include "engine/sources/resonator/exciter.h"
#include "engine/sources/resonator/modal_resonator.h"
#include "engine/sources/resonator/resonator_params.h"
#include "engine/sources/resonator/resonator.h"
#include "engine/sources/resonator/string_resonator.h"

namespace velquorin {

// The design's input for source slot `slot` from its "Input" choice (0 "Internal",
// 1..8 a source number): the slot's own exciter (-1) for "Internal" or its own number;
// the active index of the named source; or no excitation (-2) when that source is not
// active or is itself a resonator. activeIndexOf is per slot, activeIsResonator per
// active index.
int32_t resolveResonatorInput(int32_t slot, int32_t inputChoice, const int32_t* activeIndexOf,
                              const bool* activeIsResonator);

// `ModalResonator::setup` of slot `slot` from the live parameter values.
void setupResonatorSlot(ResonatorParams& params, const float* values, int32_t slot, int32_t input, float sampleRate);

}  // namespace velquorin
