/*
 * Checks an Instance without its page: the state it starts in, when objects given to retire() are
 * freed, and what setSampleRate() does to the engine and the scope. Each test builds its own rig
 * and reads the fields of the Instance directly. Freeing depends on two conditions at once, the
 * age by the Instance's clock and the blocks run since the retirement, so the retirement tests
 * replace the clock and settle one condition before they vary the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "instance/instance.h"
#include "tests/instance/block_runner.h"

namespace velquorin {
namespace {

using test::InstanceRig;

TEST(Instance, StartsWithTheFeedsOnAndEverythingMarkedUnsent) {
    InstanceRig rig;
    const Instance& in = *rig.instance;
    EXPECT_EQ(in.host, &rig.host);
    EXPECT_EQ(in.engine.sampleRate, 48000.0f);
    EXPECT_EQ(in.scopeStep, 4);
    EXPECT_EQ(in.scopeMode.load(), 1);
    EXPECT_TRUE(in.scopeWithSpectrum.load());
    EXPECT_TRUE(in.meterOn.load());
    EXPECT_EQ(in.midiChannel.load(), 0);
    EXPECT_FALSE(in.channelChanged.load());
    // The page has been told nothing yet: the first idle tick sends the preset name and
    // the held notes, but no names, targets or macros.
    EXPECT_EQ(in.lastNotesLow, ~uint64_t{0});
    EXPECT_EQ(in.lastNotesHigh, ~uint64_t{0});
    EXPECT_EQ(in.lastPresetName, std::string(1, '\x01'));
    EXPECT_NE(in.lastPresetName, in.presetName);
    EXPECT_EQ(in.macrosText, R"({"links":[],"names":[]})");
    // Equal current and last texts leave a tick nothing to send, unlike the preset name above,
    // which starts out different.
    EXPECT_EQ(in.lastMacrosText, in.macrosText);
    for (int s = 0; s < kSourceSlots; ++s) {
        EXPECT_EQ(in.lastTableNames[s], in.tableNames[s]);
        EXPECT_EQ(in.lastSampleNames[s], in.sampleNames[s]);
    }
    for (int m = 0; m < kModSlotCount; ++m) EXPECT_EQ(in.lastModTargetIds[m], in.modTargetIds[m]);
    ASSERT_TRUE(in.aliveToken);
    EXPECT_TRUE(*in.aliveToken);
    EXPECT_EQ(in.scopeRing.size(), 0);
    EXPECT_EQ(in.spectrumRing.size(), 0);
}

TEST(Instance, DestructionClearsTheAliveTokenBeforeCallbacksRun) {
    InstanceRig rig;
    // This second owner keeps the flag itself alive after the Instance is gone, so reading it
    // below is valid.
    const std::shared_ptr<bool> held = rig.instance->aliveToken;  // as a pending dialog holds it
    rig.instance.reset();
    EXPECT_FALSE(*held);
}

// Drives the retire list with a clock the test sets.
struct RetireRig : InstanceRig {
    double now = 100.0;
    RetireRig() {
        instance->clock = [this] { return now; };
    }

    // The local pointer ends with this function, so afterwards the weak pointer shows whether the
    // Instance still holds the object.
    std::weak_ptr<const void> retireObject() {
        auto object = std::make_shared<const int>(7);
        std::weak_ptr<const void> watch = object;
        instance->retire(object);
        return watch;
    }
    void blocks(int n) {
        for (int i = 0; i < n; ++i) run(64);
    }
};

TEST(InstanceRetire, FreesOnlyAfterMoreThanOneSecond) {
    RetireRig rig;
    auto watch = rig.retireObject();
    // Two blocks meet the block condition up front, which leaves the age to decide.
    rig.blocks(2);
    struct Tick {
        double after;
        bool alive;
    };
    // Exactly one second old still stays; the first tick later frees it.
    for (const Tick& t : {Tick{0.5, true}, Tick{0.99, true}, Tick{1.0, true}, Tick{1.001, false}}) {
        rig.now = 100.0 + t.after;
        rig.instance->pruneRetired();
        EXPECT_EQ(!watch.expired(), t.alive) << "tick at +" << t.after << " s";
    }
    EXPECT_TRUE(rig.instance->retireList.empty());
}

TEST(InstanceRetire, WaitsForTwoCompletedBlocksWhileBlocksStop) {
    RetireRig rig;
    rig.blocks(3);  // blocks completed before the retirement do not count
    auto watch = rig.retireObject();
    rig.now += 60.0;  // the host stopped calling blocks for a minute
    rig.instance->pruneRetired();
    EXPECT_FALSE(watch.expired()) << "no block has completed since the swap";
    rig.blocks(1);
    rig.instance->pruneRetired();
    EXPECT_FALSE(watch.expired()) << "the completed block may have started before the swap";
    // The second completion settles it: this block began after the retirement, so no block from
    // before the swap can still be running.
    rig.blocks(1);
    rig.instance->pruneRetired();
    EXPECT_TRUE(watch.expired());
}

TEST(InstanceRetire, KeepsYoungerEntriesInOrderAndIgnoresNull) {
    RetireRig rig;
    rig.instance->retire(nullptr);
    EXPECT_TRUE(rig.instance->retireList.empty());

    auto first = rig.retireObject();
    rig.now += 0.6;
    auto second = rig.retireObject();
    rig.now += 0.6;
    auto third = rig.retireObject();
    rig.blocks(2);
    rig.now += 0.5;  // ages: 1.7, 1.1, 0.5 s
    rig.instance->pruneRetired();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
    // Asserted rather than expected, because entry 0 is read below. Its time is the clock at its
    // retirement, 100.0 + 0.6 + 0.6.
    ASSERT_EQ(rig.instance->retireList.size(), 1u);
    EXPECT_FALSE(third.expired());
    EXPECT_DOUBLE_EQ(rig.instance->retireList[0].time, 101.2);
}

TEST(InstanceRetire, DestructionFreesEveryEntry) {
    RetireRig rig;
    auto a = rig.retireObject();
    auto b = rig.retireObject();
    // No block has run and the clock has not moved, so neither condition for pruning is met;
    // destruction does not wait for them.
    rig.instance.reset();
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
}

TEST(InstanceSampleRate, PreparesTheEngineAndSetsTheScopeStep) {
    struct Case {
        double rate;
        float engineRate;
        int step;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected steps fit rate / 12000, rounded and at least one: 44100 gives 3.675 and so 4,
    // 1000 gives 0.08 and so 1.
    const Case cases[] = {
        {48000.0, 48000.0f, 4},    {44100.0, 44100.0f, 4}, {96000.0, 96000.0f, 8},
        {192000.0, 192000.0f, 16}, {18000.0, 18000.0f, 2},  // 1.5 rounds away from zero
        {8000.0, 8000.0f, 1},      {1000.0, 1000.0f, 1},    // never below one
        {nan, 48000.0f, 4},        {-1.0, 48000.0f, 4},     // unusable rates keep the engine's rate
    };
    for (const Case& c : cases) {
        // The last two rates keep the rate the engine already had, so a rig shared between cases
        // would carry over the previous one.
        InstanceRig rig;
        rig.instance->setSampleRate(c.rate, 64);
        EXPECT_EQ(rig.instance->engine.sampleRate, c.engineRate) << c.rate;
        EXPECT_EQ(rig.instance->scopeStep, c.step) << c.rate;
    }
}

TEST(InstanceSampleRate, KeepsTheScopePhaseAndTheRings) {
    InstanceRig rig;
    rig.run(30);  // phase 2, 8 points in the scope ring
    // The step goes from 4 to 8 here. The 30 samples above gave points at 0, 4 and so on up to 28,
    // with 30 - 28 = 2 as the phase.
    rig.instance->setSampleRate(96000.0, 512);
    EXPECT_EQ(rig.instance->scopePhase, 2);
    EXPECT_EQ(rig.instance->scopeRing.size(), 8);
}

}  // namespace
}  // namespace velquorin
