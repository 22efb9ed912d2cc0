/*
 * Holds a single lookup in a function-local static, built on first use, so installing one does not
 * depend on static initialisation order; windowDpiScale queries it on every call.
 */
#include "vst3/window_dpi_scale.h"

#include <cmath>
#include <utility>

namespace velquorin {

namespace {
WindowDpiScaleLookup& lookupSlot() {
    static WindowDpiScaleLookup lookup;
    return lookup;
}
}  // namespace

void setWindowDpiScaleLookup(WindowDpiScaleLookup lookup) { lookupSlot() = std::move(lookup); }

float windowDpiScale(void* window) {
    const WindowDpiScaleLookup& lookup = lookupSlot();
    if (!lookup) return 1.0f;
    const float scale = lookup(window);
    return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

}  // namespace velquorin
