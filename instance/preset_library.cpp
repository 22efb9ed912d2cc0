/*
 * Keeps presets as JSON files on disk and lists, saves and deletes them by scanning the folders on
 * each call. Those three operations rest on listPresetFiles, whose sorted order decides which of
 * several files with one stem counts as the first. Names and packs from the page go through
 * cleanFileName before they become part of a path. Export and import go through a dialog whose
 * callback answers the page under the request id, once it has checked that the instance is still
 * alive.
 */
#include "instance/preset_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "instance/file_helpers.h"
#include "instance/instance.h"
#include "platform/atomic_file.h"
#include "platform/file_dialogs.h"
#include "platform/text_conversion.h"

namespace velquorin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemovedNameChars = "\"#@,;:<>*^|?\\/";
constexpr const char* kImportTitle = "Import a preset or a pack";
constexpr const char* kPackExtension = "velquorinpack";
constexpr const char* kDefaultExportExtension = "velquorin";

// The unsigned cast matters where char is signed: bytes from 0x80 up, which make up multi-byte
// UTF-8 characters, would otherwise be negative, count as below 0x20 and vanish from accented
// names.
bool isRemovedNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || kRemovedNameChars.find(c) != std::string_view::npos;
}

// One path element for sorting: UTF-16 code units first; the raw bytes break ties
// between names whose invalid bytes convert alike.
struct SortElement {
    std::u16string wide;
    std::string bytes;
    bool operator<(const SortElement& o) const {
        if (wide != o.wide) return wide < o.wide;
        return bytes < o.bytes;
    }
};

struct ListedFile {
    std::vector<SortElement> key;  // pack (when there is one), then file name
    std::string path;
};

SortElement sortElement(const std::string& name) { return SortElement{utf8ToWide(name), name}; }

// With the error_code form, an entry whose type cannot be read gives false instead of an exception
// and is treated as no preset.
bool isPresetFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.path().extension() == kPresetExtension && entry.is_regular_file(ec);
}

// A text member of a JSON object; "" when absent or of another type.
std::string textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Empty text is not "only dots": an empty pack is legal and means the presets folder itself.
bool onlyDots(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

// Cuts at '/', the separator listPresetFiles joins with, so the result can be compared as text
// with presetsFolder.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Removes a pack folder that no longer holds anything; the presets folder itself stays.
void removeEmptyPackFolder(const std::string& presetsFolder, const std::string& filePath) {
    const std::string folder = parentOf(filePath);
    if (folder == presetsFolder) return;
    std::error_code ec;
    // If a file appears between the test and the removal, fs::remove fails on the folder that is
    // no longer empty, and the file stays.
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

// Members copied unchanged, whatever their type, both by listPresets and by savePreset. An absent
// one is left out of the result, not written as empty.
constexpr const char* kCopiedWhenPresent[] = {"macros", "mods", "samples", "tables"};

std::string stemOf(const fs::path& path) { return toUtf8(path.stem()); }

void onPresetExported(Instance& in, int32_t id, const std::string& path, const std::string& text) {
    if (path.empty()) {
        in.reply(id, "false");
        return;
    }
    in.reply(id, replaceFileAtomically(path, withCrLf(text)) ? "true" : "false");
}

// Replies with the file's text as one JSON string and does not parse it. An empty path replies
// null, which the page can tell apart from a text.
void onPresetImported(Instance& in, int32_t id, const std::string& path) {
    if (path.empty()) {
        in.reply(id, "null");
        return;
    }
    // Bytes that are not UTF-8 cannot travel in a JSON string: they arrive as U+FFFD.
    in.reply(id, dumpJson(Json(readFileText(path))));
}

}  // namespace

void removeFileNameChars(std::string& text) { std::erase_if(text, isRemovedNameChar); }

std::string cleanFileName(const std::string& text) {
    std::string out = text;
    // Characters go before spaces because removing one can expose a space at either end: "Pad /"
    // becomes "Pad " and then "Pad".
    removeFileNameChars(out);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    const size_t first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

std::vector<std::string> listPresetFiles(const std::string& presetsFolder) {
    std::vector<ListedFile> files;
    std::error_code ec;
    if (presetsFolder.empty() || !fs::is_directory(presetsFolder, ec)) return {};
    fs::directory_iterator top(presetsFolder, ec);
    if (ec) return {};
    // Entries that cannot be read while enumerating are passed over.
    for (auto it = top; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // A folder whose own name ends in the preset extension fails the regular-file test here
        // and is still searched as a pack below.
        if (isPresetFile(*it)) {
            files.push_back({{sortElement(name)}, presetsFolder + "/" + name});
            continue;
        }
        std::error_code dirEc;
        if (!it->is_directory(dirEc)) continue;
        const std::string pack = presetsFolder + "/" + name;
        fs::directory_iterator inner(pack, dirEc);
        if (dirEc) continue;  // a folder that cannot be opened adds nothing
        for (auto jt = inner; jt != fs::directory_iterator(); jt.increment(dirEc)) {
            if (dirEc) break;
            if (!isPresetFile(*jt)) continue;
            const std::string file = jt->path().filename().string();
            files.push_back({{sortElement(name), sortElement(file)}, pack + "/" + file});
        }
    }
    // Keys compare element by element. A file in the folder "Bass" has the key {"Bass",
    // "Hit.velquorin"} and comes before a top-level {"Bass.velquorin"}, because "Bass" is the
    // shorter prefix.
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.key < b.key; });
    std::vector<std::string> out;
    out.reserve(files.size());
    for (ListedFile& f : files) out.push_back(std::move(f.path));
    return out;
}

