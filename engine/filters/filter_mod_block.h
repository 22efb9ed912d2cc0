#pragma once
// Control-rate driver of one filter block (filter A or B of a source, or a global filter):
// its two LFOs and envelope rates, shared by all voices, and the per-voice update that
// turns the block's plain parameter values into a filter's coefficients.
//
// The block's 27 parameters are passed as a pointer to their plain values in block
// order (the offsets below), so this code needs nothing but those values.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/modulation/envelope.h"
#include "engine/filters/filter.h"
#include "engine/modulation/lfo.h"
#include "engine/params/param_index.h"

namespace velquorin {

// Targets of a filter LFO ("Cutoff|Resonance|Key track|Envelope").
inline constexpr int32_t kFilterLfoToCutoff = 0;
inline constexpr int32_t kFilterLfoToResonance = 1;
inline constexpr int32_t kFilterLfoToKey = 2;
inline constexpr int32_t kFilterLfoToEnvelope = 3;

// Bits of the per-voice override flags: which of the four values replace the block's.
inline constexpr uint8_t kFilterOverrideCutoff = 1;
inline constexpr uint8_t kFilterOverrideResonance = 2;
inline constexpr uint8_t kFilterOverrideKey = 4;
inline constexpr uint8_t kFilterOverrideEnvelope = 8;

struct FilterModBlock {
    // Offsets of the block's parameters.
    static constexpr int32_t kOn = 0;
    static constexpr int32_t kType = 1;
    static constexpr int32_t kCutoff = 2;
    static constexpr int32_t kResonance = 3;
    static constexpr int32_t kKey = 4;
    static constexpr int32_t kEnvelope = 5;
    static constexpr int32_t kAttack = 6;
    static constexpr int32_t kAttackCurve = 7;
    static constexpr int32_t kDecay = 8;
    static constexpr int32_t kDecayCurve = 9;
    static constexpr int32_t kSustain = 10;
    static constexpr int32_t kRelease = 11;
    static constexpr int32_t kReleaseCurve = 12;
    static constexpr int32_t kLfoA = 13;  // seven parameters per LFO, in this order:
    static constexpr int32_t kLfoB = 20;
    static constexpr int32_t kLfoShape = 0;
    static constexpr int32_t kLfoRate = 1;
    static constexpr int32_t kLfoDepth = 2;
    static constexpr int32_t kLfoReset = 3;
    static constexpr int32_t kLfoSingle = 4;
    static constexpr int32_t kLfoPolarity = 5;
    static constexpr int32_t kLfoTo = 6;
    static constexpr int32_t kParamCount = 27;

