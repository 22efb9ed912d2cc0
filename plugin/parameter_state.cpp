/*
 * Turns the parameter values into a byte chunk and back. Numbers are taken apart and rebuilt by
 * shifts, low byte first, so the layout is the same whatever the machine's byte order. Loading
 * collects a full set of values before handing it to the host in one call, so a chunk cut short
 * after the magic still sets each parameter.
 */
#include "plugin/parameter_state.h"

#include <cstring>

namespace velquorin {

namespace {

void putInt32(std::vector<uint8_t>& out, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

int32_t readInt32(const uint8_t* p) {
    // Widened to unsigned first: p[3] as a signed int shifted by 24 would overflow from 0x80 up.
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

void putDouble(std::vector<uint8_t>& out, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

double readDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

std::vector<uint8_t> saveParameterState(Instance::Host& host) {
    std::vector<uint8_t> out;
    out.reserve(16 + 8 * static_cast<size_t>(kParamCount));
    putInt32(out, kStateMagic);
    putInt32(out, kStateVersion);
    putInt32(out, kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i) putDouble(out, host.paramValue(i));
    putInt32(out, 0);  // the tail: nothing yet
    return out;
}

uint64_t loadParameterState(Instance::Host& host, const uint8_t* bytes, uint64_t size) {
    if (bytes == nullptr || size < 4 || readInt32(bytes) != kStateMagic) return 0;
    uint64_t pos = 4;
    int64_t count = 0;
    if (size >= 8) pos = 8;  // the version is not compared
    if (size >= 12) {
        count = readInt32(bytes + 8);
        pos = 12;
    }
    std::vector<double> values(static_cast<size_t>(kParamCount));
    for (int32_t i = 0; i < kParamCount; ++i) values[static_cast<size_t>(i)] = kParamTable[i].def;
    // pos never passes size, so the unsigned difference cannot wrap. A negative count reads
    // nothing, and one that is too large stops at the last whole value.
    for (int64_t i = 0; i < count && size - pos >= 8; ++i) {
        const double v = readDouble(bytes + pos);
        pos += 8;
        if (i < kParamCount) values[static_cast<size_t>(i)] = v;
    }
    host.setAllParams(values);
    if (size - pos >= 4) {
        const int32_t n = readInt32(bytes + pos);
        pos += 4;
        // A negative length or one beyond the end uses up only its own four bytes.
        if (n >= 0 && size - pos >= static_cast<uint64_t>(n)) pos += static_cast<uint64_t>(n);
    }
    return pos;
}

}  // namespace velquorin
