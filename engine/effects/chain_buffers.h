#pragma once
// The stage buffers of the global chain: the chain runs each unit over the whole chunk
// before the next, so the signal and every per-sample value between units wait here.
// Sized for the longest chunk; nothing is allocated while rendering.

#include "engine/effects/chain_block.h"
#include "engine/effects/fx_gains.h"
#include "engine/effects/lofi_chain.h"

namespace velquorin {

struct ChainBuffers {
    float gain[FxGains::Count][kChainBlock];  // every mix gain after its step at each sample
    float left[kChainBlock];                  // the signal as it passes from stage to stage
    float right[kChainBlock];
    float ensembleLeft[kChainBlock];
    float ensembleRight[kChainBlock];
    float chorusLeft[kChainBlock];
    float chorusRight[kChainBlock];
    float slicer[kChainBlock];  // the slicer's gain, then its share after the reverb
    float echoLeft[kChainBlock];
    float echoRight[kChainBlock];
    float wetLeft[kChainBlock];  // the reverb's output
    float wetRight[kChainBlock];
    float freeze[kChainBlock];  // the reverb's freeze amount after each sample
    LofiTrack lofi;
};

}  // namespace velquorin
