// The voice renderer: every sounding voice's sources, shaped, filtered, enveloped and
// panned, summed into the chunk's two buffers. Decisions that hold for a whole chunk are
// taken once per voice; the inner loop only reads tables and runs the sources.

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/filters/filter_lanes.h"
#include "engine/voice_chunk.h"
#include "engine/params/param_index.h"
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

// Per-sample gains of one source over a chunk: level, sub, left, right.
struct SourceGains {
    GainRun level, sub, left, right;
};

// One computed or table wave over the chunk into x, the phase advanced per sample.
enum class WaveKind { Saw, Square, Triangle, Table, Noise, Pink };

template <WaveKind Kind>
void waveBlock(float* x, float& phase, float dt, const float* A, const float* B, float frameFrac, float width,
               const float* white, const float* pink, int32_t n) {
    float p = phase;
    for (int32_t j = 0; j < n; ++j) {
        if constexpr (Kind == WaveKind::Saw)
            x[j] = sawWave(p, dt);
        else if constexpr (Kind == WaveKind::Square)
            x[j] = squareWave(p, dt, width);
        else if constexpr (Kind == WaveKind::Triangle)
            x[j] = triangleWave(p);
        else if constexpr (Kind == WaveKind::Table)
            x[j] = tableWave(A, B, p, frameFrac);
        else if constexpr (Kind == WaveKind::Noise)
            x[j] = white[j];
        else
            x[j] = pink[j];
        advancePhase(p, dt);
    }
    phase = p;
}

template <int32_t Type>
void airBlock(float* x, AirFilterState& state, const float* white, int32_t n) {
    AirFilterState s = state;
    for (int32_t j = 0; j < n; ++j) x[j] = airSample<Type>(s, white[j]);
    state = s;
}

// out += y x amp x gain over the chunk; a whole chunk of 16 has its own loops of fixed length.
template <int32_t N>
inline void accumulateN(float* out, const float* y, const float* amp, const GainRun& gain, int32_t n) {
    const int32_t count = N > 0 ? N : n;
    if (gain.ramped) {
        for (int32_t j = 0; j < count; ++j) out[j] += y[j] * amp[j] * gain.run[j];
    } else {
        const float g = gain.value;
        for (int32_t j = 0; j < count; ++j) out[j] += y[j] * amp[j] * g;
    }
}

inline void accumulate(float* out, const float* y, const float* amp, const GainRun& gain, int32_t n) {
    if (n == kControlInterval)
        accumulateN<kControlInterval>(out, y, amp, gain, n);
    else
        accumulateN<0>(out, y, amp, gain, n);
}

// y = x x gain over the chunk.
template <int32_t N>
inline void applyLevelN(float* y, const float* x, const GainRun& gain, int32_t n) {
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

// out = in x gain over the chunk.
inline void scaled(float* out, const float* in, float gain, int32_t n) {
    if (n == kControlInterval) {
        for (int32_t j = 0; j < kControlInterval; ++j) out[j] = in[j] * gain;
    } else {
        for (int32_t j = 0; j < n; ++j) out[j] = in[j] * gain;
    }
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
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = e.activeSources[i];
        c.pairActive[i] = e.sourceFiltersOn[k] &&
                          !(v.sourceFilters[k][0].filter.bypass && v.sourceFilters[k][1].filter.bypass);
    }
    c.globalActive = e.globalFiltersOn && !(v.globalFilters[0].filter.bypass && v.globalFilters[1].filter.bypass);
    c.globalParallel = e.globalFilterRouting == 1;
    c.gate = v.state != Voice::Releasing;
}

void freeIfSilent(const Engine& e, Voice& v) {
    if (v.state != Voice::Releasing) return;
    for (int32_t i = 0; i < e.activeSourceCount; ++i)
        if (v.ampEnv[e.activeSources[i]].level >= kSilentLevel) return;
    v.free();
}

