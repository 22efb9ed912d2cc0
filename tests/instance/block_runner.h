#pragma once
// Drives an Instance the way the plug-in's block hook does: one call per host block
// with the block's MIDI, collecting the rendered audio and the MIDI out.

#include <memory>
#include <vector>

#include "instance/instance.h"
#include "tests/support/fake_host.h"

namespace velquorin::test {

inline constexpr int kQueueSize = 512;

struct BlockResult {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<MidiEvent> midiOut;
};

inline MidiEvent midi(int offset, int status, int data1, int data2 = 0) {
    return MidiEvent{offset, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2),
                     0};
}

struct InstanceRig {
    FakeHost host;
    // Instances hold the engine by value and are large: keep them on the heap.
    std::unique_ptr<Instance> instance = std::make_unique<Instance>(&host);

    BlockResult run(int frames, std::vector<MidiEvent> events = {}, int outCapacity = kQueueSize,
                    double tempo = 120.0, double ppq = 0.0, bool playing = false) {
        BlockResult r;
        r.left.assign(static_cast<size_t>(frames), 1.0f);  // the block must overwrite these
        r.right.assign(static_cast<size_t>(frames), 1.0f);
        std::vector<MidiEvent> out(static_cast<size_t>(outCapacity > 0 ? outCapacity : 1));
        const int n = instance->processBlock(r.left.data(), r.right.data(), frames, events.data(),
                                             static_cast<int>(events.size()), tempo, ppq, playing, out.data(),
                                             outCapacity);
        out.resize(static_cast<size_t>(n));
        r.midiOut = out;
        return r;
    }
};

}  // namespace velquorin::test
