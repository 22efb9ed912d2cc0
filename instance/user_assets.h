#pragma once
// User wavetables and samples on the Instance's side: listing the user folders (and the
// factory samples beside the program) for the editor, importing a file the user picks
// into those folders, and describing samples as cards. Assigning an asset to a source
// is Instance::setOscTable / Instance::setOscSample. Everything here runs on the UI
// thread; names and paths are UTF-8.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "instance/json_text.h"

namespace velquorin {

class Instance;

// The page's prefix for samples that live in the resources folder.
inline constexpr const char* kFactoryPrefix = "Factory/";

// Columns of a sample card's overview; each column is a min, max pair.
inline constexpr int32_t kOverviewColumns = 512;

// A sample card {"name", "overview", "seconds"} for the file at path, shown under name;
// null when the file does not decode. Cards are cached for the process by path and
// last-write time, so a file that changes on disk is described again.
Json describeSample(const std::string& name, const std::string& path);

// True when the path's extension (any letter case) is one of the supported audio
// extensions; a path without an extension is not.
bool isImportableAudio(const std::filesystem::path& path);

// [{"name": file name, "frames": previews}, ...] for the readable wavetables of the
// Wavetables folder, in the order of their paths' UTF-16 code units.
Json listWavetables(const Instance& instance);

// Sample cards: the factory samples (named "Factory/" + file name) first, then the
// user's samples; each group in UTF-16 order of the paths, undecodable files left out.
Json listSamples(const Instance& instance);

// The open dialog's completion for an import: does nothing once alive holds false
// (the Instance is gone); otherwise replies to request id with null (cancelled), an
// error object, or the imported asset's entry, copying the chosen file into the folder
// under a free name unless the folder already holds the same bytes under its name.
void onAssetImported(Instance* instance, int32_t id, bool isSample, const std::shared_ptr<bool>& alive,
                     const std::string& chosenPath);

}  // namespace velquorin
