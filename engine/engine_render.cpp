// The voice renderer: every sounding voice's sources, shaped, filtered, enveloped and
// panned, summed into the chunk's two buffers. Decisions that hold for a whole chunk are
// taken once per voice; the inner loop only reads tables and runs the sources.

#include <algorithm>
#include <cmath>

#include "engine/dsp/cycle_lookup.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_player.h"
#include "engine/sources/wave/user_wavetable.h"

namespace velquorin {

namespace {

constexpr float kSilentLevel = 0.0001f;

// Level factor of a wave (by the wave for the three computed shapes, else 1).
float waveLevelTrim(int32_t wave) {
    switch (wave) {
        case kWaveSaw: return 1.0f;
        case kWaveSquare: return 0.7f;
        case kWaveTriangle: return 1.5f;
        default: return 1.0f;
    }
}

float polyBlep(float t, float dt) {
    if (t < dt) {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

// Frame pair and mix for a position of 0..7: over the bank's 8 frames, or over the F
// frames of a user wavetable (frame 0 alone when F is 1).
void framePosition(float p7, const UserWavetable* user, int32_t& frame, float& frameFrac) {
    if (user == nullptr) {
        frame = std::min(6, static_cast<int32_t>(p7));
        frameFrac = p7 - static_cast<float>(frame);
        return;
    }
    const int32_t frames = user->frameCount;
    if (frames < 2) {
        frame = 0;
        frameFrac = 0.0f;
        return;
    }
    const float x = p7 / 7.0f * static_cast<float>(frames - 1);
    frame = x < static_cast<float>(frames - 1) ? static_cast<int32_t>(x) : frames - 2;
    frameFrac = x - static_cast<float>(frame);
}

// The user wavetable a source reads its frames from, if it plays one.
const UserWavetable* userTableOf(int32_t wave, const UserWavetable* table) {
    return wave == kWaveUser ? table : nullptr;
}

void advancePhase(float& phase, float dt) {
    phase += dt;
    if (phase >= 1.0f) phase -= 1.0f;
}

// One sample of an Air source from the voice's white noise.
float airSample(AirFilterState& s, int32_t type, float white) {
    switch (type) {
        case kAirPink: {
            float* p = s.pink;
            p[0] = 0.99765f * p[0] + 0.099046f * white;
            p[1] = 0.963f * p[1] + 0.2965164f * white;
            p[2] = 0.57f * p[2] + 1.0526913f * white;
            const float x = (p[0] + p[1] + p[2] + 0.1848f * white) * 0.5f;
            s.lowpass = x + (s.lowpass - x) * s.a;
            return x - s.lowpass;
        }
        case kAirBreath: {
            const float gw = s.gw;
            const float a1 = 1.0f / ((gw + 0.3f) * gw + 1.0f);
            const float bp = a1 * s.s1 + gw * a1 * (white - s.s2);
            const float lp = s.s2 + gw * a1 * s.s1 + gw * gw * a1 * (white - s.s2);
            s.s1 = 2.0f * bp - s.s1;
            s.s2 = 2.0f * lp - s.s2;
            return 1.6f * bp;
        }
        case kAirGrain:
            s.phase += s.r;
            if (s.phase >= 1.0f) {
                s.phase -= 1.0f;
                s.held = white;
            }
            return 0.6f * s.held;
        default: {  // White: high-passed at the filter frequency
            s.lowpass = white + (s.lowpass - white) * s.a;
            return white - s.lowpass;
        }
    }
}

}  // namespace

struct Engine::RenderSetup {
    float mixGain;
    float levelGain[kSourceSlots];
    float sampleRatio[kSourceSlots];
    int32_t frame[kSourceSlots];
    float frameFrac[kSourceSlots];
    float pulseWidth[kSourceSlots];
    float fadeStep;  // retrigger fade, 3 ms
    bool needNoise;
    bool anyResonator;
};

void Engine::renderVoices(float* left, float* right, int32_t n) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);

    const int32_t count = activeSourceCount;
    int32_t airCount = 0;
    for (int32_t i = 0; i < count; ++i)
        if (activeIsAir[i]) ++airCount;

