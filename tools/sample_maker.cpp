// Makes the factory sample files from a description file: each one is either a note of a
// General MIDI sound font played through FluidSynth, or a phrase played by the engine
// itself (for the instruments the sound font lacks). Every file is then trimmed to start
// at its onset, cut where its tail falls below hearing with a short fade (no click),
// and scaled to a peak of -1 dBFS. The output is the same for the same inputs.
//
// Description blocks (blank lines between them, '#' starts a comment line):
//   [<file stem>]                 the file is "<file stem>.wav"; its note name is its root
//   font: program=P [bank=B] [drum=K] [velocity=1..127] [hold=s] [tail=s] [length=s]
//         [layers=N] [detune=cents] [stagger=s] [key=K] [tune=cents]
//   engine: [velocity=0..1] [hold=s] [tail=s] [length=s]
//   set: id=value ...             engine parameters (choice labels with '_' for a space)
//   note: time key velocity duration   engine notes (default: one note at the root)
//   pitched                       the file holds a pitch: its root is checked
//
// Usage: velquorin_sample_maker <description> <sound font.sf2> <out folder> [stem ...]

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp/pitch_analysis.h"
#include "engine/engine.h"
#include "engine/params/param_registry.h"
#include "tools/note_command.h"
#include "tools/sample_check.h"
#include "tools/wav_writer.h"

namespace {

constexpr double kRate = 48000.0;
constexpr float kPeak = 0.8912509f;         // -1 dBFS
constexpr double kOnsetDb = -40.0;          // onset: first sample this far below the peak
constexpr double kTailDb = -66.0;           // the tail ends where a 10 ms RMS stays below this
constexpr double kFadeSeconds = 0.02;       // fade over the last part of the kept tail
constexpr double kLongFadeSeconds = 0.25;   // fade of a sound cut while it still sounds
constexpr double kPreRollSeconds = 0.0005;  // kept before the onset

using velquorin::tools::NoteCommand;

struct Description {
    std::string stem;
    int line = 0;
    bool font = false;
    bool pitched = false;
    std::map<std::string, double> options;
    std::vector<std::pair<int32_t, float>> params;
    std::vector<NoteCommand> notes;

