// Renders a note script through the engine to a 32-bit float stereo WAV file.
//
// Script lines (times in seconds, '#' starts a comment):
//   rate <hz>                      sample rate (default 48000)
//   length <seconds>               length of the render (default: last event + 2 s)
//   param <id> <value>             parameter value by id, applied before rendering
//   note <time> <key> <velocity 0..1> <duration>
//
// Usage: velquorin_render <script> <out.wav>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/params/param_registry.h"
#include "tools/note_command.h"
#include "tools/wav_writer.h"

namespace {

using velquorin::tools::NoteCommand;

// A note-on or note-off ready for playback. main makes two from each script note, so playback only
// has to walk one list in frame order.
struct Event {
    // Counted from the start of the render, not of the current block.
    int64_t frame;
    int key;
    float velocity;  // 0 for note-off
    // This flag, not the velocity, picks noteOn or noteOff, so a script note with velocity 0 still
    // reaches noteOn.
    bool on;
};

struct Script {
    double rate = 48000.0;
    // Negative means no length line was read. parseScript accepts only lengths above 0, so the
    // marker can't come from a script.
    double length = -1.0;
    // Registry index and value, kept in script order. A repeated id stays as two entries, and both
    // are applied in turn.
    std::vector<std::pair<int32_t, float>> params;
    std::vector<NoteCommand> notes;
};

// Reads one command per line and stops at the first bad one, with the line number in error. Script
// may then hold the values of earlier lines. Times stay in seconds, so a rate line also holds for
// notes written above it.
bool parseScript(std::istream& in, Script& script, std::string& error) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Cutting the comment before the words are read lets a comment-only line pass as blank. It
        // still counts in lineNumber.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        bool ok = true;
        if (command == "rate") {
            ok = static_cast<bool>(words >> script.rate) && script.rate >= 8000.0 && script.rate <= 384000.0;
        } else if (command == "length") {
            ok = static_cast<bool>(words >> script.length) && script.length > 0.0 && script.length <= 600.0;
        } else if (command == "param") {
            std::string id;
            float value = 0.0f;
            ok = static_cast<bool>(words >> id >> value);
            // The id is looked up only if both words were read. Otherwise the general message
            // below reports the line, not the unknown-parameter one.
            const int32_t index = ok ? velquorin::findParamIndex(id.c_str()) : -1;
            if (ok && index < 0) {
                error = "line " + std::to_string(lineNumber) + ": unknown parameter " + id;
                return false;
            }
            if (ok) script.params.emplace_back(index, value);
        } else if (command == "note") {
            NoteCommand n;
            ok = static_cast<bool>(words >> n.time >> n.key >> n.velocity >> n.duration) && n.time >= 0.0 &&
                 n.duration >= 0.0 && n.key >= 0 && n.key <= 127;
            if (ok) script.notes.push_back(n);
        } else {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(lineNumber) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velquorin_render <script> <out.wav>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    Script script;
    std::string error;
    if (!parseScript(in, script, error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }

    std::vector<Event> events;
    double lastEvent = 0.0;
    for (const NoteCommand& n : script.notes) {
        events.push_back({static_cast<int64_t>(n.time * script.rate), n.key, n.velocity, true});
        events.push_back({static_cast<int64_t>((n.time + n.duration) * script.rate), n.key, 0.0f, false});
        lastEvent = std::max(lastEvent, n.time + n.duration);
    }
    // Events on the same frame keep the order they were added: script order, with a note's start
    // before its end. A zero-length note therefore starts and then stops, and when a key repeats
    // without a gap, the earlier-listed note is released before the next one starts.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    // Without notes lastEvent is 0, so the default is 2 s, or 96000 frames at 48000 Hz. Events at
    // or past the end of the render are not played.
    const double length = script.length > 0.0 ? script.length : lastEvent + 2.0;
    const int64_t totalFrames = static_cast<int64_t>(length * script.rate);

    auto engine = std::make_unique<velquorin::Engine>();
    for (const auto& [index, value] : script.params) engine->setParam(index, value);
    engine->prepare(script.rate);

    constexpr int32_t kBlock = 256;
    float left[kBlock], right[kBlock];
    std::vector<float> interleaved;
    interleaved.reserve(static_cast<size_t>(totalFrames) * 2);
    size_t next = 0;
    for (int64_t start = 0; start < totalFrames; start += kBlock) {
        // The last block may be short: 1000 frames give three blocks of 256 and one of 232.
        const int32_t frames = static_cast<int32_t>(std::min<int64_t>(kBlock, totalFrames - start));
        engine->noteLogCount = 0;
        engine->noteTime = 0;
        int32_t done = 0;
        // Split the block at each event so notes start on their exact sample.
        while (done < frames) {
            // Takes every event due by now, so those left after this loop lie ahead and the
            // stretch below is at least one frame. With start 256 and the next event at frame 300,
            // 44 frames are processed, the event is sent, and the block goes on from there.
            while (next < events.size() && events[next].frame <= start + done) {
                const Event& ev = events[next++];
                if (ev.on)
                    engine->noteOn(ev.key, ev.velocity);
                else
                    engine->noteOff(ev.key);
            }
            int32_t stretch = frames - done;
            if (next < events.size())
                stretch = static_cast<int32_t>(std::min<int64_t>(stretch, events[next].frame - start - done));
            engine->process(left + done, right + done, stretch, done);
            done += stretch;
        }
        for (int32_t i = 0; i < frames; ++i) {
            interleaved.push_back(left[i]);
            interleaved.push_back(right[i]);
        }
    }

    if (!velquorin::tools::writeWav(argv[2], interleaved, 2, static_cast<uint32_t>(script.rate),
                                    velquorin::tools::WavFormat::Float32)) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
