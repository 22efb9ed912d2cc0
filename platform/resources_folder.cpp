#include "platform/resources_folder.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

#ifndef VELQUORIN_INSTALL_PREFIX
#define VELQUORIN_INSTALL_PREFIX ""
#endif

namespace velquorin {
namespace fs = std::filesystem;

std::string moduleFileOf(const void* address) {
    std::error_code ec;
    if (address != nullptr) {
        Dl_info info{};
        link_map* map = nullptr;
        if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
        // The program itself has an empty name in the link map, and dladdr would only
        // give how it was started (argv[0]); a shared module has the name it was loaded by.
        if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
            const fs::path file = fs::canonical(fs::path(map->l_name), ec);
            return ec ? std::string() : file.string();
        }
    }
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : program.string();
}

std::string fallbackResourcesFolder() {
    const fs::path prefix(VELQUORIN_INSTALL_PREFIX);
    if (!prefix.is_absolute()) return {};
    return (prefix / "share" / "Tandrel" / "Velquorin").string();
}

std::string findResourcesFolderForModuleFile(const std::string& moduleFile) {
    if (!moduleFile.empty()) {
        const fs::path folder = fs::path(moduleFile).parent_path();
        for (const fs::path& candidate : {folder / "Resources", folder.parent_path() / "Resources"}) {
            std::error_code ec;
            if (fs::is_regular_file(candidate / "web" / "index.html", ec)) return candidate.string();
        }
    }
    return fallbackResourcesFolder();
}

std::string findResourcesFolder(const void* moduleAddress) {
    return findResourcesFolderForModuleFile(moduleFileOf(moduleAddress));
}

}  // namespace velquorin
