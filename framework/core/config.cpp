#include "framework/core/config.h"

#include <cctype>

namespace iplug {

namespace {

// Reads a decimal count at text[pos]; false when there is none or it is absurdly long.
bool readCount(const std::string& text, size_t& pos, int32_t& out) {
    const size_t start = pos;
    int32_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        if (pos - start >= 6) return false;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    out = value;
    return pos > start;
}

}  // namespace

ChannelIO parseChannelIO(const std::string& text) {
    ChannelIO io;
    size_t pos = 0;
    int32_t in = 0;
    int32_t out = 0;
    if (!readCount(text, pos, in) || pos >= text.size() || text[pos] != '-') return io;
    ++pos;
    if (!readCount(text, pos, out) || pos != text.size()) return io;
    io.inputs = in;
    io.outputs = out;
    return io;
}

}  // namespace iplug
