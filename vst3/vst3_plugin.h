#pragma once
// The VST3 module's plug-in base: the framework's VST3 base with the module's editor view,
// editor resize requests that the host's frame follows in physical pixels, and edits from the
// editor that reach the edit controller's parameter objects before the host hears of them,
// so a host reading the value back at once gets the new one.

#include <cstdint>
#include <vector>

#include "framework/vst3/iplug_vst3.h"
#include "vst3/vst3_view.h"

namespace velquorin {

class Vst3EditorPlugin : public iplug::IPlugVST3 {
public:
    explicit Vst3EditorPlugin(const iplug::Config& config);
    ~Vst3EditorPlugin() override;

    // A new view for the name "editor" when the plug-in has an editor, remembered as the
    // plug-in's view; nullptr otherwise (the remembered view stays).
    iplug::vst3::IPlugView* createView(const char* name) override;
    iplug::vst3::tresult tellHostParamValue(iplug::vst3::ParamID id, iplug::vst3::ParamValue normalized) override;
    bool resizeEditorWindow(int32_t width, int32_t height) override;

    bool hasEditor() const { return config().plugHasUI; }
    // The view created last while it lives, else nullptr.
    IPlugVST3View* view() const { return view_; }

private:
    friend class IPlugVST3View;
    void viewDestroyed(IPlugVST3View* view);

    IPlugVST3View* view_ = nullptr;
    std::vector<IPlugVST3View*> liveViews_;  // told when the plug-in goes first
};

}  // namespace velquorin