void Engine::renderVoices(float* left, float* right, int32_t n) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    const ChunkSetup setup = makeChunkSetup(*this);

    bool rendered[kMaxVoices] = {};
    for (int32_t v = 0; v < kMaxVoices; ++v) {
        if (voices[v].state == Voice::Free) continue;
        rendered[v] = true;
        renderVoice(voices[v], voiceBuffers[v], n, setup);
    }

    // Each source's filter pairs, the voices side by side.
    FilterPairJob jobs[kFilterPairJobsMax];
    for (int32_t i = 0; i < activeSourceCount; ++i) {
        const int32_t k = activeSources[i];
        int32_t count = 0;
        for (int32_t v = 0; v < kMaxVoices; ++v) {
            VoiceBuffers& b = voiceBuffers[v];
            if (!rendered[v] || !b.chunk.pairActive[i]) continue;
            Filter* fa = &voices[v].sourceFilters[k][0].filter;
            Filter* fb = &voices[v].sourceFilters[k][1].filter;
            jobs[count++] = {fa, fb, 0, b.y[i][0], b.parallelCopy[i][0]};
            if (b.stereo[i]) jobs[count++] = {fa, fb, 1, b.y[i][1], b.parallelCopy[i][1]};
        }
        runFilterPairLanes(jobs, count, sourceRouting[k] == 1, n);
    }

    // Every voice's mix, then the voices' global filter pairs side by side.
    float mix[kMaxVoices][2][kControlInterval];
    float copy[kMaxVoices][2][kControlInterval];
    int32_t count = 0;
    for (int32_t v = 0; v < kMaxVoices; ++v) {
        if (!rendered[v]) continue;
        mixVoice(voiceBuffers[v], mix[v][0], mix[v][1], n, setup);
        if (!voiceBuffers[v].chunk.globalActive) continue;
        Filter* ga = &voices[v].globalFilters[0].filter;
        Filter* gb = &voices[v].globalFilters[1].filter;
        for (int32_t ch = 0; ch < 2; ++ch) jobs[count++] = {ga, gb, ch, mix[v][ch], copy[v][ch]};
    }
    runFilterPairLanes(jobs, count, globalFilterRouting == 1, n);

    for (int32_t v = 0; v < kMaxVoices; ++v) {
        if (!rendered[v]) continue;
        for (int32_t j = 0; j < n; ++j) {
            left[j] += mix[v][0][j];
            right[j] += mix[v][1][j];
        }
        freeIfSilent(*this, voices[v]);
    }
}

namespace {

// The per-sample gains of every source of a voice over the chunk.
void sourceGains(const VoiceChunk& c, int32_t count, int32_t n, SourceGains* gains) {
    for (int32_t i = 0; i < count; ++i) {
        GainRun* runs[4] = {&gains[i].level, &gains[i].sub, &gains[i].left, &gains[i].right};
        for (int32_t r = 0; r < 4; ++r) {
            GainRun& run = *runs[r];
            run.value = c.gain[r][i];
            run.ramped = c.ramps;
            if (!c.ramps) continue;
            float g = c.gain[r][i];
            const float step = c.step[r][i];
            for (int32_t j = 0; j < n; ++j) {
                run.run[j] = g;
                g += step;
            }
        }
    }
}

}  // namespace

void Engine::mixVoice(const VoiceBuffers& b, float* mixL, float* mixR, int32_t n, const ChunkSetup& setup) const {
    const int32_t count = activeSourceCount;
    SourceGains gains[kSourceSlots];
    sourceGains(b.chunk, count, n, gains);
    // The sources in their order, the resonators after the others, as they are heard.
    float L[kControlInterval] = {};
    float R[kControlInterval] = {};
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t i = 0; i < count; ++i) {
            if (activeIsResonator[i] != (pass == 1)) continue;
            accumulate(L, b.y[i][0], b.amp[i], gains[i].left, n);
            accumulate(R, b.stereo[i] ? b.y[i][1] : b.y[i][0], b.amp[i], gains[i].right, n);
        }
    scaled(mixL, L, setup.mixGain, n);
    scaled(mixR, R, setup.mixGain, n);
}

