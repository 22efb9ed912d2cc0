#pragma once
// The standalone program's device settings and their file, "settings.ini", in the
// per-user configuration folder ($XDG_CONFIG_HOME or ~/.config, then "Velquorin/").
// Reading never fails: a missing file, a line that makes no sense, an unknown key or a
// value out of range leaves the default in its place. Writing goes to a temporary file
// in the same folder that is renamed into place, so a failed write keeps the old file.

#include <cstdint>
#include <string>

namespace iplug {

struct AppSettings {
    // Limits of the numbers the file may hold; anything else reads as the default.
    static constexpr uint32_t kMinSampleRate = 8000;
    static constexpr uint32_t kMaxSampleRate = 384000;
    static constexpr uint32_t kMinBufferSize = 16;
    static constexpr uint32_t kMaxBufferSize = 8192;
    static constexpr uint32_t kMaxChannel = 64;
    static constexpr int32_t kMaxMidiChannel = 16;

    // Audio driver by name ("" = the system's default); devices by name ("" = the
    // driver's default device).
    std::string driver;
    std::string inputDevice;
    std::string outputDevice;
    // First channel of the stereo pair on each device, counted from 1.
    uint32_t inputChannel = 1;
    uint32_t outputChannel = 1;
    uint32_t bufferSize = 512;
    uint32_t sampleRate = 48000;
    // MIDI ports by name ("" = the first port there is).
    std::string midiInputPort;
    std::string midiOutputPort;
    // 0 = all channels; 1 to 16: input takes only that channel, output sends on it.
    int32_t midiInputChannel = 0;
    int32_t midiOutputChannel = 0;

    bool operator==(const AppSettings&) const = default;
};

// The file's text for these settings. Names that could not be read back as they are
// (control characters, blanks at either end, invalid UTF-8, overlong) are written empty.
std::string formatSettingsIni(const AppSettings& settings);
// The settings a file's text gives, defaults for whatever it lacks or gets wrong.
AppSettings parseSettingsIni(const std::string& text);

// "" when no home folder is known.
std::string settingsIniPath();
// Defaults when the file is missing, unreadable, not a regular file or oversized.
AppSettings readSettingsIni(const std::string& path);
// Creates the folder when missing. False when the file could not be replaced.
bool writeSettingsIni(const std::string& path, const AppSettings& settings);

}  // namespace iplug