    RenderSetup setup;
    // The sum is normalized by the number of sources; Air sources keep their own level.
    setup.mixGain = 0.05f * std::sqrt(3.0f / static_cast<float>(std::max(1, count - airCount)));
    setup.needNoise = anyAir;
    setup.fadeStep = 1.0f / (0.003f * sampleRate);
    setup.anyResonator = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = activeWave[i];
        if (activeIsResonator[i] || activeIsFm[i])
            setup.levelGain[i] = activeLevel[i];
        else if (activeIsAir[i])
            setup.levelGain[i] = activeLevel[i] * activeLevel[i] * 0.14f / setup.mixGain;
        else
            setup.levelGain[i] = waveLevelTrim(activeIsPd[i] ? 3 : w) * activeLevel[i];
        const Sample* sample = activeSample[i];
        setup.sampleRatio[i] =
            (w == kWaveSample && sample != nullptr) ? sample->sampleRate / sample->rootFrequency : 0.0f;
        framePosition(activePosition[i], userTableOf(w, activeWavetable[i]), setup.frame[i], setup.frameFrac[i]);
        setup.pulseWidth[i] = 0.5f - activePosition[i] * 0.45f / 7.0f;
        const bool isWave = !activeIsResonator[i] && !activeIsFm[i] && !activeIsPd[i] && !activeIsAir[i];
        if (isWave && (w == kWaveNoise || w == kWavePinkNoise)) setup.needNoise = true;
        if (activeIsResonator[i]) setup.anyResonator = true;
    }

    for (Voice& v : voices)
        if (v.state != Voice::Free) renderVoice(v, left, right, n, setup);
}



