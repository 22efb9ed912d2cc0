/*
 * Passes the host's view calls on to the plug-in, converting sizes through toHost and toEditor,
 * which both read viewScale at the moment of the call. The methods share plug_, which turns null
 * when the plug-in goes first, so those that use it test it beforehand. Attaching to a native
 * window stores the parent, which then decides the scale until removed clears it.
 */
#include "vst3/vst3_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vst3/vst3_plugin.h"
#include "vst3/window_dpi_scale.h"

namespace velquorin {

using namespace iplug::vst3;

namespace {

int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Within [lo, hi]; lo wins should a configuration give lo above hi.
int32_t clampSize(int32_t v, int32_t lo, int32_t hi) { return std::max(std::min(v, hi), lo); }

}  // namespace

int32_t nearestPixel(float x) {
    // NaN compares false with both limits below and would reach lroundf; infinities also end here
    // as 0 rather than saturating.
    if (!std::isfinite(x)) return 0;
    // 2^31 is exact in float; anything at or beyond it saturates.
    constexpr float kLimit = 2147483648.0f;
    if (x >= kLimit) return std::numeric_limits<int32_t>::max();
    if (x <= -kLimit) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::lroundf(x));
}

IPlugVST3View::IPlugVST3View(Vst3EditorPlugin& plug) : plug_(&plug) {}

IPlugVST3View::~IPlugVST3View() {
    // Leaves the plug-in's list of live views, so that its destructor does not call detachPlug on
    // a deleted view.
    if (plug_ != nullptr) plug_->viewDestroyed(this);
}

float IPlugVST3View::viewScale() const {
    if (parentWindow != nullptr) return windowDpiScale(parentWindow);
    // A factor that is not a finite number above 0 is no factor.
    if (std::isfinite(contentScale) && contentScale > 0.0f) return contentScale;
    return 1.0f;
}

int32_t IPlugVST3View::toHost(int32_t editorPixels) const {
    return nearestPixel(static_cast<float>(editorPixels) * viewScale());
}

int32_t IPlugVST3View::toEditor(int64_t hostPixels) const {
    return nearestPixel(static_cast<float>(hostPixels) / viewScale());
}

tresult IPlugVST3View::attached(void* parent, const char* type) {
    if (plug_ == nullptr || !plug_->hasEditor()) return kResultFalse;
    if (type != nullptr && std::strcmp(type, kPlatformTypeNative) == 0) {
        // Stored before openWindow, so a size converted while the editor opens already uses this
        // window's scale.
        parentWindow = parent;
        CPluginView::attached(parent, type);
        plug_->openWindow(parent);
    }
    return kResultOk;
}

tresult IPlugVST3View::removed() {
    if (plug_ != nullptr && plug_->hasEditor()) plug_->closeWindow();
    parentWindow = nullptr;
    return CPluginView::removed();
}

tresult IPlugVST3View::setContentScaleFactor(float factor) {
    contentScale = factor;
    // The editor's page lays itself out in logical pixels: a new screen scale changes nothing there.
    return kResultOk;
}

tresult IPlugVST3View::getSize(ViewRect* size) {
    if (plug_ == nullptr || !plug_->hasEditor()) return kResultFalse;
    if (size == nullptr) return kInvalidArgument;
    *size = ViewRect{0, 0, toHost(plug_->editorWidth()), toHost(plug_->editorHeight())};
    return kResultOk;
}

tresult IPlugVST3View::onSize(ViewRect* newSize) {
    if (newSize == nullptr || plug_ == nullptr || !plug_->config().plugHostResize) return kResultFalse;
    // The view's own rect stays in host pixels while the plug-in gets editor pixels: at scale 1.5,
    // 900 by 600 is passed on as 600 by 400.
    setRect(*newSize);
    plug_->onParentWindowResize(toEditor(newSize->getWidth()), toEditor(newSize->getHeight()));
    return kResultOk;
}

tresult IPlugVST3View::canResize() {
    return plug_ != nullptr && plug_->config().plugHostResize ? kResultTrue : kResultFalse;
}

tresult IPlugVST3View::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) return kInvalidArgument;
    if (plug_ == nullptr) return kResultTrue;
    const iplug::Config& c = plug_->config();
    const int32_t w = toEditor(rect->getWidth());
    const int32_t h = toEditor(rect->getHeight());
    const bool inside = w >= c.plugMinWidth && w <= c.plugMaxWidth && h >= c.plugMinHeight && h <= c.plugMaxHeight;
    // A rect that fits is left untouched, since converting there and back can shift it: at scale
    // 1.5, 100 becomes 67 and then 101.
    if (inside) return kResultTrue;
    const int32_t clampedW = clampSize(w, c.plugMinWidth, c.plugMaxWidth);
    const int32_t clampedH = clampSize(h, c.plugMinHeight, c.plugMaxHeight);
    // The left and top edges stay put and the far ones move. With left 10, scale 2 and a minimum
    // width of 400, a rect 600 wide measures 300, is raised to 400 and gets right 810. The sum is
    // 64-bit because it can pass the int32_t range.
    rect->right = clampToInt32(int64_t(rect->left) + toHost(clampedW));
    rect->bottom = clampToInt32(int64_t(rect->top) + toHost(clampedH));
    return kResultTrue;
}

}  // namespace velquorin
