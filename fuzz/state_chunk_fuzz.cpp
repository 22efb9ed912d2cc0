// The plug-in state as hosts hand it back: the same bytes through the VST3 component's
// state call and through the CLAP state extension, then a block rendered with a held
// note in each, which must be finite.

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "engine/params/param_index.h"
#include "fuzz/fuzz_support.h"
#include "plugin/modules.h"
#include "plugin/velquorin.h"
#include "tests/hosts/clap_test_host.h"
#include "tests/hosts/vst3_test_host.h"

namespace velquorin::fuzz {

namespace {

using iplug::test::ClapTestHost;
using iplug::test::Vst3TestHost;
namespace vst3 = iplug::vst3;
namespace clap = iplug::clap;

constexpr int kBlockFrames = 32;

// Holds one plug-in of each format, ready to render. The constructor asks for the scratch folder
// before it creates either plug-in, and creates both before it sets the rate and block size that
// process calls depend on.
struct Hosts {
    Vst3TestHost vst3{velqVst3ModuleFactory()};
    ClapTestHost clap{velqClapModuleEntry()};
    Hosts() {
        scratchFolder();
        require(vst3.create() && clap.create(), "the plug-in is created");
        vst3.setUp(48000, kBlockFrames, vst3::SymbolicSampleSize::Sample32);
        require(clap.activate(48000, kBlockFrames), "the CLAP plug-in activates");
    }
};

// Made on the first call and never deleted, so no plug-in teardown runs at exit. All inputs go to
// the same two plug-ins, so whatever a state load leaves untouched carries over to the next input.
Hosts& hosts() {
    static Hosts* h = new Hosts;
    return *h;
}

// The cast is unchecked: it holds only because the host was created from this program's own
// module, which Hosts has required before anyone can get here.
Instance& instanceOf(Vst3TestHost& host) { return static_cast<VelquorinVst3&>(host.plug()).instance; }
Instance& instanceOf(ClapTestHost& host) { return static_cast<VelquorinClap&>(host.plugin().pluginData()).instance; }

void requireClean(const std::vector<double>& samples, const char* what) {
    for (double x : samples) require(std::isfinite(x), what);
}

vst3::Event noteOn() {
    vst3::Event e;
    e.type = vst3::Event::Type::NoteOn;
    e.pitch = 60;
    e.velocity = 0.8f;
    return e;
}

clap::Event clapNoteOn() {
    clap::Event e;
    e.type = clap::Event::Type::Midi;
    // 0x90 is a MIDI note-on for the first channel. Velocity 100 of 127 is about 0.79, close to
    // the 0.8 of the VST3 event.
    e.data[0] = 0x90;
    e.data[1] = 60;
    e.data[2] = 100;
    return e;
}

}  // namespace

void writeSeeds(const std::string& dir) {
    Hosts& h = hosts();
    // The defaults have to be written first, because the loop below changes these same shared
    // instances and nothing sets them back.
    writeSeed(dir, "vst3-defaults", h.vst3.getState());
    writeSeed(dir, "clap-defaults", h.clap.saveState());
    // A set-up with something in every part of the tail.
    for (Instance* in : {&instanceOf(h.vst3), &instanceOf(h.clap)}) {
        in->setMacros(R"({"links":[{"macro":1,"id":"tune","amount":0.5}],"names":["Lift"]})");
        in->presetName = "Seed preset";
        in->setModTargets({"filter1Cutoff", "osc1Pitch", "", "", "", "", "", "", "", "", "", "", "", ""});
        in->tableNames[1] = "Pad.wav";
        in->sampleNames[3] = "Factory/Piano C4.wav";
        in->host->setParamFromUi(param::filter1Cutoff, 1268.75);
        in->host->setParamFromUi(param::oscCount, 3);
    }
    writeSeed(dir, "vst3-tail", h.vst3.getState());
    writeSeed(dir, "clap-tail", h.clap.saveState());
}

}  // namespace velquorin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velquorin::fuzz;
    Hosts& h = hosts();
    const std::vector<uint8_t> bytes(data, data + size);

    // Nothing is required of the load itself, since arbitrary bytes may well be refused. What
    // counts is that the block rendered afterwards is finite.
    h.vst3.setState(bytes);
    requireClean(h.vst3.process(kBlockFrames, {noteOn()}).left, "VST3 block after a state load");
    h.clap.loadState(bytes);
    requireClean(h.clap.process(kBlockFrames, {clapNoteOn()}).left, "CLAP block after a state load");
    return 0;
}
