#pragma once
// A small plug-in on any of the framework's per-format bases, for framework tests: three
// parameters (a shaped float, a three-entry list, a toggle), hooks that record what the
// framework did, audio that shows which block and channel it came from, MIDI it sends out on
// request, and a state of its own (a magic, then the parameter values).

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/plugin_base.h"

namespace iplug::test {

Config testPluginConfig();

inline constexpr int32_t kTestParamGain = 0;  // 0..10, default 2.5, power-curve exponent 2
inline constexpr int32_t kTestParamMode = 1;  // "A", "B", "C", default 1
inline constexpr int32_t kTestParamOn = 2;    // toggle, default on
inline constexpr char kTestStateMagic[4] = {'T', 'S', 'T', 'P'};

template <class Base>
class TestPlugin : public Base {
public:
    struct Block {
        int32_t frames;
        ITimeInfo time;
        std::vector<IMidiMsg> midi;  // what queueMidi delivered before the block
    };

    template <class... Args>
    explicit TestPlugin(Args&&... args) : Base(testPluginConfig(), std::forward<Args>(args)...) {
        this->getParam(kTestParamGain)
            ->initDouble("Gain", 2.5, 0.0, 10.0, 0.01, "dB", 0, "", IParam::ShapePowCurve(2.0));
        this->getParam(kTestParamMode)->initEnum("Mode", 1, 3);
        this->getParam(kTestParamMode)->setDisplayText(0, "A");
        this->getParam(kTestParamMode)->setDisplayText(1, "B");
        this->getParam(kTestParamMode)->setDisplayText(2, "C");
        this->getParam(kTestParamOn)->initBool("On", true);
    }

    void processBlock(double** /*inputs*/, double** outputs, int32_t nFrames) override {
        blocks.push_back(Block{nFrames, this->getTimeInfo(), pending});
        pending.clear();
        const double blockNumber = static_cast<double>(blocks.size());
        for (int32_t i = 0; i < nFrames; ++i) {
            outputs[0][i] = blockNumber;
            outputs[1][i] = -blockNumber;
        }
        for (const IMidiMsg& m : midiToSend) this->sendMidiMsg(m);
        midiToSend.clear();
    }
    void queueMidi(const IMidiMsg& message) override { pending.push_back(message); }
    void reset(double sampleRate, int32_t maxBlockSize) override { resets.emplace_back(sampleRate, maxBlockSize); }
    void idle() override { ++idleTicks; }
    void uiOpened() override { uiEvents.push_back("opened"); }
    void uiClosed() override { uiEvents.push_back("closed"); }
    void onParamChange(int32_t index, EParamSource source) override { changes.emplace_back(index, source); }

    bool serializeState(IByteChunk& chunk) override {
        chunk.putBytes(kTestStateMagic, 4);
        for (int32_t i = 0; i < this->nParams(); ++i) {
            const double v = this->getParam(i)->value();
            chunk.putBytes(&v, sizeof v);
        }
        return true;
    }
    int32_t unserializeState(const IByteChunk& chunk, int32_t startPos) override {
        char magic[4];
        int32_t pos = chunk.getBytes(magic, 4, startPos);
        if (pos < 0 || std::memcmp(magic, kTestStateMagic, 4) != 0) return startPos;
        std::vector<double> values(static_cast<size_t>(this->nParams()));
        for (double& v : values) {
            pos = chunk.getBytes(&v, sizeof v, pos);
            if (pos < 0) return startPos;
        }
        for (int32_t i = 0; i < this->nParams(); ++i) this->getParam(i)->set(values[static_cast<size_t>(i)]);
        return pos;
    }

    std::vector<std::pair<double, int32_t>> resets;
    std::vector<Block> blocks;
    std::vector<IMidiMsg> pending;
    std::vector<IMidiMsg> midiToSend;
    std::vector<std::string> uiEvents;
    std::vector<std::pair<int32_t, EParamSource>> changes;
    int32_t idleTicks = 0;
};

}  // namespace iplug::test
