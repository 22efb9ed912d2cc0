#include "engine/dsp/bulk_memory.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velquorin {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCarve = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCarve = false;
#else
constexpr bool kCarve = true;
#endif
#else
constexpr bool kCarve = true;
#endif

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kRegionSize = std::size_t{16} << 20;
constexpr std::size_t kBlockGrain = 4096;  // blocks start on page boundaries

constexpr std::size_t roundUp(std::size_t n, std::size_t grain) { return (n + grain - 1) / grain * grain; }

struct Block {
    char* start;
    std::size_t capacity;
    bool free;
};

// Every block handed out or kept, and the unused tail of the newest region.
struct Pool {
    std::mutex lock;
    std::vector<Block> blocks;
    char* tail = nullptr;
    std::size_t tailLeft = 0;

    void* allocate(std::size_t bytes) {
        const std::size_t wanted = roundUp(bytes, kBlockGrain);
        std::lock_guard<std::mutex> hold(lock);
        // Room for a new block and an old tail first, so nothing below throws once a
        // region is taken.
        blocks.reserve(blocks.size() + 2);
        // The smallest kept block that holds the request.
        Block* best = nullptr;
        for (Block& b : blocks)
            if (b.free && b.capacity >= wanted && (best == nullptr || b.capacity < best->capacity)) best = &b;
        if (best != nullptr) {
            best->free = false;
            return best->start;
        }
        if (tailLeft < wanted) newRegion(wanted);
        char* start = tail;
        tail += wanted;
        tailLeft -= wanted;
        blocks.push_back({start, wanted, false});
        return start;
    }

    void release(void* p) {
        std::lock_guard<std::mutex> hold(lock);
        for (Block& b : blocks)
            if (b.start == p) {
                b.free = true;
                return;
            }
    }

    void newRegion(std::size_t wanted) {
        const std::size_t size = roundUp(std::max(wanted, kRegionSize), kLargePage);
        char* region = static_cast<char*>(std::aligned_alloc(kLargePage, size));
        if (region == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Advice only: without large pages the region works the same on small ones.
        madvise(region, size, MADV_HUGEPAGE);
#endif
        // The old region's unused tail stays available as a kept block.
        if (tailLeft > 0) blocks.push_back({tail, tailLeft, true});
        tail = region;
        tailLeft = size;
    }
};

// Never destroyed: an engine may outlive static destruction order, and the regions stay
// reachable from here for leak checkers.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void* allocateBulk(std::size_t bytes) {
    if (!kCarve || bytes < kBulkThreshold) return ::operator new (bytes, std::align_val_t{kBulkAlignment});
    return pool().allocate(bytes);
}

void releaseBulk(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (!kCarve || bytes < kBulkThreshold) {
        ::operator delete (block, std::align_val_t{kBulkAlignment});
        return;
    }
    pool().release(block);
}

}  // namespace velquorin