void Engine::renderVoice(Voice& v, float* left, float* right, int32_t n, const RenderSetup& setup) {
    const int32_t count = activeSourceCount;
    const float mixGain = setup.mixGain;

    // Per-voice gains: level, sub, left, right; ramped when modulated per voice.
    float gain[4][kSourceSlots];
    float step[4][kSourceSlots];
    for (int32_t i = 0; i < count; ++i) {
        gain[0][i] = setup.levelGain[i];
        gain[1][i] = activeSubLevel[i];
        gain[2][i] = activePanLeft[i];
        gain[3][i] = activePanRight[i];
    }
    const bool ramps = v.levelPanModulated;
    if (ramps) {
        for (int32_t i = 0; i < count; ++i) {
            if (v.sourceModMask[i] & kModLevel) {
                const float level = v.levelMod[i];
                float f;
                if (activeIsResonator[i] || activeIsFm[i])
                    f = 1.0f;
                else if (activeIsAir[i])
                    f = level * 0.14f / mixGain;
                else
                    f = waveLevelTrim(activeIsPd[i] ? 3 : activeWave[i]);
                gain[0][i] = level * f;
                gain[1][i] = level * activeSub[i];
            }
            if (v.sourceModMask[i] & kModPan) {
                const float pan = v.panMod[i];
                gain[2][i] = pan > 0.0f ? std::sqrt(1.0f - pan) : 1.0f;
                gain[3][i] = pan < 0.0f ? std::sqrt(1.0f + pan) : 1.0f;
            }
        }
        const float perSample = 1.0f / static_cast<float>(n);
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t i = 0; i < count; ++i) {
                const float target = gain[r][i];
                const float start = v.restartGainRamps ? target : v.gainRamp[r][i];
                v.gainRamp[r][i] = target;
                gain[r][i] = start;
                step[r][i] = (target - start) * perSample;
            }
        v.restartGainRamps = false;
    }

    // Frame positions and table pointers at the voice's band-limited level.
    int32_t frame[kSourceSlots];
    float frameFrac[kSourceSlots];
    float pulseWidth[kSourceSlots];
    const float* tableA[kSourceSlots];
    const float* tableB[kSourceSlots];
    const float* sine = wavetableBank->sine.data();
    for (int32_t i = 0; i < count; ++i) {
        frame[i] = setup.frame[i];
        frameFrac[i] = setup.frameFrac[i];
        pulseWidth[i] = setup.pulseWidth[i];
        if (v.sourceModMask[i] & kModPosition) {
            const float p7 = 7.0f * std::clamp(v.positionMod[i], 0.0f, 1.0f);
            framePosition(p7, userTableOf(activeWave[i], activeWavetable[i]), frame[i], frameFrac[i]);
            pulseWidth[i] = 0.5f - p7 * 0.45f / 7.0f;
        }
        const int32_t w = activeWave[i];
        const int32_t level = v.tableLevel[i];
        const int32_t table = bankTableOfWave(w);
        if (table >= 0) {
            tableA[i] = wavetableBank->frame(table, frame[i], level);
            tableB[i] = wavetableBank->frame(table, frame[i] + 1, level);
        } else if (const UserWavetable* user = userTableOf(w, activeWavetable[i])) {
            tableA[i] = user->frame(frame[i], level);
            tableB[i] = user->frame(user->frameCount > 1 ? frame[i] + 1 : frame[i], level);
        } else {
            // The sine, and the user wave while no user wavetable is loaded.
            tableA[i] = tableB[i] = sine;
        }
    }

    // Filter activity, per slot pair and for the voice's global pair.
    bool pairActive[kSourceSlots];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = activeSources[i];
        pairActive[i] = sourceFiltersOn[k] &&
                        !(v.sourceFilters[k][0].filter.bypass && v.sourceFilters[k][1].filter.bypass);
    }
    const bool globalActive =
        globalFiltersOn && !(v.globalFilters[0].filter.bypass && v.globalFilters[1].filter.bypass);
    const bool globalParallel = globalFilterRouting == 1;
    const bool gate = v.state != Voice::Releasing;

    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t k = activeSources[i];
            Envelope::tick(v.ampEnv[k], ampRates[k]);
        }

        float white = 0.0f, pink = 0.0f;
        if (setup.needNoise) {
            v.noiseRandom = lcgNext(v.noiseRandom);
            white = lcgBipolar(v.noiseRandom);
            float* p = v.pinkState;
            p[0] = 0.99765f * p[0] + 0.099046f * white;
            p[1] = 0.963f * p[1] + 0.2965164f * white;
            p[2] = 0.57f * p[2] + 1.0526913f * white;
            pink = (p[0] + p[1] + p[2] + 0.1848f * white) * 0.45f;
        }

        float raw[kSourceSlots] = {};
        float L = 0.0f, R = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            if (activeIsResonator[i]) continue;
            const int32_t k = activeSources[i];
            Filter& fa = v.sourceFilters[k][0].filter;
            Filter& fb = v.sourceFilters[k][1].filter;
            const bool parallel = sourceRouting[k] == 1;
            const float amp = v.ampEnv[k].level;
            float yL, yR;
            if (activeIsAir[i]) {
                const float x = airSample(v.air[k], activeAirType[i], white);
                raw[i] = x;
                yL = x * gain[0][i];
                if (pairActive[i]) yL = FilterPair::process(fa, fb, parallel, 0, yL);
                yR = yL;
            } else if (activeIsFm[i]) {
                const float c = fmSets[k].tick(v.fm[k], sine, gate);
                raw[i] = c;
                yL = c * gain[0][i];
                if (pairActive[i]) yL = FilterPair::process(fa, fb, parallel, 0, yL);
                yR = yL;
            } else if (activeIsPd[i]) {
                const float y0 = v.pd[k].tick(pdParams[k], *pdTablesShared, v.phase[i], v.increment[i], gate, v.velocity);
                raw[i] = y0;
                yL = y0 * gain[0][i];
                if (pairActive[i]) yL = FilterPair::process(fa, fb, parallel, 0, yL);
                yR = yL;
                advancePhase(v.phase[i], v.increment[i]);
            } else if (activeWave[i] == kWaveSample) {
                float sL = 0.0f, sR = 0.0f;
                if (setup.sampleRatio[i] > 0.0f)
                    SamplePlayer::render(v.sample[i], *activeSample[i], activeSampleSettings[i],
                                         v.increment[i] * setup.sampleRatio[i], setup.fadeStep, sL, sR);
                raw[i] = (sL + sR) * 0.5f;
                yL = sL * gain[0][i];
                if (pairActive[i]) yL = FilterPair::process(fa, fb, parallel, 0, yL);
                if (activeStereoSample[i]) {
                    yR = sR * gain[0][i];
                    if (pairActive[i]) yR = FilterPair::process(fa, fb, parallel, 1, yR);
                } else {
                    yR = yL;
                }
            } else {
                const float p = v.phase[i];
                const float dt = v.increment[i];
                float x;
                switch (activeWave[i]) {
                    case kWaveSaw:
                        x = 2.0f * p - 1.0f - polyBlep(p, dt);
                        break;
                    case kWaveSquare: {
                        const float w = pulseWidth[i];
                        float q = p - w;
                        if (p < w) q += 1.0f;
                        x = (p < w ? 1.0f : -1.0f) + polyBlep(p, dt) - polyBlep(q, dt) - (2.0f * w - 1.0f);
                        break;
                    }
                    case kWaveTriangle:
                        x = 4.0f * std::fabs(p - 0.5f) - 1.0f;
                        break;
                    case kWaveNoise:
                        x = white;
                        break;
                    case kWavePinkNoise:
                        x = pink;
                        break;
                    default: {
                        const float pos = 2048.0f * p;
                        const int32_t idx = std::min(static_cast<int32_t>(pos), 2047);
                        const float t = pos - static_cast<float>(idx);
                        const float* A = tableA[i];
                        const float* B = tableB[i];
                        const float a = A[idx] + (A[idx + 1] - A[idx]) * t;
                        const float b = B[idx] + (B[idx + 1] - B[idx]) * t;
                        x = a + (b - a) * frameFrac[i];
                        break;
                    }
                }
                const float m = activeFoldMix[i];
                if (m > 0.0f) {
                    const float g = activeFoldGain[i];
                    const float s = activeSymmetry[i];
                    const float folded = readCycle(sine, (s + x) * g / 4.0f) - readCycle(sine, s * g / 4.0f);
                    x += (folded - x) * m;
                }
                raw[i] = x;
                float y = x * gain[0][i];
                if (gain[1][i] > 0.0f) {
                    y += readCycle(sine, v.subPhase[i]) * gain[1][i];
                    v.subPhase[i] += dt * 0.5f;
                    if (v.subPhase[i] >= 1.0f) v.subPhase[i] -= 1.0f;
                }
                if (pairActive[i]) y = FilterPair::process(fa, fb, parallel, 0, y);
                yL = yR = y;
                advancePhase(v.phase[i], dt);
            }
            L += yL * amp * gain[2][i];
            R += yR * amp * gain[3][i];
        }

        if (setup.anyResonator) {
            for (int32_t i = 0; i < count; ++i) {
                if (!activeIsResonator[i]) continue;
                const int32_t k = activeSources[i];
                const ResonatorParams& rp = resonatorParams[k];
                const float x = v.resonator[k].tick(rp, rp.input >= 0 ? raw[rp.input] : 0.0f, gate, v.increment[i]);
                float y = x * gain[0][i];
                if (pairActive[i])
                    y = FilterPair::process(v.sourceFilters[k][0].filter, v.sourceFilters[k][1].filter,
                                            sourceRouting[k] == 1, 0, y);
                const float amp = v.ampEnv[k].level;
                L += y * amp * gain[2][i];
                R += y * amp * gain[3][i];
            }
        }

        L *= mixGain;
        R *= mixGain;
        if (ramps)
            for (int32_t r = 0; r < 4; ++r)
                for (int32_t i = 0; i < count; ++i) gain[r][i] += step[r][i];

        if (globalActive) {
            L = FilterPair::process(v.globalFilters[0].filter, v.globalFilters[1].filter, globalParallel, 0, L);
            R = FilterPair::process(v.globalFilters[0].filter, v.globalFilters[1].filter, globalParallel, 1, R);
        }
        left[j] += L;
        right[j] += R;
    }

    if (v.state == Voice::Releasing) {
        bool silent = true;
        for (int32_t i = 0; i < count; ++i)
            if (v.ampEnv[activeSources[i]].level >= kSilentLevel) silent = false;
        if (silent) v.free();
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
