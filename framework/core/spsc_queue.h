#pragma once
// A single-writer, single-reader queue of N usable slots between two threads. A push that
// finds the queue full is refused (the item is dropped by the caller). Neither side locks
// or allocates.

#include <atomic>
#include <cstdint>

namespace iplug {

template <class T, uint32_t N>
class IPlugQueue {
public:
    // Writer side. False when N items are waiting.
    bool push(const T& item) {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= N) return false;
        slots_[w % N] = item;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Reader side. False when empty.
    bool pop(T& item) {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        if (write_.load(std::memory_order_acquire) == r) return false;
        item = slots_[r % N];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

    uint32_t sizeApprox() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    static constexpr uint32_t capacity() { return N; }

private:
    // Free-running counters: their difference is the fill, their value modulo N the slot.
    static_assert(N > 0 && (N & (N - 1)) == 0, "N must be a power of two so the counters wrap cleanly");
    T slots_[N] = {};
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
};

}  // namespace iplug
