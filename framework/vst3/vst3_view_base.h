#pragma once
// The VST3 format's editor view as a host sees it: the view interface with its rectangle,
// the host's plug frame that resizes it, content-scale support, and a base class that keeps
// the view's own bookkeeping (rectangle, frame, system window, reference count). Our own
// definitions for our wrapper and test hosts.

#include <cstdint>

#include "framework/vst3/vst3_types.h"

namespace iplug::vst3 {

// The platform type of a native parent window a host passes to attached.
#if defined(_WIN32)
inline constexpr const char* kPlatformTypeNative = "HWND";
#else
inline constexpr const char* kPlatformTypeNative = "X11EmbedWindowID";
#endif

struct ViewRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // In 64 bits: a host may pass any corners.
    int64_t getWidth() const { return int64_t(right) - int64_t(left); }
    int64_t getHeight() const { return int64_t(bottom) - int64_t(top); }
    bool operator==(const ViewRect&) const = default;
};

class IPlugView;

// The host's side of a view: the view asks it for a new size.
class IPlugFrame {
public:
    virtual ~IPlugFrame() = default;
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

// The host tells the view its content scale factor.
class IPlugViewContentScaleSupport {
public:
    virtual ~IPlugViewContentScaleSupport() = default;
    virtual tresult setContentScaleFactor(float factor) = 0;
};

class IPlugView {
public:
    virtual ~IPlugView() = default;
    virtual uint32_t addRef() = 0;
    // Deletes the view when the last reference goes.
    virtual uint32_t release() = 0;
    virtual tresult isPlatformTypeSupported(const char* type) = 0;
    virtual tresult attached(void* parent, const char* type) = 0;
    virtual tresult removed() = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    // The view's content-scale interface, nullptr when it has none.
    virtual IPlugViewContentScaleSupport* contentScaleSupport() { return nullptr; }
};

// The view's own bookkeeping, with defaults for every call. Starts with one reference.
class CPluginView : public IPlugView {
public:
    CPluginView() = default;
    ~CPluginView() override = default;
    CPluginView(const CPluginView&) = delete;
    CPluginView& operator=(const CPluginView&) = delete;

    uint32_t addRef() override { return ++refCount_; }
    uint32_t release() override;
    tresult isPlatformTypeSupported(const char* type) override;
    tresult attached(void* parent, const char* type) override;
    tresult removed() override;
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect* rect) override;

    const ViewRect& getRect() const { return rect_; }
    void setRect(const ViewRect& rect) { rect_ = rect; }
    IPlugFrame* getFrame() const { return plugFrame_; }
    void* getSystemWindow() const { return systemWindow_; }

private:
    uint32_t refCount_ = 1;
    ViewRect rect_;
    IPlugFrame* plugFrame_ = nullptr;
    void* systemWindow_ = nullptr;
};

}  // namespace iplug::vst3
