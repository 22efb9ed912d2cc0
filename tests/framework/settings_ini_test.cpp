/*
 * Checks the settings both as text and on disk. Formatting and then parsing must give equal
 * settings, and parsing takes the lines it understands while the other keys keep their defaults.
 * Writing replaces the file as a whole and returns false when it can't. Reading has no error
 * result: a missing, oversized or unsuitable file gives default settings. The disk tests work
 * inside a temporary folder, and the path test changes environment variables for one case at a
 * time.
 */
#include "framework/app/settings_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/platform/temp_folder.h"

namespace iplug {
namespace {

namespace fs = std::filesystem;

// Fills each field, with several numbers at the ends of their ranges and names holding commas,
// colons, blanks and non-ASCII text, so a field lost on the way to or from the text is likely to
// show.
AppSettings everythingSet() {
    AppSettings s;
    s.driver = "jack";
    s.inputDevice = "system:capture";
    s.outputDevice = "hw:Scarlett 2i2 USB,0 — Ausgang";
    s.inputChannel = 3;
    s.outputChannel = AppSettings::kMaxChannel;
    s.bufferSize = AppSettings::kMinBufferSize;
    s.sampleRate = AppSettings::kMaxSampleRate;
    s.midiInputPort = "Midi Through:Midi Through Port-0 14:0";
    // Contains the format's own marks. The parser must split at the first equals sign only, and
    // take a semicolon, hash or bracket as special only at the start of a line.
    s.midiOutputPort = "a=b; [c] #d";
    s.midiInputChannel = 1;
    s.midiOutputChannel = AppSettings::kMaxMidiChannel;
    return s;
}

TEST(SettingsIni, FormattedSettingsParseBackUnchanged) {
    AppSettings limits = everythingSet();
    // These four fields take the opposite ends of the ranges used in everythingSet, so both limits
    // make the round trip.
    limits.outputChannel = 1;
    limits.bufferSize = AppSettings::kMaxBufferSize;
    limits.sampleRate = AppSettings::kMinSampleRate;
    limits.midiOutputChannel = 0;
    for (const AppSettings& s : {AppSettings{}, everythingSet(), limits}) {
        EXPECT_EQ(parseSettingsIni(formatSettingsIni(s)), s);
    }
}

TEST(SettingsIni, NamesThatWouldNotReadBackAreWrittenEmpty) {
    // The explicit length of 8 keeps the null byte inside the string: three letters, the null and
    // four more letters. Without it the name would end at "nul" and be valid. The UTF-8 cases are
    // a cut-off sequence, an overlong form and an encoded surrogate.
    const std::string cases[] = {
        "two\nlines",          "carriage\rreturn",  "tab\tinside",
        " leading blank",      "trailing blank ",   std::string("nul\0byte", 8),
        "bad \xC3 utf8",       "overlong \xC0\xAF", "surrogate \xED\xA0\x80",
        std::string(257, 'x'),
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        AppSettings s = everythingSet();
        s.outputDevice = name;
        s.midiInputPort = name;
        // A raw line break in a name would start a new line that could be read as another key. The
        // name is therefore dropped, and the settings around it must survive.
        const AppSettings back = parseSettingsIni(formatSettingsIni(s));
        EXPECT_EQ(back.outputDevice, "");
        EXPECT_EQ(back.midiInputPort, "");
        // The rest of the file is unharmed.
        EXPECT_EQ(back.midiOutputPort, s.midiOutputPort);
        EXPECT_EQ(back.midiOutputChannel, s.midiOutputChannel);
    }
}

TEST(SettingsIni, ValuesOutOfRangeOrMalformedKeepTheDefault) {
    struct Case {
        const char* line;
    };
    // Overflow has to be noticed, not wrapped: 4294967296 is 2 to the 32nd and would become 0 in
    // 32 bits, and the twenty-digit rate doesn't fit 64 bits either. Signs, decimals, hexadecimal,
    // exponents and inner blanks are refused, and keys must match in case.
    const Case cases[] = {
        {"sample_rate=0"},
        {"sample_rate=7999"},
        {"sample_rate=384001"},
        {"sample_rate=99999999999999999999"},
        {"sample_rate=-48000"},
        {"sample_rate=+44100"},
        {"sample_rate=44100.0"},
        {"sample_rate=0x10000"},
        {"sample_rate=44 100"},
        {"sample_rate="},
        {"buffer_size=15"},
        {"buffer_size=8193"},
        {"buffer_size=4294967296"},
        {"output_channel=0"},
        {"input_channel=65"},
        {"midi_input_channel=17"},
        {"midi_output_channel=-1"},
        {"midi_output_channel=1e1"},
        {"Sample_Rate=44100"},
        {"sample rate=44100"},
        {"driver=\xFF\xFE"},
        {"sample_rate"},
        {"=44100"},
        {"\x01\x02\x03=\x04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseSettingsIni(c.line), AppSettings{});
        // A section header before the line and a line break after it must make no difference.
        EXPECT_EQ(parseSettingsIni(std::string("[audio]\n") + c.line + "\n"), AppSettings{});
    }
}

TEST(SettingsIni, ReadsWhatItCanAroundNoise) {
    // The text opens with a UTF-8 byte order mark, which must be skipped or the first key would
    // not match. Section names don't limit the keys below them, so sample_rate counts under
    // [midi]. The last line has a bad value and no line break, and must leave the earlier 96000 in
    // place.
    const std::string text =
        "\xEF\xBB\xBF"
        "driver=pulse\r\n"
        "garbage without equals\r\n"
        "; driver=pulse\r\n"
        "# sample_rate=96000\r\n"
        "[midi]\r\n"
        "  sample_rate =  96000  \r\n"
        "buffer_size=256\n"
        "buffer_size=128\n"
        "unknown_key=1\n"
        "output_device=Built-in Audio Analog Stereo\n"
        "midi_input_channel=10\n"
        "[[[\n"
        "\x7F\x80\x81\n"
        "midi_output=Port=With=Equals\n"
        "sample_rate=nonsense";
    AppSettings expected;
    expected.driver = "pulse";
    expected.sampleRate = 96000;
    expected.bufferSize = 128;  // the later line wins
    expected.outputDevice = "Built-in Audio Analog Stereo";
    expected.midiInputChannel = 10;
    expected.midiOutputPort = "Port=With=Equals";
    EXPECT_EQ(parseSettingsIni(text), expected);
}

TEST(SettingsIni, MissingKeysKeepTheirDefaults) {
    AppSettings expected;
    expected.driver = "alsa";
    expected.midiOutputChannel = 2;
    EXPECT_EQ(parseSettingsIni("driver=alsa\nmidi_output_channel=2\n"), expected);
    EXPECT_EQ(parseSettingsIni(""), AppSettings{});
    EXPECT_EQ(parseSettingsIni(std::string(100000, '\n')), AppSettings{});
}

// Reads in binary mode, so the comparison sees the bytes as they are on disk.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts direct children only, hidden ones included, so a leftover temporary file is noticed
// whatever its name.
size_t entriesIn(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST(SettingsIni, WriteCreatesTheFolderAndReplacesTheFileWhole) {
    velquorin::test::TempFolder temp;
    const std::string path = temp.file("config/Velquorin/settings.ini");
    EXPECT_EQ(readSettingsIni(path), AppSettings{});  // no file yet

    ASSERT_TRUE(writeSettingsIni(path, everythingSet()));
    EXPECT_EQ(readSettingsIni(path), everythingSet());
    // The second text has shorter names than the first, so overwriting in place without truncating
    // would leave a tail of the old text behind.
    AppSettings shorter;
    shorter.driver = "alsa";
    ASSERT_TRUE(writeSettingsIni(path, shorter));
    EXPECT_EQ(readSettingsIni(path), shorter);
    EXPECT_EQ(readAll(path), formatSettingsIni(shorter));
    // Only the file itself is left: no temporary beside it.
    EXPECT_EQ(entriesIn(temp.path() / "config/Velquorin"), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits. What remains lets the owner read and write and gives
    // nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsIni, FailedWriteLeavesWhatWasThereAndNoTemporary) {
    velquorin::test::TempFolder temp;
    // Something that cannot be replaced by a file stands at the path.
    const fs::path blocked = temp.path() / "settings.ini";
    // The inner folder keeps the blocking directory from being empty, so it can't be replaced by a
    // rename or removed by a simple delete.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(writeSettingsIni(blocked.string(), everythingSet()));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // The one entry is the blocking folder itself.
    EXPECT_EQ(entriesIn(temp.path()), 1u);

    // A folder that cannot be made: a file stands where it would go.
    temp.write("file", std::string("x"));
    EXPECT_FALSE(writeSettingsIni(temp.file("file/settings.ini"), everythingSet()));
    EXPECT_FALSE(writeSettingsIni("", everythingSet()));
    // A path that ends in a slash names a folder, so there is no file to write.
    EXPECT_FALSE(writeSettingsIni(temp.file("folder/"), everythingSet()));
}

TEST(SettingsIni, UnreadableFilesGiveDefaults) {
    velquorin::test::TempFolder temp;
    // A pipe in the file's place must not block the program's start.
    const std::string pipe = temp.file("pipe.ini");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // An ordinary open for reading would wait here for a writer that doesn't come, and the test
    // would hang.
    EXPECT_EQ(readSettingsIni(pipe), AppSettings{});
    fs::create_directories(temp.path() / "folder.ini");
    EXPECT_EQ(readSettingsIni(temp.file("folder.ini")), AppSettings{});
    // The first line is valid, but with 1048576 blanks behind it the file is refused whole, so
    // 96000 must not come through.
    const std::string huge = temp.write("huge.ini", "sample_rate=96000\n" + std::string(1 << 20, ' '));
    EXPECT_EQ(readSettingsIni(huge), AppSettings{});
    EXPECT_EQ(readSettingsIni(""), AppSettings{});
    EXPECT_EQ(readSettingsIni(temp.write("binary.ini", std::string("\0\xFF\0\n=\n", 6))), AppSettings{});
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The value is copied because the pointer from getenv may no longer be valid once the
        // variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name_;
    // Empty when the variable was not set before, which the destructor has to tell apart from a
    // variable set to empty text.
    std::optional<std::string> old_;
};

TEST(SettingsIni, FileSitsInTheUsersConfigurationFolder) {
    struct Case {
        const char* config;
        const char* home;
        const char* expected;
    };
    // An unset, empty or relative configuration folder falls back to .config under the home
    // folder. Trailing slashes are dropped before joining, so "/cfg//" gives one slash and a home
    // of "/" gives "/.config".
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/Velquorin/settings.ini"},
        {"/cfg//", "/home/u", "/cfg/Velquorin/settings.ini"},
        {"relative/cfg", "/home/u", "/home/u/.config/Velquorin/settings.ini"},
        {nullptr, "/home/u/", "/home/u/.config/Velquorin/settings.ini"},
        {"", "/", "/.config/Velquorin/settings.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(settingsIniPath(), c.expected);
    }
}

}  // namespace
}  // namespace iplug
