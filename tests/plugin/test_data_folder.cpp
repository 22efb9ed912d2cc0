// Plug-ins create their user folders under the local application-data folder when they
// are constructed. The tests give them a fresh temporary one, removed at exit, so no test
// writes into the home folder of whoever runs it.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string& dataFolder() {
    static std::string folder;
    return folder;
}

const bool kDataFolderSet = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velquorin-plugin-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    dataFolder() = pattern;
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dataFolder(), ec);
    });
    return true;
}();

}  // namespace
