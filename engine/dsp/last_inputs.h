#pragma once
// The inputs of the last run of a set-up, kept bit for bit, so that a set-up whose inputs
// have not moved keeps the results it computed from them. Bits and not ==: +0 and -0
// compare equal but may give different results (through a division, say).

#include <bit>
#include <cstdint>
#include <cstring>

namespace velquorin {

template <int32_t N>
class LastInputs {
public:
    // True when the inputs are those of the last call, bit for bit. Otherwise stores them
    // and returns false: the caller computes its results from them.
    template <typename... T>
    bool same(T... inputs) {
        static_assert(sizeof...(T) == N, "one value per input");
        const uint32_t now[N] = {bitsOf(inputs)...};
        uint32_t differ = 0;
        for (int32_t i = 0; i < N; ++i) differ |= now[i] ^ bits_[i];
        if (differ == 0 && valid_) return true;
        for (int32_t i = 0; i < N; ++i) bits_[i] = now[i];
        valid_ = true;
        return false;
    }

    // The next call to same() returns false.
    void forget() { valid_ = false; }

private:
    static uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }
    static uint32_t bitsOf(int32_t x) { return static_cast<uint32_t>(x); }

    uint32_t bits_[N] = {};
    bool valid_ = false;
};

// The same for N consecutive floats (a block of parameter values), compared as bytes: the
// library's compare runs a whole vector at a time.
template <int32_t N>
class LastBlock {
public:
    // True when first[0..N) are the values of the last call, bit for bit; otherwise
    // stores them and returns false.
    bool same(const float* first) {
        if (valid_ && std::memcmp(first, bits_, sizeof bits_) == 0) return true;
        std::memcpy(bits_, first, sizeof bits_);
        valid_ = true;
        return false;
    }

    void forget() { valid_ = false; }

private:
    uint32_t bits_[N] = {};
    bool valid_ = false;
};

}  // namespace velquorin
