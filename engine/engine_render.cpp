// The voice renderer: every sounding voice's sources, shaped, filtered, enveloped and
// panned, summed into the chunk's two buffers. Decisions that hold for a whole chunk are
// taken once per voice; the inner loop only reads tables and runs the sources.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

#include "engine/engine.h"
#include "engine/dsp/lanes.h"
#include "engine/filters/filter_lanes.h"
#include "engine/voice_chunk.h"
#include "engine/params/param_index.h"
#include "engine/sources/resonator/exciter.h"
#include "engine/sources/resonator/string_lanes.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_player.h"
#include "engine/sources/wave/user_wavetable.h"
#include "engine/sources/wave/wave_shapes.h"

namespace velquorin {

namespace {

constexpr float kSilentLevel = 0.0001f;

// One gain of a source over a chunk: a per-sample ramp, or one value for the whole chunk.
struct GainRun {
    float run[kControlInterval];
    float value;
    bool ramped;
    float at(int32_t j) const { return ramped ? run[j] : value; }
};

// What lanes without a voice read.
constexpr float kSilentRow[kControlInterval] = {};

// The sources that run in lanes: every wave but a sample.
bool runsInLanes(const Engine& e, int32_t i) {
    return !e.activeIsResonator[i] && !e.activeIsFm[i] && !e.activeIsPd[i] && !e.activeIsAir[i] &&
           e.activeWave[i] != kWaveSample;
}

template <int32_t Type>
void airBlock(float* x, AirFilterState& state, const float* white, int32_t n) {
    AirFilterState s = state;
    for (int32_t j = 0; j < n; ++j) x[j] = airSample<Type>(s, white[j]);
    state = s;
}

// y = x x gain over the chunk; y and x are separate rows.
template <int32_t N>
inline void applyLevelN(float* __restrict y, const float* __restrict x, const GainRun& gain, int32_t n) {
    const int32_t count = N > 0 ? N : n;
    if (gain.ramped) {
        for (int32_t j = 0; j < count; ++j) y[j] = x[j] * gain.run[j];
    } else {
        const float g = gain.value;
        for (int32_t j = 0; j < count; ++j) y[j] = x[j] * g;
    }
}

inline void applyLevel(float* y, const float* x, const GainRun& gain, int32_t n) {
    if (n == kControlInterval)
        applyLevelN<kControlInterval>(y, x, gain, n);
    else
        applyLevelN<0>(y, x, gain, n);
}

}  // namespace

ChunkSetup makeChunkSetup(const Engine& e) {
    const int32_t count = e.activeSourceCount;
    int32_t airCount = 0;
    for (int32_t i = 0; i < count; ++i)
        if (e.activeIsAir[i]) ++airCount;

    ChunkSetup setup;
    // The sum is normalized by the number of sources; Air sources keep their own level.
    setup.mixGain = 0.05f * std::sqrt(3.0f / static_cast<float>(std::max(1, count - airCount)));
    setup.needNoise = e.anyAir;
    setup.fadeStep = 1.0f / (0.003f * e.sampleRate);
    setup.anyResonator = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = e.activeWave[i];
        if (e.activeIsResonator[i] || e.activeIsFm[i])
            setup.levelGain[i] = e.activeLevel[i];
        else if (e.activeIsAir[i])
            setup.levelGain[i] = e.activeLevel[i] * e.activeLevel[i] * 0.14f / setup.mixGain;
        else
            setup.levelGain[i] = waveLevelTrim(e.activeIsPd[i] ? 3 : w) * e.activeLevel[i];
        const Sample* sample = e.activeSample[i];
        setup.sampleRatio[i] = (w == kWaveSample && sample != nullptr) ? sample->sampleRate / sample->rootFrequency
                                                                       : 0.0f;
        framePosition(e.activePosition[i], userTableOf(w, e.activeWavetable[i]), setup.frame[i], setup.frameFrac[i]);
        setup.pulseWidth[i] = 0.5f - e.activePosition[i] * 0.45f / 7.0f;
        const bool isWave = !e.activeIsResonator[i] && !e.activeIsFm[i] && !e.activeIsPd[i] && !e.activeIsAir[i];
        if (isWave && (w == kWaveNoise || w == kWavePinkNoise)) setup.needNoise = true;
        if (e.activeIsResonator[i]) setup.anyResonator = true;
    }
    return setup;
}

