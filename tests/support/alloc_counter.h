#pragma once
// Counts heap allocations made by the current thread, so tests can prove that a
// rendering path never allocates. The test binaries replace the global operator new.

#include <cstdint>

namespace velquorin::test {

// Allocations on this thread since it started.
uint64_t allocationCount();

// Counts the allocations made between construction and count().
class AllocationScope {
public:
    AllocationScope() : start_(allocationCount()) {}
    uint64_t count() const { return allocationCount() - start_; }

private:
    uint64_t start_;
};

}  // namespace velquorin::test
