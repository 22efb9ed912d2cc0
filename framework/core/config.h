#pragma once
// The configuration record a plug-in hands to the framework's base constructor.

#include <cstdint>
#include <string>

namespace iplug {

// Four characters packed big-endian, first character in the top byte ('Velq' style codes).
constexpr uint32_t fourCharCode(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

enum class PlugType : int32_t { Effect = 0, Instrument = 1, MidiEffect = 2 };

struct Config {
    int32_t nParams = 0;
    int32_t nPresets = 0;
    std::string channelIOStr;  // "inputs-outputs", e.g. "0-2"
    std::string pluginName;
    std::string productName;
    std::string mfrName;
    int32_t vendorVersion = 0;  // 0xMMMMmmpp: major, minor, patch
    uint32_t uniqueId = 0;
    uint32_t mfrId = 0;
    int32_t latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMpe = false;
    bool plugDoesStateChunks = false;
    PlugType plugType = PlugType::Effect;
    bool plugHasUI = false;
    int32_t plugWidth = 0;
    int32_t plugHeight = 0;
    int32_t plugMinWidth = 0;
    int32_t plugMaxWidth = 0;
    int32_t plugMinHeight = 0;
    int32_t plugMaxHeight = 0;
    bool plugHostResize = false;
    std::string bundleId;
    std::string appGroupId;
};

// Counts of input and output channels read from Config::channelIOStr ("0-2" gives 0 and 2).
// A malformed text gives 0 and 0.
struct ChannelIO {
    int32_t inputs = 0;
    int32_t outputs = 0;
};
ChannelIO parseChannelIO(const std::string& text);

}  // namespace iplug