std::string findPresetByStem(const std::string& presetsFolder, const std::string& name) {
    // Matches the file name, not the "name" member inside the file, and matches it byte for byte:
    // "pad" does not find "Pad.velquorin".
    for (const std::string& path : listPresetFiles(presetsFolder))
        if (fs::path(path).stem().string() == name) return path;
    return {};
}

std::string presetsFolderOf(const std::string& userDataFolder) {
    return userDataFolder.empty() ? std::string() : userDataFolder + "/Presets";
}

std::string listPresets(const std::string& presetsFolder) {
    Json list = Json::array();
    for (const std::string& path : listPresetFiles(presetsFolder)) {
        const Json file = parseJson(readFileText(path));
        if (!file.is_object()) continue;
        const auto format = file.find("format");
        // A file with another format text, or without "values", is passed over, so one foreign
        // file does not spoil the list. The type of "values" is not checked.
        if (format == file.end() || !format->is_string() || format->get<std::string>() != kPresetFormat) continue;
        const auto values = file.find("values");
        if (values == file.end()) continue;

        const fs::path p(path);
        const auto name = file.find("name");
        Json entry = Json::object();
        entry["name"] = name != file.end() && name->is_string() ? name->get<std::string>() : stemOf(p);
        // The pack is taken from the folder the file lies in, not from its "pack" member, so a
        // file moved by hand is listed where it now is.
        entry["pack"] = parentOf(path) == presetsFolder ? std::string() : toUtf8(p.parent_path().filename());
        entry["author"] = textMember(file, "author");
        entry["category"] = textMember(file, "category");
        entry["description"] = textMember(file, "description");
        entry["values"] = *values;
        for (const char* key : kCopiedWhenPresent)
            if (const auto it = file.find(key); it != file.end()) entry[key] = *it;
        list.push_back(std::move(entry));
    }
    return dumpJson(list);
}

