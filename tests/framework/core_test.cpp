// Byte chunk, the single-writer queue, and timers.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/byte_chunk.h"
#include "framework/core/midi_msg.h"
#include "framework/core/plugin_base.h"
#include "framework/core/spsc_queue.h"
#include "framework/core/timer.h"

namespace iplug {
namespace {

TEST(IByteChunk, ReadsWithinBoundsOnly) {
    IByteChunk chunk;
    const uint8_t bytes[3] = {1, 2, 3};
    // Writing returns the new total size, so 3 bytes give 3 and the 4-byte integer then gives 7.
    EXPECT_EQ(chunk.putBytes(bytes, 3), 3);
    EXPECT_EQ(chunk.putInt32LE(-2), 7);
    // The value -2 is 0xFFFFFFFE in two's complement, stored with its lowest byte first.
    EXPECT_EQ(std::vector<uint8_t>(chunk.bytes().begin() + 3, chunk.bytes().end()),
              (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));

    uint8_t out[3] = {};
    EXPECT_EQ(chunk.getBytes(out, 3, 0), 3);
    EXPECT_EQ(out[2], 3);
    int32_t value = 0;
    // Reading returns the position after the item, so calls can be chained; -1 means failure.
    EXPECT_EQ(chunk.getInt32LE(value, 3), 7);
    EXPECT_EQ(value, -2);
    // Past the end, from a negative position, or straddling the end: nothing is read.
    EXPECT_EQ(chunk.getInt32LE(value, 4), -1);
    EXPECT_EQ(chunk.getBytes(out, 1, 7), -1);
    EXPECT_EQ(chunk.getBytes(out, 1, -1), -1);
    // Reading zero bytes exactly at the end is allowed and returns the same position, since no
    // byte beyond the chunk is needed.
    EXPECT_EQ(chunk.getBytes(out, 0, 7), 7);
}

TEST(IPlugQueue, HoldsExactlyItsCapacityInOrder) {
    IPlugQueue<IMidiMsg, kEditorMidiQueueSize> queue;
    // All 32 slots must be usable; a ring that keeps one slot empty to tell full from empty would
    // refuse the last of these.
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(queue.push(IMidiMsg{0, 0x90, uint8_t(i), 100}));
    EXPECT_FALSE(queue.push(IMidiMsg{0, 0x90, 99, 100}));  // the 33rd is dropped
    IMidiMsg m;
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(queue.pop(m));
        EXPECT_EQ(m.data1, i);
    }
    EXPECT_FALSE(queue.pop(m));
    // A drained queue takes items again, so the positions have to wrap round after a full turn.
    EXPECT_TRUE(queue.push(IMidiMsg{0, 0x80, 5, 0}));
}

TEST(IPlugQueue, CarriesEveryItemAcrossThreadsInOrder) {
    IPlugQueue<uint32_t, 32> queue;
    constexpr uint32_t kCount = 200000;
    std::thread writer([&] {
        // The loop header has no step: i advances only when the push succeeds, so a full queue
        // makes the writer retry the same number and nothing is lost.
        for (uint32_t i = 0; i < kCount;)
            if (queue.push(i)) ++i;
    });
    uint32_t expected = 0;
    uint32_t got = 0;
    // An empty queue makes the reader try again. With 200000 items through 32 slots the ring wraps
    // thousands of times, and one lost, repeated or swapped item breaks the sequence.
    while (expected < kCount)
        if (queue.pop(got)) {
            ASSERT_EQ(got, expected);
            ++expected;
        }
    writer.join();
}

TEST(Timer, TicksOnTheDriverInTimeOrder) {
    ManualTimerDriver driver;
    // The order of these locals matters: the timers are destroyed first, then the scope, and the
    // driver they depend on last.
    ScopedTimerDriver scope(driver);
    std::vector<std::string> log;
    Timer fast([&] { log.push_back("fast"); }, 20);
    Timer slow([&] { log.push_back("slow"); }, 50);
    driver.advance(19);
    EXPECT_TRUE(log.empty());
    driver.advance(81);  // now 100: fast at 20 40 60 80 100, slow at 50 100
    // At 100 both timers are due, and fast goes first.
    EXPECT_EQ(log, (std::vector<std::string>{"fast", "fast", "slow", "fast", "fast", "fast", "slow"}));
    slow.stop();
    EXPECT_EQ(driver.activeCount(), 1);
}

TEST(Timer, ATickThatFindsTheTimerLockHeldIsSkipped) {
    ManualTimerDriver driver;
    ScopedTimerDriver scope(driver);
    int ticks = 0;
    Timer t([&] { ++ticks; }, 20);
    {
        std::lock_guard<std::mutex> held(timerLock());
        driver.advance(20);
    }
    EXPECT_EQ(ticks, 0);
    // The missed tick is dropped and not made up later: two periods have passed but the count is
    // 1.
    driver.advance(20);
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, ANestedLoopInsideACallbackDoesNotDeadlock) {
    ManualTimerDriver driver;
    ScopedTimerDriver scope(driver);
    int outerTicks = 0;
    int innerTicks = 0;
    Timer outer(
        [&] {
            ++outerTicks;
            driver.advance(20);  // runs the other timer's due tick while this callback holds the lock
        },
        20);
    Timer inner([&] { ++innerTicks; }, 20);
    driver.advance(20);
    EXPECT_EQ(outerTicks, 1);
    // Both timers are due again within the nested advance, but the lock is held by the outer
    // callback, so those ticks are skipped and neither count rises.
    EXPECT_EQ(innerTicks, 0);
    EXPECT_EQ(driver.now(), 40);  // the nested advance moved the clock on; it never goes back
}

TEST(Timer, WithoutADriverNothingRuns) {
    // The driver is global, so the previous one is kept and put back for the tests that follow.
    TimerDriver* previous = timerDriver();
    setTimerDriver(nullptr);
    Timer t([] { ADD_FAILURE(); }, 20);
    EXPECT_FALSE(t.running());
    setTimerDriver(previous);
}

class IdlePlugin : public IPlugAPIBase {
public:
    // The base class starts the idle timer, so nothing here has to.
    IdlePlugin() : IPlugAPIBase(Config{}, EAPI::APP) {}
    void idle() override { ++ticks; }
    int ticks = 0;
};

TEST(IdleTimer, RunsEvery20MsFromConstructionToDestruction) {
    ManualTimerDriver driver;
    ScopedTimerDriver scope(driver);
    {
        IdlePlugin plug;
        driver.advance(100);
        // 100 ms at one tick every 20 ms gives 5.
        EXPECT_EQ(plug.ticks, 5);
        EXPECT_EQ(driver.activeCount(), 1);
    }
    EXPECT_EQ(driver.activeCount(), 0);
    // Time runs on after the plug-in is gone; a timer left behind would call into a destroyed
    // object here.
    driver.advance(100);
}

}  // namespace
}  // namespace iplug
