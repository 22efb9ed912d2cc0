/*
 * Isolates a fuzz target's files and turns failed checks into aborts. LLVMFuzzerInitialize() calls
 * scratchFolder() before the first input, so the environment already points into the new folder
 * when target code runs; later calls return the same path. When a seed folder is named, the
 * process writes the corpus and exits without fuzzing.
 */
#include "fuzz/fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velquorin::fuzz {

namespace fs = std::filesystem;

const std::string& scratchFolder() {
    // Never destroyed: the removal at exit runs after the destructors of statics.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        // A relative TMPDIR is passed over for /tmp, so the path is absolute.
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velquorin-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place; from here on pattern holds the real folder
        // name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        for (const char* sub : {"data", "config", "home"}) fs::create_directories(pattern + "/" + sub);
        ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        ::setenv("HOME", (pattern + "/home").c_str(), 1);
        // atexit takes a plain function pointer, so the lambda captures nothing and asks
        // scratchFolder() again. abort() skips this handler: after a failed check the folder stays
        // on disk.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratchFolder(), ec);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

void writeSeed(const std::string& dir, const std::string& name, std::string_view bytes) {
    fs::create_directories(dir);
    std::ofstream out(fs::path(dir) / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeSeed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    writeSeed(dir, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void requireFinite(const float* values, std::size_t count, float bound, const char* what) {
    // NaN compares false against the bound, so isfinite must catch it. A bound of FLT_MAX tests
    // finiteness alone.
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]) || std::fabs(values[i]) > bound) {
            std::fprintf(stderr, "fuzz check failed: %s: value %zu is %g\n", what, i, static_cast<double>(values[i]));
            std::abort();
        }
}

void emptyFolder(const std::string& folder) {
    std::error_code ec;
    // A folder that does not exist sets ec and yields no entries, so nothing happens.
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace velquorin::fuzz

// Run with VELQUORIN_FUZZ_SEEDS=dir, a target writes its seed corpus there and stops.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    velquorin::fuzz::scratchFolder();
    if (const char* dir = std::getenv("VELQUORIN_FUZZ_SEEDS")) {
        velquorin::fuzz::writeSeeds(dir);
        // exit() runs the handlers, so the scratch folder is removed here too.
        std::exit(0);
    }
    return 0;
}
