// The factory sample files as the build makes them: exactly the files the bank names,
// each starting at once, ending without a click, peaking at -1 dBFS and, where it holds a
// pitch, playing its name's note as the engine's pitch detector hears it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "data/factory_presets.h"
#include "engine/dsp/pitch_analysis.h"
#include "instance/audio_file.h"
#include "tools/sample_check.h"

namespace velquorin {
namespace {

// The factory samples lie directly in the Resources folder beside the program.
const std::string kResources = VELQUORIN_RESOURCES_DIR;
const std::string kSampleDescription = VELQUORIN_SOURCE_DIR "/tools/factory_samples.txt";

double dB(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }

struct SampleDescription {
    std::string stem;
    bool pitched = false;
};

std::vector<SampleDescription> sampleDescriptions() {
    std::vector<SampleDescription> out;
    std::ifstream in(kSampleDescription);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') out.push_back({line.substr(1, line.find(']') - 1)});
        if (line == "pitched" && !out.empty()) out.back().pitched = true;
    }
    return out;
}

TEST(FactorySamples, EveryNamedFileStartsAtOnceEndsQuietlyAndPlaysItsRoot) {
    std::set<std::string> named;
    for (const FactoryPreset& p : kFactoryPresets)
        if (p.sampleFile != nullptr) named.insert(std::string(p.sampleFile).substr(std::string("Factory/").size()));
    const std::vector<SampleDescription> described = sampleDescriptions();
    std::set<std::string> made;
    for (const SampleDescription& d : described) made.insert(d.stem + ".wav");
    EXPECT_EQ(named.size(), 63u);
    EXPECT_EQ(made, named) << "the description makes exactly the files the bank names";

    for (const SampleDescription& d : described) {
        SCOPED_TRACE(d.stem);
        std::vector<std::vector<float>> channels;
        float rate = 0.0f;
        std::string error;
        ASSERT_TRUE(loadAudioFile(kResources + "/" + d.stem + ".wav", channels, rate, error)) << error;
        const size_t frames = channels[0].size();
        std::vector<float> mono(frames, 0.0f);
        for (const std::vector<float>& c : channels)
            for (size_t i = 0; i < frames; ++i) mono[i] += c[i] / static_cast<float>(channels.size());
        float peak = 0.0f;
        size_t onset = frames;
        for (const std::vector<float>& c : channels)
            for (size_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(c[i]));
        for (const std::vector<float>& c : channels)
            for (size_t i = 0; i < frames; ++i)
                if (std::fabs(c[i]) > peak * 0.01f) {  // -40 dB below the peak
                    onset = std::min(onset, i);
                    break;
                }
        EXPECT_NEAR(dB(peak), -1.0, 0.1);
        EXPECT_LE(onset / rate, 0.005) << "starts within 5 ms";
        // The last 10 ms fade to nothing: no step at the end.
        double tail = 0.0;
        const size_t window = static_cast<size_t>(0.01f * rate);
        for (size_t i = frames - window; i < frames; ++i) tail += static_cast<double>(mono[i]) * mono[i];
        EXPECT_LT(dB(std::sqrt(tail / window)) - dB(peak), -50.0) << "the end is quiet";
        for (const std::vector<float>& c : channels) EXPECT_LT(std::fabs(c.back()), 1e-4f) << "the last sample";
        EXPECT_GE(frames / rate, 0.04);
        EXPECT_LE(frames / rate, 12.0);
        if (d.pitched) {
            const float hz = tools::steadyPitch(mono.data(), frames, rate);
            const double root = 440.0 * std::pow(2.0, (noteFromFileName(d.stem + ".wav") - 69) / 12.0);
            ASSERT_GT(hz, 0.0f) << "no pitch found";
            EXPECT_NEAR(1200.0 * std::log2(hz / root), 0.0, 25.0) << "cents from the root";
        }
    }
}

}  // namespace
}  // namespace velquorin