bool savePreset(const std::string& presetsFolder, const Json& preset) {
    if (presetsFolder.empty() || !preset.is_object()) return false;
    // The cleaned name becomes both the file's stem and its "name" member, so the two agree and a
    // later lookup by that name finds the file.
    const std::string name = cleanFileName(textMember(preset, "name"));
    const auto values = preset.find("values");
    if (name.empty() || values == preset.end()) return false;
    const std::string pack = cleanFileName(textMember(preset, "pack"));
    if (onlyDots(pack)) return false;  // "." and ".." name no folder inside the presets folder

    Json file = Json::object();
    file["format"] = kPresetFormat;
    file["version"] = 1;
    file["name"] = name;
    file["pack"] = pack;
    file["author"] = textMember(preset, "author");
    file["category"] = textMember(preset, "category");
    file["description"] = textMember(preset, "description");
    file["values"] = *values;
    for (const char* key : kCopiedWhenPresent)
        if (const auto it = preset.find(key); it != preset.end()) file[key] = *it;

    const std::string folder = pack.empty() ? presetsFolder : presetsFolder + "/" + pack;
    const std::string target = folder + "/" + name + std::string(kPresetExtension);
    // Looked up before writing, so the file about to be written is not mistaken for it.
    const std::string older = findPresetByStem(presetsFolder, name);

    std::error_code ec;
    // The error code is not read here; a folder that could not be made shows up as a failed write
    // below.
    fs::create_directories(folder, ec);
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
    const std::string text = file.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    if (!replaceFileAtomically(target, text)) return false;  // the older copy stays

    // Saving "Pad" to pack "Keys" while "Soft/Pad.velquorin" exists ends as a move: the new file
    // is written first, then the old one goes, and "Soft" with it if that leaves it empty.
    if (!older.empty()) {
        std::error_code sameEc;
        // Compares the files themselves, not the path texts. Where folder names ignore case,
        // "Keys/Pad" and "keys/Pad" are one file, and removing the "older" one would delete what
        // was just saved. If the comparison fails, nothing is removed.
        const bool same = fs::equivalent(older, target, sameEc);
        if (!same && !sameEc) {
            std::error_code removeEc;
            fs::remove(older, removeEc);
            removeEmptyPackFolder(presetsFolder, older);
        }
    }
    return true;
}

bool deletePreset(const std::string& presetsFolder, const std::string& name) {
    // Cleaned the same way as on saving, so the text a preset was saved under also deletes it.
    const std::string cleaned = cleanFileName(name);
    if (cleaned.empty()) return false;
    const std::string path = findPresetByStem(presetsFolder, cleaned);
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) return false;
    removeEmptyPackFolder(presetsFolder, path);
    return true;
}

std::string exportExtension(const std::string& suggestedName) {
    const size_t dot = suggestedName.find_last_of('.');
    // "Lead.velquorinpack" gives "velquorinpack", "Lead" gives the default, and "Lead." gives an
    // empty extension.
    return dot == std::string::npos ? std::string(kDefaultExportExtension) : suggestedName.substr(dot + 1);
}

std::string exportTitle(const std::string& extension) {
    return extension == kPackExtension ? "Export the pack" : "Export the preset";
}

std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks at the input, not at the output, so existing pairs stay single: "a\nb\r\n" becomes
        // "a\r\nb\r\n". A carriage return on its own is left as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

void Instance::exportFile(int32_t id, const std::string& suggestedName, const std::string& text) {
    const std::string extension = exportExtension(suggestedName);
    showSaveFileDialog(exportTitle(extension), suggestedName, extension,
                       [self = this, id, alive = aliveToken, text](const std::string& path) {
                           // self is a plain pointer and may dangle by the time the dialog
                           // answers, so the captured token is tested before it is used. The text
                           // is captured by value for the same reason.
                           if (alive && *alive) onPresetExported(*self, id, path, text);
                       });
}

void Instance::importPreset(int32_t id) {
    showOpenFileDialog(kImportTitle, {"velquorin", "velquorinpack", "json"},
                       [self = this, id, alive = aliveToken](const std::string& path) {
                           // As in exportFile, the token must be tested before self is touched.
                           if (alive && *alive) onPresetImported(*self, id, path);
                       });
}

}  // namespace velquorin
