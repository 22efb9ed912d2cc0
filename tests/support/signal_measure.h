#pragma once

#include <cmath>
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

// The default patch's gains: volume -6 dB plus the chain's 12 dB of headroom, and one
// source at full level summing at 0.05 x sqrt(3).
inline const double kDefaultOutputGain = std::pow(10.0, 6.0 / 20.0);
inline const double kOneSourceGain = 0.05 * std::sqrt(3.0);

// Sets parameter `offset` of source slot `slot`.
void setSource(Engine& engine, int32_t slot, int32_t offset, float value);

// Equal-tempered frequency of a (fractional) MIDI note, A4 = 440 Hz.
inline double noteHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

}  // namespace velquorin::test