void prepareVoiceChunk(const Engine& e, Voice& v, const ChunkSetup& setup, int32_t n, VoiceChunk& c) {
    const int32_t count = e.activeSourceCount;
    // Per-voice gains: level, sub, left, right; ramped when modulated per voice.
    for (int32_t i = 0; i < count; ++i) {
        c.gain[0][i] = setup.levelGain[i];
        c.gain[1][i] = e.activeSubLevel[i];
        c.gain[2][i] = e.activePanLeft[i];
        c.gain[3][i] = e.activePanRight[i];
        for (auto& step : c.step) step[i] = 0.0f;
    }
    c.ramps = v.levelPanModulated;
    if (c.ramps) {
        for (int32_t i = 0; i < count; ++i) {
            if (v.sourceModMask[i] & kModLevel) {
                const float level = v.levelMod[i];
                float f;
                if (e.activeIsResonator[i] || e.activeIsFm[i])
                    f = 1.0f;
                else if (e.activeIsAir[i])
                    f = level * 0.14f / setup.mixGain;
                else
                    f = waveLevelTrim(e.activeIsPd[i] ? 3 : e.activeWave[i]);
                c.gain[0][i] = level * f;
                c.gain[1][i] = level * e.activeSub[i];
            }
            if (v.sourceModMask[i] & kModPan) {
                const float pan = v.panMod[i];
                c.gain[2][i] = pan > 0.0f ? std::sqrt(1.0f - pan) : 1.0f;
                c.gain[3][i] = pan < 0.0f ? std::sqrt(1.0f + pan) : 1.0f;
            }
        }
        const float perSample = 1.0f / static_cast<float>(n);
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t i = 0; i < count; ++i) {
                const float target = c.gain[r][i];
                const float start = v.restartGainRamps ? target : v.gainRamp[r][i];
                v.gainRamp[r][i] = target;
                c.gain[r][i] = start;
                c.step[r][i] = (target - start) * perSample;
            }
        v.restartGainRamps = false;
    }
    c.sidesAlike = true;
    c.subSources = 0;
    for (int32_t i = 0; i < count; ++i) {
        c.sidesAlike &= std::bit_cast<uint32_t>(c.gain[2][i]) == std::bit_cast<uint32_t>(c.gain[3][i]) &&
                        std::bit_cast<uint32_t>(c.step[2][i]) == std::bit_cast<uint32_t>(c.step[3][i]);
        if ((c.gain[1][i] > 0.0f) | (c.step[1][i] > 0.0f)) c.subSources |= 1u << i;
    }

    // Frame positions and table pointers at the voice's band-limited level.
    const WavetableBank& bank = *e.wavetableBank;
    const float* sine = bank.sine.data();
    for (int32_t i = 0; i < count; ++i) {
        int32_t frame = setup.frame[i];
        c.frameFrac[i] = setup.frameFrac[i];
        c.pulseWidth[i] = setup.pulseWidth[i];
        if (v.sourceModMask[i] & kModPosition) {
            const float p7 = 7.0f * std::clamp(v.positionMod[i], 0.0f, 1.0f);
            framePosition(p7, userTableOf(e.activeWave[i], e.activeWavetable[i]), frame, c.frameFrac[i]);
            c.pulseWidth[i] = 0.5f - p7 * 0.45f / 7.0f;
        }
        const int32_t w = e.activeWave[i];
        const int32_t level = v.tableLevel[i];
        const int32_t table = bankTableOfWave(w);
        if (table >= 0) {
            c.tableA[i] = bank.frame(table, frame, level);
            c.tableB[i] = bank.frame(table, frame + 1, level);
        } else if (const UserWavetable* user = userTableOf(w, e.activeWavetable[i])) {
            c.tableA[i] = user->frame(frame, level);
            c.tableB[i] = user->frame(user->frameCount > 1 ? frame + 1 : frame, level);
        } else {
            // The sine, and the user wave while no user wavetable is loaded.
            c.tableA[i] = c.tableB[i] = sine;
        }
    }

    // Filter activity, per slot pair and for the voice's global pair.
    c.pairsActive = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = e.activeSources[i];
        c.pairActive[i] = e.sourceFiltersOn[k] &&
                          !(v.sourceFilters[k][0].filter.bypass && v.sourceFilters[k][1].filter.bypass);
        if (c.pairActive[i]) c.pairsActive |= 1u << i;
    }
    c.globalActive = e.globalFiltersOn && !(v.globalFilters[0].filter.bypass && v.globalFilters[1].filter.bypass);
    c.globalParallel = e.globalFilterRouting == 1;
    c.gate = v.state != Voice::Releasing;
}

void keepOrPrepareVoiceChunk(Engine& e, Voice& v, const ChunkSetup& setup, int32_t n, VoiceChunk& c) {
    SteadyVoices& steady = e.controlMemo.steadyVoices;
    SteadyVoices::Kept& kept = steady.voice[&v - e.voices];
    if (kept.chunkValid && kept.chunkEpoch == steady.chunkEpoch && kept.chunkSerial == v.serial &&
        kept.chunkState == v.state)
        return;
    prepareVoiceChunk(e, v, setup, n, c);
    kept.chunkValid = !c.ramps;
    kept.chunkEpoch = steady.chunkEpoch;
    kept.chunkSerial = v.serial;
    kept.chunkState = v.state;
}

void noteChunkInputs(Engine& e, const ChunkSetup& setup) {
    StateWriter<SteadyVoices::kChunkInputCapacity> now;
    const int32_t count = e.activeSourceCount;
    now.put(count);
    now.put(e.globalFiltersOn);
    now.put(e.globalFilterRouting);
    now.put(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.wavetableBank)));
    now.put(setup.mixGain);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = e.activeSources[i];
        now.put(k);
        now.put(setup.levelGain[i]);
        now.put(setup.frame[i]);
        now.put(setup.frameFrac[i]);
        now.put(setup.pulseWidth[i]);
        now.put(e.activeSubLevel[i]);
        now.put(e.activeSub[i]);
        now.put(e.activePanLeft[i]);
        now.put(e.activePanRight[i]);
        now.put(e.activeWave[i]);
        now.put(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.activeWavetable[i])));
        now.put(static_cast<int32_t>(e.activeIsResonator[i] | e.activeIsFm[i] << 1 | e.activeIsPd[i] << 2 |
                                     e.activeIsAir[i] << 3 | e.sourceFiltersOn[k] << 4));
    }
    SteadyVoices& steady = e.controlMemo.steadyVoices;
    if (now.replace(steady.chunkInputs)) ++steady.chunkEpoch;
}

void freeIfSilent(const Engine& e, Voice& v) {
    if (v.state != Voice::Releasing) return;
    for (int32_t i = 0; i < e.activeSourceCount; ++i)
        if (v.ampEnv[e.activeSources[i]].level >= kSilentLevel) return;
    v.free();
}

