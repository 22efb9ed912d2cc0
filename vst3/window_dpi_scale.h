#pragma once
// The scale of a native window: its DPI / 96 as a 32-bit float. The lookup is installed by
// whatever knows the window system (the GTK side, or a test with fake windows); without one,
// and for a window the lookup cannot measure, the scale is exactly 1.

#include <functional>

namespace velquorin {

using WindowDpiScaleLookup = std::function<float(void* window)>;

// Installs the lookup (empty: every window has scale 1). UI thread only.
void setWindowDpiScaleLookup(WindowDpiScaleLookup lookup);

// The window's scale. A lookup answer that is not a finite number above 0 counts as 1, so no
// size is ever divided by 0.
float windowDpiScale(void* window);

}  // namespace velquorin
