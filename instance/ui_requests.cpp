// The editor page's requests: the dispatch table and the requests answered here.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "data/embedded_texts.h"
#include "instance/instance.h"
#include "instance/preset_library.h"
#include "instance/settings_file.h"
#include "instance/ui_protocol.h"
#include "instance/user_assets.h"

namespace velquorin {

namespace {

// Where openManual goes when no manual is installed beside the program.
constexpr const char* kOnlineManualUrl = "https://tandrel.com/velquorin/manual/";

constexpr uint8_t kNoteOffStatus = 0x80;
constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kControllerStatus = 0xB0;
constexpr uint8_t kPitchBendStatus = 0xE0;
constexpr uint8_t kModWheelController = 1;
constexpr uint8_t kPageVelocity = 100;

constexpr double kMinScale = 0.5, kMaxScale = 2.0;
constexpr double kMinWidth = 1540.0, kMaxWidth = 1740.0;
constexpr double kMinHeight = 968.0, kMaxHeight = 1068.0;

using Handler = void (*)(Instance&, int32_t id, const Json& args);

struct Request {
    std::string_view name;
    Handler handler;
};

// A number from the page, cut toward zero and clamped as a double, so that no
// out-of-range value reaches an integer conversion.
int32_t truncClamped(double x, double lo, double hi) {
    const double t = std::trunc(x);
    if (!(t >= lo)) return static_cast<int32_t>(lo);  // also NaN
    if (t > hi) return static_cast<int32_t>(hi);
    return static_cast<int32_t>(t);
}

double clampNumber(double x, double lo, double hi) { return std::isnan(x) ? lo : std::clamp(x, lo, hi); }

// Channel bits of the page's MIDI: the chosen channel, or channel 1 for "every channel".
uint8_t channelNibble(const Instance& in) {
    const int32_t channel = in.midiChannel.load(std::memory_order_relaxed);
    return channel >= 1 && channel <= 16 ? static_cast<uint8_t>(channel - 1) : 0;
}

void sendPageMidi(Instance& in, uint8_t kind, int32_t data1, int32_t data2) {
    in.host->sendMidiFromUi(MidiEvent{0, static_cast<uint8_t>(kind | channelNibble(in)), static_cast<uint8_t>(data1),
                                      static_cast<uint8_t>(data2), 0});
}

void openWithShell(Instance& in, const std::string& target) {
    if (in.shellOpen) in.shellOpen(target);
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// Creates a user folder with its parents (errors ignored) and shows it. Without a user
// data folder there is nothing to show, and nothing is created at the file-system root.
void revealUserFolder(Instance& in, const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    openWithShell(in, folder);
}

int32_t paramIndexArg(const Json& args) {
    const std::string id = argString(args, 0);
    return findParamIndex(id.c_str());
}

// ---- Requests answered here ----

void requestState(Instance& in, int32_t id, const Json&) { in.reply(id, in.stateJson()); }

void requestChangelog(Instance& in, int32_t id, const Json&) {
    in.reply(id, dumpJson(Json(std::string(changelogText()))));
}

void setParam(Instance& in, int32_t id, const Json& args) {
    const int32_t index = paramIndexArg(args);
    if (index >= 0) {
        // Clamped as a double before it becomes a float; the registry clamps to 0..1 anyway.
        const float normalized = static_cast<float>(clampNumber(argNumber(args, 1, 0.0), 0.0, 1.0));
        in.host->setParamFromUi(index, kParamTable[index].fromNormalized(normalized));
        // The page made this change itself: no "params" event echoes it.
        in.lastParamValues[index] = in.host->paramNormalized(index);
    }
    in.reply(id, "true");
}

void gestureBegin(Instance& in, int32_t id, const Json& args) {
    if (const int32_t index = paramIndexArg(args); index >= 0) in.host->beginParamGesture(index);
    in.reply(id, "true");
}

void gestureEnd(Instance& in, int32_t id, const Json& args) {
    if (const int32_t index = paramIndexArg(args); index >= 0) in.host->endParamGesture(index);
    in.reply(id, "true");
}

void noteOn(Instance& in, int32_t id, const Json& args) {
    sendPageMidi(in, kNoteOnStatus, truncClamped(argNumber(args, 0, 0.0), 0.0, 127.0), kPageVelocity);
    in.reply(id, "true");
}

void noteOff(Instance& in, int32_t id, const Json& args) {
    sendPageMidi(in, kNoteOffStatus, truncClamped(argNumber(args, 0, 0.0), 0.0, 127.0), 0);
    in.reply(id, "true");
}

void pitchBend(Instance& in, int32_t id, const Json& args) {
    const double bend = clampNumber(argNumber(args, 0, 0.0), -1.0, 1.0);
    const int32_t value = std::clamp(8192 + static_cast<int32_t>(std::trunc(8192.0 * bend)), 0, 16383);
    sendPageMidi(in, kPitchBendStatus, value & 0x7F, value >> 7);
    in.reply(id, "true");
}

void modWheel(Instance& in, int32_t id, const Json& args) {
    const double position = clampNumber(argNumber(args, 0, 0.0), 0.0, 1.0);
    in.host->sendMidiFromUi(MidiEvent{0, static_cast<uint8_t>(kControllerStatus | channelNibble(in)),
                                      kModWheelController, static_cast<uint8_t>(std::trunc(127.0 * position)), 0});
    in.reply(id, "true");
}

void setMidiChannel(Instance& in, int32_t id, const Json& args) {
    // Plug-ins take every channel the host sends; only the standalone filters.
    const int32_t channel = in.host->isStandalone() ? truncClamped(argNumber(args, 0, 0.0), 0.0, 16.0) : 0;
    if (in.midiChannel.exchange(channel, std::memory_order_acq_rel) != channel)
        in.channelChanged.exchange(true, std::memory_order_acq_rel);  // the audio thread silences all notes
    in.reply(id, "true");
}

void setShowMoves(Instance& in, int32_t id, const Json& args) {
    const bool on = argBool(args, 0);
    in.showMoves = on;
    in.engine.showModulation.store(on, std::memory_order_relaxed);
    // The next "moves" event goes out even when its text equals the last one.
    in.lastMovesText.clear();
    in.reply(id, "true");
}

void setScope(Instance& in, int32_t id, const Json& args) {
    const std::string mode = argString(args, 0);
    const int32_t value = mode == "off" ? 0 : (mode == "spectrum" || mode == "waterfall") ? 2 : 1;
    in.scopeMode.exchange(value, std::memory_order_acq_rel);
    in.scopeWithSpectrum.exchange(argBool(args, 1), std::memory_order_acq_rel);
    in.reply(id, "true");
}

void setMeter(Instance& in, int32_t id, const Json& args) {
    in.meterOn.exchange(argBool(args, 0), std::memory_order_acq_rel);
    in.reply(id, "true");
}

void setAudioBuffer(Instance& in, int32_t id, const Json&) { in.reply(id, "null"); }

void setLite(Instance& in, int32_t id, const Json&) { in.reply(id, "true"); }

void setPresetName(Instance& in, int32_t id, const Json& args) {
    in.presetName = argString(args, 0);
    in.lastPresetName = in.presetName;  // no "preset" event echoes it
    in.reply(id, "true");
}

void setScale(Instance& in, int32_t id, const Json& args) {
    const double scale = clampNumber(argNumber(args, 0, 1.0), kMinScale, kMaxScale);
    const double width = clampNumber(argNumber(args, 1, kMinWidth), kMinWidth, kMaxWidth);
    const double height = clampNumber(argNumber(args, 2, kMinHeight), kMinHeight, kMaxHeight);
    // std::round takes halves away from zero.
    in.host->resizeEditor(static_cast<int>(std::round(scale * width)), static_cast<int>(std::round(scale * height)));
    in.reply(id, "true");
}

void openUrl(Instance& in, int32_t id, const Json& args) {
    const std::string address = argString(args, 0);
    // Only web pages and mail: never files or programs named by the page.
    if (startsWith(address, "https://") || startsWith(address, "mailto:")) openWithShell(in, address);
    in.reply(id, "true");
}

void openManual(Instance& in, int32_t id, const Json&) {
    const std::string resources = in.host->resourcesFolder();
    std::string target = kOnlineManualUrl;
    // An empty resources folder would make this a path at the file-system root.
    if (!resources.empty()) {
        const std::string path = resources + "/manual/index.html";
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) target = path;
    }
    openWithShell(in, target);
    in.reply(id, "true");
}

void revealWavetables(Instance& in, int32_t id, const Json&) {
    revealUserFolder(in, in.wavetablesFolder());
    in.reply(id, "true");
}

void revealSamples(Instance& in, int32_t id, const Json&) {
    revealUserFolder(in, in.samplesFolder());
    in.reply(id, "true");
}

void setModTargets(Instance& in, int32_t id, const Json& args) {
    const Json list = argAt(args, 0);
    std::array<std::string, kModSlotCount> ids;
    for (int32_t i = 0; i < kModSlotCount; ++i) ids[static_cast<size_t>(i)] = argString(list, i);
    in.setModTargets(ids);
    for (int32_t i = 0; i < kModSlotCount; ++i) in.lastModTargetIds[i] = in.modTargetIds[i];
    in.reply(id, "true");
}

void setMacros(Instance& in, int32_t id, const Json& args) {
    in.setMacros(dumpJson(argAt(args, 0)));
    in.lastMacrosText = in.macrosText;
    in.reply(id, "true");
}

// ---- Preset library and settings: the files are read and written anew every time ----

const char* boolText(bool b) { return b ? "true" : "false"; }

void listPresetsRequest(Instance& in, int32_t id, const Json&) {
    in.reply(id, listPresets(presetsFolderOf(in.host->userDataFolder())));
}

void savePresetRequest(Instance& in, int32_t id, const Json& args) {
    in.reply(id, boolText(savePreset(presetsFolderOf(in.host->userDataFolder()), argAt(args, 0))));
}

void deletePresetRequest(Instance& in, int32_t id, const Json& args) {
    in.reply(id, boolText(deletePreset(presetsFolderOf(in.host->userDataFolder()), argString(args, 0))));
}

void exportPresetRequest(Instance& in, int32_t id, const Json& args) {
    in.exportFile(id, argString(args, 0), argString(args, 1));
}

void importPresetRequest(Instance& in, int32_t id, const Json&) { in.importPreset(id); }

void loadSettingsRequest(Instance& in, int32_t id, const Json&) {
    in.reply(id, loadSettings(in.host->userDataFolder()));
}

void saveSettingsRequest(Instance& in, int32_t id, const Json& args) {
    in.reply(id, boolText(saveSettings(in.host->userDataFolder(), argAt(args, 0))));
}

void listWavetablesRequest(Instance& in, int32_t id, const Json&) { in.reply(id, dumpJson(listWavetables(in))); }

void listSamplesRequest(Instance& in, int32_t id, const Json&) { in.reply(id, dumpJson(listSamples(in))); }

// true, the error text as a JSON string, or "failed" when the failure has no text.
void replyAssigned(Instance& in, int32_t id, bool ok, const std::string& error) {
    if (ok)
        in.reply(id, "true");
    else
        in.reply(id, dumpJson(Json(error.empty() ? std::string("failed") : error)));
}

void setOscTable(Instance& in, int32_t id, const Json& args) {
    std::string error;
    const bool ok = in.setOscTable(truncToInt32(argNumber(args, 0, 0.0)), argString(args, 1), error);
    replyAssigned(in, id, ok, error);
}

void setOscSample(Instance& in, int32_t id, const Json& args) {
    std::string error;
    const bool ok = in.setOscSample(truncToInt32(argNumber(args, 0, 0.0)), argString(args, 1), error);
    replyAssigned(in, id, ok, error);
}

// The reply comes from the dialog's completion.
void importWavetable(Instance& in, int32_t id, const Json&) { in.importAsset(id, false); }
void importSample(Instance& in, int32_t id, const Json&) { in.importAsset(id, true); }

constexpr std::array<Request, 36> kRequests = {{
    {"requestState", requestState},
    {"setParam", setParam},
    {"gestureBegin", gestureBegin},
    {"gestureEnd", gestureEnd},
    {"noteOn", noteOn},
    {"noteOff", noteOff},
    {"pitchBend", pitchBend},
    {"modWheel", modWheel},
    {"setMidiChannel", setMidiChannel},
    {"setShowMoves", setShowMoves},
    {"setScope", setScope},
    {"setMeter", setMeter},
    {"setAudioBuffer", setAudioBuffer},
    {"setLite", setLite},
    {"requestChangelog", requestChangelog},
    {"setPresetName", setPresetName},
    {"setScale", setScale},
    {"openUrl", openUrl},
    {"openManual", openManual},
    {"revealWavetables", revealWavetables},
    {"revealSamples", revealSamples},
    {"listPresets", listPresetsRequest},
    {"savePreset", savePresetRequest},
    {"exportPreset", exportPresetRequest},
    {"importPreset", importPresetRequest},
    {"deletePreset", deletePresetRequest},
    {"loadSettings", loadSettingsRequest},
    {"saveSettings", saveSettingsRequest},
    {"listWavetables", listWavetablesRequest},
    {"listSamples", listSamplesRequest},
    {"setOscTable", setOscTable},
    {"setOscSample", setOscSample},
    {"importWavetable", importWavetable},
    {"importSample", importSample},
    {"setModTargets", setModTargets},
    {"setMacros", setMacros},
}};

}  // namespace

void Instance::handleRequest(int32_t id, const std::string& name, const std::string& argsText) {
    // Arguments that do not parse, or are no array, count as an empty list.
    const Json args = parseJson(argsText);
    for (const Request& r : kRequests)
        if (r.name == name) {
            r.handler(*this, id, args);
            return;
        }
    reply(id, "null");
}

}  // namespace velquorin