namespace {

// The level of source i of a voice over the chunk: the only gain the voice-by-voice
// sources take here (sub, pan and the rest are applied in lanes).
void levelRun(const VoiceChunk& c, int32_t i, int32_t n, GainRun& run) {
    run.value = c.gain[0][i];
    run.ramped = c.ramps;
    if (!c.ramps) return;
    float g = c.gain[0][i];
    const float step = c.step[0][i];
    for (int32_t j = 0; j < n; ++j) {
        run.run[j] = g;
        g += step;
    }
}

// A driven string whose block renderVoice leaves to renderStringLanes.
inline bool stringInLanes(const ResonatorParams& p, const Resonator& r, int32_t n) {
    return p.model == kModelString && !p.bow && !r.silent && stringBlockInLanes(r, n);
}

}  // namespace

void Engine::renderVoice(Voice& v, VoiceBuffers& buffers, int32_t n, const ChunkSetup& setup) {
    const int32_t count = activeSourceCount;
    const VoiceChunk& c = buffers.chunk;
    const float* sine = wavetableBank->sine.data();
    const bool gate = c.gate;

    const float* white = buffers.white;
    float(&raw)[kSourceSlots][kControlInterval] = buffers.raw;
    for (int32_t i = 0; i < count; ++i) {
        if (activeIsResonator[i] || runsInLanes(*this, i)) continue;
        const int32_t k = activeSources[i];
        GainRun level;
        levelRun(c, i, n, level);
        float* yL = buffers.y[i][0];
        float* yR = buffers.y[i][1];
        float* x = raw[i];
        if (activeIsAir[i]) {
            switch (activeAirType[i]) {
                case kAirPink:
                    airBlock<kAirPink>(x, v.air[k], white, n);
                    break;
                case kAirBreath:
                    airBlock<kAirBreath>(x, v.air[k], white, n);
                    break;
                case kAirGrain:
                    airBlock<kAirGrain>(x, v.air[k], white, n);
                    break;
                default:
                    airBlock<kAirWhite>(x, v.air[k], white, n);
                    break;
            }
            applyLevel(yL, x, level, n);
        } else if (activeIsFm[i]) {
            fmSets[k].tickBlock(v.fm[k], sine, gate, x, n);
            applyLevel(yL, x, level, n);
        } else if (activeIsPd[i]) {
            v.pd[k].tickBlock(pdParams[k], *pdTablesShared, v.phase[i], v.increment[i], gate, v.velocity, x, n);
            applyLevel(yL, x, level, n);
        } else {  // a sample
            for (int32_t j = 0; j < n; ++j) {
                float sL = 0.0f, sR = 0.0f;
                if (setup.sampleRatio[i] > 0.0f)
                    SamplePlayer::render(v.sample[i], *activeSample[i], activeSampleSettings[i],
                                         v.increment[i] * setup.sampleRatio[i], setup.fadeStep, sL, sR);
                x[j] = (sL + sR) * 0.5f;
                yL[j] = sL * level.at(j);
                yR[j] = sR * level.at(j);
            }
        }
    }

    if (setup.anyResonator) {
        for (int32_t i = 0; i < count; ++i) {
            if (!activeIsResonator[i]) continue;
            const int32_t k = activeSources[i];
            const ResonatorParams& rp = resonatorParams[k];
            const float* input = rp.input >= 0 ? raw[rp.input] : nullptr;
            Resonator& r = v.resonator[k];
            if (stringInLanes(rp, r, n)) {
                // Only the drive here, in the source's row; the string itself runs beside
                // the other voices' in renderStringLanes.
                Exciter::driveBlock(r, rp, input, gate, v.increment[i], buffers.y[i][0], n);
                continue;
            }
            GainRun level;
            levelRun(c, i, n, level);
            float x[kControlInterval];
            r.tickBlock(rp, input, gate, v.increment[i], x, n);
            applyLevel(buffers.y[i][0], x, level, n);
        }
    }
}

namespace {

// The driven strings of a group of voices (which renderVoice left with their drive in the
// source's row), slot by slot, side by side; then each voice's level.
template <int32_t W>
[[gnu::always_inline]] inline void renderStringLanes(Engine& e, Voice* const* voice, VoiceBuffers* const* buffers,
                                                     int32_t lanes, int32_t n) {
    for (int32_t i = 0; i < e.activeSourceCount; ++i) {
        if (!e.activeIsResonator[i]) continue;
        const int32_t k = e.activeSources[i];
        const ResonatorParams& p = e.resonatorParams[k];
        Resonator* strings[W];
        VoiceBuffers* owners[W];
        const float* drive[W];
        alignas(32) float out[W][kControlInterval];
        float* outRows[W];
        int32_t count = 0;
        for (int32_t l = 0; l < lanes; ++l) {
            Resonator& r = voice[l]->resonator[k];
            if (!stringInLanes(p, r, n)) continue;
            strings[count] = &r;
            owners[count] = buffers[l];
            drive[count] = buffers[l]->y[i][0];
            outRows[count] = out[count];
            ++count;
        }
        if (count == 0) continue;
        if (count == 1)
            StringResonator::tickDrivenBlock(*strings[0], p, drive[0], out[0], n);
        else
            stringDrivenLanes<W>(strings, count, p, drive, outRows, n);
        for (int32_t c = 0; c < count; ++c) {
            GainRun level;
            levelRun(owners[c]->chunk, i, n, level);
            applyLevel(owners[c]->y[i][0], out[c], level, n);
        }
    }
}

}  // namespace

