/*
 * Clears the output, prepares one setup for the engine, then adds each voice that is not free into
 * left and right. Within a voice, a sample goes through envelopes, noise, ordinary sources,
 * resonators, mix gain, gain ramps and global filters, in that order. Gains, phases and the active
 * arrays are indexed by position i among the active sources, while envelopes, filters and routing
 * are indexed by slot k. Rendering advances the state held in the voices, so a further call
 * continues where the last one stopped.
 */
#include "tests/support/plain_voice_renderer.h"

#include <algorithm>

#include "engine/dsp/lcg.h"
#include "engine/engine.h"
#include "engine/sources/sample/sample.h"
#include "engine/sources/sample/sample_player.h"
#include "engine/sources/wave/wave_shapes.h"
#include "engine/voice_chunk.h"

namespace velquorin::test {

namespace {

// One sample of a Wave source's shape.
float waveSample(const VoiceChunk& c, int32_t wave, int32_t i, float p, float dt, float white, float pink) {
    // renderVoice handles kWaveSample before it gets here. A wave without a case of its own falls
    // through to the table lookup.
    switch (wave) {
        case kWaveSaw:
            return sawWave(p, dt);
        case kWaveSquare:
            return squareWave(p, dt, c.pulseWidth[i]);
        case kWaveTriangle:
            return triangleWave(p);
        case kWaveNoise:
            return white;
        case kWavePinkNoise:
            return pink;
        default:
            return tableWave(c.tableA[i], c.tableB[i], p, c.frameFrac[i]);
    }
}

void renderVoice(Engine& e, Voice& v, float* left, float* right, int32_t n, const ChunkSetup& setup) {
    const int32_t count = e.activeSourceCount;
    VoiceChunk c;
    prepareVoiceChunk(e, v, setup, n, c);
    const float* sine = e.wavetableBank->sine.data();
    // A reference, so the ramp at the end of the sample loop updates c.gain itself. Row 0 scales
    // the source, row 1 its sub sine, rows 2 and 3 the left and right sums.
    float(&gain)[4][kSourceSlots] = c.gain;

    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t k = e.activeSources[i];
            // Ticked ahead of the sources, so the level used below already belongs to this sample.
            Envelope::tick(v.ampEnv[k], e.ampRates[k]);
        }
        float white = 0.0f, pink = 0.0f;
        // One draw per voice and sample serves all its noise users; pink is derived from the same
        // white value. Without a need for noise the generator stands still.
        if (setup.needNoise) {
            v.noiseRandom = lcgNext(v.noiseRandom);
            white = lcgBipolar(v.noiseRandom);
            pink = pinkNoise(v.pinkState, white);
        }

