/*
 * Exercises the bulk allocator by filling blocks with a known byte and reading it back while other
 * blocks are live, first on one thread and then on four. The last test goes through a whole
 * engine, rendering the same patch twice so that leftovers in reused memory would show up as a
 * difference. Each block is released with the byte count it was requested with.
 */
#include "engine/dsp/bulk_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"

namespace velquorin {
namespace {

// Keeps the size because releaseBulk needs it, and the fill byte so that the contents can be
// checked later. A null p marks a block already released.
struct Held {
    unsigned char* p;
    std::size_t bytes;
    unsigned char mark;
};

// Writes the whole block, so an overlap with a live block destroys that block's mark. The caller
// must release the result.
Held take(std::size_t bytes, unsigned char mark) {
    auto* p = static_cast<unsigned char*>(allocateBulk(bytes));
    std::memset(p, mark, bytes);
    return {p, bytes, mark};
}

bool intact(const Held& h) {
    for (std::size_t i = 0; i < h.bytes; ++i)
        if (h.p[i] != h.mark) return false;
    return true;
}

TEST(BulkMemory, LiveBlocksAreAlignedAndNeverOverlap) {
    // Below and above the threshold, odd sizes, a block of a whole region and one larger
    // than a region; then every other one released and the gaps taken by other sizes.
    const std::size_t first[] = {100,      kBulkThreshold - 1, kBulkThreshold, 131072,    100001,
                                 2u << 20, 3u << 20,           16u << 20,      17u << 20, 524288};
    const std::size_t second[] = {131072, 70000, 2u << 20, 4096, 1u << 20};
    std::vector<Held> held;
    // Each block gets its own mark, 1 to 10 for the first round and 11 to 15 for the second, so
    // bytes written by a neighbour can't pass for its own.
    unsigned char mark = 1;
    for (std::size_t bytes : first) held.push_back(take(bytes, mark++));
    for (std::size_t i = 0; i < held.size(); i += 2) {
        releaseBulk(held[i].p, held[i].bytes);
        held[i].p = nullptr;
    }
    for (std::size_t bytes : second) held.push_back(take(bytes, mark++));
    // Checking waits until all requests are done, so damage done by a later block to an earlier
    // one is seen too.
    for (const Held& h : held) {
        if (h.p == nullptr) continue;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h.p) % kBulkAlignment, 0u) << h.bytes;
        EXPECT_TRUE(intact(h)) << "block of " << h.bytes << " bytes overwritten";
    }
    for (const Held& h : held)
        if (h.p != nullptr) releaseBulk(h.p, h.bytes);
}

TEST(BulkMemory, AReleasedBlockServesTheNextRequestOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds give every request its own allocation";
#else
    void* a = allocateBulk(262144);
    releaseBulk(a, 262144);
    void* b = allocateBulk(262144);
    EXPECT_EQ(a, b);
    releaseBulk(b, 262144);
#endif
}

TEST(BulkMemory, ThreadsAllocateAndReleaseSafely) {
    std::vector<std::thread> threads;
    std::vector<int> broken(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &broken] {
            for (int i = 0; i < 200; ++i) {
                // The remainder stays below 600000, so each request is at least kBulkThreshold. On
                // thread 0 the extra is 593925 at i = 75 and wraps to 1844 at i = 76, which mixes
                // large and small sizes.
                const std::size_t bytes = kBulkThreshold + static_cast<std::size_t>((i * 7919 + t * 104729) % 600000);
                const Held h = take(bytes, static_cast<unsigned char>(t + 1));
                std::this_thread::yield();
                // Each thread counts only in its own element, so no lock is needed, and the totals
                // are read after the joins.
                if (h.p[0] != h.mark || h.p[bytes / 2] != h.mark || h.p[bytes - 1] != h.mark) ++broken[t];
                releaseBulk(h.p, h.bytes);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(broken[t], 0) << "thread " << t;
}

// An engine made in the memory an engine before it used, delay lines full of its sound,
// renders exactly what that engine rendered.
TEST(BulkMemory, AnEngineInReusedMemoryRendersLikeTheOneBefore) {
    using namespace param;
    // The engine is destroyed when the lambda returns, which frees its memory before the next call
    // builds another.
    const auto render = [] {
        auto engine = std::make_unique<Engine>();
        engine->setParam(oscCount, 2.0f);                    // "3"
        engine->setParam(sourceParam(1, src::Type), 1.0f);   // resonator
        engine->setParam(sourceParam(1, src::Model), 1.0f);  // string
        engine->setParam(sourceParam(2, src::Type), 1.0f);   // modal resonator
        for (int32_t p : {fxOn, phaserOn, delayOn, reverbOn}) engine->setParam(p, 1.0f);
        engine->prepare(48000.0);
        for (int32_t i = 0; i < 6; ++i) engine->noteOn(36 + 7 * i, 0.9f);
        std::vector<float> out;
        float left[64], right[64];
        for (int32_t b = 0; b < 200; ++b) {
            engine->process(left, right, 64, 0);
            out.insert(out.end(), left, left + 64);
            out.insert(out.end(), right, right + 64);
        }
        return out;
    };
    const std::vector<float> first = render();
    const std::vector<float> second = render();
    ASSERT_EQ(first.size(), second.size());
    // Compares bit for bit, with no tolerance, since any leftover sound would alter the samples.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    float peak = 0.0f;
    for (float x : first) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 1e-3f);  // the patch is heard
}

}  // namespace
}  // namespace velquorin