    double option(const std::string& key, double fallback) const {
        const auto it = options.find(key);
        return it == options.end() ? fallback : it->second;
    }
};

struct Audio {
    std::vector<float> left;
    std::vector<float> right;
};

bool fail(std::string& error, int line, const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// A plain value for a parameter from a number or one of its choice labels.
bool parseParamValue(const velquorin::ParamSpec& spec, const std::string& text, float& value) {
    char* end = nullptr;
    const float number = std::strtof(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0') {
        value = number;
        return true;
    }
    std::string label = text;
    std::replace(label.begin(), label.end(), '_', ' ');
    std::istringstream choices(spec.choices);
    std::string choice;
    for (int index = 0; std::getline(choices, choice, '|'); ++index)
        if (choice == label) {
            value = static_cast<float>(index);
            return true;
        }
    return false;
}

bool parseOptions(std::istringstream& words, Description& d, std::string& error) {
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        char* end = nullptr;
        const double v = eq == std::string::npos ? 0.0 : std::strtod(word.c_str() + eq + 1, &end);
        if (eq == std::string::npos || end == word.c_str() + eq + 1 || *end != '\0')
            return fail(error, d.line, "cannot read option " + word);
        d.options[word.substr(0, eq)] = v;
    }
    return true;
}

bool parseDescriptions(std::istream& in, std::vector<Description>& out, std::string& error) {
    std::string text;
    int lineNumber = 0;
    while (std::getline(in, text)) {
        ++lineNumber;
        if (text.empty() || text[0] == '#') continue;
        if (text[0] == '[') {
            const auto close = text.find(']');
            if (close == std::string::npos) return fail(error, lineNumber, "no closing ]");
            Description d;
            d.stem = text.substr(1, close - 1);
            d.line = lineNumber;
            out.push_back(std::move(d));
            continue;
        }
        if (out.empty()) return fail(error, lineNumber, "a line before the first [name]");
        Description& d = out.back();
        std::istringstream words(text);
        std::string key;
        words >> key;
        if (key == "font:" || key == "engine:") {
            d.font = key == "font:";
            if (!parseOptions(words, d, error)) return false;
        } else if (key == "pitched") {
            d.pitched = true;
        } else if (key == "note:") {
            NoteCommand n;
            if (!(words >> n.time >> n.key >> n.velocity >> n.duration))
                return fail(error, lineNumber, "cannot read note");
            d.notes.push_back(n);
        } else if (key == "set:") {
            std::string word;
            while (words >> word) {
                const auto eq = word.find('=');
                const int32_t index = eq == std::string::npos ? -1
                                                              : velquorin::findParamIndex(word.substr(0, eq).c_str());
                float value = 0.0f;
                if (index < 0 || !parseParamValue(velquorin::kParamTable[index], word.substr(eq + 1), value))
                    return fail(error, lineNumber, "cannot read parameter " + word);
                d.params.emplace_back(index, value);
            }
        } else {
            return fail(error, lineNumber, "unknown line " + text);
        }
    }
    return true;
}

// ---- Rendering ----

// One note of the sound font, optionally as a section of detuned, panned players.
Audio renderFont(fluid_synth_t* synth, int fontId, const Description& d, int root) {
    fluid_synth_system_reset(synth);
    const bool drum = d.options.count("drum") != 0;
    const int key = drum ? static_cast<int>(d.option("drum", 38)) : static_cast<int>(d.option("key", root));
    const int velocity = static_cast<int>(d.option("velocity", 100));
    const int layers = drum ? 1 : std::clamp(static_cast<int>(d.option("layers", 1)), 1, 8);
    const double detune = d.option("detune", 0.0);    // cents between the outer players
    const double stagger = d.option("stagger", 0.0);  // seconds between the players' entries
    const double hold = d.option("hold", 0.5);
    const double length = d.option("length", 12.0);
    const int firstChannel = drum ? 9 : 0;
    for (int layer = 0; layer < layers; ++layer) {
        const int channel = firstChannel + layer;
        fluid_synth_program_select(synth, channel, fontId, drum ? 128 : static_cast<int>(d.option("bank", 0)),
                                   drum ? 0 : static_cast<int>(d.option("program", 0)));
        const double spread = layers == 1 ? 0.0 : static_cast<double>(layer) / (layers - 1) * 2.0 - 1.0;
        // Pitch wheel range 2 semitones: 8192 steps per 200 cents.
        const double cents = d.option("tune", 0.0) + spread * detune / 2.0;
        fluid_synth_pitch_bend(synth, channel, 8192 + static_cast<int>(std::lround(cents * 8192 / 200)));
        fluid_synth_cc(synth, channel, 10, static_cast<int>(std::lround(64 + spread * 40)));
    }
    Audio audio;
    const auto renderUntil = [&](double seconds) {
        const size_t frames = static_cast<size_t>(seconds * kRate);
        const size_t start = audio.left.size();
        if (frames <= start) return;
        audio.left.resize(frames);
        audio.right.resize(frames);
        fluid_synth_write_float(synth, static_cast<int>(frames - start), audio.left.data() + start, 0, 1,
                                audio.right.data() + start, 0, 1);
    };
    for (int layer = 0; layer < layers; ++layer) {
        renderUntil(layer * stagger);
        fluid_synth_noteon(synth, firstChannel + layer, key, velocity);
    }
    renderUntil(hold);
    for (int layer = 0; layer < layers; ++layer) fluid_synth_noteoff(synth, firstChannel + layer, key);
    renderUntil(std::min(length, hold + d.option("tail", 4.0)));
    return audio;
}

// A phrase played by the engine with the block's parameters.
Audio renderEngine(const Description& d, int root) {
    auto engine = std::make_unique<velquorin::Engine>();
    for (const auto& [index, value] : d.params) engine->setParam(index, value);
    engine->prepare(kRate);
    std::vector<NoteCommand> notes = d.notes;
    if (notes.empty())
        notes.push_back({0.0, root, static_cast<float>(d.option("velocity", 1.0)), d.option("hold", 0.5)});
    struct Event {
        int64_t frame;
        int key;
        float velocity;
    };
    std::vector<Event> events;
    double last = 0.0;
    for (const NoteCommand& n : notes) {
        events.push_back({static_cast<int64_t>(n.time * kRate), n.key, n.velocity});
        events.push_back({static_cast<int64_t>((n.time + n.duration) * kRate), n.key, 0.0f});
        last = std::max(last, n.time + n.duration);
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    const int64_t total =
        static_cast<int64_t>(std::min(d.option("length", 12.0), last + d.option("tail", 4.0)) * kRate);
    Audio audio;
    audio.left.resize(static_cast<size_t>(total));
    audio.right.resize(static_cast<size_t>(total));
    constexpr int64_t kBlock = 64;
    size_t next = 0;
    for (int64_t start = 0; start < total; start += kBlock) {
        const int64_t end = std::min(start + kBlock, total);
        engine->noteLogCount = 0;
        engine->noteTime = 0;
        for (int64_t at = start; at < end;) {
            while (next < events.size() && events[next].frame <= at) {
                const Event& e = events[next++];
                if (e.velocity > 0.0f)
                    engine->noteOn(e.key, e.velocity);
                else
                    engine->noteOff(e.key);
            }
            const int64_t stop = next < events.size() ? std::min(end, std::max(at + 1, events[next].frame)) : end;
            engine->process(audio.left.data() + at, audio.right.data() + at, static_cast<int32_t>(stop - at),
                            static_cast<int32_t>(at - start));
            at = stop;
        }
    }
    return audio;
}

// ---- Finishing ----

float peakOf(const Audio& a) {
    float peak = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i) peak = std::max({peak, std::fabs(a.left[i]), std::fabs(a.right[i])});
    return peak;
}

// Takes out any offset the recording carries: a one-pole DC blocker at about 5 Hz.
void removeDc(std::vector<float>& x) {
    const double pole = std::exp(-2.0 * M_PI * 5.0 / kRate);
    double lastIn = 0.0, lastOut = 0.0;
    for (float& s : x) {
        const double out = s - lastIn + pole * lastOut;
        lastIn = s;
        lastOut = out;
        s = static_cast<float>(out);
    }
}

// Trims to the onset, cuts the tail where it stays inaudible (or at the length limit)
// with a raised-cosine fade, and scales to the peak. False for a silent render.
bool finish(Audio& a, double maxLength) {
    const float peak = peakOf(a);
    if (!(peak > 1e-6f)) return false;
    const float onsetLevel = peak * static_cast<float>(std::pow(10.0, kOnsetDb / 20.0));
    size_t onset = 0;
    while (onset < a.left.size() && std::fabs(a.left[onset]) < onsetLevel && std::fabs(a.right[onset]) < onsetLevel)
        ++onset;
    const size_t first = onset - std::min(onset, static_cast<size_t>(kPreRollSeconds * kRate));
    const size_t window = static_cast<size_t>(0.01 * kRate);
    const double tailPower = std::pow(static_cast<double>(peak) * std::pow(10.0, kTailDb / 20.0), 2.0);
    size_t end = a.left.size();
    // The last 10 ms window whose mean power is above the tail level ends the sound.
    while (end > first + window) {
        double power = 0.0;
        for (size_t i = end - window; i < end; ++i)
            power += static_cast<double>(a.left[i]) * a.left[i] + static_cast<double>(a.right[i]) * a.right[i];
        if (power / (2.0 * window) > tailPower) break;
        end -= window;
    }
    const size_t limit = first + static_cast<size_t>(maxLength * kRate);
    end = std::min(end, limit);
    // Where the sound is still clearly on at the cut (cut short, or stopped by the sound
    // font's own voice end), it fades out slowly; a tail that has died away only briefly.
    double power = 0.0;
    for (size_t i = end - std::min(end - first, window); i < end; ++i)
        power += static_cast<double>(a.left[i]) * a.left[i] + static_cast<double>(a.right[i]) * a.right[i];
    const bool stillOn = power / (2.0 * window) > tailPower * std::pow(10.0, 16.0 / 10.0);
    size_t fade = static_cast<size_t>((stillOn ? kLongFadeSeconds : kFadeSeconds) * kRate);
    fade = std::min(fade, end - first);
    const float gain = kPeak / peak;
    Audio out;
    for (size_t i = first; i < end; ++i) {
        const size_t fromEnd = end - i;
        const double f = fromEnd >= fade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(fromEnd) / fade);
        out.left.push_back(static_cast<float>(a.left[i] * gain * f));
        out.right.push_back(static_cast<float>(a.right[i] * gain * f));
    }
    a = std::move(out);
    return true;
}