    bool on = false;
    int32_t type = kFilterLp24;
    float cutoffOctaves = 0.0f;       // sum of 4 x depth x output of the LFOs aimed at Cutoff
    float resonanceOffset = 0.0f;     // sum of depth x output of the LFOs aimed at Resonance
    float keyOffset = 0.0f;           // ... at Key track
    float envelopeOffset = 0.0f;      // ... at Envelope
    bool resonanceModulated = false;  // an LFO with depth > 0 is aimed at Resonance
    EnvelopeRates envelopeRates;      // for a step of 16 samples
    Lfo lfoA;
    Lfo lfoB;
};

// Blocks 2(N-1) and 2(N-1) + 1 are filters A and B of source N; 16 and 17 the global A and B.
inline constexpr int32_t kFilterModBlockCount = 18;

// Random generator seeds of the blocks' LFO A and LFO B.
inline constexpr uint32_t kFilterLfoSeeds[kFilterModBlockCount][2] = {
    {0x6B8B4567u, 0x2545F491u}, {0x1B873593u, 0x4B1D3F27u}, {0x3C6EF372u, 0x7A9C1D35u}, {0x5F3B2E19u, 0x2D81A4C7u},
    {0x6A09E667u, 0x1F83D9ABu}, {0x510E527Fu, 0x9B05688Cu}, {0x3AF0E1D2u, 0x5C1B7E93u}, {0x19D6C8F1u, 0x7B3A2C45u},
    {0x2B0A9E3Du, 0x6C3F1A57u}, {0x4E5D2B89u, 0x1A7F3C6Bu}, {0x7D2E4F81u, 0x3B9C5A17u}, {0x5A1C3E7Fu, 0x2F6B4D93u},
    {0x1C9E3B57u, 0x6F2A4D81u}, {0x3E7B1C95u, 0x4D9A2F63u}, {0x7F3D5B19u, 0x2A6C4E87u}, {0x5B2D7F31u, 0x1E4A6C93u},
    {0x6B8B4567u, 0x2545F491u}, {0x3E1F5A7Bu, 0x7C2B9D41u},
};

// Index of the On parameter of filter block b: filter A and B of each source slot, then
// the global filters A and B.
constexpr int32_t filterBlockFirst(int32_t b) {
    return b < 16 ? param::sourceFilterBase(b / 2, b % 2) : param::filter1 + param::kFilterBlockSize * (b - 16);
}

// A block in its construction state, its LFOs seeded for block `index` (0..17).
FilterModBlock makeFilterModBlock(int32_t index);

// Once per control tick per block: on and type, the LFOs (each advanced only while the
// block is on and its depth is above 0) with their offsets, and the envelope rates.
void setupFilterMod(FilterModBlock& block, const float* params, float sampleRate);

// Whether setupFilterMod with these parameters advances an LFO: the block is on and an LFO
// has a depth above 0. A block that does not gives the same set-up at every tick while its
// parameters hold.
bool filterModMoves(const float* params);

// At a voice start: each LFO whose Reset or Single shot toggle is on restarts.
void restartFilterLfos(FilterModBlock& block, const float* params);

// What one voice and the engine add to a filter's control-rate update.
struct FilterVoiceInputs {
    int32_t note = 60;                 // the voice's note
    float tune = 0.0f;                 // smoothed tune, semitones
    float pitchBend = 0.0f;            // semitones
    const float* overrides = nullptr;  // per-voice cutoff, resonance, key track, envelope
    uint8_t overrideFlags = 0;         // kFilterOverride* bits: which overrides apply
    float extraOctaves = 0.0f;         // mod wheel to cutoff
    float extraVowel = 0.0f;           // mod wheel to vowel
    float ceiling = 20000.0f;          // filterCutoffCeiling of the sample rate
    float sampleRate = 48000.0f;
    FilterSetUpShare* share = nullptr;  // the engine's set-ups shared between its filters
};

// The part of the update that needs no parameter conversion. Returns false, with the
// filter bypassed, when the block is off; otherwise advances the filter envelope and
// fills the values below and the filter's bypass flag.
struct FilterControl {
    float cutoff;  // the cutoff before envelope, key tracking and LFOs
    float fc;      // the modulated cutoff
    float resonance;
    float key;  // key tracking 0..1 (the dry/wet mix for Vox)
};
// Key tracking 0..1 (the dry/wet mix for Vox) and its octave offset of the cutoff (0 for
// Vox): the only part of an update that reads the voice's note.
struct FilterKeyTrack {
    float key;
    float octaves;
};
// The voice's pitch that key tracking follows, in semitones from middle C.
inline float filterKeyPitch(const FilterVoiceInputs& in) {
    return static_cast<float>(in.note - 60) + in.tune + in.pitchBend;
}
// The key tracking amount from its value (the parameter's or an override) and the LFOs'.
inline float filterKeyAmount(float value, float offset) { return std::clamp(value + offset, 0.0f, 1.0f); }
inline float filterKeyOctaves(int32_t type, float pitch, float key) {
    return type == kFilterVox ? 0.0f : pitch * key / 12.0f;
}
inline FilterKeyTrack filterKeyTrack(const FilterModBlock& block, const float* params, const FilterVoiceInputs& in) {
    const float value = (in.overrideFlags & kFilterOverrideKey) ? in.overrides[2] : params[FilterModBlock::kKey];
    const float key = filterKeyAmount(value, block.keyOffset);
    return {key, filterKeyOctaves(block.type, filterKeyPitch(in), key)};
}

// Inline: it runs for every filter of every voice at each control tick.
inline bool prepareFilterControl(Envelope& envelope, Filter& filter, const FilterModBlock& block, const float* params,
                                 const FilterVoiceInputs& in, FilterControl& out) {
    if (!block.on) {
        filter.bypass = true;
        return false;
    }
    Envelope::tick(envelope, block.envelopeRates);
    const float e = envelope.level;

    const uint8_t flags = in.overrideFlags;
    const float* o = in.overrides;
    const bool vox = block.type == kFilterVox;
    const FilterKeyTrack track = filterKeyTrack(block, params, in);
    const float key = track.key;
    const float env = std::clamp(
        ((flags & kFilterOverrideEnvelope) ? o[3] : params[FilterModBlock::kEnvelope]) + block.envelopeOffset, -1.0f,
        1.0f);
    const float cutoff = (flags & kFilterOverrideCutoff) ? o[0] : params[FilterModBlock::kCutoff];

    const float keyOctaves = track.octaves;
    // The envelope spans up to 8 octaves; Vox takes the LFO octaves as vowel movement instead.
    const float octaves = env * 8.0f * e + keyOctaves + (vox ? 0.0f : block.cutoffOctaves) + in.extraOctaves;
    if (!filter.lastOctaves.same(octaves))
        filter.lastOctavePower = in.share != nullptr ? in.share->exp2Of(octaves) : std::exp2(octaves);
    const float fc = cutoff * filter.lastOctavePower;

    float res = (flags & kFilterOverrideResonance) ? o[1] : params[FilterModBlock::kResonance];
    if (block.resonanceModulated) res = std::clamp(res + block.resonanceOffset, 0.0f, 1.0f);

    // A fully open low-pass passes the signal untouched and costs nothing.
    filter.bypass = (block.type == kFilterLp24 || block.type == kFilterLp12) && fc >= 0.995f * in.ceiling;

    out.cutoff = cutoff;
    out.fc = fc;
    out.resonance = res;
    out.key = key;
    return true;
}

// Once per control tick per voice and filter. cutoffToNormalized maps a cutoff in Hz to
// the cutoff parameter's normalized value; it places the Vox vowel and the All-pass phase.
template <typename CutoffToNormalized>
void updateFilter(Envelope& envelope, Filter& filter, const FilterModBlock& block, const float* params,
                  const FilterVoiceInputs& in, CutoffToNormalized&& cutoffToNormalized) {
    FilterControl c;
    if (!prepareFilterControl(envelope, filter, block, params, in, c)) return;
    if (filter.bypass) {
        // A fully open low-pass is skipped by the renderer: its coefficients are not needed.
        filter.type = block.type;
        return;
    }
    float position = 0.0f;
    if (block.type == kFilterVox) {
        position = cutoffToNormalized(c.fc) + 0.125f * block.cutoffOctaves + in.extraVowel;
    } else if (block.type == kFilterAllPass) {
        position = cutoffToNormalized(c.cutoff) + 0.25f * (in.extraOctaves + block.cutoffOctaves);
    }
    filter.setCoefficients(block.type, c.fc, c.resonance, position, in.ceiling, in.sampleRate, c.key, in.share);
}

}  // namespace velquorin
