// Numbers from outside that reach the audio thread (host parameters, state values, note
// velocities and MIDI bytes, sample frames) at their worst: the largest finite values,
// infinities and NaN. Whatever comes in, every block stays finite, and once sane input
// returns the plug-in plays again.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/params/param_index.h"
#include "engine/sources/sample/sample.h"
#include "plugin/modules.h"
#include "tests/platform/wav_bytes.h"
#include "tests/plugin/plugin_test_util.h"

namespace velquorin::test {
namespace {

using iplug::test::ClapTestHost;
using iplug::test::Vst3TestHost;
namespace vst3 = iplug::vst3;
namespace clap = iplug::clap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The worst a double can carry, and the values just past the ends of a normalized range.
const std::vector<double>& worstDoubles() {
    // Each entry reaches a different edge. DBL_MAX has no finite float counterpart, FLT_MAX just
    // fits, and DBL_MIN is so small that it becomes zero when narrowed to float. The entries -1.0
    // and 2.0 lie one whole range outside 0 to 1.
    static const std::vector<double> values = {kNaN,     kInf,    -kInf, DBL_MAX, -DBL_MAX, FLT_MAX,
                                               -FLT_MAX, DBL_MIN, -1.0,  2.0,     1e30,     -1e30};
    return values;
}

// 24 blocks of 128 frames make 3072 frames, which is 64 ms at the 48000 Hz used throughout.
constexpr int kBlocks = 24;
constexpr int kFrames = 128;

// The verdict on a run of blocks. finite starts true and can only drop to false, so one bad frame
// marks the whole run. energy is a sum of squares, not an average, so it grows with the number of
// blocks added.
struct Played {
    bool finite = true;
    double energy = 0.0;
};

// Adds one block to the running verdict. The loop runs over the length of left, so right must be
// at least as long. Energy comes from the left channel alone.
void add(Played& p, const std::vector<double>& left, const std::vector<double>& right) {
    for (size_t i = 0; i < left.size(); ++i) {
        p.finite = p.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        // A NaN or infinity is left out of the sum, because it would make the energy useless from
        // then on. With left {0.5, NaN, -0.5} the run is marked not finite and the energy is still
        // 0.5.
        if (std::isfinite(left[i])) p.energy += left[i] * left[i];
    }
}

// The pitch is a signed 16-bit number, wider than the MIDI range of 0 to 127, so callers can pass
// notes such as 200 and -5.
vst3::Event vstNote(int16_t pitch, float velocity, bool on = true) {
    vst3::Event e;
    e.type = on ? vst3::Event::Type::NoteOn : vst3::Event::Type::NoteOff;
    e.pitch = pitch;
    e.velocity = velocity;
    return e;
}

// Carries raw MIDI bytes unchecked. The low four bits of a channel status pick the channel, so
// 0x90 is a note-on for the first one. time is the frame within the block.
clap::Event clapMidi(uint8_t status, uint8_t data1, uint8_t data2, uint32_t time = 0) {
    clap::Event e;
    e.type = clap::Event::Type::Midi;
    e.time = time;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    return e;
}

// Renders blocks through VST3 with a note held from the first one.
Played playVst3(Vst3TestHost& host, int16_t note, std::vector<Vst3TestHost::ParamChange> first = {}) {
    Played p;
    for (int b = 0; b < kBlocks; ++b) {
        // The note and the parameter changes go in with block 0 only. The later blocks get empty
        // lists and show whether what block 0 started stays finite.
        const auto block =
            host.process(kFrames, b == 0 ? std::vector<vst3::Event>{vstNote(note, 0.8f)} : std::vector<vst3::Event>{},
                         b == 0 ? first : std::vector<Vst3TestHost::ParamChange>{});
        add(p, block.left, block.right);
    }
    // The note-off gets a block of its own whose output is not added to p. The release can
    // therefore still sound in the first blocks of the next call on the same host.
    host.process(kFrames, {vstNote(note, 0.0f, false)});
    return p;
}

Played playClap(ClapTestHost& host, uint8_t note, std::vector<clap::Event> first = {}) {
    Played p;
    // The note goes behind the caller's events, so parameter changes at the same frame come before
    // it in the list. first is a copy, so the caller's list stays as it was. Velocity 100 of 127
    // is about 0.79, close to the 0.8 used for VST3.
    first.push_back(clapMidi(0x90, note, 100));
    for (int b = 0; b < kBlocks; ++b) {
        const auto block = host.process(kFrames, b == 0 ? first : std::vector<clap::Event>{});
        add(p, block.left, block.right);
    }
    host.process(kFrames, {clapMidi(0x80, note, 0)});
    return p;
}

// Every parameter set to the same value, as a host would send it.
std::vector<Vst3TestHost::ParamChange> everyParamNormalized(double value) {
    std::vector<Vst3TestHost::ParamChange> changes;
    // The row in kParamTable serves directly as the parameter ID, here and in the CLAP helpers
    // below.
    for (int32_t i = 0; i < kParamCount; ++i) changes.push_back({static_cast<vst3::ParamID>(i), 0, value});
    return changes;
}
std::vector<Vst3TestHost::ParamChange> everyParamAtDefault() {
    std::vector<Vst3TestHost::ParamChange> changes;
    for (int32_t i = 0; i < kParamCount; ++i)
        changes.push_back({static_cast<vst3::ParamID>(i), 0, kParamTable[i].toNormalized(kParamTable[i].def)});
    return changes;
}
// CLAP events carry values in the parameter's own units, not normalized ones, so the same number
// lands elsewhere than it does through VST3. 2.0 is past the end of a normalized range but can be
// an ordinary plain value.
std::vector<clap::Event> everyParamPlain(double value) {
    std::vector<clap::Event> events;
    for (int32_t i = 0; i < kParamCount; ++i) {
        clap::Event e;
        e.type = clap::Event::Type::ParamValue;
        e.paramId = static_cast<uint32_t>(i);
        e.value = value;
        events.push_back(e);
    }
    return events;
}
std::vector<clap::Event> everyParamPlainAtDefault() {
    // Builds the events with a placeholder value and then overwrites it. This relies on event i
    // belonging to parameter i, the order in which everyParamPlain pushes them.
    std::vector<clap::Event> events = everyParamPlain(0.0);
    for (int32_t i = 0; i < kParamCount; ++i) events[static_cast<size_t>(i)].value = kParamTable[i].def;
    return events;
}

// A state chunk with every plain value replaced.
std::vector<uint8_t> withEveryValue(std::vector<uint8_t> chunk, double value) {
    // Parameter i sits at byte 12 + 8 * i as a 64-bit double, so parameter 0 fills bytes 12 to 19
    // and parameter 3 fills 36 to 43. The chunk must hold at least 12 + 8 * kParamCount bytes, as
    // nothing here checks its length. All other bytes stay as saved, and memcpy avoids any demand
    // on alignment.
    for (int32_t i = 0; i < kParamCount; ++i) std::memcpy(chunk.data() + 12 + 8 * static_cast<size_t>(i), &value, 8);
    return chunk;
}

TEST(OutsideNumbers, HostParametersAtTheirWorstKeepTheOutputFinite) {
    for (const double value : worstDoubles()) {
        SCOPED_TRACE(value);
        {
            // Each value gets a new host, so what one value leaves behind cannot hide or cause a
            // failure for the next. Within the block the host is kept, because recovery has to
            // happen in the instance that took the bad values.
            Vst3TestHost host(velqVst3ModuleFactory());
            ASSERT_TRUE(host.create());
            host.setUp(48000, kFrames, vst3::SymbolicSampleSize::Sample32);
            EXPECT_TRUE(playVst3(host, 60, everyParamNormalized(value)).finite) << "vst3";
            EXPECT_TRUE(playVst3(host, 64, everyParamAtDefault()).finite) << "vst3, back at the defaults";
            // (A note that starts in the block that switches its sources on stays silent.)
            const Played after = playVst3(host, 65);
            EXPECT_TRUE(after.finite) << "vst3, back at the defaults";
            // Over 3072 frames an energy of 0.1 is an RMS level of about 0.006, so this asks for
            // real sound and not just a stray nonzero frame.
            EXPECT_GT(after.energy, 0.1) << "vst3, back at the defaults";
        }
        {
            ClapTestHost host(velqClapModuleEntry());
            ASSERT_TRUE(host.create());
            ASSERT_TRUE(host.activate(48000, kFrames));
            EXPECT_TRUE(playClap(host, 60, everyParamPlain(value)).finite) << "clap";
            EXPECT_TRUE(playClap(host, 64, everyParamPlainAtDefault()).finite) << "clap, back at the defaults";
            const Played after = playClap(host, 65);
            EXPECT_TRUE(after.finite) << "clap, back at the defaults";
            EXPECT_GT(after.energy, 0.1) << "clap, back at the defaults";
        }
    }
}

TEST(OutsideNumbers, StateValuesAtTheirWorstKeepTheOutputFinite) {
    for (const double value : worstDoubles()) {
        SCOPED_TRACE(value);
        {
            Vst3TestHost host(velqVst3ModuleFactory());
            ASSERT_TRUE(host.create());
            host.setUp(48000, kFrames, vst3::SymbolicSampleSize::Sample32);
            // Saved before anything is changed, this chunk is used twice: as the template for the
            // damaged one and as the state to recover with.
            const std::vector<uint8_t> defaults = host.getState();
            // The result is ignored on purpose. The plug-in may refuse the chunk or take it, and
            // only the output that follows counts. The good chunk below must be accepted, or the
            // recovery checks would mean nothing.
            host.setState(withEveryValue(defaults, value));
            EXPECT_TRUE(playVst3(host, 60).finite) << "vst3";
            ASSERT_EQ(host.setState(defaults), vst3::kResultOk);
            EXPECT_TRUE(playVst3(host, 64).finite) << "vst3, default state";
            const Played after = playVst3(host, 65);
            EXPECT_TRUE(after.finite) << "vst3, default state";
            EXPECT_GT(after.energy, 0.1) << "vst3, default state";
        }
        {
            ClapTestHost host(velqClapModuleEntry());
            ASSERT_TRUE(host.create());
            ASSERT_TRUE(host.activate(48000, kFrames));
            const std::vector<uint8_t> defaults = host.saveState();
            host.loadState(withEveryValue(defaults, value));
            EXPECT_TRUE(playClap(host, 60).finite) << "clap";
            ASSERT_TRUE(host.loadState(defaults));
            EXPECT_TRUE(playClap(host, 64).finite) << "clap, default state";
            const Played after = playClap(host, 65);
            EXPECT_TRUE(after.finite) << "clap, default state";
            EXPECT_GT(after.energy, 0.1) << "clap, default state";
        }
    }
}

// Note velocities as hosts hand them over, and every MIDI status with the data bytes at
// and past their ends (a record can hold bytes above 127 that no MIDI cable carries).
TEST(OutsideNumbers, NotesAndMidiBytesAtTheirWorstKeepTheOutputFinite) {
    {
        Vst3TestHost host(velqVst3ModuleFactory());
        ASSERT_TRUE(host.create());
        host.setUp(48000, kFrames, vst3::SymbolicSampleSize::Sample32);
        for (const double velocity : worstDoubles()) {
            SCOPED_TRACE(velocity);
            // Narrowing keeps NaN and the infinities, and 1e30 still fits in a float, while
            // DBL_MIN turns into zero.
            const auto v = static_cast<float>(velocity);
            Played p;
            // Pitches 40 to 43 are joined in each block by 200 and -5, one beyond each end of the
            // MIDI range. No note-offs are sent, and the same host goes on to the next velocity.
            for (int b = 0; b < 4; ++b) {
                const auto block = host.process(
                    kFrames, {vstNote(static_cast<int16_t>(40 + b), v), vstNote(200, v), vstNote(-5, v)});
                add(p, block.left, block.right);
            }
            EXPECT_TRUE(p.finite) << "vst3";
        }
        const Played after = playVst3(host, 72);
        EXPECT_TRUE(after.finite);
        EXPECT_GT(after.energy, 0.1);
    }
    ClapTestHost host(velqClapModuleEntry());
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.activate(48000, kFrames));
    // Both ends of the 7-bit range, the value next to the lower end, the middle, and two bytes
    // with the top bit set.
    const uint8_t data[] = {0, 1, 64, 127, 128, 255};
    for (int status = 0x80; status <= 0xFF; ++status) {
        SCOPED_TRACE(status);
        // Six by six data bytes give 36 events per status. The size before each push is the
        // event's time, so they fall on frames 0 to 35 in rising order and the modulo never wraps.
        std::vector<clap::Event> events;
        for (const uint8_t d1 : data)
            for (const uint8_t d2 : data)
                events.push_back(clapMidi(static_cast<uint8_t>(status), d1, d2, events.size() % kFrames));
        const auto block = host.process(kFrames, events);
        Played p;
        add(p, block.left, block.right);
        // Stops at the first status that fails, since the same host carries its state into all the
        // later ones.
        ASSERT_TRUE(p.finite);
    }
    // The velocity stays a double here, so DBL_MAX arrives unnarrowed, unlike in the VST3 half.
    for (const double velocity : worstDoubles()) {
        clap::Event e;
        e.type = clap::Event::Type::NoteOn;
        e.key = 50;
        e.velocity = velocity;
        Played p;
        const auto block = host.process(kFrames, {e});
        add(p, block.left, block.right);
        EXPECT_TRUE(p.finite) << "clap velocity " << velocity;
    }
    // Everything off, then a plain note plays.
    host.process(kFrames, {clapMidi(0xB0, 123, 0), clapMidi(0xB0, 120, 0), clapMidi(0xE0, 0, 64)});
    const Played after = playClap(host, 67);
    EXPECT_TRUE(after.finite);
    EXPECT_GT(after.energy, 0.1);
}

// Float sample files with the worst values a float holds, assigned from the page and
// played by the first source; the wavetable counterpart is the user wavetable test.
TEST(OutsideNumbers, SampleFramesAtTheirWorstKeepTheOutputFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // In the first two files neighbouring frames can differ by more than a float holds, so a plain
    // subtraction would overflow to infinity. The third keeps one finite frame in three and must
    // still play.
    const struct {
        const char* name;
        std::function<float(int)> frame;
        bool plays;  // false: refused as silent
    } files[] = {
        {"square of FLT_MAX.wav", [](int i) { return (i / 100) % 2 ? FLT_MAX : -FLT_MAX; }, true},
        {"alternating 3e38.wav", [](int i) { return i % 2 ? 3e38f : -3e38f; }, true},
        {"NaN and infinities.wav", [=](int i) { return i % 3 == 0 ? nan : (i % 3 == 1 ? inf : 0.5f); }, true},
        {"denormals.wav",
         [](int i) { return (i % 2 ? 1 : -1) * std::numeric_limits<float>::denorm_min() * (1 + i % 7); }, false},
        {"all NaN.wav", [=](int) { return nan; }, false},
    };
    Vst3TestHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    host.setUp(48000, kFrames, vst3::SymbolicSampleSize::Sample32);
    Instance& instance = velquorinOf(host).instance;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 9600; ++i) {
            // The bit pattern is copied and not converted, so NaN, infinities and denormals reach
            // the file exactly as made. 9600 frames are 0.2 s.
            const float x = f.frame(i);
            uint32_t u = 0;
            std::memcpy(&u, &x, 4);
            putLe32(bytes, u);
        }
        const std::string folder = instance.samplesFolder();
        // With an empty folder the path below would start at the root of the file system.
        ASSERT_FALSE(folder.empty());
        std::filesystem::create_directories(folder);
        {
            // The inner scope closes the stream, which flushes the file to disk before the message
            // asks the plug-in to load it.
            std::ofstream out(folder + "/" + f.name, std::ios::binary);
            // Format tag 3 is floating point in a WAV header; the rest says mono, 48000 Hz and 32
            // bits.
            const std::vector<uint8_t> file = wavFile(3, 1, 48000, 32, bytes);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        ASSERT_TRUE(instance.onUiMessage(R"({"msg":"VELQ","id":1,"name":"setOscSample","args":[0,")" +
                                         std::string(f.name) + R"("]})"));
        // The message above must return true even for a file that is refused, so the refusal shows
        // only in the stored name.
        EXPECT_EQ(instance.sampleNames[0] == f.name, f.plays);
        // The slot can be null, and then there is nothing to check. Otherwise every channel of
        // every level must be finite and within 4.0, although the files reach about 3.4e38.
        if (const Sample* s = instance.engine.samples[0].load()) {
            for (const auto& level : s->levels)
                for (const std::vector<float>& channel : level)
                    for (float v : channel) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 4.0f) << v;
        }
        // The first source plays its sample.
        const Played p =
            playVst3(host, 60, {{static_cast<vst3::ParamID>(param::sourceParam(0, param::src::Wave)), 0, 1.0}});
        EXPECT_TRUE(p.finite);
        // A refused file asks only for finite output, not for sound.
        if (f.plays) {
            EXPECT_GT(p.energy, 0.1);
        }
    }
    // The same host has now been through all five files. Wave goes back to the low end of its
    // range with the note, and that note must be heard.
    ASSERT_TRUE(instance.onUiMessage(R"({"msg":"VELQ","id":1,"name":"setOscSample","args":[0,""]})"));
    const Played after =
        playVst3(host, 62, {{static_cast<vst3::ParamID>(param::sourceParam(0, param::src::Wave)), 0, 0.0}});
    EXPECT_TRUE(after.finite);
    EXPECT_GT(after.energy, 0.1);
}

}  // namespace
}  // namespace velquorin::test