bool isMono(const Audio& a) {
    for (size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != a.right[i]) return false;
    return true;
}

// Renders, finishes, checks and writes one description; the text reports what was made.
bool makeSample(const Description& d, fluid_synth_t* synth, int fontId, const std::string& folder,
                std::string& report) {
    const int root = velquorin::noteFromFileName(d.stem + ".wav");
    if (root < 0) {
        report = d.stem + ": the name holds no note";
        return false;
    }
    Audio audio = d.font ? renderFont(synth, fontId, d, root) : renderEngine(d, root);
    removeDc(audio.left);
    removeDc(audio.right);
    if (!finish(audio, d.option("length", 12.0))) {
        report = d.stem + ": silent";
        return false;
    }
    std::ostringstream text;
    text << d.stem << ": " << (d.font ? "font" : "engine") << ", " << audio.left.size() / kRate << " s";
    const bool mono = isMono(audio);
    std::vector<float> interleaved;
    interleaved.reserve(audio.left.size() * (mono ? 1 : 2));
    for (size_t i = 0; i < audio.left.size(); ++i) {
        interleaved.push_back(audio.left[i]);
        if (!mono) interleaved.push_back(audio.right[i]);
    }
    const std::string path = folder + "/" + d.stem + ".wav";
    if (!velquorin::tools::writeWav(path, interleaved, mono ? 1 : 2, static_cast<uint32_t>(kRate),
                                    velquorin::tools::WavFormat::Pcm24)) {
        report = "cannot write " + path;
        return false;
    }
    if (d.pitched) {
        const double expected = 440.0 * std::pow(2.0, (root - 69) / 12.0);
        std::vector<float> mono(audio.left.size());
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (audio.left[i] + audio.right[i]);
        const float hz = velquorin::tools::steadyPitch(mono.data(), mono.size(), static_cast<float>(kRate));
        const double cents = hz > 0.0f ? 1200.0 * std::log2(hz / expected) : 1e9;
        text << ", pitch " << hz << " Hz (" << std::lround(cents) << " ct)";
        if (std::fabs(cents) > 25.0) {
            report = text.str() + ": off its root";
            return false;
        }
    }
    report = text.str();
    return true;
}