        // Source outputs before gain and filter, kept for the resonators. A resonator's own entry
        // stays 0, so one resonator cannot feed another.
        float raw[kSourceSlots] = {};
        float L = 0.0f, R = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            // Resonators wait for the second loop because their input may come later in this one.
            if (e.activeIsResonator[i]) continue;
            const int32_t k = e.activeSources[i];
            Filter& fa = v.sourceFilters[k][0].filter;
            Filter& fb = v.sourceFilters[k][1].filter;
            const bool parallel = e.sourceRouting[k] == 1;
            auto pair = [&](float x, int32_t channel) {
                return c.pairActive[i] ? FilterPair::process(fa, fb, parallel, channel, x) : x;
            };
            float yL, yR;
            if (e.activeIsAir[i]) {
                raw[i] = airSample(v.air[k], e.activeAirType[i], white);
                yL = yR = pair(raw[i] * gain[0][i], 0);
            } else if (e.activeIsFm[i]) {
                raw[i] = e.fmSets[k].tick(v.fm[k], sine, c.gate);
                yL = yR = pair(raw[i] * gain[0][i], 0);
            } else if (e.activeIsPd[i]) {
                raw[i] =
                    v.pd[k].tick(e.pdParams[k], *e.pdTablesShared, v.phase[i], v.increment[i], c.gate, v.velocity);
                yL = yR = pair(raw[i] * gain[0][i], 0);
                advancePhase(v.phase[i], v.increment[i]);
            } else if (e.activeWave[i] == kWaveSample) {
                float sL = 0.0f, sR = 0.0f;
                if (setup.sampleRatio[i] > 0.0f)
                    SamplePlayer::render(v.sample[i], *e.activeSample[i], e.activeSampleSettings[i],
                                         v.increment[i] * setup.sampleRatio[i], setup.fadeStep, sL, sR);
                raw[i] = (sL + sR) * 0.5f;
                yL = pair(sL * gain[0][i], 0);
                // A mono sample is filtered once and shared by both sides; a stereo one needs the
                // separate state of channel 1.
                yR = e.activeStereoSample[i] ? pair(sR * gain[0][i], 1) : yL;
            } else {
                const float dt = v.increment[i];
                float x = waveSample(c, e.activeWave[i], i, v.phase[i], dt, white, pink);
                if (e.activeFoldMix[i] > 0.0f)
                    x = foldWave(sine, x, e.activeFoldGain[i], e.activeSymmetry[i], e.activeFoldMix[i]);
                // Taken after folding but before the sub sine is added, so a resonator hears the
                // folded wave alone.
                raw[i] = x;
                float y = x * gain[0][i];
                if (gain[1][i] > 0.0f) {
                    y += readCycle(sine, v.subPhase[i]) * gain[1][i];
                    // Half the increment puts the sub an octave lower: at dt 0.01 its cycle lasts
                    // 200 samples instead of 100.
                    v.subPhase[i] += dt * 0.5f;
                    if (v.subPhase[i] >= 1.0f) v.subPhase[i] -= 1.0f;
                }
                yL = yR = pair(y, 0);
                advancePhase(v.phase[i], dt);
            }
            const float amp = v.ampEnv[k].level;
            L += yL * amp * gain[2][i];
            R += yR * amp * gain[3][i];
        }

        for (int32_t i = 0; i < count; ++i) {
            if (!e.activeIsResonator[i]) continue;
            const int32_t k = e.activeSources[i];
            const ResonatorParams& rp = e.resonatorParams[k];
            const float x = v.resonator[k].tick(rp, rp.input >= 0 ? raw[rp.input] : 0.0f, c.gate, v.increment[i]);
            float y = x * gain[0][i];
            if (c.pairActive[i])
                y = FilterPair::process(v.sourceFilters[k][0].filter, v.sourceFilters[k][1].filter,
                                        e.sourceRouting[k] == 1, 0, y);
            const float amp = v.ampEnv[k].level;
            L += y * amp * gain[2][i];
            R += y * amp * gain[3][i];
        }

        L *= setup.mixGain;
        R *= setup.mixGain;
        // Stepping after use means the first sample gets the starting gain: 0.5 with a step of
        // 0.01 runs 0.50, 0.51, 0.52.
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t i = 0; i < count; ++i) gain[r][i] += c.step[r][i];
        if (c.globalActive) {
            Filter& ga = v.globalFilters[0].filter;
            Filter& gb = v.globalFilters[1].filter;
            L = FilterPair::process(ga, gb, c.globalParallel, 0, L);
            R = FilterPair::process(ga, gb, c.globalParallel, 1, R);
        }
        left[j] += L;
        right[j] += R;
    }
    // Checked once after the loop, so a voice that falls silent midway still renders its n
    // samples.
    freeIfSilent(e, v);
}

}  // namespace

void renderVoicesPlain(Engine& engine, float* left, float* right, int32_t n) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    const ChunkSetup setup = makeChunkSetup(engine);
    for (Voice& v : engine.voices)
        if (v.state != Voice::Free) renderVoice(engine, v, left, right, n, setup);
}

}  // namespace velquorin::test
