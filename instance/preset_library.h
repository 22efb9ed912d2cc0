#pragma once
// The user preset library: preset files in the Presets folder of the user data folder,
// one level of pack folders below it, and the operations behind the page's preset
// requests. Nothing is kept in memory: every call reads or writes the files anew.

#include <string>
#include <string_view>
#include <vector>

#include "instance/json_text.h"

namespace velquorin {

// The extension of preset files, matched case-sensitively.
inline constexpr std::string_view kPresetExtension = ".velquorin";
inline constexpr std::string_view kPresetFormat = "velquorin-preset";

// Removes, in place and keeping the order of the rest, every character that may not
// stand in a preset or pack name: " # @ , ; : < > * ^ | ? \ / and the control
// characters (a NUL would cut the path short, the others make unusable names).
void removeFileNameChars(std::string& text);

// removeFileNameChars, then spaces trimmed from the end, then from the start.
std::string cleanFileName(const std::string& text);

// The preset files of the presets folder and of its direct sub-folders (regular files
// whose extension is exactly ".velquorin"), sorted name by name in UTF-16 order, so a
// folder sorts before a file whose name it begins.
std::vector<std::string> listPresetFiles(const std::string& presetsFolder);

// The first file of listPresetFiles whose stem is exactly `name`; "" when none.
std::string findPresetByStem(const std::string& presetsFolder, const std::string& name);

// The folder of the presets; "" when there is no user data folder, so that nothing is
// read or written at the file-system root.
std::string presetsFolderOf(const std::string& userDataFolder);

// The listPresets reply: the array of entries for every valid preset file, compact.
std::string listPresets(const std::string& presetsFolder);

// Saves the page's preset object under its cleaned name and pack, then removes an older
// file of that name in another folder. False, with nothing written or removed, for an
// empty name, no "values", a pack of dots only, or a file that could not be written.
bool savePreset(const std::string& presetsFolder, const Json& preset);

// Removes the first preset file whose stem is the cleaned name; false when none was removed.
bool deletePreset(const std::string& presetsFolder, const std::string& name);

// The save dialog of an export: the default extension (after the last "." of the
// suggested name, "velquorin" when there is none) and the title for it.
std::string exportExtension(const std::string& suggestedName);
std::string exportTitle(const std::string& extension);

// The text with every line feed not already preceded by a carriage return turned into
// CR LF, the line ends of exported files.
std::string withCrLf(const std::string& text);

}  // namespace velquorin
