/*
 * Checks the value a modulation slot delivers, given the shared sources and an optional voice.
 * Slots 0 to 3 are LFOs times their depth, 4 and 5 envelopes times their amount, and 6 to 13 the
 * eight matrix rows, which read a chosen source without that depth or amount and scale it by their
 * own. Without a voice, envelopes give 0 while velocity and key fall back to the last note played.
 */
#include "engine/modulation/mod_sources.h"

#include <gtest/gtest.h>

namespace velquorin {
namespace {

// The values differ enough that reading a wrong source or skipping a scale shows up. LFO 4 runs at
// -1 with depth 0, so its slot gives 0 while a matrix row reading it still sees -1.
ModSources makeSources() {
    ModSources s;
    const float lfo[4] = {0.5f, -0.25f, 1.0f, -1.0f};
    const float depth[4] = {0.5f, 1.0f, 0.25f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        s.lfoOut[i] = lfo[i];
        s.lfoDepth[i] = depth[i];
    }
    s.envAmount[0] = 0.5f;
    s.envAmount[1] = -1.0f;
    s.aftertouch = 0.375f;
    s.modWheel = 0.625f;
    s.lastVelocity = 0.9f;
    s.lastNote = 84;
    return s;
}

TEST(ModSourceValue, LfoAndEnvelopeSlotsApplyTheirDepthOrAmount) {
    const ModSources s = makeSources();
    const ModVoiceSources voice{60, 0.5f, 0.8f, 0.4f};
    struct Case {
        int32_t slot;
        bool withVoice;
        float expected;
    };
    const Case cases[] = {
        {0, true, 0.25f}, {1, true, -0.25f}, {2, false, 0.25f}, {3, true, 0.0f},
        {4, true, 0.4f},  {5, true, -0.4f},  {4, false, 0.0f},  {5, false, 0.0f},  // no voice, no envelope
        {-1, true, 0.0f}, {14, true, 0.0f},                                        // not a slot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " voice " << c.withVoice);
        EXPECT_FLOAT_EQ(modSourceValue(c.slot, s, c.withVoice ? &voice : nullptr), c.expected);
    }
}

TEST(ModSourceValue, MatrixRowsTakeTheirSourceTimesTheirAmount) {
    const ModVoiceSources voice{96, 0.5f, 0.8f, 0.4f};
    struct Case {
        float source;
        bool withVoice;
        float expected;
    };
    const Case cases[] = {
        {0, true, 0.5f},   {0, false, 0.9f},    // velocity: the voice's, else the last started
        {1, true, 0.375f}, {3, false, 0.625f},  // aftertouch, mod wheel
        {2, true, 0.75f},  {2, false, 0.5f},    // key: (96 - 60) / 48, (84 - 60) / 48
        {4, true, 0.5f},   {5, false, -0.25f}, {6, true, 1.0f},     {7, true, -1.0f},  // LFOs without depth
        {8, true, 0.8f},   {9, true, 0.4f},                                            // envelopes without amount
        {8, false, 0.0f},  {9, false, 0.0f},   {2.9f, true, 0.75f},                    // truncated to a choice
        {10, true, 0.0f},  {-3, true, 0.0f},                                           // outside the list
    };
    for (const Case& c : cases) {
        // The first and last rows, slots 6 and 13, catch a wrong offset at either end of the
        // matrix.
        for (int32_t row : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "source " << c.source << " row " << row << " voice " << c.withVoice);
            ModSources s = makeSources();
            s.matrixSource[row] = c.source;
            s.matrixAmount[row] = -0.5f;
            EXPECT_FLOAT_EQ(modSourceValue(6 + row, s, c.withVoice ? &voice : nullptr), -0.5f * c.expected);
        }
    }
}

TEST(ModSourceValue, KeyIsLimitedToFourOctavesEitherSide) {
    struct Case {
        int32_t note;
        float key;
    };
    // Key is (note - 60) / 48, held to -1 to 1: note 72 gives 0.25, while 127 would give about 1.4
    // and is cut to 1.
    const Case cases[] = {{60, 0.0f}, {108, 1.0f}, {127, 1.0f}, {12, -1.0f}, {0, -1.0f}, {72, 0.25f}, {48, -0.25f}};
    ModSources s;
    s.matrixSource[2] = 2.0f;
    s.matrixAmount[2] = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note);
        const ModVoiceSources voice{c.note, 1.0f, 0.0f, 0.0f};
        EXPECT_FLOAT_EQ(modSourceValue(8, s, &voice), c.key);
        // Set only after the voice check, so that check ran with the preceding case's last note
        // and the voice's own note had to win.
        s.lastNote = c.note;
        EXPECT_FLOAT_EQ(modSourceValue(8, s, nullptr), c.key);
    }
    // Before any note the last note is 60 and the last velocity 0.
    const ModSources fresh;
    EXPECT_EQ(fresh.lastNote, 60);
    EXPECT_EQ(fresh.lastVelocity, 0.0f);
}

}  // namespace
}  // namespace velquorin
