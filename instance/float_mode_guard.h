#pragma once
// Turns on flush-to-zero and denormals-are-zero for the lifetime of the guard and then
// restores the floating-point control state it found. Denormal numbers in feedback
// paths (filters, reverb tails) would otherwise cost many times a normal operation.
// Only x86-64 changes the mode; other processors keep the mode as they find it.

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace velquorin {

#if defined(__x86_64__) || defined(_M_X64)

class FloatModeGuard {
public:
    static constexpr unsigned kFlushToZero = 0x8000u;
    static constexpr unsigned kDenormalsAreZero = 0x0040u;

    FloatModeGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FloatModeGuard() { _mm_setcsr(saved_); }
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;

private:
    unsigned saved_;
};

#else

class FloatModeGuard {
public:
    FloatModeGuard() = default;
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;
};

#endif

}  // namespace velquorin