struct FontPlayer {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int fontId = -1;

    bool open(const std::string& path) {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setnum(settings, "synth.gain", 0.4);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        synth = new_fluid_synth(settings);
        if (synth == nullptr) return false;
        fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_HIGHEST);
        fontId = fluid_synth_sfload(synth, path.c_str(), 1);
        return fontId != FLUID_FAILED;
    }
    ~FontPlayer() {
        if (synth != nullptr) delete_fluid_synth(synth);
        if (settings != nullptr) delete_fluid_settings(settings);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: velquorin_sample_maker <description> <sound font.sf2> <out folder> [stem ...]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Description> all;
    std::string error;
    if (!in || !parseDescriptions(in, all, error)) {
        std::cerr << argv[1] << ": " << (in ? error : "cannot open") << "\n";
        return 1;
    }
    std::vector<const Description*> wanted;
    for (const Description& d : all)
        if (argc == 4 || std::find(argv + 4, argv + argc, d.stem) != argv + argc) wanted.push_back(&d);
    std::error_code ec;
    std::filesystem::create_directories(argv[3], ec);

    // The sound-font notes render one after another on one synth (the font loads once);
    // the engine phrases render on the other threads meanwhile.
    std::vector<const Description*> fontJobs, engineJobs;
    for (const Description* d : wanted) (d->font ? fontJobs : engineJobs).push_back(d);
    std::mutex reportLock;
    std::atomic<bool> ok{true};
    const auto done = [&](bool made, const std::string& report) {
        std::lock_guard<std::mutex> lock(reportLock);
        (made ? std::cout : std::cerr) << report << "\n";
        if (!made) ok = false;
    };
    std::vector<std::thread> threads;
    if (!fontJobs.empty())
        threads.emplace_back([&] {
            FontPlayer player;
            if (!player.open(argv[2])) {
                done(false, std::string("cannot load the sound font ") + argv[2]);
                return;
            }
            for (const Description* d : fontJobs) {
                std::string report;
                const bool made = makeSample(*d, player.synth, player.fontId, argv[3], report);
                done(made, report);
            }
        });
    std::atomic<size_t> nextEngineJob{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (size_t j; (j = nextEngineJob++) < engineJobs.size();) {
                std::string report;
                const bool made = makeSample(*engineJobs[j], nullptr, -1, argv[3], report);
                done(made, report);
            }
        });
    for (std::thread& t : threads) t.join();
    return ok ? 0 : 1;
}
