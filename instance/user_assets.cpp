#include "instance/user_assets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/sources/sample/sample.h"
#include "engine/sources/wave/user_wavetable.h"
#include "instance/audio_file.h"
#include "instance/file_helpers.h"
#include "instance/instance.h"
#include "platform/atomic_file.h"
#include "platform/audio_extensions.h"
#include "platform/file_dialogs.h"
#include "platform/text_conversion.h"

namespace velquorin {
namespace fs = std::filesystem;

namespace {

constexpr float kCardSeconds = 60.0f;
constexpr float kCardStartPeak = 1e-6f;
constexpr const char* kCopyFailed = "The file could not be copied into the folder.";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last path component of a name from the page: everything after its last slash or
// backslash.
std::string fileNamePart(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// A name component that stands for an entry of its own folder: not empty, not "." or
// "..", and no zero byte (the system would cut the name there).
bool isPlainComponent(std::string_view part) {
    return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string_view::npos;
}

// A relative path below its folder: every component plain, so no root, no "..".
bool isInsideRelative(std::string_view rest) {
    if (rest.empty()) return false;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        if (!isPlainComponent(rest.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The regular files of a folder (not recursive) that keep(path) accepts, sorted by the
// UTF-16 code units of their paths. A folder that is missing lists as empty; an error
// while reading it ends the list there.
template <typename Keep>
std::vector<fs::path> folderFiles(const std::string& folder, Keep keep) {
    std::vector<std::pair<std::u16string, fs::path>> found;
    if (folder.empty()) return {};
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || !keep(it->path())) continue;
        found.emplace_back(utf8ToWide(it->path().native()), it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

Json previewsJson(const std::vector<std::vector<int32_t>>& previews) {
    Json frames = Json::array();
    for (const std::vector<int32_t>& shape : previews) frames.push_back(shape);
    return frames;
}

Json wavetableEntry(const std::string& name, const std::string& path, bool keepWhenUnreadable) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    std::vector<std::vector<int32_t>> previews;
    std::string error;
    const bool ok = previewWavetableFile(bytes.data(), bytes.size(), previews, error);
    if (!ok && !keepWhenUnreadable) return nullptr;
    return Json{{"name", name}, {"frames", ok ? previewsJson(previews) : Json::array()}};
}

// The process-wide card cache. Only UI threads use it, but several instances may live in
// one process, so a lock keeps it sound whatever thread their hosts use.
struct CardCache {
    std::mutex lock;
    std::map<std::string, Json> cards;
};

CardCache& sampleCardCache() {
    static CardCache cache;
    return cache;
}

std::string cardKey(const std::string& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(fs::path(path), ec);
    const int64_t stamp = ec ? std::numeric_limits<int64_t>::min()
                             : static_cast<int64_t>(time.time_since_epoch().count());
    return path + "|" + std::to_string(stamp);
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const auto sizeA = fs::file_size(a, ea);
    const auto sizeB = fs::file_size(b, eb);
    if (ea || eb || sizeA != sizeB) return false;
    return readFileBytes(a.string()) == readFileBytes(b.string());
}

// Where an import lands: the chosen file's name in the folder, or, when another file
// with other bytes holds that name, the first free "stem (n).ext" from n = 2. False on
// a file-system error while looking.
bool importTarget(const fs::path& folder, const fs::path& chosen, fs::path& target) {
    target = folder / chosen.filename();
    std::error_code ec;
    const bool exists = fs::exists(target, ec);
    if (ec) return false;
    if (!exists) return true;
    const bool itself = fs::equivalent(target, chosen, ec);
    if (ec) return false;
    if (itself || sameBytes(target, chosen)) return true;
    const std::string stem = chosen.stem().native();
    const std::string extension = chosen.extension().native();
    for (uint64_t n = 2;; ++n) {
        target = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        const bool taken = fs::exists(target, ec);
        if (ec) return false;
        if (!taken) return true;
    }
}

}  // namespace

// ---- Folders and names ----

std::string Instance::wavetablesFolder() const {
    const std::string base = host != nullptr ? host->userDataFolder() : std::string();
    return base.empty() ? std::string() : base + "/Wavetables";
}

std::string Instance::samplesFolder() const {
    const std::string base = host != nullptr ? host->userDataFolder() : std::string();
    return base.empty() ? std::string() : base + "/Samples";
}

std::string Instance::resolveSamplePath(const std::string& name) const {
    const std::string_view prefix = kFactoryPrefix;
    if (name.size() >= prefix.size() && std::string_view(name).substr(0, prefix.size()) == prefix) {
        const std::string resources = host != nullptr ? host->resourcesFolder() : std::string();
        const std::string rest = name.substr(prefix.size());
        // Without a resources folder the path would start at the file-system root.
        if (resources.empty() || !isInsideRelative(rest)) return {};
        return resources + "/" + rest;
    }
    const std::string folder = samplesFolder();
    const std::string leaf = fileNamePart(name);
    if (folder.empty() || !isPlainComponent(leaf)) return {};
    return folder + "/" + leaf;
}

// ---- Assigning to a source ----

bool Instance::setOscTable(int32_t source, const std::string& name, std::string& error) {
    if (source < 0 || source >= kSourceSlots) return false;
    std::shared_ptr<const UserWavetable> table;
    if (!name.empty()) {
        const std::string folder = wavetablesFolder();
        const std::string leaf = fileNamePart(name);
        std::vector<uint8_t> bytes;
        if (!folder.empty() && isPlainComponent(leaf)) bytes = readFileBytes(folder + "/" + leaf);
        if (bytes.empty()) {
            error = "The wavetable " + name + " is not in the Wavetables folder.";
            return false;
        }
        table = loadUserWavetable(bytes.data(), bytes.size(), error);
        if (!table) return false;
    }
    // The audio thread may still hold the old pointer: swap first, then keep the old
    // owner alive on the retire list, and only then let the slot drop its share.
    engine.userWavetables[source].exchange(table.get(), std::memory_order_acq_rel);
    retire(wavetableSlots[source]);
    wavetableSlots[source] = std::move(table);
    tableNames[source] = name;
    return true;
}

bool Instance::setOscSample(int32_t source, const std::string& name, std::string& error) {
    if (source < 0 || source >= kSourceSlots) return false;
    std::shared_ptr<const Sample> sample;
    if (!name.empty()) {
        // Only regular files: a pipe or device named by a page would block the decoder.
        const std::string path = resolveSamplePath(name);
        if (!isRegularFile(path)) {
            error = "The sample " + name + " is not in the Samples folder.";
            return false;
        }
        std::vector<std::vector<float>> channels;
        float rate = 0.0f;
        std::string decodeError;
        if (!loadAudioFile(path, channels, rate, decodeError) || channels.empty()) {
            error = name + ": " + decodeError;
            return false;
        }
        const float* data[Sample::kMaxChannels] = {channels[0].data(),
                                                   channels.size() > 1 ? channels[1].data() : channels[0].data()};
        const auto frames = static_cast<int32_t>(
            std::min<size_t>(channels[0].size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
        sample = Sample::create(data, static_cast<int32_t>(std::min<size_t>(channels.size(), Sample::kMaxChannels)),
                                frames, rate, fileNamePart(name));
        if (!sample) {
            error = name + " is silent.";
            return false;
        }
    }
    engine.samples[source].exchange(sample.get(), std::memory_order_acq_rel);
    retire(sampleSlots[source]);
    sampleSlots[source] = std::move(sample);
    sampleNames[source] = name;
    return true;
}

// ---- Cards and lists ----

Json describeSample(const std::string& name, const std::string& path) {
    const std::string key = cardKey(path);
    CardCache& cache = sampleCardCache();
    {
        const std::lock_guard<std::mutex> hold(cache.lock);
        if (const auto found = cache.cards.find(key); found != cache.cards.end()) {
            Json card = found->second;
            card["name"] = name;
            return card;
        }
    }

    std::vector<std::vector<float>> channels;
    float rate = 0.0f;
    std::string error;
    if (!loadAudioFile(path, channels, rate, error) || channels.empty()) return nullptr;

    const auto cap = static_cast<int64_t>(std::trunc(rate * kCardSeconds));
    const int64_t frames = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(channels[0].size()), cap));
    std::vector<float> lows(kOverviewColumns), highs(kOverviewColumns);
    float peak = kCardStartPeak;
    for (int32_t k = 0; k < kOverviewColumns; ++k) {
        // 64-bit: a minute at a high rate times 511 overflows 32 bits.
        const int64_t first = k * frames / kOverviewColumns;
        const int64_t end = std::min(frames, std::max((k + 1) * frames / kOverviewColumns, first + 1));
        float lo = 0.0f, hi = 0.0f;
        for (const std::vector<float>& channel : channels)
            for (int64_t f = first; f < end && f < static_cast<int64_t>(channel.size()); ++f) {
                lo = std::min(lo, channel[static_cast<size_t>(f)]);
                hi = std::max(hi, channel[static_cast<size_t>(f)]);
            }
        lows[static_cast<size_t>(k)] = lo;
        highs[static_cast<size_t>(k)] = hi;
        peak = std::max({peak, -lo, hi});
    }
    Json overview = Json::array();
    for (int32_t k = 0; k < kOverviewColumns; ++k) {
        overview.push_back(std::lroundf(lows[static_cast<size_t>(k)] / peak * 100.0f));
        overview.push_back(std::lroundf(highs[static_cast<size_t>(k)] / peak * 100.0f));
    }
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
    Json card{{"name", name}, {"overview", std::move(overview)}, {"seconds", seconds}};

    const std::lock_guard<std::mutex> hold(cache.lock);
    cache.cards[key] = card;
    return card;
}

bool isImportableAudio(const fs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.size() < 2) return false;  // no extension, or a bare dot
    const std::string wanted = lowerAscii(extension.substr(1));
    const std::vector<std::string>& supported = supportedAudioExtensions();
    return std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

Json listWavetables(const Instance& instance) {
    Json list = Json::array();
    // Any letter case of ".wav": the import takes such files, so the list must show them.
    const auto isWav = [](const fs::path& p) { return lowerAscii(p.extension().native()) == ".wav"; };
    for (const fs::path& file : folderFiles(instance.wavetablesFolder(), isWav)) {
        Json entry = wavetableEntry(toUtf8(file.filename()), file.string(), false);
        if (entry.is_object()) list.push_back(std::move(entry));
    }
    return list;
}

Json listSamples(const Instance& instance) {
    Json list = Json::array();
    const std::string resources = instance.host != nullptr ? instance.host->resourcesFolder() : std::string();
    const std::pair<std::string, std::string> roots[] = {{kFactoryPrefix, resources},
                                                         {std::string(), instance.samplesFolder()}};
    for (const auto& [prefix, folder] : roots)
        for (const fs::path& file : folderFiles(folder, [](const fs::path& p) { return isImportableAudio(p); })) {
            Json card = describeSample(prefix + toUtf8(file.filename()), file.string());
            if (card.is_object()) list.push_back(std::move(card));
        }
    return list;
}

// ---- Importing ----

void Instance::importAsset(int32_t id, bool isSample) {
    const std::vector<std::string> extensions = isSample ? supportedAudioExtensions()
                                                         : std::vector<std::string>{"wav"};
    const char* title = isSample ? "Import a sample" : "Import a wavetable (WAV)";
    // The dialog runs a nested loop in which this Instance may be destroyed; the
    // completion checks its copy of the token before it touches anything.
    showOpenFileDialog(title, extensions, [this, id, isSample, alive = aliveToken](const std::string& path) {
        onAssetImported(this, id, isSample, alive, path);
    });
}

void onAssetImported(Instance* instance, int32_t id, bool isSample, const std::shared_ptr<bool>& alive,
                     const std::string& chosenPath) {
    if (!alive || !*alive || instance == nullptr) return;
    if (chosenPath.empty()) {
        instance->reply(id, "null");
        return;
    }
    const fs::path chosen(chosenPath);
    const std::string chosenName = toUtf8(chosen.filename());

    if (isSample) {
        std::vector<std::vector<float>> channels;
        float rate = 0.0f;
        std::string error;
        if (!loadAudioFile(chosenPath, channels, rate, error)) {
            instance->replyError(id, chosenName + " is not an audio file Velquorin can read.");
            return;
        }
    } else {
        const std::vector<uint8_t> bytes = readFileBytes(chosenPath);
        std::vector<std::vector<int32_t>> previews;
        std::string error;
        if (!previewWavetableFile(bytes.data(), bytes.size(), previews, error)) {
            instance->replyError(id, error);
            return;
        }
    }

    const std::string folder = isSample ? instance->samplesFolder() : instance->wavetablesFolder();
    fs::path target;
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(fs::path(folder), ec);
    // Without a folder, or on a file-system error while choosing the name, the request
    // still gets its one answer.
    if (folder.empty() || !importTarget(fs::path(folder), chosen, target)) {
        instance->replyError(id, kCopyFailed);
        return;
    }
    // Copied under a temporary name and moved into place only when whole, so a copy that
    // fails halfway (a full disk) leaves nothing that would be listed. Never overwrites:
    // a file that appeared meanwhile makes the copy fail.
    if (!fs::exists(target, ec) && !copyFileAtomically(chosenPath, target.string())) {
        instance->replyError(id, kCopyFailed);
        return;
    }

    const std::string name = toUtf8(target.filename());
    const Json entry = isSample ? describeSample(name, target.string()) : wavetableEntry(name, target.string(), true);
    instance->reply(id, dumpJson(entry));
}

void Instance::loadSourceAssets(int32_t source) {
    // A name that cannot be loaded (a file since removed, say) leaves the source empty,
    // but the name stays shown and saved, so the project keeps what it referred to.
    auto assign = [&](std::string* names, auto&& set) {
        const std::string name = names[source];
        std::string error;
        if (!set(name, error)) {
            set(std::string(), error);
            names[source] = name;
        }
    };
    assign(tableNames, [&](const std::string& n, std::string& e) { return setOscTable(source, n, e); });
    assign(sampleNames, [&](const std::string& n, std::string& e) { return setOscSample(source, n, e); });
}

}  // namespace velquorin
