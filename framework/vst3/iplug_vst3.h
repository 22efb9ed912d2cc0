#pragma once
// The framework's VST3 base: one object that is both the processor and the edit controller
// (a single component). It answers the host's component, processing, state, parameter, unit
// and MIDI-mapping calls and drives the plug-in's hooks. The edit controller keeps parameter
// objects of its own, apart from the plug-in's IParams, which getParamNormalized answers from.
//
// MIDI controllers reach an instrument as parameters: ids kMidiCtrlParamStart + n for the
// 128 controllers, then channel pressure and pitch bend, all for MIDI channel 1, in the unit
// "MIDI CCs" / "CH1". A change of one becomes a MIDI message for queueMidi.

#include <cstdint>
#include <vector>

#include "framework/vst3/vst3_types.h"
#include "framework/vst3/vst3_view_base.h"
#include "framework/webview/webview_editor_delegate.h"

namespace iplug {

class IPlugVST3 : public WebViewEditorDelegate {
public:
    static constexpr vst3::ParamID kMidiCtrlParamStart = 65538;
    static constexpr int32_t kMidiCtrlParamCount = 130;  // 128 controllers, pressure, pitch bend
    static constexpr vst3::ParamID kChannelPressureParam = kMidiCtrlParamStart + 128;  // 65666
    static constexpr vst3::ParamID kPitchBendParam = kMidiCtrlParamStart + 129;        // 65667
    static constexpr vst3::UnitID kMidiCcsUnitId = 1;
    static constexpr vst3::UnitID kMidiChannelUnitId = 2;

    explicit IPlugVST3(const Config& config);
    ~IPlugVST3() override;

    // ---- Component ----
    vst3::tresult initialize(void* hostContext);
    vst3::tresult terminate();
    int32_t getBusCount(vst3::MediaType type, vst3::BusDirection direction) const;
    vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection direction, int32_t index,
                             vst3::BusInfo& out) const;
    vst3::tresult setActive(bool state);
    vst3::tresult getState(vst3::IBStream* stream);
    vst3::tresult setState(vst3::IBStream* stream);

    // ---- Processor ----
    vst3::tresult canProcessSampleSize(vst3::SymbolicSampleSize size) const;
    uint32_t getLatencySamples() const;
    vst3::tresult setupProcessing(const vst3::ProcessSetup& setup);
    vst3::tresult setProcessing(bool state);
    vst3::tresult process(vst3::ProcessData& data);

    // ---- Edit controller ----
    int32_t getParameterCount() const;
    vst3::tresult getParameterInfo(int32_t index, vst3::ParameterInfo& out) const;
    vst3::ParamValue getParamNormalized(vst3::ParamID id) const;
    vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value);
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler);
    int32_t getUnitCount() const;
    vst3::tresult getUnitInfo(int32_t index, vst3::UnitInfo& out) const;
    int32_t getProgramListCount() const { return 0; }
    // Bus 0, channel 0 only: controller c (0..127, kAfterTouch, kPitchBend) to its parameter.
    vst3::tresult getMidiControllerAssignment(int32_t busIndex, int16_t channel, int16_t controller,
                                              vst3::ParamID& id) const;

    // The editor view for the host; this base has none (nullptr).
    virtual vst3::IPlugView* createView(const char* name);

    // The report of an edit made in the editor: performEdit on the component handler.
    virtual vst3::tresult tellHostParamValue(vst3::ParamID id, vst3::ParamValue normalized);
    // The editor's resize request; stores the new editor size.
    virtual bool resizeEditorWindow(int32_t width, int32_t height);

    bool bypassed() const { return bypass_ != 0; }
    vst3::IComponentHandler* componentHandler() const { return componentHandler_; }

protected:
    void informHostOfParamChange(int32_t paramIndex, double normalized) override;
    void beginInformHostOfParamChange(int32_t paramIndex) override;
    void endInformHostOfParamChange(int32_t paramIndex) override;
    bool sendMidiMsgToHost(const IMidiMsg& message) override;
    bool platformResizeEditor(int32_t width, int32_t height) override;
    // Sets the edit controller's own parameter object (clamped to 0..1), leaving the
    // plug-in's parameter alone. False when there is no such object or the value is not finite.
    bool setControllerParamValue(vst3::ParamID id, vst3::ParamValue value);

private:
    struct ControllerParam {
        vst3::ParameterInfo info;
        vst3::ParamValue value = 0.0;
    };
    ControllerParam* findControllerParam(vst3::ParamID id);
    const ControllerParam* findControllerParam(vst3::ParamID id) const;
    void buildControllerParams();
    void refreshControllerParamsFromPlugin();
    void applyParameterChanges(vst3::IParameterChanges& changes);
    void applyInputEvents(vst3::IEventList& events);
    void sizeScratch(int32_t frames);

    std::vector<ControllerParam> controllerParams_;  // the plug-in's parameters, then the controllers
    std::vector<vst3::UnitInfo> units_;
    vst3::IComponentHandler* componentHandler_ = nullptr;
    vst3::IEventList* outputEvents_ = nullptr;  // set while a block renders
    vst3::SymbolicSampleSize sampleSize_ = vst3::SymbolicSampleSize::Sample32;
    std::vector<std::vector<double>> scratch_;  // 64-bit outputs for hosts that use 32-bit buffers
    std::vector<double*> outputPointers_;
    int32_t bypass_ = 0;
    bool initialized_ = false;
};

}  // namespace iplug
