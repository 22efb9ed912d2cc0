/*
 * Stores one JSON value as readable text and returns it in compact form, treating an empty folder
 * text as nowhere to read or write.
 */
#include "instance/settings_file.h"

#include <filesystem>
#include <system_error>

#include "instance/file_helpers.h"
#include "platform/atomic_file.h"

namespace velquorin {

std::string settingsFileOf(const std::string& userDataFolder) {
    return userDataFolder.empty() ? std::string() : userDataFolder + "/Settings.json";
}

std::string loadSettings(const std::string& userDataFolder) {
    const std::string path = settingsFileOf(userDataFolder);
    if (path.empty()) return "null";
    const Json value = parseJson(readFileText(path));
    return value.is_object() ? dumpJson(value) : "null";
}

bool saveSettings(const std::string& userDataFolder, const Json& settings) {
    const std::string path = settingsFileOf(userDataFolder);
    if (path.empty()) return false;
    std::error_code ec;
    // Needed when the user data folder does not exist yet; its error is not read, as a missing
    // folder makes the write fail.
    std::filesystem::create_directories(userDataFolder, ec);
    return replaceFileAtomically(path, settings.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

}  // namespace velquorin
