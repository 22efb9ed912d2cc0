/*
 * Takes a widget's picture as tightly packed B,G,R,A rows and can pass it on to be saved as a PNG.
 * captureClientArea sets the image size in device pixels, lets the widget draw itself, and falls
 * back to reading the screen only if that fails. captureWindowToPng adds the encoding step.
 */
#include "app/gtk_window_capture.h"

#include <gtk/gtk.h>

#include <cstring>

#include "app/window_capture.h"

namespace velquorin {
namespace {

// "Print": the widget draws itself, whatever covers it on screen. Cairo's ARGB32 is
// B,G,R,A in memory on little-endian machines, the order the pipeline expects.
bool drawWidget(GtkWidget* client, int scale, CapturedImage& image) {
    // These are logical sizes for drawing; image.width and image.height already include the scale.
    const int width = gtk_widget_get_allocated_width(client);
    const int height = gtk_widget_get_allocated_height(client);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    // Cairo reports a failed creation through the status of the returned surface, not through
    // null, so the surface is destroyed at the end in either case.
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        // Drawing stays in logical units: at scale 2, a widget 800 wide fills 1600 pixels of the
        // surface.
        cairo_surface_set_device_scale(surface, scale, scale);
        cairo_t* cr = cairo_create(surface);
        // The client widget draws no background of its own: the window's comes first.
        GtkWidget* toplevel = gtk_widget_get_toplevel(client);
        gtk_render_background(gtk_widget_get_style_context(toplevel), cr, 0, 0, width, height);
        gtk_widget_draw(client, cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        // Pending drawing must reach the memory before the pixels are read directly.
        cairo_surface_flush(surface);
    }
    if (ok) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const size_t row = static_cast<size_t>(image.width) * 4u;
        image.pixels.resize(row * static_cast<size_t>(image.height));
        // Copied row by row, because the surface's stride may be longer than the packed row.
        for (int y = 0; y < image.height; ++y)
            std::memcpy(image.pixels.data() + row * static_cast<size_t>(y),
                        data + static_cast<size_t>(stride) * static_cast<size_t>(y), row);
    }
    cairo_surface_destroy(surface);
    return ok;
}

// "Copy": the area as it is on screen, repacked from the pixbuf's R,G,B(,A) to B,G,R,A.
bool copyFromScreen(GtkWidget* client, CapturedImage& image) {
    GdkWindow* window = gtk_widget_get_window(client);
    if (window == nullptr) return false;
    GtkAllocation a;
    gtk_widget_get_allocation(client, &a);
    if (!gtk_widget_get_has_window(client)) {
        // The widget draws on its parent's window at its allocation.
    } else {
        // A widget with its own GDK window starts at that window's corner, so its allocation,
        // which is relative to the parent, does not apply.
        a.x = 0;
        a.y = 0;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, a.x, a.y, a.width, a.height);
    if (pixbuf == nullptr) return false;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // The pointer refers to the pixbuf's own memory and is valid only until the unref below.
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    // The size of the pixbuf replaces the one set by the caller, so the dimensions match the
    // pixels actually read.
    image.width = width;
    image.height = height;
    // Filling with 255 makes the alpha bytes opaque; the loop writes only the three colour bytes.
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The step is 3 or 4 bytes per source pixel but 4 in the target: with 3 channels,
            // pixel x = 2 is read at byte 6 of its row and written at byte 8.
            const guchar* p = data + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                              static_cast<size_t>(x) * static_cast<size_t>(channels);
            uint8_t* q = image.pixels.data() +
                         (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
        }
    }
    g_object_unref(pixbuf);
    return width > 0 && height > 0;
}

}  // namespace

bool captureClientArea(GtkWidget* client, CapturedImage& image) {
    // An unrealized widget has no GDK window yet, so there is nothing to draw or copy.
    if (client == nullptr || !gtk_widget_get_realized(client)) return false;
    const int scale = gtk_widget_get_scale_factor(client);
    image.width = gtk_widget_get_allocated_width(client) * scale;
    // A client of 1000 by 600 at scale 2 gives an image of 2000 by 1200.
    image.height = gtk_widget_get_allocated_height(client) * scale;
    if (image.width <= 0 || image.height <= 0) return false;
    return drawWidget(client, scale, image) || copyFromScreen(client, image);
}

bool captureWindowToPng(GtkWidget* client, const std::string& path) {
    if (path.empty()) return false;
    CapturedImage image;
    if (!captureClientArea(client, image)) return false;
    return saveCapturedImageAsPng(std::move(image), path);
}

}  // namespace velquorin
