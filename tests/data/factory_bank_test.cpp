// The factory bank as a user meets it: every record applied the way the editor applies it
// (its values over the defaults, its slicer pattern, its factory sample) and played with a
// phrase that suits its category, then measured: it sounds, stays below -1 dBFS, sits at
// the level of its category, carries no DC, and sounds like its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/factory_presets.h"
#include "data/slicer_patterns.h"
#include "engine/dsp/fft.h"
#include "engine/dsp/pitch_analysis.h"
#include "engine/params/param_index.h"
#include "engine/params/param_registry.h"
#include "instance/audio_file.h"
#include "instance/instance.h"
#include "tests/support/fake_host.h"
#include "tests/support/loudness.h"
#include "tools/sample_check.h"

namespace velquorin {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 64;
// The factory samples lie directly in the Resources folder beside the program.
const std::string kResources = VELQUORIN_RESOURCES_DIR;

double dB(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }

// ---- The phrases ----

enum class Phrase { Chord, Hit, Low, Line };

Phrase phraseOf(const std::string& category) {
    static const std::set<std::string> hits = {"Kick",       "Snare", "Clap", "Hat",
                                               "Percussion", "Pluck", "Bell", "Stabs"};
    if (hits.count(category)) return Phrase::Hit;
    if (category == "Bass") return Phrase::Low;
    if (category == "Lead") return Phrase::Line;
    return Phrase::Chord;
}

// Sustained sounds and hits are levelled among themselves.
bool isHit(const std::string& category) { return phraseOf(category) == Phrase::Hit; }

struct NoteEvent {
    double time;
    int key;
    bool on;
};

// The phrase from its base key, as note events with the render's length in seconds.
std::vector<NoteEvent> phraseEvents(Phrase phrase, int base, double& length) {
    std::vector<NoteEvent> events;
    switch (phrase) {
        case Phrase::Chord:  // a four-note chord held 12 s
            for (int interval : {0, 4, 7, 11}) events.push_back({0.0, base + interval, true});
            for (int interval : {0, 4, 7, 11}) events.push_back({12.0, base + interval, false});
            length = 12.5;
            break;
        case Phrase::Hit:
            events = {{0.0, base, true}, {0.25, base, false}};
            length = 2.5;
            break;
        case Phrase::Low:
            events = {{0.0, base, true}, {2.0, base, false}};
            length = 4.0;
            break;
        case Phrase::Line:  // legato: each note starts before the last one ends
            for (int i = 0; i < 4; ++i) {
                const int key = base + std::vector<int>{0, 2, 4, 7}[static_cast<size_t>(i)];
                events.push_back({0.5 * i, key, true});
                events.push_back({0.5 * i + 0.52, key, false});
            }
            std::stable_sort(events.begin(), events.end(),
                             [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
            length = 3.5;
            break;
    }
    return events;
}

// ---- Rendering a record ----

struct Render {
    std::vector<float> left, right;
    int baseKey = 60;
    std::string error;
};

Render renderRecord(const FactoryPreset& preset) {
    Render out;
    test::FakeHost host;
    host.resources = kResources;
    auto instance = std::make_unique<Instance>(&host);
    Engine& engine = instance->engine;
    for (int32_t i = 0; i < preset.valueCount; ++i) engine.setParam(preset.values[i].index, preset.values[i].value);
    if (preset.slicerPattern >= 0) {
        for (int32_t step = 0; step < kSlicerPatternSteps; ++step)
            engine.setParam(param::slicerStep1 + step,
                            kSlicerPatterns[preset.slicerPattern * kSlicerPatternSteps + step]);
    }
    const Phrase phrase = phraseOf(preset.category);
    out.baseKey = phrase == Phrase::Low ? 36 : 60;
    if (preset.sampleFile != nullptr) {
        std::string error;
        if (!instance->setOscSample(preset.sampleSource, preset.sampleFile, error)) {
            out.error = error.empty() ? "the sample does not load" : error;
            return out;
        }
        out.baseKey = noteFromFileName(preset.sampleFile);
    }
    instance->setSampleRate(kRate, kBlock);
    double length = 0.0;
    const std::vector<NoteEvent> events = phraseEvents(phrase, out.baseKey, length);
    const int64_t total = static_cast<int64_t>(length * kRate);
    out.left.resize(static_cast<size_t>(total));
    out.right.resize(static_cast<size_t>(total));
    size_t next = 0;
    for (int64_t start = 0; start < total; start += kBlock) {
        while (next < events.size() && static_cast<int64_t>(events[next].time * kRate) <= start) {
            if (events[next].on)
                engine.noteOn(events[next].key, 1.0f);
            else
                engine.noteOff(events[next].key);
            ++next;
        }
        engine.noteLogCount = 0;
        engine.noteTime = 0;
        const int32_t frames = static_cast<int32_t>(std::min<int64_t>(kBlock, total - start));
        engine.process(out.left.data() + start, out.right.data() + start, frames, 0);
    }
    return out;
}

// ---- Measures ----

struct Spectrum {
    double below150 = 0.0;  // fractions of the power
    double above2k = 0.0;
    double strongestHz = 0.0;  // below 750 Hz, to 3 Hz
};

// Welch's average of Hann-windowed 2048-point power spectra; bin 0 (DC) left out.
std::vector<double> powerSpectrum(const std::vector<float>& x) {
    std::vector<double> power(kFftSize / 2, 0.0);
    std::vector<double> re(kFftSize), im(kFftSize);
    for (size_t start = 0; start + kFftSize <= x.size(); start += kFftSize / 2) {
        for (size_t i = 0; i < kFftSize; ++i) {
            re[i] = (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kFftSize)) * x[start + i];
            im[i] = 0.0;
        }
        fft2048(re.data(), im.data());
        for (size_t m = 1; m < kFftSize / 2; ++m) power[m] += re[m] * re[m] + im[m] * im[m];
    }
    return power;
}

Spectrum spectrumOf(const Render& r) {
    std::vector<float> mono(r.left.size());
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (r.left[i] + r.right[i]);
    const std::vector<double> power = powerSpectrum(mono);
    Spectrum s;
    double total = 0.0, low = 0.0, high = 0.0;
    for (size_t m = 1; m < power.size(); ++m) {
        const double hz = static_cast<double>(m) * kRate / kFftSize;
        total += power[m];
        if (hz < 150.0) low += power[m];
        if (hz > 2000.0) high += power[m];
    }
    if (total > 0.0) s.below150 = low / total, s.above2k = high / total;
    // The strongest low component, finely: the mix averaged down to 6 kHz first (what
    // folds back from above is far weaker than a bass's low partials).
    constexpr size_t kDown = 8;
    std::vector<float> low6k(mono.size() / kDown);
    for (size_t i = 0; i < low6k.size(); ++i) {
        float sum = 0.0f;
        for (size_t k = 0; k < kDown; ++k) sum += mono[i * kDown + k];
        low6k[i] = sum / kDown;
    }
    const std::vector<double> fine = powerSpectrum(low6k);
    const size_t top = static_cast<size_t>(750.0 / (kRate / kDown) * kFftSize);
    const auto strongest = std::max_element(fine.begin() + 1, fine.begin() + static_cast<std::ptrdiff_t>(top));
    s.strongestHz = static_cast<double>(strongest - fine.begin()) * kRate / kDown / kFftSize;
    return s;
}

// The largest Hann-weighted mean over 2 s windows (stepped by 500 ms) in which the sound
// is on: a steady offset, or one that comes and goes with the notes. The window's low
// side lobes keep even a bass's fundamental out of it.
double dcOffset(const Render& r) {
    const size_t window = static_cast<size_t>(2.0 * kRate), step = static_cast<size_t>(0.5 * kRate);
    double worst = 0.0;
    for (size_t start = 0; start + window <= r.left.size(); start += step) {
        double sum = 0.0, weights = 0.0, energy = 0.0;
        for (size_t i = 0; i < window; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / window);
            const double x = 0.5 * (r.left[start + i] + r.right[start + i]);
            sum += w * x;
            weights += w;
            energy += x * x;
        }
        if (energy / window < 1e-6) continue;  // below -60 dBFS RMS: not sounding
        worst = std::max(worst, std::fabs(sum / weights));
    }
    return worst;
}

struct Measure {
    int index = 0;
    std::string error;
    double peak = 0.0;      // dBFS
    double loudness = 0.0;  // loudest 400 ms, LUFS
    double dc = 0.0;
    Spectrum spectrum;
    double pitchCents = 0.0;  // from the key's pitch, octaves aside; NaN when unmeasured
};

Measure measure(int index) {
    const FactoryPreset& preset = kFactoryPresets[index];
    Measure m;
    m.index = index;
    const Render r = renderRecord(preset);
    if (!r.error.empty()) {
        m.error = r.error;
        return m;
    }
    float peak = 0.0f;
    for (size_t i = 0; i < r.left.size(); ++i) peak = std::max({peak, std::fabs(r.left[i]), std::fabs(r.right[i])});
    m.peak = dB(peak);
    m.loudness = test::maxMomentaryLoudness(r.left, r.right, kRate);
    m.dc = dcOffset(r);
    m.spectrum = spectrumOf(r);
    m.pitchCents = std::nan("");
    // The pitch of the first note where the sound has one to check: a low note, a line's
    // first note or a pluck (chords, drums and the inharmonic bells have none the detector
    // can name). A sample record plays its file at the file's root, and the files' pitch
    // is checked on the files themselves.
    const Phrase phrase = phraseOf(preset.category);
    const bool pitched = phrase == Phrase::Low || phrase == Phrase::Line || std::string(preset.category) == "Pluck";
    if (pitched && preset.sampleFile == nullptr) {
        const double seconds = phrase == Phrase::Line ? 0.5 : phrase == Phrase::Low ? 2.0 : 1.2;
        std::vector<float> mono(std::min(static_cast<size_t>(seconds * kRate), r.left.size()));
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (r.left[i] + r.right[i]);
        const float hz = tools::steadyPitch(mono.data(), mono.size(), static_cast<float>(kRate));
        if (hz > 0.0f) {
            const double cents = 1200.0 * std::log2(hz / (440.0 * std::pow(2.0, (r.baseKey - 69) / 12.0)));
            m.pitchCents = cents - 1200.0 * std::round(cents / 1200.0);
        }
    }
    return m;
}

// Every record measured once per test run, on several threads.
const std::vector<Measure>& bankMeasures() {
    static const std::vector<Measure> measures = [] {
        std::vector<Measure> all(kFactoryPresetCount);
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
        for (unsigned t = 0; t < count; ++t)
            threads.emplace_back([&] {
                for (int i; (i = next++) < kFactoryPresetCount;) all[static_cast<size_t>(i)] = measure(i);
            });
        for (std::thread& t : threads) t.join();
        return all;
    }();
    return measures;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

TEST(FactoryBank, EveryRecordSoundsAtItsCategoryLevelAndFitsItsName) {
    if (sanitized()) GTEST_SKIP() << "renders the whole bank: the optimised build runs it";
    const std::vector<Measure>& all = bankMeasures();

    std::map<std::string, std::vector<const Measure*>> byCategory;
    for (const Measure& m : all) byCategory[kFactoryPresets[m.index].category].push_back(&m);
    std::map<std::string, double> categoryMedian;
    std::printf("%-11s %5s %17s %7s %15s\n", "category", "count", "loudness (LUFS)", "median", "peak (dBFS)");
    for (const auto& [category, members] : byCategory) {
        std::vector<double> levels;
        double peakLow = 1e9, peakHigh = -1e9;
        for (const Measure* m : members)
            if (m->error.empty()) {
                levels.push_back(m->loudness);
                peakLow = std::min(peakLow, m->peak);
                peakHigh = std::max(peakHigh, m->peak);
            }
        categoryMedian[category] = median(levels);
        std::printf("%-11s %5zu %8.1f..%6.1f %7.1f %7.1f..%5.1f\n", category.c_str(), members.size(),
                    *std::min_element(levels.begin(), levels.end()), *std::max_element(levels.begin(), levels.end()),
                    categoryMedian[category], peakLow, peakHigh);
    }

    // VELQUORIN_BANK_MEASURES=<file> writes every record's measures, for levelling the bank.
    if (const char* path = std::getenv("VELQUORIN_BANK_MEASURES")) {
        std::ofstream out(path);
        out << "index\tcategory\tloudness\tpeak\tdc\tbelow150\tabove2k\tstrongestHz\tpitchCents\tname\n";
        for (const Measure& m : all)
            out << m.index << '\t' << kFactoryPresets[m.index].category << '\t' << m.loudness << '\t' << m.peak
                << '\t' << m.dc << '\t' << m.spectrum.below150 << '\t' << m.spectrum.above2k << '\t'
                << m.spectrum.strongestHz << '\t' << m.pitchCents << '\t' << kFactoryPresets[m.index].name << '\n';
    }

    for (const Measure& m : all) {
        const FactoryPreset& p = kFactoryPresets[m.index];
        SCOPED_TRACE(std::to_string(m.index) + " " + p.name + " (" + p.category + ")");
        EXPECT_TRUE(m.error.empty()) << m.error;
        if (!m.error.empty()) continue;
        EXPECT_GT(m.loudness, -60.0) << "silent";
        EXPECT_LE(m.peak, -1.0) << "peak";
        EXPECT_NEAR(m.loudness, categoryMedian[p.category], 4.0) << "loudness against the category's median";
        EXPECT_LE(m.dc, 0.001) << "DC offset";
        const std::string category = p.category;
        if (category == "Kick") {
            EXPECT_GT(m.spectrum.below150, 0.5) << "a kick's energy lies below 150 Hz";
        }
        if (category == "Hat" || category == "Clap") {
            EXPECT_GT(m.spectrum.above2k, 0.5) << "a hat's or clap's energy lies above 2 kHz";
        }
        if (category == "Bass") {
            EXPECT_GT(m.spectrum.strongestHz, 30.0) << "a bass's strongest part";
        }
        if (!std::isnan(m.pitchCents)) {
            EXPECT_NEAR(m.pitchCents, 0.0, 25.0) << "plays at the key's pitch";
        }
    }

    // Browsing from one category to another needs no fader: the medians of the sustained
    // categories lie together, and so do those of the hits.
    for (bool hits : {false, true}) {
        std::vector<double> medians;
        for (const auto& [category, level] : categoryMedian)
            if (isHit(category) == hits) medians.push_back(level);
        const double centre = median(medians);
        for (const auto& [category, level] : categoryMedian)
            if (isHit(category) == hits) {
                EXPECT_NEAR(level, centre, 4.0) << category << " against the other categories";
            }
    }
}

}  // namespace
}  // namespace velquorin
