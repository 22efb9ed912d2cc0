// A sample built from any frames, rate and file name, and the file name resolved the way
// the page's names are: the sample holds only finite values within full scale, and no
// name leads out of its folder.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sources/sample/sample.h"
#include "fuzz/fuzz_support.h"
#include "instance/instance.h"
#include "instance/user_assets.h"
#include "tests/support/fake_host.h"

namespace velquorin::fuzz {

namespace {

// Input: byte 0 the channel count (low bit + 1), bytes 1..4 the rate as a float, byte 5
// the name's length, then the name, then the frames as floats, channels interleaved.
struct Parsed {
    // These defaults are the whole result for an input shorter than the six header bytes: mono,
    // 48000, no name, no frames.
    int32_t channels = 1;
    float rate = 48000.0f;
    std::string name;
    std::vector<float> frames[2];
};

Parsed parse(const uint8_t* data, size_t size) {
    Parsed p;
    if (size < 6) return p;
    p.channels = 1 + (data[0] & 1);
    // Copies any bit pattern, so the rate may be NaN, infinite, zero or negative; memcpy also
    // avoids an unaligned read.
    std::memcpy(&p.rate, data + 1, 4);
    // The stated length is cut to what is left: with 10 bytes in all and a length of 200, the name
    // takes 4 and no frames remain. The size check above keeps the subtraction from wrapping.
    const size_t nameLength = std::min<size_t>(data[5], size - 6);
    p.name.assign(reinterpret_cast<const char*>(data + 6), nameLength);
    // c stays 0 for mono and alternates for stereo. One to three leftover bytes at the end are
    // ignored.
    for (size_t at = 6 + nameLength, c = 0; at + 4 <= size; at += 4, c = (c + 1) % p.channels) {
        float v;
        std::memcpy(&v, data + at, 4);
        p.frames[c].push_back(v);
    }
    // Makes both channels equally long, since one frame count describes both. Stereo floats a, b,
    // c become {a, c} and {b, 0}; mono gets a silent second channel.
    p.frames[1].resize(p.frames[0].size());
    return p;
}

bool inside(const std::string& path, const std::string& folder) {
    // Comparing with the slash included keeps a sibling such as "/x/samples2" from counting as
    // inside "/x/samples".
    if (path.compare(0, folder.size() + 1, folder + "/") != 0) return false;
    const std::string_view rest = std::string_view(path).substr(folder.size() + 1);
    size_t start = 0;
    // The test is <= so that an empty rest or a trailing separator still produces a last, empty
    // part, which is refused. "sub/../x.flac" fails at its second part.
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

test::FakeHost& host() {
    static test::FakeHost h = [] {
        test::FakeHost made;
        made.userData = scratchFolder() + "/user";
        made.resources = scratchFolder() + "/resources";
        return made;
    }();
    return h;
}

Instance& instance() {
    // Never deleted, so its destructor does not run at exit. The host is built first and shared by
    // all inputs.
    static Instance* in = new Instance(&host());
    return *in;
}

// The inverse of parse(): channels must be 1 or 2, the name at most 255 bytes to fit its length
// byte, and frames already interleaved.
std::vector<uint8_t> seed(uint8_t channels, float rate, const std::string& name, const std::vector<float>& frames) {
    std::vector<uint8_t> out(6);
    out[0] = static_cast<uint8_t>(channels - 1);
    std::memcpy(out.data() + 1, &rate, 4);
    out[5] = static_cast<uint8_t>(name.size());
    out.insert(out.end(), name.begin(), name.end());
    for (float v : frames) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

}  // namespace

void writeSeeds(const std::string& dir) {
    std::vector<float> tone(2400);
    // 2400 values at 48000 Hz last 0.05 s, or 22 full cycles of 440 Hz. The stereo seed reads the
    // same values as 1200 frames per channel.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(6.283185307 * 440.0 * i / 48000.0));
    writeSeed(dir, "tone", seed(1, 48000.0f, "kick.wav", tone));
    writeSeed(dir, "stereo-named-note", seed(2, 44100.0f, "Piano C#4.wav", tone));
    writeSeed(dir, "factory", seed(1, 22050.0f, "Factory/Bass A1.wav", tone));
    writeSeed(dir, "folders", seed(1, 96000.0f, "sub/../x.flac", tone));
    std::vector<float> huge(512);
    // Runs of 64 values at each float extreme: adding two neighbours within a run already
    // overflows float to infinity.
    for (size_t i = 0; i < huge.size(); ++i) huge[i] = (i / 64) % 2 ? FLT_MAX : -FLT_MAX;
    writeSeed(dir, "huge", seed(1, 48000.0f, "huge.wav", huge));
}

}  // namespace velquorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin;
    using namespace velquorin::fuzz;
    const Parsed p = parse(data, size);

    // Both pointers match the frame count even for mono, thanks to the resize in parse().
    const float* channels[2] = {p.frames[0].data(), p.frames[1].data()};
    // create() may yield nothing, for which the sample checks are skipped; the name check below
    // still runs.
    if (const auto sample =
            Sample::create(channels, p.channels, static_cast<int32_t>(p.frames[0].size()), p.rate, p.name)) {
        require(sample->frames >= Sample::kMinFrames && sample->frames <= static_cast<int32_t>(p.frames[0].size()),
                "frame count");
        // Level 0 must stay within full scale; the further levels are allowed up to 4.0.
        for (size_t k = 0; k < sample->levels.size(); ++k)
            for (const std::vector<float>& channel : sample->levels[k])
                requireFinite(channel.data(), channel.size(), k == 0 ? 1.0f : 4.0f, "sample level");
        for (double level : sample->levelTable) require(std::isfinite(level), "level table");
        require(std::isfinite(sample->rootFrequency) && sample->rootFrequency > 0.0f, "root frequency");
        const float mean = sample->meanLevel(0.0, static_cast<double>(sample->frames));
        require(std::isfinite(mean), "mean level");
    }

    // Names from the page or a state: a path inside its folder, or none.
    const std::string path = instance().resolveSamplePath(p.name);
    // An empty path counts as a refusal and passes. Any other result must lie below one of the two
    // folders, with no empty, "." or ".." part.
    require(path.empty() || inside(path, instance().samplesFolder()) || inside(path, host().resources),
            "a sample name stays inside its folder");
    (void)isImportableAudio(std::filesystem::path(p.name));
    return 0;
}