void Engine::renderVoice(Voice& v, VoiceBuffers& buffers, int32_t n, const ChunkSetup& setup) {
    const int32_t count = activeSourceCount;
    VoiceChunk& c = buffers.chunk;
    prepareVoiceChunk(*this, v, setup, n, c);
    const float* sine = wavetableBank->sine.data();
    const bool gate = c.gate;

    SourceGains gains[kSourceSlots];
    sourceGains(c, count, n, gains);

    // The chunk is rendered source by source: each source's generator, shaping, filters and
    // envelope run over all n samples, chosen once. The per-sample sums keep the order of
    // the sources, so the result is the same as rendering sample by sample.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = activeSources[i];
        Envelope::tickBlock(v.ampEnv[k], ampRates[k], buffers.amp[i], n);
    }

    float white[kControlInterval] = {};
    float pink[kControlInterval] = {};
    if (setup.needNoise) {
        uint32_t random = v.noiseRandom;
        for (int32_t j = 0; j < n; ++j) {
            random = lcgNext(random);
            white[j] = lcgBipolar(random);
            pink[j] = pinkNoise(v.pinkState, white[j]);
        }
        v.noiseRandom = random;
    }

    // raw: each source's signal before its level, the resonators' inputs (0 for resonators).
    float raw[kSourceSlots][kControlInterval];
    if (setup.anyResonator)
        for (auto& r : raw) std::fill(r, r + kControlInterval, 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        if (activeIsResonator[i]) continue;
        const int32_t k = activeSources[i];
        const SourceGains& g = gains[i];
        float* yL = buffers.y[i][0];
        float* yR = buffers.y[i][1];
        float* x = raw[i];
        bool stereo = false;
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
            applyLevel(yL, x, g.level, n);
        } else if (activeIsFm[i]) {
            fmSets[k].tickBlock(v.fm[k], sine, gate, x, n);
            applyLevel(yL, x, g.level, n);
        } else if (activeIsPd[i]) {
            v.pd[k].tickBlock(pdParams[k], *pdTablesShared, v.phase[i], v.increment[i], gate, v.velocity, x, n);
            applyLevel(yL, x, g.level, n);
        } else if (activeWave[i] == kWaveSample) {
            for (int32_t j = 0; j < n; ++j) {
                float sL = 0.0f, sR = 0.0f;
                if (setup.sampleRatio[i] > 0.0f)
                    SamplePlayer::render(v.sample[i], *activeSample[i], activeSampleSettings[i],
                                         v.increment[i] * setup.sampleRatio[i], setup.fadeStep, sL, sR);
                x[j] = (sL + sR) * 0.5f;
                yL[j] = sL * g.level.at(j);
                yR[j] = sR * g.level.at(j);
            }
            stereo = activeStereoSample[i];
        } else {
            const float dt = v.increment[i];
            const float* A = c.tableA[i];
            const float* B = c.tableB[i];
            const float ff = c.frameFrac[i];
            const float pw = c.pulseWidth[i];
            switch (activeWave[i]) {
                case kWaveSaw:
                    waveBlock<WaveKind::Saw>(x, v.phase[i], dt, A, B, ff, pw, white, pink, n);
                    break;
                case kWaveSquare:
                    waveBlock<WaveKind::Square>(x, v.phase[i], dt, A, B, ff, pw, white, pink, n);
                    break;
                case kWaveTriangle:
                    waveBlock<WaveKind::Triangle>(x, v.phase[i], dt, A, B, ff, pw, white, pink, n);
                    break;
                case kWaveNoise:
                    waveBlock<WaveKind::Noise>(x, v.phase[i], dt, A, B, ff, pw, white, pink, n);
                    break;
                case kWavePinkNoise:
                    waveBlock<WaveKind::Pink>(x, v.phase[i], dt, A, B, ff, pw, white, pink, n);
                    break;
                default:
                    waveBlock<WaveKind::Table>(x, v.phase[i], dt, A, B, ff, pw, white, pink, n);
                    break;
            }
            const float m = activeFoldMix[i];
            if (m > 0.0f) {
                const float fg = activeFoldGain[i];
                const float s = activeSymmetry[i];
                for (int32_t j = 0; j < n; ++j) x[j] = foldWave(sine, x[j], fg, s, m);
            }
            applyLevel(yL, x, g.level, n);
            bool sub = g.sub.value > 0.0f;
            for (int32_t j = 0; g.sub.ramped && j < n; ++j) sub |= g.sub.run[j] > 0.0f;
            if (sub) {
                float sp = v.subPhase[i];
                for (int32_t j = 0; j < n; ++j) {
                    const float subGain = g.sub.at(j);
                    if (!(subGain > 0.0f)) continue;
                    yL[j] += readCycle(sine, sp) * subGain;
                    sp += dt * 0.5f;
                    if (sp >= 1.0f) sp -= 1.0f;
                }
                v.subPhase[i] = sp;
            }
        }
        buffers.stereo[i] = stereo;
    }

    if (setup.anyResonator) {
        for (int32_t i = 0; i < count; ++i) {
            if (!activeIsResonator[i]) continue;
            const int32_t k = activeSources[i];
            const ResonatorParams& rp = resonatorParams[k];
            const float* input = rp.input >= 0 ? raw[rp.input] : nullptr;
            const SourceGains& g = gains[i];
            float* yL = buffers.y[i][0];
            float x[kControlInterval];
            v.resonator[k].tickBlock(rp, input, gate, v.increment[i], x, n);
            for (int32_t j = 0; j < n; ++j) yL[j] = x[j] * g.level.at(j);
            buffers.stereo[i] = false;
        }
    }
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
