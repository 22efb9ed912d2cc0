// The page's Settings.json: any bytes as the stored file, and any JSON value saved and
// loaded back.

#include <string>

#include "fuzz/fuzz_support.h"
#include "instance/file_helpers.h"
#include "instance/json_text.h"
#include "instance/settings_file.h"

namespace velquorin::fuzz {

namespace {

const std::string& dataFolder() {
    static const std::string folder = scratchFolder() + "/user";
    return folder;
}

}  // namespace

// Each value is parsed, saved and read back as file text, so a seed has the form the program
// itself stores. The files are numbered settings-0 to settings-3 in array order.
void writeSeeds(const std::string& dir) {
    const char* values[] = {R"({"theme":"dark","scale":1.25,"recent":["Pad","Lead"],"meter":{"on":true}})", "5",
                            R"({})", R"({"text":"caf\u00e9 \ud83c\udfb9"})"};
    int n = 0;
    for (const char* v : values) {
        saveSettings(dataFolder(), parseJson(v));
        writeSeed(dir, "settings-" + std::to_string(n++), readFileText(settingsFileOf(dataFolder())));
    }
}

}  // namespace velquorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin;
    using namespace velquorin::fuzz;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The raw bytes go in unparsed, so the load below meets content that saveSettings need not
    // have written.
    writeSeed(dataFolder(), "Settings.json", text);
    const std::string loaded = loadSettings(dataFolder());
    const Json value = parseJson(loaded);
    // The text null is the one result allowed besides an object; a bare number or an array passed
    // through would fail here.
    require(loaded == "null" || value.is_object(), "only an object is loaded");

    // What is saved loads back as it was (objects only).
    const Json parsed = parseJson(text);
    require(saveSettings(dataFolder(), parsed), "settings are saved");
    const Json again = parseJson(loadSettings(dataFolder()));
    // An input of {"a":1} must come back equal, while an input of 5 must load as null after it was
    // saved.
    require(parsed.is_object() ? again == parsed : again.is_null(), "settings load back as saved");
    return 0;
}
