#pragma once
// Single-writer, single-reader ring that carries audio-thread values to the UI thread.
// One slot always stays free, so a ring of Size slots holds at most Size - 1 values.
// Neither side ever waits: a value that finds the ring full is dropped.

#include <atomic>
#include <cstdint>

namespace velquorin {

template <typename T, int32_t Size>
struct FeedRing {
    static_assert(Size >= 2, "a ring needs one free slot besides its values");

    T slots[Size] = {};
    std::atomic<int32_t> writeIndex{0};
    std::atomic<int32_t> readIndex{0};

    // Writer side. Stores the slot before it publishes the new write index.
    bool push(const T& value) {
        const int32_t w = writeIndex.load(std::memory_order_relaxed);
        const int32_t next = (w + 1) % Size;
        if (next == readIndex.load(std::memory_order_acquire)) return false;
        slots[w] = value;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    // Reader side. Reads the slot before it publishes the new read index.
    bool pop(T& value) {
        const int32_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire)) return false;
        value = slots[r];
        readIndex.store((r + 1) % Size, std::memory_order_release);
        return true;
    }

    // Values waiting; exact only on a side whose partner is idle.
    int32_t size() const {
        const int32_t w = writeIndex.load(std::memory_order_acquire);
        const int32_t r = readIndex.load(std::memory_order_acquire);
        return (w - r + Size) % Size;
    }
};

}  // namespace velquorin
