#pragma once
// Captures a GTK window's client area (the widget below the menu bar) into a PNG file.

#include <string>

#include "app/window_capture.h"

typedef struct _GtkWidget GtkWidget;

namespace velquorin {

// Draws the client widget with its full content into a 32-bit image at the window's scale;
// when that fails, copies the area from the screen. Then swaps to R,G,B,A, makes it
// opaque, encodes it and writes the file. False when the widget or path is missing, the
// widget has no positive size, neither capture worked, or the file could not be written.
bool captureWindowToPng(GtkWidget* client, const std::string& path);

// The first half of the capture: the client area as B,G,R,A pixels at the window's scale.
bool captureClientArea(GtkWidget* client, CapturedImage& image);

}  // namespace velquorin
