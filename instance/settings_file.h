#pragma once
// The editor page's own settings, kept in Settings.json in the user data folder. The
// native side stores and returns the value without reading its members.

#include <string>

#include "instance/json_text.h"

namespace velquorin {

// The settings file's path; "" when there is no user data folder.
std::string settingsFileOf(const std::string& userDataFolder);

// The loadSettings reply: the stored value, compact, when it is a JSON object; "null"
// for anything else (no file, unreadable, not JSON, not an object).
std::string loadSettings(const std::string& userDataFolder);

// Writes the value with a two-space indent, replacing the file only once the new text
// is fully written; false when it could not be written.
bool saveSettings(const std::string& userDataFolder, const Json& settings);

}  // namespace velquorin
