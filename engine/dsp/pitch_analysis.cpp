#include "engine/dsp/pitch_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velquorin {
namespace {

// ASCII classification only: names are UTF-8 and every byte of a multi-byte character
// counts as neither a letter nor a digit.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int32_t semitoneOf(char c) {
    switch (c) {
        case 'C':
        case 'c':
            return 0;
        case 'D':
        case 'd':
            return 2;
        case 'E':
        case 'e':
            return 4;
        case 'F':
        case 'f':
            return 5;
        case 'G':
        case 'g':
            return 7;
        case 'A':
        case 'a':
            return 9;
        case 'B':
        case 'b':
            return 11;
        default:
            return -1;
    }
}

constexpr float kYinThreshold = 0.15f;

}  // namespace

int32_t noteFromFileName(std::string_view fileName) {
    std::string_view name = fileName;
    // Cut an extension of up to four characters; a leading dot starts a name, not one.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 5) name = name.substr(0, dot);

    int32_t result = -1;
    const std::size_t size = name.size();
    for (std::size_t i = 0; i < size; ++i) {
        const int32_t semitone = semitoneOf(name[i]);
        if (semitone < 0) continue;
        if (i > 0 && isAsciiLetter(name[i - 1])) continue;  // the note letter starts a word
        int32_t note = semitone;
        std::size_t j = i + 1;
        if (j < size && name[j] == '#') {
            note += 1;
            ++j;
        } else if (j < size && name[j] == 'b') {
            note -= 1;
            ++j;
        }
        int32_t sign = 1;
        if (j < size && name[j] == '-') {
            sign = -1;
            ++j;
        }
        if (j >= size || !isAsciiDigit(name[j])) continue;
        if (j + 1 < size && (isAsciiLetter(name[j + 1]) || isAsciiDigit(name[j + 1]))) continue;
        const int32_t octave = sign * (name[j] - '0');
        note += 12 * octave + 12;                     // C4 is 60, C-1 is 0
        if (note >= 0 && note <= 127) result = note;  // a later note replaces an earlier one
    }
    return result;
}

float detectPitch(const float* samples, int32_t length, float sampleRate) {
    if (samples == nullptr || !(sampleRate > 0.0f)) return 0.0f;
    // The longest lag must leave a window of 256 samples; testing this before converting
    // also keeps absurd rates from overflowing the lag count.
    const float longestLag = sampleRate / 40.0f;
    if (!(longestLag < static_cast<float>(length))) return 0.0f;
    const int32_t tauMax = static_cast<int32_t>(longestLag);
    const int32_t tauMin = static_cast<int32_t>(sampleRate / 2000.0f);
    int32_t window = length - tauMax;
    if (window < 256) return 0.0f;
    window = std::min(window, 2048);
    if (tauMin >= tauMax) return 0.0f;

    // Difference function, then its cumulative-mean normalisation.
    std::vector<double> normalized(static_cast<std::size_t>(tauMax) + 1);
    normalized[0] = 1.0;
    double running = 0.0;
    for (int32_t tau = 1; tau <= tauMax; ++tau) {
        double d = 0.0;
        for (int32_t j = 0; j < window; ++j) {
            const double v = static_cast<double>(samples[j]) - static_cast<double>(samples[j + tau]);
            d += v * v;
        }
        running += d;
        normalized[static_cast<std::size_t>(tau)] = running > 0.0 ? tau * d / running : 1.0;
    }

    int32_t tau = std::max(tauMin, 2);
    while (tau < tauMax && !(normalized[static_cast<std::size_t>(tau)] < kYinThreshold)) ++tau;
    if (tau >= tauMax) return 0.0f;
    while (tau + 1 < tauMax &&
           normalized[static_cast<std::size_t>(tau) + 1] < normalized[static_cast<std::size_t>(tau)]) {
        ++tau;
    }

    // Parabola through the minimum and its neighbours. When the first lag searched is
    // already below the threshold its left neighbour was never checked, and a nearly
    // straight run of values makes the parabola's vertex land anywhere (even beyond lag
    // 0, a negative frequency). The vertex is only trusted between the two neighbours.
    const double a = normalized[static_cast<std::size_t>(tau) - 1];
    const double b = normalized[static_cast<std::size_t>(tau)];
    const double c = normalized[static_cast<std::size_t>(tau) + 1];
    const double den = a - 2.0 * b + c;
    double shift = std::abs(den) > 1e-12 ? (a - c) * 0.5 / den : 0.0;
    if (!std::isfinite(shift)) shift = 0.0;
    shift = std::clamp(shift, -1.0, 1.0);

    const float frequency = static_cast<float>(sampleRate / (tau + shift));
    return std::isfinite(frequency) && frequency > 0.0f ? frequency : 0.0f;
}

}  // namespace velquorin