namespace {

// One lane of a wave over the chunk, the phase advanced per sample; the lane forms of
// the shapes in wave_shapes.h, operation for operation.
template <int32_t W>
[[gnu::always_inline]] inline void polyBlepLanes(const Lanes<W>& t, const Lanes<W>& dt, Lanes<W>& out) {
    const Lanes<W> u1 = t / dt;
    const Lanes<W> rising = 2.0f * u1 - u1 * u1 - 1.0f;
    const Lanes<W> u2 = (t - 1.0f) / dt;
    const Lanes<W> falling = u2 * u2 + 2.0f * u2 + 1.0f;
    const Lanes<W> zero = {};
    out = t < dt ? rising : (t > 1.0f - dt ? falling : zero);
}

template <int32_t W>
[[gnu::always_inline]] inline void advancePhaseLanes(Lanes<W>& p, const Lanes<W>& dt) {
    const Lanes<W> one = Lanes<W>{} + 1.0f;
    p += dt;
    p = p >= one ? p - 1.0f : p;
}

// readCycle in every lane: the same floor, the same wrap of a fraction that rounds to 1
// (or a NaN phase) to 0, the same interpolation.
template <int32_t W>
[[gnu::always_inline]] inline void readCycleLanes(const float* table, const Lanes<W>& x, Lanes<W>& out) {
    using Index = LaneMask<W>;
    const Lanes<W> zero = {};
    Lanes<W> magnitude;
    absLanes<W>(x, magnitude);
    Lanes<W> whole = __builtin_convertvector(__builtin_convertvector(x, Index), Lanes<W>);
    whole = whole > x ? whole - 1.0f : whole;
    // From 2^23 on a float is whole already (and a NaN stays a NaN).
    const Lanes<W> floored = magnitude >= 8388608.0f ? x : (magnitude == magnitude ? whole : x);
    Lanes<W> f = x - floored;
    f = f < 1.0f ? f : zero;
    const Lanes<W> pos = f * 2048.0f;
    const Index j = __builtin_convertvector(pos, Index);
    const Lanes<W> t = pos - __builtin_convertvector(j, Lanes<W>);
    alignas(4 * W) float a[W], b[W];
    for (int32_t l = 0; l < W; ++l) {
        a[l] = table[j[l]];
        b[l] = table[j[l] + 1];
    }
    Lanes<W> va, vb;
    std::memcpy(&va, a, sizeof(va));
    std::memcpy(&vb, b, sizeof(vb));
    out = va + (vb - va) * t;
}

// Lane l of out = table[idx[l]] for eight lanes, in one instruction. Called only from code
// compiled for AVX2 (where it is inlined).
__attribute__((target("avx2"))) inline void gatherEight(const float* table, const LaneMask<8>& idx, Lanes<8>& out) {
    out = (Lanes<8>)_mm256_i32gather_ps(table, (__m256i)idx, 4);
}

// The lanes' table waves over n samples into x, each lane between its frames A and B.
// OneTable: every lane reads the same frames A[0] and B[0] (eight lanes gather them).
template <int32_t W, bool OneFrame, bool OneTable>
[[gnu::always_inline]] inline void tableWaveLanes(Lanes<W>* x, Lanes<W>& p, const Lanes<W>& dt,
                                                  const Lanes<W>& frameFrac, const float* const* A,
                                                  const float* const* B, int32_t n) {
    using Index = LaneMask<W>;
    const Index last = Index{} + 2047;
    for (int32_t j = 0; j < n; ++j) {
        const Lanes<W> pos = 2048.0f * p;
        Index idx = __builtin_convertvector(pos, Index);
        idx = idx < last ? idx : last;
        const Lanes<W> t = pos - __builtin_convertvector(idx, Lanes<W>);
        Lanes<W> a0, a1, b0, b1;
        if constexpr (W == 8 && OneTable) {
            gatherEight(A[0], idx, a0);
            gatherEight(A[0] + 1, idx, a1);
            if constexpr (!OneFrame) {
                gatherEight(B[0], idx, b0);
                gatherEight(B[0] + 1, idx, b1);
            }
        } else {
            for (int32_t l = 0; l < W; ++l) {
                const int32_t i = idx[l];
                a0[l] = A[l][i];
                a1[l] = A[l][i + 1];
                if constexpr (!OneFrame) {
                    b0[l] = B[l][i];
                    b1[l] = B[l][i + 1];
                }
            }
        }
        if constexpr (OneFrame) {
            b0 = a0;
            b1 = a1;
        }
        const Lanes<W> a = a0 + (a1 - a0) * t;
        const Lanes<W> b = b0 + (b1 - b0) * t;
        x[j] = a + (b - a) * frameFrac;
        advancePhaseLanes<W>(p, dt);
    }
}

// The lanes' waves over n samples into x. A and B are the lanes' table frames.
template <int32_t W>
[[gnu::always_inline]] inline void waveLanes(int32_t wave, Lanes<W>* x, Lanes<W>& p, const Lanes<W>& dt,
                                             const Lanes<W>& width, const Lanes<W>& frameFrac, const float* const* A,
                                             const float* const* B, const VoiceBuffers* const* buffers, int32_t lanes,
                                             int32_t n) {
    const Lanes<W> one = Lanes<W>{} + 1.0f;
    switch (wave) {
        case kWaveSaw: {
            // Away from the wrap (no lane within a step of it) the correction is 0, and
            // the ramp minus 0 is the ramp.
            const Lanes<W> nearEnd = 1.0f - dt;
            for (int32_t j = 0; j < n; ++j) {
                if (anyLane<W>((p < dt) | (p > nearEnd))) {
                    Lanes<W> blep;
                    polyBlepLanes<W>(p, dt, blep);
                    x[j] = 2.0f * p - 1.0f - blep;
                } else {
                    x[j] = 2.0f * p - 1.0f;
                }
                advancePhaseLanes<W>(p, dt);
            }
            return;
        }
        case kWaveSquare: {
            const Lanes<W> offset = 2.0f * width - 1.0f;
            for (int32_t j = 0; j < n; ++j) {
                const LaneMask<W> high = p < width;
                Lanes<W> q = p - width;
                q = high ? q + 1.0f : q;
                Lanes<W> bp, bq;
                polyBlepLanes<W>(p, dt, bp);
                polyBlepLanes<W>(q, dt, bq);
                const Lanes<W> level = high ? one : -one;
                x[j] = level + bp - bq - offset;
                advancePhaseLanes<W>(p, dt);
            }
            return;
        }
        case kWaveTriangle:
            for (int32_t j = 0; j < n; ++j) {
                Lanes<W> d;
                absLanes<W>(p - 0.5f, d);
                x[j] = 4.0f * d - 1.0f;
                advancePhaseLanes<W>(p, dt);
            }
            return;
        case kWaveNoise:
        case kWavePinkNoise: {
            const float* rows[W];
            for (int32_t l = 0; l < W; ++l)
                rows[l] = l >= lanes ? kSilentRow : wave == kWaveNoise ? buffers[l]->white : buffers[l]->pink;
            lanesFromRows<W>(rows, x, n);
            for (int32_t j = 0; j < n; ++j) advancePhaseLanes<W>(p, dt);
            return;
        }
        default: {
            // Where every lane reads the same frame twice (the sine, a table of one frame),
            // the second frame's values are the first's and are not read again.
            // Where every lane reads one table (the sine, say), eight lanes gather it.
            bool oneFrame = true, oneTable = true;
            for (int32_t l = 0; l < W; ++l) {
                oneFrame &= A[l] == B[l];
                oneTable &= A[l] == A[0] && B[l] == B[0];
            }
            if constexpr (W == 8) {
                if (oneTable) {
                    if (oneFrame)
                        tableWaveLanes<W, true, true>(x, p, dt, frameFrac, A, B, n);
                    else
                        tableWaveLanes<W, false, true>(x, p, dt, frameFrac, A, B, n);
                    return;
                }
            }
            if (oneFrame) {
                tableWaveLanes<W, true, false>(x, p, dt, frameFrac, A, B, n);
            } else {
                tableWaveLanes<W, false, false>(x, p, dt, frameFrac, A, B, n);
            }
            return;
        }
    }
}

}  // namespace

