/*
 * Drives two identical sets of string voices through the same control updates and blocks, one by
 * tickBlock alone and the other through stringDrivenLanes wherever stringBlockInLanes allows it,
 * and requires the same output bits. On the lane path Exciter::driveBlock first fills a drive row
 * for each voice, then one call turns the gathered rows into output. Voices that are silent or do
 * not qualify use tickBlock there too. Resonator state carries over from block to block, so the
 * order of updates and blocks must match in both sets.
 */
#include "engine/sources/resonator/string_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dsp/lanes.h"
#include "engine/sources/resonator/exciter.h"
#include "engine/sources/resonator/modal_resonator.h"
#include "engine/sources/resonator/string_resonator.h"

namespace velquorin {
namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kLine = 2048;

void lanesFour(Resonator* const* r, int32_t count, const ResonatorParams& p, const float* const* drive,
               float* const* out, int32_t n) {
    stringDrivenLanes<4>(r, count, p, drive, out, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The attribute enables AVX2 for this function alone, so the rest of the file still builds for the
// baseline CPU. It may run only where AVX2 exists, which is why the test skips widths above
// laneWidth().
__attribute__((target("avx2"))) void lanesEight(Resonator* const* r, int32_t count, const ResonatorParams& p,
                                                const float* const* drive, float* const* out, int32_t n) {
    stringDrivenLanes<8>(r, count, p, drive, out, n);
}
#endif

// One voice's string: its own lines, retuned every control interval as the engine does.
struct Voice {
    Resonator resonator;
    std::vector<float> lines = std::vector<float>(2 * kLine, 0.0f);
    float increment;

    // Cycles per sample: note 69 gives 440 / 48000, about 0.00917, and note 112 a period of about
    // 9 samples, shorter than a 16-sample block.
    explicit Voice(double note) : increment(static_cast<float>(440.0 * std::pow(2.0, (note - 69.0) / 12.0) / kRate)) {
        // The resonator works on raw pointers into this vector, so the vector must not be resized,
        // and a copied Voice would still use the original's lines.
        StringResonator::attach(resonator, lines.data(), lines.data() + kLine, kLine - 1);
        resonator.noteStart(true);
    }
};

// The string's block in lanes against the block one voice at a time, bit for bit: voices at
// low notes (whose reads run round the end of the line), middle ones and high ones whose
// loop is shorter than a block (those go one at a time, as the engine sends them), a very
// low note whose pickup reaches round the line close to the samples being written, every
// lane count, under a noise exciter, a mallet and another source's signal, in blocks that
// split the control interval unevenly. The lines must end alike too.
TEST(StringLanes, LanesGiveTheValuesOfTheStringOneVoiceAtATime) {
    const double notes[] = {28.0, 40.0, 52.5, 64.0, 76.0, 88.0, 101.0, 112.0, 3.0};
    // Each row adds up to the same 16 samples; zeros are padding and are skipped.
    const int32_t splits[][3] = {{16, 0, 0}, {7, 9, 0}, {16, 0, 0}, {1, 15, 0}, {3, 12, 1}};
    struct Drive {
        const char* name;
        int32_t exciter, input;
    };
    const Drive drives[] = {{"noise", kExciterNoise, kInputInternal},
                            {"mallet", kExciterMallet, kInputInternal},
                            {"input", kExciterMallet, 0}};
    for (const int32_t width : {4, 8}) {
        if (width > laneWidth()) continue;
        for (const Drive& d : drives)
            for (int32_t count = 2; count <= width; ++count) {
                SCOPED_TRACE(testing::Message() << "width " << width << " " << d.name << " lanes " << count);
                ResonatorParams params;
                std::vector<std::unique_ptr<Voice>> plain, lanes;
                for (int32_t c = 0; c < count; ++c) {
                    // 5 and 9 share no factor, so the voices of one run get different notes. A
                    // count of 3 picks indices 3, 8 and 4: notes 64, 3 and 76.
                    const double note = notes[(c * 5 + count) % std::size(notes)];
                    plain.push_back(std::make_unique<Voice>(note));
                    lanes.push_back(std::make_unique<Voice>(note));
                }
                int64_t t = 0;
                int32_t laneBlocks = 0;
                int32_t oneByOne = 0;  // sounding strings whose block cannot run in lanes
                for (int32_t interval = 0; interval < 300; ++interval) {
                    // 200 intervals held, then 100 released, so the decay is compared as well.
                    const bool gate = interval < 200;
                    ModalResonator::setup(params, d.exciter, d.input, true, 0.001f, 0.2f, 0.5f, 0.5f, kModelString,
                                          0.4f, 0.7f, 0.3f, 0.9f, false, kRate, false);
                    for (int32_t c = 0; c < count; ++c) {
                        plain[c]->resonator.controlUpdate(params, plain[c]->increment);
                        lanes[c]->resonator.controlUpdate(params, lanes[c]->increment);
                    }
                    for (const int32_t n : splits[interval % std::size(splits)]) {
                        if (n == 0) continue;
                        float in[kResonatorBlockMax];
                        // The phase runs on from t, so the input sine has no break at block edges.
                        for (int32_t j = 0; j < n; ++j) in[j] = 0.5f * std::sin(0.03f * static_cast<float>(t + j));
                        const float* input = d.input >= 0 ? in : nullptr;
                        float expected[8][kResonatorBlockMax], drive[8][kResonatorBlockMax],
                            got[8][kResonatorBlockMax];
                        Resonator* strings[8];
                        const float* driveRows[8];
                        float* outRows[8];
                        int32_t inLanes = 0;
                        for (int32_t c = 0; c < count; ++c) {
                            Voice& p = *plain[c];
                            p.resonator.tickBlock(params, input, gate, p.increment, expected[c], n);
                            Resonator& r = lanes[c]->resonator;
                            // Asked anew for every block, since both the silent flag and n can
                            // change the answer.
                            if (!r.silent && stringBlockInLanes(r, n)) {
                                Exciter::driveBlock(r, params, input, gate, lanes[c]->increment, drive[c], n);
                                // Lanes are packed without gaps: if voice 1 of three runs alone,
                                // voices 0 and 2 take lanes 0 and 1. The row pointers still lead
                                // each result back to its own voice's row.
                                strings[inLanes] = &r;
                                driveRows[inLanes] = drive[c];
                                outRows[inLanes++] = got[c];
                            } else {
                                oneByOne += r.silent ? 0 : 1;
                                r.tickBlock(params, input, gate, lanes[c]->increment, got[c], n);
                            }
                        }
                        if (inLanes > 0) {
                            ++laneBlocks;
#if defined(__x86_64__) && defined(__GNUC__)
                            if (width == 8)
                                lanesEight(strings, inLanes, params, driveRows, outRows, n);
                            else
#endif
                                lanesFour(strings, inLanes, params, driveRows, outRows, n);
                        }
                        // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which
                        // a float comparison would not.
                        for (int32_t c = 0; c < count; ++c)
                            for (int32_t j = 0; j < n; ++j)
                                ASSERT_EQ(std::bit_cast<uint32_t>(got[c][j]), std::bit_cast<uint32_t>(expected[c][j]))
                                    << "voice " << c << " sample " << t + j << ": " << got[c][j] << " against "
                                    << expected[c][j];
                        t += n;
                    }
                }
                // Without this the test could pass with tickBlock merely compared to itself. A run
                // has 540 blocks, nine for every five intervals.
                EXPECT_GT(laneBlocks, 100);
                // Counts 7 and 8 both include note 112; a count such as 3 draws no loop that
                // short.
                if (count >= 7) {
                    EXPECT_GT(oneByOne, 100);
                }
                for (int32_t c = 0; c < count; ++c) {
                    // Catches differences still waiting in the lines that have not reached the
                    // output yet.
                    EXPECT_EQ(lanes[c]->lines, plain[c]->lines) << "voice " << c;
                    EXPECT_EQ(lanes[c]->resonator.writeIndex, plain[c]->resonator.writeIndex);
                    EXPECT_EQ(lanes[c]->resonator.peak, plain[c]->resonator.peak);
                    EXPECT_EQ(lanes[c]->resonator.silent, plain[c]->resonator.silent);
                }
            }
    }
}

}  // namespace
}  // namespace velquorin
