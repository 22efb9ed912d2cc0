/*
 * Tests how audio blocks feed the displays: rings carry scope points and spectrum samples, and
 * accumulators gather peak and energy for the meter. The ring and the accumulators are first
 * driven directly, including with a writer and a reader on separate threads, and then through an
 * Instance that processes real blocks. The two differ in what a slow reader loses: a full ring
 * refuses new entries, while the accumulators keep adding until they are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "instance/feed_ring.h"
#include "instance/instance.h"
#include "instance/meter_accumulators.h"
#include "tests/instance/block_runner.h"

namespace velquorin {
namespace {

using test::InstanceRig;

// ---- Rings ----

TEST(FeedRing, KeepsOneSlotFreeAndDropsWhenFull) {
    // One round pushes 0, 1, 2, has 99 refused, pops 0, pushes 3 into the free slot and then reads
    // 1, 2, 3. The ring ends each round empty, so the next one starts from the same state.
    FeedRing<int, 4> ring;
    for (int round = 0; round < 5; ++round) {  // the indices wrap several times
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring.push(round * 10 + i));
        EXPECT_FALSE(ring.push(99)) << "a ring of 4 holds 3";
        EXPECT_EQ(ring.size(), 3);
        int v = 0;
        ASSERT_TRUE(ring.pop(v));
        EXPECT_EQ(v, round * 10);
        EXPECT_TRUE(ring.push(round * 10 + 3));
        for (int i = 1; i < 4; ++i) {
            ASSERT_TRUE(ring.pop(v));
            EXPECT_EQ(v, round * 10 + i) << "the dropped value must not appear";
        }
        EXPECT_FALSE(ring.pop(v));
    }
}

// The ring may refuse values when the reader lags, so the writer notes what was accepted and only
// that list is expected to arrive.
TEST(FeedRing, CarriesValuesInOrderBetweenThreads) {
    FeedRing<int, 64> ring;
    constexpr int kValues = 200000;
    std::atomic<bool> writerDone{false};
    std::vector<int> accepted;
    accepted.reserve(kValues);
    std::thread writer([&] {
        for (int i = 0; i < kValues; ++i)
            if (ring.push(i)) accepted.push_back(i);
        writerDone = true;
    });
    std::vector<int> received;
    received.reserve(kValues);
    int v = 0;
    // The flag must be read before the size. Once it is true nothing more is pushed, so a size of
    // zero is final; the other way round, a value pushed between the two reads could be left
    // behind.
    while (!writerDone.load() || ring.size() > 0)
        if (ring.pop(v)) received.push_back(v);
    writer.join();
    EXPECT_EQ(received, accepted) << "every value accepted arrives once, in order";
}

TEST(InstanceFeeds, FullRingsDropNewPointsAndTheBlockGoesOn) {
    InstanceRig rig;
    Instance& in = *rig.instance;
    in.scopeMode = 2;                           // spectrum, with the scope
    for (int b = 0; b < 5; ++b) rig.run(4096);  // 20480 frames: more than either ring holds
    EXPECT_EQ(in.spectrumRing.size(), kSpectrumRingSize - 1);
    // One point for every four frames gives 5120, fed while the spectrum ring was already refusing
    // samples.
    EXPECT_EQ(in.scopeRing.size(), 20480 / 4);

    in.scopeMode = 1;
    for (int b = 0; b < 3; ++b) rig.run(4096);
    EXPECT_EQ(in.scopeRing.size(), kScopeRingSize - 1);

    // Room made by the reader is filled again by the next block.
    ScopePoint p;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(in.scopeRing.pop(p));
    // 64 frames offer 16 points for the 10 free slots, so the ring is full again and 6 points are
    // dropped.
    rig.run(64);
    EXPECT_EQ(in.scopeRing.size(), kScopeRingSize - 1);
}

// The phase is the number of frames until the next point. After 30 frames the points fell on 0, 4,
// up to 28, which is 8, and the next is due at frame 32, so the phase is 2. It moves on even in
// modes that store no points.
TEST(InstanceFeeds, ScopeDecimationRunsOnAcrossBlocksInEveryMode) {
    struct Case {
        int mode;
        bool withSpectrum;
        std::vector<int> blocks;
        std::vector<int> scopePoints;  // per block
        std::vector<int> phases;       // after each block
        int spectrumSamples;           // in all
    };
    const Case cases[] = {
        {1, true, {30, 30, 30, 30}, {8, 7, 8, 7}, {2, 0, 2, 0}, 0},
        {0, true, {30, 30, 30, 30}, {0, 0, 0, 0}, {2, 0, 2, 0}, 0},
        {2, true, {30, 30, 30, 30}, {8, 7, 8, 7}, {2, 0, 2, 0}, 120},
        {2, false, {30, 30, 30, 30}, {0, 0, 0, 0}, {2, 0, 2, 0}, 120},
        // One point on every fourth frame of the stream, however it is cut.
        {1, true, {1, 1, 1, 1, 1, 0, 3, 5, 64}, {1, 0, 0, 0, 1, 0, 0, 2, 16}, {3, 2, 1, 0, 3, 3, 0, 3, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.withSpectrum ? " with scope" : ""));
        InstanceRig rig;
        Instance& in = *rig.instance;
        in.scopeMode = c.mode;
        in.scopeWithSpectrum = c.withSpectrum;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const int before = in.scopeRing.size();
            rig.run(c.blocks[b]);
            // Nothing is popped in this test, so the growth of the ring is the number of points
            // the block added.
            EXPECT_EQ(in.scopeRing.size() - before, c.scopePoints[b]) << "block " << b;
            EXPECT_EQ(in.scopePhase, c.phases[b]) << "block " << b;
        }
        EXPECT_EQ(in.spectrumRing.size(), c.spectrumSamples);
    }
}

TEST(InstanceFeeds, ScopeStepFollowsTheSampleRate) {
    InstanceRig rig;
    rig.instance->setSampleRate(96000.0, 64);
    rig.run(64);
    // 64 frames give 8 points, one for every 8 frames: the step is twice the 4 seen in the tests
    // above.
    EXPECT_EQ(rig.instance->scopeRing.size(), 8);
}

// ---- Meter ----

TEST(MeterAccumulators, AccumulatePeaksAndSumsAcrossBlocksAndResetOnRead) {
    // Peaks are taken from absolute values and are not limited to 1, so -1.5 reads as 1.5. take
    // returns the totals of both blocks and clears them.
    MeterAccumulators meter;
    const float left1[] = {0.5f, -0.8f, 0.1f};
    const float right1[] = {0.25f, 0.25f, -0.25f};
    const float left2[] = {-0.6f, 0.2f};
    const float right2[] = {-1.5f, 0.0f};
    meter.addBlock(left1, right1, 3);
    meter.addBlock(left2, right2, 2);

    MeterReading r = meter.take();
    EXPECT_EQ(r.frames, 5);
    EXPECT_FLOAT_EQ(r.peak[0], 0.8f);  // the largest of both blocks, not the last one
    EXPECT_FLOAT_EQ(r.peak[1], 1.5f);
    EXPECT_FLOAT_EQ(r.sumSquares[0], 0.25f + 0.64f + 0.01f + 0.36f + 0.04f);
    EXPECT_FLOAT_EQ(r.sumSquares[1], 3 * 0.0625f + 2.25f);

    r = meter.take();
    EXPECT_EQ(r.frames, 0);
    EXPECT_EQ(r.peak[0], 0.0f);
    EXPECT_EQ(r.peak[1], 0.0f);
    EXPECT_EQ(r.sumSquares[0], 0.0f);
    EXPECT_EQ(r.sumSquares[1], 0.0f);

    // A quieter block after a read starts from zero again.
    const float quiet[] = {0.1f};
    meter.addBlock(quiet, quiet, 1);
    r = meter.take();
    EXPECT_FLOAT_EQ(r.peak[0], 0.1f);
    EXPECT_EQ(r.frames, 1);
}

TEST(MeterAccumulators, LoseNothingWhileTheReaderTakesConcurrently) {
    MeterAccumulators meter;
    constexpr int kBlocks = 20000;
    // At most 80000 is summed per channel, well within the whole numbers a float holds exactly, so
    // the totals can be compared without tolerance.
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // sums stay exact integers
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) meter.addBlock(ones, ones, 4);
        done = true;
    });
    long frames = 0;
    double sumLeft = 0.0;
    while (!done.load()) {
        const MeterReading r = meter.take();
        frames += r.frames;
        sumLeft += r.sumSquares[0];
    }
    audio.join();
    // Blocks added after the last read in the loop are still in the accumulators. Reading once
    // more after the join collects them.
    const MeterReading last = meter.take();
    frames += last.frames;
    sumLeft += last.sumSquares[0];
    EXPECT_EQ(frames, 4L * kBlocks);
    EXPECT_EQ(sumLeft, 4.0 * kBlocks);
}

TEST(InstanceFeeds, MeterCountsFramesOnlyWhileOn) {
    InstanceRig rig;
    Instance& in = *rig.instance;
    rig.run(64);
    rig.run(100);
    // Reading the counter directly leaves it as it is, unlike take, so the same 164 is still there
    // for the checks after the meter is turned off.
    EXPECT_EQ(in.meterAccumulators.frameCount.load(), 164);
    in.meterOn = false;
    rig.run(64);
    EXPECT_EQ(in.meterAccumulators.frameCount.load(), 164);
    EXPECT_EQ(in.meterAccumulators.take().frames, 164);
}

}  // namespace
}  // namespace velquorin
