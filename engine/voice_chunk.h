#pragma once
// What the renderer decides once per chunk: for all voices (the mix gain, the sources'
// unmodulated gains and frames) and for each voice (its gain ramps, table pointers and
// filter activity). Every form of the renderer starts from these.

#include <cstdint>

#include "engine/voice.h"

namespace velquorin {

class Engine;

struct ChunkSetup {
    float mixGain = 0.0f;
    float levelGain[kSourceSlots] = {};
    float sampleRatio[kSourceSlots] = {};  // sample rate / root frequency, 0 without a sample
    int32_t frame[kSourceSlots] = {};
    float frameFrac[kSourceSlots] = {};
    float pulseWidth[kSourceSlots] = {};
    float fadeStep = 0.0f;  // retrigger fade, 3 ms
    bool needNoise = false;
    bool anyResonator = false;
};

struct VoiceChunk {
    // Level, sub, left and right gain of each active source at the chunk's first sample,
    // and their per-sample steps (0 unless the voice's level or pan is modulated).
    float gain[4][kSourceSlots];
    float step[4][kSourceSlots];
    bool ramps;
    // Every source's left gain and step are its right ones, bit for bit: a voice without a
    // stereo source then computes the same right channel as its left.
    bool sidesAlike;
    uint32_t subSources;  // bit i: source i's sub gain is above 0 at some sample of the chunk
    float frameFrac[kSourceSlots];
    float pulseWidth[kSourceSlots];
    const float* tableA[kSourceSlots];
    const float* tableB[kSourceSlots];
    bool pairActive[kSourceSlots];  // the source's filter pair has a filter that runs
    uint32_t pairsActive;           // bit i: pairActive[i]
    bool globalActive;
    bool globalParallel;
    bool gate;
};

// One voice's sources over a chunk that are rendered voice by voice: each after its level
// (channel 1 only for a stereo sample); each source's signal before its level (the
// resonators' inputs, 0 for the resonators themselves); the voice's noise and set-up.
struct VoiceBuffers {
    float y[kSourceSlots][2][16];
    float raw[kSourceSlots][16];
    float white[16];  // the voice's noise over the chunk, when a source needs it
    float pink[16];
    VoiceChunk chunk;
};

ChunkSetup makeChunkSetup(const Engine& engine);

// Fills chunk for voice v and n samples; moves v's gain ramps on to their new targets.
void prepareVoiceChunk(const Engine& engine, Voice& v, const ChunkSetup& setup, int32_t n, VoiceChunk& chunk);

// prepareVoiceChunk, or nothing where the chunk the voice holds from an earlier call would
// come out the same.
void keepOrPrepareVoiceChunk(Engine& engine, Voice& v, const ChunkSetup& setup, int32_t n, VoiceChunk& chunk);
// Before a chunk's set-ups: notes whether what they read of the engine has moved.
void noteChunkInputs(Engine& engine, const ChunkSetup& setup);

// Frees a releasing voice whose active amp envelopes have all died away.
void freeIfSilent(const Engine& engine, Voice& v);

}  // namespace velquorin