// The voices in groups of W, each voice in one lane: the waves, filters, amp envelopes,
// mix and global filters run side by side; the other sources are rendered voice by voice
// and gathered into the lanes. Every lane computes what the plain per-voice form computes.
struct VoiceGroupRenderer {
    template <int32_t W>
    [[gnu::always_inline]] static inline void render(Engine& e, const int32_t* index, int32_t lanes, int32_t n,
                                                     const ChunkSetup& setup, float* left, float* right);
    static void renderFour(Engine& e, const int32_t* index, int32_t lanes, int32_t n, const ChunkSetup& setup,
                           float* left, float* right);
    static void renderEight(Engine& e, const int32_t* index, int32_t lanes, int32_t n, const ChunkSetup& setup,
                            float* left, float* right);
};

namespace {

// Lane l of out = read(l), for every lane: lanes without a voice read the first lane's
// voice, so that a gather is W loads without a test.
template <int32_t W, typename Read>
[[gnu::always_inline]] inline void gatherLanes(Lanes<W>& out, Read&& read) {
    alignas(4 * W) float t[W];
    for (int32_t l = 0; l < W; ++l) t[l] = read(l);
    std::memcpy(&out, t, sizeof(out));
}

// Lanes a and b hold the same bits.
template <int32_t W>
[[gnu::always_inline]] inline bool sameLanes(const Lanes<W>& a, const Lanes<W>& b) {
    LaneMask<W> x, y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return !anyLane<W>(x != y);
}

// Every lane is exactly 1, so that a product with it is the other factor.
template <int32_t W>
[[gnu::always_inline]] inline bool allOne(const Lanes<W>& x) {
    return !anyLane<W>(x != 1.0f);
}

// A gain that its step leaves where it is (no ramp, or one too small to move it) holds
// its value at every sample of the chunk.
template <int32_t W>
[[gnu::always_inline]] inline bool gainHolds(const Lanes<W>& g, const Lanes<W>& step) {
    return sameLanes<W>(g + step, g);
}

// Every lane of out = x, bit for bit.
template <int32_t W>
[[gnu::always_inline]] inline void splatLanes(Lanes<W>& out, float x) {
    for (int32_t l = 0; l < W; ++l) out[l] = x;
}

// Amp envelope of one source in every lane over n samples into amp. The envelopes share
// their rates; lanes all holding still or all in an exponential decay run together.
// True where every lane's level holds for the whole chunk: then only amp[0] is written.
template <int32_t W>
[[gnu::always_inline]] inline bool ampLanes(Envelope* const* env, const EnvelopeRates& rates, int32_t lanes,
                                            int32_t n, Lanes<W>* amp) {
    const bool expDecay = rates.decayCurve == kCurveExp;
    bool still = true, decaying = expDecay;
    for (int32_t l = 0; l < lanes; ++l) {
        const Envelope& en = *env[l];
        const bool decay = en.stage == kStageDecay;
        still &= en.stage == kStageIdle || (decay && !expDecay && en.progress >= 1.0f);
        decaying &= decay;
    }
    Lanes<W> level;
    if (still) {
        for (int32_t l = 0; l < lanes; ++l)
            if (env[l]->stage == kStageDecay) env[l]->level = rates.sustain;
        gatherLanes<W>(amp[0], [&](int32_t l) { return env[l]->level; });
        return true;
    }
    if (decaying) {
        gatherLanes<W>(level, [&](int32_t l) { return env[l]->level; });
        const float sustain = rates.sustain;
        const float coef = rates.decayCoef;
        const Lanes<W> first = sustain + (level - sustain) * coef;
        // A level the step leaves as it is (the sustain, or as near to it as a step comes)
        // is where every later step leaves it too.
        if (sameLanes<W>(first, level)) {
            amp[0] = level;
            return true;
        }
        level = first;
        amp[0] = level;
        for (int32_t j = 1; j < n; ++j) {
            level = sustain + (level - sustain) * coef;
            amp[j] = level;
        }
        for (int32_t l = 0; l < lanes; ++l) env[l]->level = level[l];
        return false;
    }
    for (int32_t j = 0; j < n; ++j) amp[j] = Lanes<W>{};
    for (int32_t l = 0; l < lanes; ++l) {
        float column[kControlInterval];
        Envelope::tickBlock(*env[l], rates, column, n);
        for (int32_t j = 0; j < n; ++j) amp[j][l] = column[j];
    }
    return false;
}

// out += y x amp x g over the chunk, g moving by step per sample; amp as ampLanes gives
// it (amp[0] alone where it holds). Where the gain holds too, both are read once; where
// both are 1 the products are y itself.
template <int32_t W>
[[gnu::always_inline]] inline void mixSourceLanes(Lanes<W>* out, const Lanes<W>* y, const Lanes<W>* amp,
                                                  bool ampHolds, const Lanes<W>& gain, const Lanes<W>& step,
                                                  int32_t n) {
    Lanes<W> g = gain;
    if (!ampHolds) {
        for (int32_t j = 0; j < n; ++j) {
            out[j] += y[j] * amp[j] * g;
            g += step;
        }
        return;
    }
    const Lanes<W> a = amp[0];
    if (!gainHolds<W>(g, step)) {
        for (int32_t j = 0; j < n; ++j) {
            out[j] += y[j] * a * g;
            g += step;
        }
    } else if (allOne<W>(a) && allOne<W>(g)) {
        for (int32_t j = 0; j < n; ++j) out[j] += y[j];
    } else {
        for (int32_t j = 0; j < n; ++j) out[j] += y[j] * a * g;
    }
}

// Every lane's filter that runs is of a state-variable type (what those read of a channel
// is s1 .. s4) and holds the same s1 .. s4 on both channels.
template <int32_t W>
[[gnu::always_inline]] inline bool channelsAlike(Filter* const* filters) {
    LaneMask<4> differ = {};
    bool stateVariable = true;
    for (int32_t l = 0; l < W; ++l) {
        const Filter* f = filters[l];
        if (f == nullptr) continue;
        stateVariable &= f->type != kFilterAllPass && f->type != kFilterVox;
        LaneMask<4> a, b;
        std::memcpy(&a, &f->channels[0].s1, sizeof(a));
        std::memcpy(&b, &f->channels[1].s1, sizeof(b));
        differ |= a ^ b;
    }
    return stateVariable && !anyLane<4>(differ != 0);
}

}  // namespace

