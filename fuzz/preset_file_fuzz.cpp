// Preset files and packs: any bytes as a preset file in the library (listed), as the
// page's preset object (saved, listed, deleted) and as an imported pack's text.

#include <string>

#include "fuzz/fuzz_support.h"
#include "instance/file_helpers.h"
#include "instance/json_text.h"
#include "instance/preset_library.h"

namespace velquorin::fuzz {

namespace {

const std::string& presetsFolder() {
    static const std::string folder = scratchFolder() + "/user/Presets";
    return folder;
}

}  // namespace

void writeSeeds(const std::string& dir) {
    // Files as the library itself writes them, and the objects the page sends.
    emptyFolder(presetsFolder());
    const char* objects[] = {
        R"({"name":"Soft Glass","pack":"","values":{}})",
        R"({"name":"  Soft: Glass?  ","pack":"Warm","author":"me","category":"Pad","description":"slow",)"
        R"("values":{"volume":0.5,"osc1Wave":3},"tables":["Pad.wav","","","","","","",""],)"
        R"("samples":["","Factory/Piano C4.wav","","","","","",""],"mods":[],"macros":{"1":{"amount":0.3}}})",
        R"({"name":"Lead","pack":"..","values":{}})",
    };
    int n = 0;
    for (const char* text : objects) {
        writeSeed(dir, "object-" + std::to_string(n++), std::string(text));
        savePreset(presetsFolder(), parseJson(text));
    }
    for (const std::string& path : listPresetFiles(presetsFolder()))
        writeSeed(dir, "file-" + std::to_string(n++), readFileText(path));
    writeSeed(dir, "pack", std::string("{\"format\":\"velquorin-pack\",\"presets\":[]}\n"));
    emptyFolder(presetsFolder());
}

}  // namespace velquorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin;
    using namespace velquorin::fuzz;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string& folder = presetsFolder();
    emptyFolder(folder);

    // As a file in the library: listed or left out, never a crash.
    writeSeed(folder + "/Pack", "a.velquorin", text);
    writeSeed(folder, "b.velquorin", text);
    const Json listed = parseJson(listPresets(folder));
    require(listed.is_array(), "the list is an array");

    // As the page's preset object: saved under a clean name inside the folder.
    const Json object = parseJson(text);
    if (savePreset(folder, object)) {
        const std::string name = cleanFileName(object["name"].get<std::string>());
        require(!name.empty(), "a saved preset has a name");
        require(!findPresetByStem(folder, name).empty(), "a saved preset is found by its name");
        require(deletePreset(folder, name), "a saved preset can be deleted");
    }
    const std::string cleaned = cleanFileName(text);
    require(cleaned.find('/') == std::string::npos && cleaned.find('\\') == std::string::npos, "no separators");

    // As an imported pack: the text travels to the page as a JSON string.
    require(!dumpJson(Json(text)).empty(), "any text can be sent");
    (void)withCrLf(text);
    (void)exportTitle(exportExtension(text));
    return 0;
}
