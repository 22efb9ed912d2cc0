#pragma once
// Memory for the engine's large state: the Engine object itself, its delay lines and its
// string memory, about 9 MB at 48 kHz. A block reads and writes a few hundred scattered
// places of it; on 4 KB pages each is a translation of its own, and the first block after
// prepare (which has just cleared megabytes, page by page) finds none of them cached. So
// requests of kBulkThreshold bytes and more are carved from 2 MB-aligned regions that the
// system is asked to back with large pages, where a handful of translations cover it all.
//
// A released block is kept and handed out again to a request it can hold (engines at one
// rate ask for the same sizes), so a new engine gets memory that is already mapped;
// regions are never given back. Allocating and releasing take a lock: they happen in
// construction, prepare and destruction, never while rendering. In sanitizer builds every
// request goes to operator new, so that each buffer keeps its own bounds checks.

#include <cstddef>
#include <new>
#include <vector>

namespace velquorin {

inline constexpr std::size_t kBulkThreshold = std::size_t{64} << 10;  // bytes
inline constexpr std::size_t kBulkAlignment = 64;                     // of every block

// bytes of memory aligned to kBulkAlignment; throws std::bad_alloc when none is left.
void* allocateBulk(std::size_t bytes);
// Gives back a block from allocateBulk with the size it was asked for.
void releaseBulk(void* block, std::size_t bytes) noexcept;

template <typename T>
struct BulkAllocator {
    using value_type = T;
    BulkAllocator() = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocateBulk(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseBulk(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const BulkAllocator<U>&) const noexcept {
        return true;
    }
};

// The float storage of delay lines and string memory.
using BulkBuffer = std::vector<float, BulkAllocator<float>>;

}  // namespace velquorin