template <int32_t W>
inline void VoiceGroupRenderer::render(Engine& e, const int32_t* index, int32_t lanes, int32_t n,
                                       const ChunkSetup& setup, float* left, float* right) {
    const int32_t count = e.activeSourceCount;
    Voice* voice[W] = {};
    VoiceBuffers* buffers[W] = {};
    for (int32_t l = 0; l < lanes; ++l) {
        voice[l] = &e.voices[index[l]];
        buffers[l] = &e.voiceBuffers[index[l]];
        VoiceBuffers& b = *buffers[l];
        keepOrPrepareVoiceChunk(e, *voice[l], setup, n, b.chunk);
        if (setup.needNoise) {
            Voice& v = *voice[l];
            uint32_t random = v.noiseRandom;
            for (int32_t j = 0; j < n; ++j) {
                random = lcgNext(random);
                b.white[j] = lcgBipolar(random);
                b.pink[j] = pinkNoise(v.pinkState, b.white[j]);
            }
            v.noiseRandom = random;
        }
        if (setup.anyResonator)
            for (auto& r : b.raw) std::fill(r, r + kControlInterval, 0.0f);
    }
    // Lanes without a voice read the first lane's (their results are not used); only the
    // lanes below `lanes` are written back.
    for (int32_t l = lanes; l < W; ++l) {
        voice[l] = voice[0];
        buffers[l] = buffers[0];
    }
    const float* sine = e.wavetableBank->sine.data();
    bool ramps = false, sidesAlike = true;
    uint32_t subSources = 0, pairsActive = 0;
    for (int32_t l = 0; l < lanes; ++l) {
        const VoiceChunk& c = buffers[l]->chunk;
        ramps |= c.ramps;
        sidesAlike &= c.sidesAlike;
        subSources |= c.subSources;
        pairsActive |= c.pairsActive;
    }
    // Gain r of source i in each lane at the chunk's first sample, and its per-sample step
    // (0 where the lane's gains hold still). Without ramps every voice has the engine's
    // gains, so the first lane's is every lane's.
    auto gains = [&](int32_t r, int32_t i, Lanes<W>& g, Lanes<W>& step) {
        step = Lanes<W>{};
        if (!ramps) {
            splatLanes<W>(g, buffers[0]->chunk.gain[r][i]);
            return;
        }
        gatherLanes<W>(g, [&](int32_t l) { return buffers[l]->chunk.gain[r][i]; });
        gatherLanes<W>(step, [&](int32_t l) { return buffers[l]->chunk.step[r][i]; });
    };
    // Which sources run in lanes, and whether any is rendered voice by voice.
    bool inLanes[kSourceSlots] = {};
    bool anyVoiceByVoice = false;
    for (int32_t i = 0; i < count; ++i) {
        inLanes[i] = runsInLanes(e, i);
        anyVoiceByVoice |= !inLanes[i];
    }

    // Each source after its level; channel 1 only for a stereo sample.
    Lanes<W> y[kSourceSlots][2][kControlInterval];
    bool stereo[kSourceSlots] = {};
    for (int32_t i = 0; i < count; ++i) {
        if (!inLanes[i]) continue;
        const int32_t wave = e.activeWave[i];
        Lanes<W>* x = y[i][0];
        Lanes<W> p, dt, width = {}, frameFrac = {};
        gatherLanes<W>(p, [&](int32_t l) { return voice[l]->phase[i]; });
        gatherLanes<W>(dt, [&](int32_t l) { return voice[l]->increment[i]; });
        const float* A[W] = {};
        const float* B[W] = {};
        if (wave == kWaveSquare) gatherLanes<W>(width, [&](int32_t l) { return buffers[l]->chunk.pulseWidth[i]; });
        const bool table = wave != kWaveSaw && wave != kWaveSquare && wave != kWaveTriangle && wave != kWaveNoise &&
                           wave != kWavePinkNoise;
        if (table) {
            gatherLanes<W>(frameFrac, [&](int32_t l) { return buffers[l]->chunk.frameFrac[i]; });
            for (int32_t l = 0; l < W; ++l) {
                A[l] = l < lanes ? buffers[l]->chunk.tableA[i] : sine;
                B[l] = l < lanes ? buffers[l]->chunk.tableB[i] : sine;
            }
        }
        waveLanes<W>(wave, x, p, dt, width, frameFrac, A, B, buffers, lanes, n);
        for (int32_t l = 0; l < lanes; ++l) voice[l]->phase[i] = p[l];

        const float m = e.activeFoldMix[i];
        if (m > 0.0f) {
            const float fg = e.activeFoldGain[i];
            const float s = e.activeSymmetry[i];
            for (int32_t j = 0; j < n; ++j)
                for (int32_t l = 0; l < lanes; ++l) x[j][l] = foldWave(sine, x[j][l], fg, s, m);
        }
        if (setup.anyResonator) {
            float unused[kControlInterval];
            float* rows[W];
            for (int32_t l = 0; l < W; ++l) rows[l] = l < lanes ? buffers[l]->raw[i] : unused;
            rowsFromLanes<W>(x, rows, n);
        }

        Lanes<W> g, step;
        gains(0, i, g, step);
        // A level of 1 that holds leaves the wave as it is.
        if (!(allOne<W>(g) && gainHolds<W>(g, step))) {
            for (int32_t j = 0; j < n; ++j) {
                x[j] *= g;
                g += step;
            }
        }
        // The sub oscillator, an octave down, on the samples where its gain is above 0;
        // its phase moves only there.
        if ((subSources >> i) & 1u) {
            Lanes<W> sp, subGain, subStep;
            gatherLanes<W>(sp, [&](int32_t l) { return voice[l]->subPhase[i]; });
            gains(1, i, subGain, subStep);
            const Lanes<W> half = dt * 0.5f;
            const Lanes<W> zero = {};
            for (int32_t j = 0; j < n; ++j) {
                const LaneMask<W> on = subGain > zero;
                Lanes<W> cycle;
                readCycleLanes<W>(sine, sp, cycle);
                const Lanes<W> sum = x[j] + cycle * subGain;
                x[j] = on ? sum : x[j];
                Lanes<W> next = sp + half;
                next = next >= 1.0f ? next - 1.0f : next;
                sp = on ? next : sp;
                subGain += subStep;
            }
            for (int32_t l = 0; l < lanes; ++l) voice[l]->subPhase[i] = sp[l];
        }
    }
    if (anyVoiceByVoice) {
        for (int32_t l = 0; l < lanes; ++l) e.renderVoice(*voice[l], *buffers[l], n, setup);
        if (setup.anyResonator) renderStringLanes<W>(e, voice, buffers, lanes, n);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (inLanes[i]) continue;
        stereo[i] = !e.activeIsResonator[i] && !e.activeIsFm[i] && !e.activeIsPd[i] && !e.activeIsAir[i] &&
                    e.activeStereoSample[i];
        for (int32_t ch = 0; ch < (stereo[i] ? 2 : 1); ++ch) {
            const float* rows[W];
            for (int32_t l = 0; l < W; ++l) rows[l] = l < lanes ? buffers[l]->y[i][ch] : kSilentRow;
            lanesFromRows<W>(rows, y[i][ch], n);
        }
    }

    // Each source's filter pair.
    for (int32_t i = 0; i < count; ++i) {
        if (!((pairsActive >> i) & 1u)) continue;
        const int32_t k = e.activeSources[i];
        Filter* fa[W] = {};
        Filter* fb[W] = {};
        bool any = false;
        for (int32_t l = 0; l < lanes; ++l) {
            if (!buffers[l]->chunk.pairActive[i]) continue;
            Filter& a = voice[l]->sourceFilters[k][0].filter;
            Filter& b = voice[l]->sourceFilters[k][1].filter;
            fa[l] = a.bypass ? nullptr : &a;
            fb[l] = b.bypass ? nullptr : &b;
            any = true;
        }
        if (!any) continue;
        const bool parallel = e.sourceRouting[k] == 1;
        Lanes<W>* channels[2] = {y[i][0], y[i][1]};
        if (stereo[i])
            filterPairLanes<W, 2>(fa, fb, parallel, channels, n);
        else
            filterPairLanes<W, 1>(fa, fb, parallel, channels, n);
    }

    // Where no source is stereo and every lane's sources have the same gains on both
    // sides, the right channel is the left one, bit for bit, and is not computed apart.
    bool alike = sidesAlike;
    for (int32_t i = 0; i < count; ++i) alike &= !stereo[i];

    // The mix: the sources in their order, the resonators after the others, each through
    // its amp envelope and pan.
    Lanes<W> L[kControlInterval], R[kControlInterval];
    for (int32_t j = 0; j < n; ++j) L[j] = Lanes<W>{};
    if (!alike)
        for (int32_t j = 0; j < n; ++j) R[j] = Lanes<W>{};
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t i = 0; i < count; ++i) {
            if (e.activeIsResonator[i] != (pass == 1)) continue;
            const int32_t k = e.activeSources[i];
            Envelope* env[W];
            for (int32_t l = 0; l < W; ++l) env[l] = &voice[l]->ampEnv[k];
            Lanes<W> amp[kControlInterval];
            const bool ampHolds = ampLanes<W>(env, e.ampRates[k], lanes, n, amp);
            Lanes<W> gl, stepL;
            gains(2, i, gl, stepL);
            mixSourceLanes<W>(L, y[i][0], amp, ampHolds, gl, stepL, n);
            if (!alike) {
                Lanes<W> gr, stepR;
                gains(3, i, gr, stepR);
                mixSourceLanes<W>(R, stereo[i] ? y[i][1] : y[i][0], amp, ampHolds, gr, stepR, n);
            }
        }
    for (int32_t j = 0; j < n; ++j) L[j] *= setup.mixGain;
    if (!alike)
        for (int32_t j = 0; j < n; ++j) R[j] *= setup.mixGain;

    // The voices' global filter pairs, then the sum of the voices in their order.
    Filter* ga[W] = {};
    Filter* gb[W] = {};
    for (int32_t l = 0; l < lanes; ++l) {
        if (!buffers[l]->chunk.globalActive) continue;
        Filter& a = voice[l]->globalFilters[0].filter;
        Filter& b = voice[l]->globalFilters[1].filter;
        ga[l] = a.bypass ? nullptr : &a;
        gb[l] = b.bypass ? nullptr : &b;
    }
    const bool parallel = e.globalFilterRouting == 1;
    // With the same input and the same state on both channels, the right channel's filters
    // would compute the left's bits: the left channel runs alone and hands its state on.
    Lanes<W>* mix[2] = {L, R};
    if (alike && channelsAlike<W>(ga) && channelsAlike<W>(gb)) {
        mix[1] = L;
        filterPairLanes<W, 1, true>(ga, gb, parallel, mix, n);
    } else {
        if (alike)
            for (int32_t j = 0; j < n; ++j) R[j] = L[j];
        filterPairLanes<W, 2>(ga, gb, parallel, mix, n);
    }
    int32_t j = 0;
    for (; j + W <= n; j += W) {
        Lanes<W> runs[W], sum;
        transposeLanes<W>(mix[0] + j, runs);
        std::memcpy(&sum, left + j, sizeof(sum));
        for (int32_t l = 0; l < lanes; ++l) sum += runs[l];
        std::memcpy(left + j, &sum, sizeof(sum));
        if (mix[1] != mix[0]) transposeLanes<W>(mix[1] + j, runs);
        std::memcpy(&sum, right + j, sizeof(sum));
        for (int32_t l = 0; l < lanes; ++l) sum += runs[l];
        std::memcpy(right + j, &sum, sizeof(sum));
    }
    for (; j < n; ++j)
        for (int32_t l = 0; l < lanes; ++l) {
            left[j] += mix[0][j][l];
            right[j] += mix[1][j][l];
        }
}

