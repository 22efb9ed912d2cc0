/*
 * Keeps a view's rectangle, frame, parent window and reference count for the host, holding the
 * frame and window pointers without owning them.
 */
#include "framework/vst3/vst3_view_base.h"

#include <cstring>

namespace iplug::vst3 {

uint32_t CPluginView::release() {
    const uint32_t left = --refCount_;
    // The count starts at one, so a release with no addRef before it deletes the view; after that
    // only the local copy may be read.
    if (left == 0) delete this;
    return left;
}

tresult CPluginView::isPlatformTypeSupported(const char* type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeNative) == 0 ? kResultTrue : kResultFalse;
}

tresult CPluginView::attached(void* parent, const char* /*type*/) {
    systemWindow_ = parent;
    return kResultOk;
}

tresult CPluginView::removed() {
    systemWindow_ = nullptr;
    return kResultOk;
}

tresult CPluginView::getSize(ViewRect* size) {
    if (size == nullptr) return kInvalidArgument;
    *size = rect_;
    return kResultOk;
}

tresult CPluginView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) return kInvalidArgument;
    // Only records the rectangle; no resize request goes to the frame.
    rect_ = *newSize;
    return kResultOk;
}

tresult CPluginView::setFrame(IPlugFrame* frame) {
    plugFrame_ = frame;
    return kResultOk;
}

tresult CPluginView::checkSizeConstraint(ViewRect* /*rect*/) { return kResultTrue; }

}  // namespace iplug::vst3
