#pragma once
// A small VST3 host for tests: creates the module's one class through its factory, sets it
// up for processing, renders blocks with events, parameter changes and a transport, records
// what the plug-in reports through the component handler, and saves and restores state.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/vst3/iplug_vst3.h"
#include "framework/vst3/vst3_factory.h"

namespace iplug::test {

class Vst3TestHost : public vst3::IComponentHandler {
public:
    struct Edit {
        enum class Kind { Begin, Perform, End } kind;
        vst3::ParamID id;
        vst3::ParamValue value;
    };
    struct ParamChange {
        vst3::ParamID id;
        int32_t sampleOffset;
        vst3::ParamValue value;
    };
    struct Block {
        std::vector<double> left;
        std::vector<double> right;
        std::vector<vst3::Event> events;  // what the plug-in sent out
    };

    explicit Vst3TestHost(const vst3::PluginFactory& factory) : factory_(factory) {}
    ~Vst3TestHost() override;

    // The class's instance, initialised, with this host as its component handler. False when
    // the factory creates nothing.
    bool create();
    IPlugVST3& plug() { return *plug_; }
    std::unique_ptr<IPlugVST3> release();

    // setupProcessing, then activation and processing on.
    vst3::tresult setUp(double sampleRate, int32_t maxBlock,
                        vst3::SymbolicSampleSize size = vst3::SymbolicSampleSize::Sample64);
    Block process(int32_t frames, const std::vector<vst3::Event>& events = {},
                  const std::vector<ParamChange>& changes = {}, const vst3::ProcessContext* context = nullptr);

    std::vector<uint8_t> getState();
    vst3::tresult setState(const std::vector<uint8_t>& bytes);

    const std::vector<Edit>& edits() const { return edits_; }
    void clearEdits() { edits_.clear(); }

    vst3::tresult beginEdit(vst3::ParamID id) override;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue normalized) override;
    vst3::tresult endEdit(vst3::ParamID id) override;
    vst3::tresult restartComponent(int32_t flags) override;

private:
    const vst3::PluginFactory& factory_;
    std::unique_ptr<IPlugVST3> plug_;
    std::vector<Edit> edits_;
    vst3::SymbolicSampleSize sampleSize_ = vst3::SymbolicSampleSize::Sample64;
};

}  // namespace iplug::test