void VoiceGroupRenderer::renderFour(Engine& e, const int32_t* index, int32_t lanes, int32_t n,
                                    const ChunkSetup& setup, float* left, float* right) {
    render<4>(e, index, lanes, n, setup, left, right);
}

// Compiled for processors with AVX2 and only called where the processor has it; plain
// multiplies and adds (no fused forms), so every lane computes the same values.
__attribute__((target("avx2"))) void VoiceGroupRenderer::renderEight(Engine& e, const int32_t* index, int32_t lanes,
                                                                     int32_t n, const ChunkSetup& setup, float* left,
                                                                     float* right) {
    render<8>(e, index, lanes, n, setup, left, right);
}

void Engine::renderVoices(float* left, float* right, int32_t n) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    int32_t playing[kMaxVoices];
    int32_t count = 0;
    for (int32_t v = 0; v < kMaxVoices; ++v)
        if (voices[v].state != Voice::Free) playing[count++] = v;
    // Without a sounding voice the chunk is silence and there is nothing to set up.
    if (count == 0) return;
    const ChunkSetup setup = makeChunkSetup(*this);
    noteChunkInputs(*this, setup);
    const int32_t width = voiceLaneWidth == 8 && laneWidth() == 8 ? 8 : 4;
    for (int32_t g = 0; g < count; g += width) {
        const int32_t lanes = std::min(width, count - g);
        if (width == 8)
            VoiceGroupRenderer::renderEight(*this, playing + g, lanes, n, setup, left, right);
        else
            VoiceGroupRenderer::renderFour(*this, playing + g, lanes, n, setup, left, right);
    }
    for (int32_t i = 0; i < count; ++i) freeIfSilent(*this, voices[playing[i]]);
}

int32_t Engine::samplePlayheads(int32_t source, float* out, int32_t max) const {
    if (source < 0 || source >= kSourceSlots || out == nullptr || max <= 0) return 0;
    const int32_t a = activeIndexOf[source];
    if (a < 0 || a >= activeSourceCount) return 0;
    if (activeIsResonator[a] || activeIsFm[a] || activeIsPd[a] || activeIsAir[a] || activeWave[a] != kWaveSample ||
        activeSample[a] == nullptr)
        return 0;
    return SamplePlayer::playheads(voices, kMaxVoices, a, activeSampleSettings[a], *activeSample[a], out, max);
}

}  // namespace velquorin
