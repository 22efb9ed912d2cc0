#pragma once
// Measurements on rendered audio: frequency by zero crossings or by the peak of a
// windowed spectrum, the amplitude of one component, and an engine renderer in host blocks.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace velquorin::test {

struct StereoBuffer {
    std::vector<float> left;
    std::vector<float> right;
};

// A fresh engine (kept off the stack), prepared for the rate when it is not 48 kHz.
std::unique_ptr<Engine> makeEngine(double sampleRate = 48000.0);

// Renders frames samples in host blocks of blockSize.
StereoBuffer render(Engine& engine, int64_t frames, int32_t blockSize = 64);

// Times in samples of the rising zero crossings, found by linear interpolation.
std::vector<double> risingCrossings(const std::vector<float>& x);

// Mean frequency in Hz over the span from the first to the last rising crossing.
double crossingFrequency(const std::vector<float>& x, double sampleRate);

// One frequency estimate per cycle: (time of the cycle's centre in samples, Hz).
struct CycleFrequency {
    double time;
    double hz;
};
std::vector<CycleFrequency> cycleFrequencies(const std::vector<float>& x, double sampleRate);

// Amplitude of the sinusoid at hz, from a Hann-windowed transform (components far from
// hz contribute nothing measurable).
double amplitudeAt(const std::vector<float>& x, double sampleRate, double hz);

// The frequency of the strongest component within hz +- range, refined to a small
// fraction of a cent.
double peakFrequency(const std::vector<float>& x, double sampleRate, double hz, double range);

// Pitch difference in cents.
double cents(double hz, double referenceHz);

}  // namespace velquorin::test
