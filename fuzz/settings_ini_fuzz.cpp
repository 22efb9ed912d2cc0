// The standalone's settings.ini: any text read, written back and read again gives the
// same settings, and the file on disk reads as its text does.

#include <string>

#include "framework/app/settings_ini.h"
#include "fuzz/fuzz_support.h"

namespace velquorin::fuzz {

namespace {

// Built on first use and kept for the life of the process, so the write and the read of one run,
// and those of every later run, name the same file.
const std::string& iniPath() {
    static const std::string path = scratchFolder() + "/config/Velquorin/settings.ini";
    return path;
}

}  // namespace

// One settings object is changed step by step and written three times. Each file keeps what was
// set before it, so limits.ini differs from everything.ini only in buffer size and sample rate.
void writeSeeds(const std::string& dir) {
    iplug::AppSettings s;
    writeSeed(dir, "defaults.ini", iplug::formatSettingsIni(s));
    s.driver = "alsa";
    s.inputDevice = "USB Audio: Input (hw:1,0)";
    s.outputDevice = "Speakers ünd Kopfhörer";
    s.inputChannel = 3;
    s.outputChannel = 64;
    s.bufferSize = 128;
    s.sampleRate = 96000;
    s.midiInputPort = "Keyboard:0";
    s.midiOutputPort = "Synth out";
    s.midiInputChannel = 16;
    s.midiOutputChannel = 1;
    writeSeed(dir, "everything.ini", iplug::formatSettingsIni(s));
    s.bufferSize = 8192;
    s.sampleRate = 8000;
    writeSeed(dir, "limits.ini", iplug::formatSettingsIni(s));
}

}  // namespace velquorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin::fuzz;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const iplug::AppSettings parsed = iplug::parseSettingsIni(text);
    // The comparison starts from the parsed settings and not from the raw text, because arbitrary
    // text need not match its own rewritten form.
    require(iplug::parseSettingsIni(iplug::formatSettingsIni(parsed)) == parsed, "written settings read back whole");

    require(iplug::writeSettingsIni(iniPath(), parsed), "the file is written");
    // Relies on the write just above; without it the file would still hold an earlier input's
    // settings.
    require(iplug::readSettingsIni(iniPath()) == parsed, "the file reads back as written");
    return 0;
}
