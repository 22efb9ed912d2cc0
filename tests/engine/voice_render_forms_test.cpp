// The block-wise renderer against the plain sample-by-sample form: two engines with the
// same patch and notes render every chunk, one with Engine::renderVoices, the other with
// the plain form, and must agree sample by sample.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/dsp/lanes.h"
#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/params/wave_choices.h"
#include "engine/sources/sample/sample.h"
#include "tests/support/plain_voice_renderer.h"

namespace velquorin {
namespace {

using namespace param;

constexpr double kRate = 48000.0;

void src(Engine& e, int32_t slot, int32_t offset, float value) { e.setParam(sourceParam(slot, offset), value); }

void filter(Engine& e, int32_t first, float type, float cutoff, float res, float env) {
    e.setParam(first + flt::On, 1.0f);
    e.setParam(first + flt::Type, type);
    e.setParam(first + flt::Cutoff, cutoff);
    e.setParam(first + flt::Res, res);
    e.setParam(first + flt::Env, env);
}

struct Patch {
    const char* name;
    std::function<void(Engine&, int32_t variant)> setUp;
    int32_t variants;
};

// Eight sources over the wave choices first .. first + 7, each shaped and filtered
// differently, with per-voice modulation of level, pan, position and pitch.
void waves(Engine& e, int32_t first) {
    e.setParam(oscCount, 7.0f);
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        src(e, k, src::Wave, static_cast<float>((first + k) % 41));
        src(e, k, src::Sub, k % 3 == 0 ? 0.4f : 0.0f);
        src(e, k, src::Fold, k % 2 ? 0.3f : 0.0f);
        src(e, k, src::Symmetry, 0.2f);
        src(e, k, src::Pos, 0.1f * static_cast<float>(k));
        src(e, k, src::Pan, -0.8f + 0.2f * static_cast<float>(k));
        filter(e, sourceFilterBase(k, 0), static_cast<float>((first + k) % 10), 500.0f + 300.0f * k, 0.6f, 0.4f);
        if (k % 2) filter(e, sourceFilterBase(k, 1), static_cast<float>((first + k + 5) % 10), 3000.0f, 0.3f, 0.0f);
        src(e, k, src::Routing, k % 4 == 1 ? 1.0f : 0.0f);
    }
    filter(e, filter1, static_cast<float>(first % 10), 4000.0f, 0.5f, 0.2f);
    filter(e, filter2, static_cast<float>((first + 3) % 10), 2500.0f, 0.4f, 0.0f);
    e.setParam(filterRouting, static_cast<float>(first % 2));
    e.setParam(lfo1Depth, 0.6f);
    e.setModTarget(0, sourceParam(1, src::Level));
    e.setModTarget(1, sourceParam(2, src::Pan));
    e.setModTarget(2, sourceParam(3, src::Pos));
    e.setModTarget(3, sourceParam(4, src::Pitch));
    e.setModTarget(4, sourceFilterBase(0, 0) + flt::Cutoff);
    e.setModTarget(5, filter1 + flt::Res);
}

// Resonators, FM, phase distortion and Air (every type) with other sources as inputs.
void types(Engine& e, int32_t variant) {
    e.setParam(oscCount, 7.0f);
    for (int32_t k = 0; k < kSourceSlots; ++k) {
        src(e, k, src::Type, static_cast<float>((k + variant) % 5));
        src(e, k, src::Wave, static_cast<float>((k * 7 + variant) % 40));
        src(e, k, src::Model, static_cast<float>(k % 2));
        src(e, k, src::AirType, static_cast<float>((k + variant) % 4));
        src(e, k, src::Input, static_cast<float>(k % 3));
        src(e, k, src::FmAlgorithm, static_cast<float>(k));
        src(e, k, src::Pan, -0.5f + 0.15f * static_cast<float>(k));
        filter(e, sourceFilterBase(k, 0), static_cast<float>((k + variant) % 10), 800.0f + 500.0f * k, 0.5f, 0.3f);
    }
    e.setParam(lfo1Depth, 0.6f);
    e.setModTarget(0, sourceParam(1, src::Level));
    e.setModTarget(1, sourceParam(2, src::Pan));
}

TEST(VoiceRenderForms, BlockWiseRendererAgreesWithThePlainForm) {
    // A mono and a stereo sample, played as one-shot, loop and grains.
    std::vector<float> left(24000), right(24000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * std::sin(0.0576f * static_cast<float>(i));
        right[i] = 0.4f * std::sin(0.0811f * static_cast<float>(i));
    }
    const float* mono[] = {left.data()};
    const float* stereo[] = {left.data(), right.data()};
    const std::shared_ptr<const Sample> monoSample = Sample::create(mono, 1, 24000, 48000.0f, "Tone A3.wav");
    const std::shared_ptr<const Sample> stereoSample = Sample::create(stereo, 2, 24000, 48000.0f, "Pair A3.wav");

    const Patch patches[] = {
        {"default", [](Engine&, int32_t) {}, 1},
        {"two saws through LP 24",
         [](Engine& e, int32_t) {
             e.setParam(oscCount, 1.0f);
             src(e, 0, src::Wave, kWaveSaw);
             src(e, 1, src::Wave, kWaveSaw);
             filter(e, filter1, 0.0f, 2000.0f, 0.3f, 0.5f);
         },
         1},
        {"waves", [](Engine& e, int32_t v) { waves(e, 8 * v + v % 3); }, 6},
        {"source types", types, 5},
        {"samples",
         [&](Engine& e, int32_t v) {
             e.setParam(oscCount, 2.0f);
             for (int32_t k = 0; k < 3; ++k) {
                 src(e, k, src::Wave, kWaveSample);
                 src(e, k, src::Mode, static_cast<float>(k));  // one-shot, loop, grains
                 filter(e, sourceFilterBase(k, 0), static_cast<float>(k + 1), 1500.0f, 0.4f, 0.2f);
                 e.samples[k].store((k + v) % 2 ? stereoSample.get() : monoSample.get());
             }
             src(e, 1, src::Routing, 1.0f);
             filter(e, sourceFilterBase(1, 1), 3.0f, 300.0f, 0.2f, 0.0f);
         },
         2},
        {"lanes that differ: open filters in some voices, envelopes in different stages",
         [](Engine& e, int32_t v) {
             e.setParam(oscCount, 3.0f);
             const float waves[4] = {kWaveSaw, kWaveSquare, kWaveTriangle, kWaveNoise};
             for (int32_t k = 0; k < 4; ++k) {
                 src(e, k, src::Wave, waves[k]);
                 src(e, k, src::AmpDecayCurve, static_cast<float>((k + v) % 3));
                 src(e, k, src::AmpAttackCurve, static_cast<float>(k % 3));
                 src(e, k, src::AmpDecay, 0.02f);
                 src(e, k, src::AmpSustain, 0.6f);
                 src(e, k, src::AmpRelease, 0.05f);
                 src(e, k, src::Routing, static_cast<float>((k + v) % 2));
             }
             // Key tracking opens the low-pass fully for the high notes only.
             filter(e, sourceFilterBase(0, 0), 1.0f, 9000.0f, 0.3f, 0.0f);
             e.setParam(sourceFilterBase(0, 0) + flt::Key, 1.0f);
             filter(e, sourceFilterBase(0, 1), 3.0f, 200.0f, 0.2f, 0.0f);
             filter(e, sourceFilterBase(1, 0), 0.0f, 12000.0f, 0.5f, 0.0f);
             e.setParam(sourceFilterBase(1, 0) + flt::Key, 1.0f);
             filter(e, sourceFilterBase(1, 1), 2.0f, 1000.0f, 0.4f, 0.0f);
             filter(e, filter1, 0.0f, 11000.0f, 0.3f, 0.0f);
             e.setParam(filter1Key, 1.0f);
             filter(e, filter2, static_cast<float>(5 + v), 3000.0f, 0.3f, 0.0f);
             e.setParam(filterRouting, 1.0f);
         },
         2},
        {"arpeggiator and modulated filters",
         [](Engine& e, int32_t) {
             e.setParam(arpOn, 1.0f);
             e.setParam(oscCount, 1.0f);
             src(e, 1, src::Wave, kWaveSquare);
             filter(e, filter1, 8.0f, 900.0f, 0.5f, 0.6f);  // all-pass
             filter(e, filter2, 9.0f, 600.0f, 0.7f, 0.0f);  // vox
             e.setParam(filter2 + flt::Key, 0.7f);
             e.setParam(filterRouting, 1.0f);
             e.setParam(lfo2Depth, 0.8f);
             e.setModTarget(1, filter2 + flt::Cutoff);
             e.setModTarget(6, sourceParam(0, src::Level));
         },
         1},
    };

    // Four lanes everywhere; eight too where the processor has AVX2.
    std::vector<int32_t> widths = {4};
    if (laneWidth() == 8) widths.push_back(8);
    for (const int32_t width : widths)
        for (const Patch& patch : patches) {
            for (int32_t variant = 0; variant < patch.variants; ++variant) {
                SCOPED_TRACE(testing::Message() << patch.name << " " << variant << ", lanes " << width);
                std::unique_ptr<Engine> engines[2] = {std::make_unique<Engine>(), std::make_unique<Engine>()};
                engines[0]->voiceLaneWidth = width;
                for (auto& e : engines) {
                    patch.setUp(*e, variant);
                    e->prepare(kRate);
                    for (int32_t i = 0; i < 6; ++i) e->noteOn(45 + 5 * i, 0.5f + 0.08f * static_cast<float>(i));
                }
                float block[2][2][64];
                float fast[2][16], plain[2][16];
                double peak = 0.0, worst = 0.0;
                for (int32_t round = 0; round < 120; ++round) {
                    if (round == 60)
                        for (auto& e : engines)
                            for (int32_t i = 0; i < 6; i += 2) e->noteOff(45 + 5 * i);  // some voices release
                    if (round == 30 || round == 90)  // voices start beside others that play
                        for (auto& e : engines)
                            for (int32_t i = 0; i < 2; ++i) e->noteOn(52 + 3 * i + round / 30, 0.7f);
                    // Both engines run their ticks and chunks alike, then render one more chunk of
                    // n samples after the tick, each with its own form of the renderer.
                    const int32_t frames = 1 + (round * 23) % 64;
                    for (int32_t e = 0; e < 2; ++e) engines[e]->process(block[e][0], block[e][1], frames, 0);
                    const int32_t n = 1 + round % 16;
                    engines[0]->renderVoices(fast[0], fast[1], n);
                    test::renderVoicesPlain(*engines[1], plain[0], plain[1], n);
                    for (int32_t c = 0; c < 2; ++c)
                        for (int32_t j = 0; j < n; ++j) {
                            peak = std::max(peak, std::fabs(static_cast<double>(plain[c][j])));
                            worst = std::max(worst, std::fabs(static_cast<double>(fast[c][j]) - plain[c][j]));
                        }
                }
                EXPECT_GT(peak, 1e-4);  // the patch sounds
                EXPECT_LE(worst, 1e-5);
            }
        }
}

// Voices whose two sides get the same gains compute the right channel once, from the left,
// where the global filters' two channels hold the same state. A source panned away from
// the centre leaves the channels' states apart after it comes back, so they still run
// apart: both forms must give the same bits throughout.
TEST(VoiceRenderForms, CentredVoicesAgreeBitForBitWithThePlainForm) {
    std::vector<int32_t> widths = {4};
    if (laneWidth() == 8) widths.push_back(8);
    for (const int32_t width : widths) {
        SCOPED_TRACE(testing::Message() << "lanes " << width);
        std::unique_ptr<Engine> engines[2] = {std::make_unique<Engine>(), std::make_unique<Engine>()};
        engines[0]->voiceLaneWidth = width;
        for (auto& e : engines) {
            e->setParam(oscCount, 1.0f);
            src(*e, 0, src::Wave, kWaveSaw);
            src(*e, 1, src::Wave, kWaveSaw);
            src(*e, 0, src::Pan, 0.6f);
            filter(*e, filter1, 0.0f, 2000.0f, 0.7f, 0.3f);  // LP 24
            filter(*e, filter2, 1.0f, 900.0f, 0.5f, 0.0f);   // LP 12, beside it
            e->setParam(filterRouting, 1.0f);
            e->prepare(kRate);
            for (int32_t i = 0; i < 6; ++i) e->noteOn(45 + 5 * i, 0.8f);
        }
        float block[2][2][64];
        float fast[2][16], plain[2][16];
        int32_t mismatches = 0, sidesApartAfterCentring = 0;
        for (int32_t round = 0; round < 120; ++round) {
            if (round == 40)
                for (auto& e : engines) src(*e, 0, src::Pan, 0.0f);
            if (round == 80)  // new voices start beside the held ones, one note restarts
                for (auto& e : engines)
                    for (const int32_t note : {50, 47, 61}) e->noteOn(note, 0.6f);
            const int32_t frames = 1 + (round * 23) % 64;
            for (int32_t e = 0; e < 2; ++e) engines[e]->process(block[e][0], block[e][1], frames, 0);
            const int32_t n = 1 + round % 16;
            engines[0]->renderVoices(fast[0], fast[1], n);
            test::renderVoicesPlain(*engines[1], plain[0], plain[1], n);
            for (int32_t j = 0; j < n; ++j) {
                for (int32_t c = 0; c < 2; ++c)
                    mismatches += std::bit_cast<uint32_t>(fast[c][j]) != std::bit_cast<uint32_t>(plain[c][j]);
                if (round > 40) sidesApartAfterCentring += fast[0][j] != fast[1][j];
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(sidesApartAfterCentring, 0);  // the filters' channels still held different states
    }
}

}  // namespace
}  // namespace velquorin
