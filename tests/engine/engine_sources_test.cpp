// Every source type sounds through the whole engine: a played note gives finite,
// bounded output at the note's pitch where the source has one.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_index.h"
#include "engine/sources/sample/sample.h"

namespace velquorin {
namespace {

struct Rendered {
    std::vector<float> left, right;
};

Rendered renderNote(Engine& e, int32_t note, int32_t frames) {
    Rendered r{std::vector<float>(frames), std::vector<float>(frames)};
    e.noteOn(note, 1.0f);
    for (int32_t f = 0; f < frames; f += 256) {
        const int32_t n = std::min(256, frames - f);
        e.process(r.left.data() + f, r.right.data() + f, n, 0);
    }
    return r;
}

double rms(const std::vector<float>& x, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// Frequency of the strongest periodicity by zero crossings with interpolation.
double zeroCrossingFrequency(const std::vector<float>& x, size_t from, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

TEST(EngineSources, EveryTypeSoundsFiniteAndBounded) {
    struct Case {
        const char* name;
        float type;
        float wave;
        bool pitched;  // a plain sine-like fundamental at the note
    };
    const Case cases[] = {
        {"sine", 0.0f, 11.0f, true},
        {"saw", 0.0f, 0.0f, false},
        {"bank table", 0.0f, 3.0f, false},
        {"noise", 0.0f, 27.0f, false},
        {"resonator", 1.0f, 11.0f, false},
        {"FM", 2.0f, 11.0f, true},
        {"phase distortion", 3.0f, 11.0f, false},
        {"air", 4.0f, 11.0f, false},
    };
    for (const Case& c : cases) {
        auto e = std::make_unique<Engine>();
        e->setParam(param::sourceParam(0, param::src::Type), c.type);
        e->setParam(param::sourceParam(0, param::src::Wave), c.wave);
        const Rendered r = renderNote(*e, 69, 24000);
        double peak = 0.0;
        for (size_t i = 0; i < r.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(r.left[i]) && std::isfinite(r.right[i])) << c.name;
            peak = std::max(peak, static_cast<double>(std::fabs(r.left[i])));
        }
        EXPECT_GT(rms(r.left, 4800), 1e-3) << c.name;
        EXPECT_LT(peak, 2.0) << c.name;
        if (c.pitched) {
            EXPECT_NEAR(zeroCrossingFrequency(r.left, 4800, 48000.0), 440.0, 0.5) << c.name;
        }
    }
}

TEST(EngineSources, PublishedSamplePlaysRelativeToItsRoot) {
    // One second of a 220 Hz sine named after its note: A3 is the root.
    const int32_t frames = 48000;
    std::vector<float> tone(frames);
    for (int32_t i = 0; i < frames; ++i) tone[i] = 0.8f * std::sin(2.0 * M_PI * 220.0 * i / 48000.0);
    const float* channels[] = {tone.data()};
    std::shared_ptr<const Sample> sample = Sample::create(channels, 1, frames, 48000.0f, "Tone A3.wav");
    ASSERT_TRUE(sample);
    ASSERT_NEAR(sample->rootFrequency, 220.0f, 0.01f);

    auto e = std::make_unique<Engine>();
    e->setParam(param::sourceParam(0, param::src::Wave), 40.0f);  // "Sample"
    e->setParam(param::sourceParam(0, param::src::Mode), 0.0f);   // one-shot
    e->samples[0].store(sample.get());
    // An octave above the root plays the sample at twice its speed.
    const Rendered r = renderNote(*e, 69, 12000);
    EXPECT_NEAR(zeroCrossingFrequency(r.left, 2400, 48000.0), 440.0, 1.0);

    // Without a sample the source is silent.
    auto silent = std::make_unique<Engine>();
    silent->setParam(param::sourceParam(0, param::src::Wave), 40.0f);
    const Rendered quiet = renderNote(*silent, 69, 4800);
    EXPECT_EQ(rms(quiet.left, 0), 0.0);
    e->samples[0].store(nullptr);
}

}  // namespace
}  // namespace velquorin
