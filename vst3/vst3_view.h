#pragma once
// The VST3 module's editor view. Hosts speak physical pixels, the editor logical ones: every
// size that crosses the view is converted with the view's scale at that moment, which is the
// parent window's DPI scale while attached, else the host's content scale factor when it gave
// one above 0, else 1.

#include <cstdint>

#include "framework/vst3/vst3_view_base.h"

namespace velquorin {

class Vst3EditorPlugin;

// Nearest integer to the 32-bit float x, halves away from zero; 0 for a value that is not
// finite, and clamped to the 32-bit range.
int32_t nearestPixel(float x);

class IPlugVST3View final : public iplug::vst3::CPluginView, public iplug::vst3::IPlugViewContentScaleSupport {
public:
    explicit IPlugVST3View(Vst3EditorPlugin& plug);
    ~IPlugVST3View() override;

    iplug::vst3::tresult attached(void* parent, const char* type) override;
    iplug::vst3::tresult removed() override;
    iplug::vst3::tresult getSize(iplug::vst3::ViewRect* size) override;
    iplug::vst3::tresult onSize(iplug::vst3::ViewRect* newSize) override;
    iplug::vst3::tresult canResize() override;
    iplug::vst3::tresult checkSizeConstraint(iplug::vst3::ViewRect* rect) override;
    iplug::vst3::tresult setContentScaleFactor(float factor) override;
    iplug::vst3::IPlugViewContentScaleSupport* contentScaleSupport() override { return this; }

    // The scale for a conversion, computed afresh each time.
    float viewScale() const;
    // Logical editor pixels to host pixels and back.
    int32_t toHost(int32_t editorPixels) const;
    int32_t toEditor(int64_t hostPixels) const;

    // The plug-in is going away: the view stays valid for the host but does nothing more.
    void detachPlug() { plug_ = nullptr; }

    void* parentWindow = nullptr;  // the host's parent window while attached
    float contentScale = 0.0f;     // the host's last content scale factor

private:
    Vst3EditorPlugin* plug_;
};

}  // namespace velquorin
