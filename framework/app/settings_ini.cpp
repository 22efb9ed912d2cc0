/*
 * Converts device settings to and from INI text and finds, reads and writes the file that holds
 * them. Reading starts from default settings and lets applyLine() overwrite one field per line, so
 * a rejected value leaves the field as it was. Names pass the same isStorableName() test when
 * written and when read, which keeps the two directions consistent. Files are bounded in size and
 * must be regular files before their text is parsed.
 */
#include "framework/app/settings_ini.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"

namespace iplug {
namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxNameBytes = 256;
constexpr const char* kFolderName = "Velquorin";
constexpr const char* kFileName = "settings.ini";

// Only space and tab, independent of the locale. Line ends are handled by the parser.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Decodes one sequence at a time: the lead byte gives the number of continuation bytes, each of
// which adds six bits. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            // ASCII bytes stand alone, so the checks below are not needed for them.
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07u;
        } else {
            return false;
        }
        // i is below s.size(), so the subtraction cannot wrap; a sequence cut off at the end of
        // the text is rejected before its bytes are read.
        if (extra >= s.size() - i) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// A name that reads back exactly as it was written.
bool isStorableName(std::string_view s) {
    if (s.size() > kMaxNameBytes || !isValidUtf8(s)) return false;
    // The parser trims blanks around a value, so a name with blanks at either end would come back
    // changed.
    if (!s.empty() && (isBlank(s.front()) || isBlank(s.back()))) return false;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // A line break inside a name would split its line in two and could introduce another key;
        // the other control characters and DEL are refused as well.
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// Accepts decimal digits only: no sign, blank or suffix. Leading zeros are allowed within the
// length limit.
std::optional<uint32_t> parseNumber(std::string_view s, uint32_t min, uint32_t max) {
    // Nine digits give at most 999999999, which fits in 32 bits, so the loop cannot overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

// An empty value is storable, so "driver=" explicitly selects the default.
void readName(std::string& field, std::string_view value) {
    if (isStorableName(value)) field = std::string(value);
}

void readNumber(uint32_t& field, std::string_view value, uint32_t min, uint32_t max) {
    if (const auto n = parseNumber(value, min, max)) field = *n;
}

void readMidiChannel(int32_t& field, std::string_view value) {
    if (const auto n = parseNumber(value, 0, AppSettings::kMaxMidiChannel)) field = static_cast<int32_t>(*n);
}

// Keys must match exactly, including case; an unknown key changes nothing. When a key is repeated,
// the last acceptable value wins, because a bad one does not overwrite an earlier good one.
void applyLine(AppSettings& s, std::string_view key, std::string_view value) {
    using S = AppSettings;
    if (key == "driver")
        readName(s.driver, value);
    else if (key == "input_device")
        readName(s.inputDevice, value);
    else if (key == "output_device")
        readName(s.outputDevice, value);
    else if (key == "input_channel")
        readNumber(s.inputChannel, value, 1, S::kMaxChannel);
    else if (key == "output_channel")
        readNumber(s.outputChannel, value, 1, S::kMaxChannel);
    else if (key == "buffer_size")
        readNumber(s.bufferSize, value, S::kMinBufferSize, S::kMaxBufferSize);
    else if (key == "sample_rate")
        readNumber(s.sampleRate, value, S::kMinSampleRate, S::kMaxSampleRate);
    else if (key == "midi_input")
        readName(s.midiInputPort, value);
    else if (key == "midi_output")
        readName(s.midiOutputPort, value);
    else if (key == "midi_input_channel")
        readMidiChannel(s.midiInputChannel, value);
    else if (key == "midi_output_channel")
        readMidiChannel(s.midiOutputChannel, value);
}

// Used when writing: an unstorable name becomes empty, which reads back as the default choice.
std::string name(const std::string& value) { return isStorableName(value) ? value : std::string(); }

// A relative path counts as unset, since it would depend on the working directory. Trailing
// slashes go, but "/" itself is kept.
std::string absoluteEnv(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return {};
    std::string path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Fallback for when HOME gives no absolute path: asks the account database for the effective
// user's home folder.
std::string accountHome() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system states no size, hence the fixed fallback.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    // pw_dir points into buffer, so it has to be copied into the returned string before buffer
    // goes away.
    return found->pw_dir;
}

// Creates every missing folder of `path` (mode 0700).
bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    // Starts at 1 to step over the leading slash. For "/a/b" it makes "/a", then "/a/b"; on the
    // last round slash is npos and substr() yields the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // A folder that already exists is fine, but EEXIST is also reported for a plain file, so
        // the final stat() checks that the result really is a folder.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Numbers are written as they are; their ranges are checked when the file is read.
std::string formatSettingsIni(const AppSettings& s) {
    std::string out;
    out += "[audio]\n";
    out += "driver=" + name(s.driver) + "\n";
    out += "input_device=" + name(s.inputDevice) + "\n";
    out += "output_device=" + name(s.outputDevice) + "\n";
    out += "input_channel=" + std::to_string(s.inputChannel) + "\n";
    out += "output_channel=" + std::to_string(s.outputChannel) + "\n";
    out += "buffer_size=" + std::to_string(s.bufferSize) + "\n";
    out += "sample_rate=" + std::to_string(s.sampleRate) + "\n";
    out += "\n[midi]\n";
    out += "midi_input=" + name(s.midiInputPort) + "\n";
    out += "midi_output=" + name(s.midiOutputPort) + "\n";
    out += "midi_input_channel=" + std::to_string(s.midiInputChannel) + "\n";
    out += "midi_output_channel=" + std::to_string(s.midiOutputChannel) + "\n";
    return out;
}

AppSettings parseSettingsIni(const std::string& text) {
    AppSettings settings;
    std::string_view rest(text);
    // A byte-order mark from an editor is not part of the first key.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // A last line without a newline works too: end is npos, so the line takes all that remains
        // and rest becomes empty.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Removes the carriage return of files saved with Windows line ends, which trimmed() would
        // leave in the value.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(line);
        // Blank lines, comments and section headers carry no setting; keys are unique
        // across sections.
        if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') continue;
        // Splits at the first equals sign, so a name may contain more of them: "driver=a=b" gives
        // "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        applyLine(settings, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return settings;
}

std::string settingsIniPath() {
    std::string config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = absoluteEnv("HOME");
        if (home.empty()) home = accountHome();
        if (home.empty()) return {};
        // A home of "/" is dropped here to give "/.config" rather than "//.config".
        config = (home == "/" ? "" : home) + "/.config";
    }
    return config + "/" + kFolderName + "/" + kFileName;
}

AppSettings readSettingsIni(const std::string& path) {
    if (path.empty()) return {};
    // Non-blocking, so that a pipe in the file's place cannot hang the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    struct stat info {};
    // Checked on the open descriptor rather than the path, so the answer concerns the very file
    // that is read.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= kMaxFileBytes;
    if (ok) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            // The size is checked again while reading because the file can grow after fstat().
            if (text.size() > kMaxFileBytes) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    // A read error or an oversized file gives plain defaults; a partly read text is never parsed.
    return ok ? parseSettingsIni(text) : AppSettings{};
}

bool writeSettingsIni(const std::string& path, const AppSettings& settings) {
    const size_t slash = path.rfind('/');
    // The path needs a folder part and a file name: "settings.ini" and "/a/" are both refused, as
    // is the empty path of an unknown home.
    if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) return false;
    const std::string folder = path.substr(0, slash);
    // The folder part is empty for a file directly under "/", where there is nothing to create.
    if (!folder.empty() && !makeFolders(folder)) return false;

    // The file is the user's own: readable and writable by its owner only.
    return velquorin::replaceFileAtomically(path, formatSettingsIni(settings), 0600);
}

}  // namespace iplug
