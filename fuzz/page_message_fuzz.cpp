// The editor page's messages: whole message texts, and each request with any argument
// text. After every message the idle tick runs and a block renders with the page's
// parameter values and MIDI, as the plug-in would give them; the block must be finite.
// Every accepted message must be answered at most once.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "instance/instance.h"
#include "platform/file_dialogs.h"
#include "tests/platform/wav_bytes.h"
#include "tests/support/fake_host.h"

namespace velquorin::fuzz {

namespace {

// requestState is left out: it takes no arguments, and its reply (the whole descriptor with
// the factory bank) takes a thousand times as long as any other request.
constexpr const char* kRequests[] = {
    "setParam",         "gestureBegin",     "gestureEnd",    "noteOn",         "noteOff",      "pitchBend",
    "modWheel",         "setMidiChannel",   "setShowMoves",  "setScope",       "setMeter",     "setAudioBuffer",
    "setLite",          "requestChangelog", "setPresetName", "setScale",       "openUrl",      "openManual",
    "revealWavetables", "revealSamples",    "listPresets",   "savePreset",     "exportPreset", "importPreset",
    "deletePreset",     "loadSettings",     "saveSettings",  "listWavetables", "listSamples",  "setOscTable",
    "setOscSample",     "importWavetable",  "importSample",  "setModTargets",  "setMacros",
};
constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];
constexpr int kBlockFrames = 32;

std::string outside(const std::string& name) { return scratchFolder() + "/outside/" + name; }

// Answers every dialog with a file outside the user folders: a WAV file to import, a
// preset to import, a place to export to.
class Dialogs : public FileDialogBackend {
public:
    std::string run(const FileDialogRequest& request) override {
        if (request.kind == FileDialogRequest::Kind::Save) return outside("exported.velquorin");
        if (request.title.find("preset") != std::string::npos) return outside("import.velquorin");
        return outside("table.wav");
    }
};

struct Rig {
    test::FakeHost host;
    Dialogs dialogs;
    Instance* instance = nullptr;

    Rig() {
        host.userData = scratchFolder() + "/user";
        host.resources = scratchFolder() + "/resources";
        std::vector<int16_t> cycles(4096);
        for (size_t i = 0; i < cycles.size(); ++i)
            cycles[i] = static_cast<int16_t>(10000 * std::sin(6.283185307 * static_cast<double>(i) / 2048));
        writeSeed(scratchFolder() + "/outside", "table.wav", test::wavFile(1, 1, 48000, 16, test::pcm16(cycles)));
        writeSeed(scratchFolder() + "/outside", "import.velquorin",
                  std::string(R"({"format":"velquorin-preset","name":"In","values":{}})"));
        writeSeed(host.resources, "Piano C4.wav", test::wavFile(1, 1, 48000, 16, test::pcm16(cycles)));
        setFileDialogBackend(&dialogs);
        instance = new Instance(&host);  // kept for the whole run
        instance->shellOpen = [](const std::string&) {};
        instance->setSampleRate(48000.0, kBlockFrames);
    }
};

Rig& rig() {
    static Rig* r = new Rig;
    return *r;
}

void seed(const std::string& dir, const std::string& name, const std::string& request, const std::string& args) {
    writeSeed(dir, "message-" + name, R"({"msg":"VELQ","id":7,"name":")" + request + R"(","args":)" + args + "}");
    std::string r(2, '\0');
    r[0] = 1;
    for (size_t i = 0; i < kRequestCount; ++i)
        if (request == kRequests[i]) r[1] = static_cast<char>(i);
    writeSeed(dir, "request-" + name, r + args);
}

}  // namespace

void writeSeeds(const std::string& dir) {
    seed(dir, "param", "setParam", R"(["filter1Cutoff",0.25])");
    seed(dir, "note", "noteOn", "[60]");
    seed(dir, "bend", "pitchBend", "[-1]");
    seed(dir, "scope", "setScope", R"(["spectrum",true])");
    seed(dir, "scale", "setScale", "[1.5,1600,1000]");
    seed(dir, "save", "savePreset", R"([{"name":"Soft Glass","pack":"Warm","values":{"volume":0.5}}])");
    seed(dir, "delete", "deletePreset", R"(["Soft Glass"])");
    seed(dir, "export", "exportPreset", R"(["Bank.velquorinpack","line\nline"])");
    seed(dir, "settings", "saveSettings", R"([{"theme":"dark"}])");
    seed(dir, "table", "setOscTable", R"([2,"table.wav"])");
    seed(dir, "sample", "setOscSample", R"([0,"Factory/Piano C4.wav"])");
    seed(dir, "import", "importWavetable", "[]");
    seed(dir, "targets", "setModTargets", R"([["filter1Cutoff","","osc1Pitch"]])");
    seed(dir, "macros", "setMacros", R"([{"1":{"name":"Air","targets":[{"id":"reverbMix","amount":0.5}]}}])");
    seed(dir, "url", "openUrl", R"(["https://example.invalid/x"])");
    seed(dir, "channel", "setMidiChannel", "[3]");
}

}  // namespace velquorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin;
    using namespace velquorin::fuzz;
    Rig& r = rig();
    Instance& in = *r.instance;
    emptyFolder(r.host.userData + "/Presets");

    r.host.scripts.clear();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("requestState") != std::string_view::npos) return 0;
    if (size >= 2 && data[0] == 1) {
        const char* name = kRequests[data[1] % kRequestCount];
        in.uiConnected = true;
        in.handleRequest(7, name, std::string(text.substr(2)));
        require(r.host.scripts.size() == 1, "a request is answered exactly once");
    } else {
        const bool ours = in.onUiMessage(std::string(text));
        require(r.host.scripts.size() == (ours ? 1u : 0u), "an accepted message is answered exactly once");
    }
    in.pumpEvents();

    // The block the plug-in would render next.
    for (int i = 0; i < kParamCount; ++i)
        in.engine.setParam(i, static_cast<float>(r.host.plainValues[static_cast<size_t>(i)]));
    std::vector<MidiEvent> midi = r.host.midiSent;
    float left[kBlockFrames], right[kBlockFrames];
    MidiEvent out[64];
    in.processBlock(left, right, kBlockFrames, midi.data(), static_cast<int>(midi.size()), 120.0, 0.0, false, out,
                    64);
    requireFinite(left, kBlockFrames, FLT_MAX, "left output");
    requireFinite(right, kBlockFrames, FLT_MAX, "right output");

    r.host.scripts.clear();
    r.host.paramSets.clear();
    r.host.gestures.clear();
    r.host.allParamSets.clear();
    r.host.midiSent.clear();
    r.host.resizes.clear();
    return 0;
}
